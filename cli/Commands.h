// The commands of orni415ctl. Each returns the process exit code: 0 done,
// 1 the relay, a file or the link failed (the reason on `err`), 2 usage.
#pragma once

#include "CliOptions.h"
#include "SettingsRecord.h"

#include <iosfwd>
#include <string>
#include <vector>

// A command that talks to the relay when no link option is given and the
// panel has no port stored.
inline constexpr char kNoPortChosenText[] =
    "Последовательный порт не указан: выберите его в окне \"Настройки\" панели или укажите связь "
    "в команде: --serial УСТРОЙСТВО или --tcp УЗЕЛ[:ПОРТ].";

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
class TraceFile;
// `trace`, when --trace was given: a trace that cannot be written is said
// once in the log, and the recording goes on.
int RecordCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err,
                  TraceFile *trace = nullptr);
int ParamsCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int JournalCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int ExportCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
// A part of a day file as COMTRADE (OUT.cfg and OUT.dat), the station named by `address`.
int ComtradeCommand(const CliInvocation &inv, int address, std::ostream &out, std::ostream &err);
// The trip captures of a folder (--dir: a recording folder or its trips/), newest first.
int TripsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
int MotorCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
// The serial devices of this machine; with --json an array of objects.
// ORNI_PORTS_ROOT, when set, is the folder that stands for / (tests).
int PortsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
// The event journal of a day-file folder: a table or JSON Lines; --verify
// checks its chain (0 intact, 1 broken, 3 cannot read).
int EventsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);
// Finds the relays on the line (serial: sweeps line settings and addresses;
// TCP: the unit ids behind the address). Exit 0 found, 1 none, 3 the port or
// connection would not open; 128 + the signal after SIGINT or SIGTERM, with
// what was found so far printed.
int ScanCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err);
int DemoProfileCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err);

// The settings the link commands use: stored ones with the command line's
// options on top, and an I/O timeout that bounds every wait.
_tagSTRUCT_SETTINGS EffectiveSettings(const _tagSTRUCT_SETTINGS &stored, const LinkOptions &link);
