// The command line of orni415ctl: the command, its arguments, the link
// options that override the panel's stored settings, and the command's own
// options. Parsing decides nothing about the relay; it only refuses what
// cannot be meant.
//
//     CliInvocation inv;
//     std::string why;
//     if (!ParseCommandLine(args, inv, why)) { usage(why); return 2; }
//     _tagSTRUCT_SETTINGS s = stored;
//     ApplyLinkOptions(inv.link, s);
#pragma once

#include "MqttUrl.h"
#include "SettingsRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Link options given on the command line; unset ones keep the stored value.
struct LinkOptions {
    std::optional<uint32_t> ipAddr; // --tcp: first octet in the high byte
    std::optional<int32_t> tcpPort;
    std::optional<std::u16string> serialPort; // --serial
    std::optional<int32_t> baudIdx, dataBitsIdx, parityIdx, stopBitsIdx;
    std::optional<int32_t> devAddr, ioTimeout, retries;
    bool any() const;
};

// The options of `scan`, given after the word scan; unset ones take the defaults.
struct ScanOptions {
    std::optional<int> firstAddress, lastAddress; // --addr FROM-TO
    std::vector<int> bauds;                       // --baud 9600,19200
    std::vector<int> parities;                    // --parity none,even: 0 none, 1 odd, 2 even (as parityIdx)
    std::vector<int> stopBits;                    // --stop 1,2
    bool all = false;                             // --all
    std::optional<int> answerMs;                  // --answer-ms
};

// The broker options of publish and record; unset ones take their defaults.
struct MqttCliOptions {
    std::optional<MqttUrl> url; // --mqtt
    std::optional<std::string> user, passwordFile, caFile, root, name;
    std::optional<int> intervalSeconds;
    std::optional<bool> discovery;
    std::optional<int> buffer;
};

struct CliInvocation {
    bool help = false;
    std::string command;           // "identify", "poll", ...
    std::vector<std::string> args; // positional arguments after the command
    LinkOptions link;
    std::optional<int> passes;            // poll, trace
    bool json = false;                    // poll, ports, trips
    std::optional<int> seconds;           // record, trace
    std::optional<int> interval;          // record: seconds; poll: milliseconds between passes
    std::optional<std::string> dir;       // record, demo-profile, trips
    std::optional<std::string> from, to;  // export, comtrade: "HH:MM[:SS]", checked by the command
    bool ascii = false;                   // comtrade: an ASCII data file instead of BINARY
    bool changed = false;                 // params write: only the rows the relay does not hold
    std::optional<std::string> backupDir; // params write: where the backup goes
    std::optional<std::string> traceFile; // --trace: the frame log of any command that talks to the relay
    std::vector<std::string> kinds;       // events --kind: the kinds shown
    bool verify = false;                  // events: check the journal's chain
    std::vector<std::string> onEvent;     // record --on-event COMMAND [ARG...] --
    ScanOptions scan;                     // scan
    MqttCliOptions mqtt;                  // publish, record
    std::vector<int> addresses;           // --addr 1,2,5 / 1-4: several relays on one line (publish, record)
};

// Parses argv[1..]. False with a short reason (Russian) on a usage error.
bool ParseCommandLine(const std::vector<std::string> &args, CliInvocation &out, std::string &why);

// Writes the given link options into the record. --tcp also sets the
// interface to "Modbus TCP"; --serial sets it to the device name.
void ApplyLinkOptions(const LinkOptions &link, _tagSTRUCT_SETTINGS &s);

// "HOST[:PORT]" with a dotted IPv4 address or a name that resolves to one;
// the port is 502 when omitted. False with a reason when unusable.
bool ParseTcpTarget(const std::string &text, uint32_t &ipAddr, int32_t &port, std::string &why);

// The usage text printed by --help and after a usage error.
const char *UsageText();
