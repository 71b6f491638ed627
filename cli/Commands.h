// The commands of orni415ctl. Each returns the process exit code: 0 done,
// 1 the relay, a file or the link failed (the reason on `err`), 2 usage.
#pragma once

#include "CliOptions.h"
#include "SettingsRecord.h"

#include <iosfwd>
#include <string>
#include <vector>

// The message when standard output could not be written (errno `err`).
std::string OutputFailedText(int err);

// Parses the arguments, loads the panel's settings, runs the command.
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

int IdentifyCommand(const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int PollCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
// Polls as poll does and prints each frame, decoded, as it goes; then the
// link statistics. Ends after --passes (12 by default) or --seconds, or at
// SIGINT, SIGTERM or SIGHUP.
int TraceCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
// Polls and publishes on an MQTT broker until SIGTERM or SIGINT.
int PublishCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
// record with several addresses: a day-file sub-folder per relay.
int RecordLineCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int RecordCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int ParamsCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int JournalCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int ExportCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
int MotorCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
// The serial devices of this machine; with --json an array of objects.
// ORNI_PORTS_ROOT, when set, is the folder that stands for / (tests).
int PortsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
int DemoProfileCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);

// The settings the link commands use: stored ones with the command line's
// options on top, and an I/O timeout that bounds every wait.
_tagSTRUCT_SETTINGS EffectiveSettings(const _tagSTRUCT_SETTINGS &stored, const LinkOptions &link);
