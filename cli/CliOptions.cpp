#include "CliOptions.h"

#include "Format.h"
#include "RelayEvent.h"

#include <algorithm>
#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// Whole-string decimal integer within [lo, hi].
bool ParseInt(const std::string &text, long long lo, long long hi, long long &out)
{
    if (text.empty())
        return false;
    long long v = 0;
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Index of `text` among `choices`, or -1.
int IndexOf(const std::string &text, std::initializer_list<const char *> choices)
{
    int i = 0;
    for (const char *c : choices) {
        if (text == c)
            return i;
        ++i;
    }
    return -1;
}

// clang-format off
enum class Opt { None, Tcp, Serial, Baud, Data, Parity, Stop, Addr, Timeout, Retries, Passes, Json, Seconds,
                 Interval, Dir, From, To, Changed, BackupDir, Trace, Kind, Verify, Help, All, AnswerMs, Ascii, Mqtt,
                 MqttUser, MqttPasswordFile, MqttCa, MqttRoot, MqttName, MqttInterval, MqttDiscovery, MqttBuffer,
                 MqttPassword };
// clang-format on

Opt OptionFor(const std::string &name)
{
    // clang-format off
    static const std::pair<const char *, Opt> table[] = {
        {"--tcp", Opt::Tcp},         {"--serial", Opt::Serial},   {"--baud", Opt::Baud},
        {"--data", Opt::Data},       {"--parity", Opt::Parity},   {"--stop", Opt::Stop},
        {"--addr", Opt::Addr},       {"--timeout", Opt::Timeout}, {"--retries", Opt::Retries},
        {"--passes", Opt::Passes},   {"--json", Opt::Json},       {"--seconds", Opt::Seconds},
        {"--interval", Opt::Interval}, {"--dir", Opt::Dir},       {"--from", Opt::From},
        {"--to", Opt::To},           {"--changed", Opt::Changed}, {"--backup-dir", Opt::BackupDir},
        {"--trace", Opt::Trace},     {"--help", Opt::Help},       {"-h", Opt::Help},
        {"--kind", Opt::Kind},       {"--verify", Opt::Verify},
        {"--all", Opt::All},         {"--answer-ms", Opt::AnswerMs},
        {"--ascii", Opt::Ascii},
        {"--mqtt", Opt::Mqtt},       {"--mqtt-user", Opt::MqttUser}, {"--mqtt-password-file", Opt::MqttPasswordFile},
        {"--mqtt-ca", Opt::MqttCa},  {"--mqtt-root", Opt::MqttRoot}, {"--mqtt-name", Opt::MqttName},
        {"--mqtt-interval", Opt::MqttInterval}, {"--mqtt-discovery", Opt::MqttDiscovery},
        {"--mqtt-buffer", Opt::MqttBuffer}, {"--mqtt-password", Opt::MqttPassword},
    };
    // clang-format on
    for (const auto &[n, o] : table)
        if (name == n)
            return o;
    return Opt::None;
}

// Which command takes which of its own options.
bool CommandTakes(const std::string &command, Opt o)
{
    switch (o) {
    case Opt::Passes: return command == "poll" || command == "trace";
    case Opt::Json:
        return command == "poll" || command == "ports" || command == "events" || command == "scan" ||
               command == "trips";
    case Opt::Kind:
    case Opt::Verify: return command == "events";
    case Opt::All:
    case Opt::AnswerMs: return command == "scan";
    case Opt::Seconds: return command == "record" || command == "trace";
    case Opt::Interval: return command == "record" || command == "poll";
    case Opt::From:
    case Opt::To: return command == "export" || command == "events" || command == "comtrade";
    case Opt::Ascii: return command == "comtrade";
    case Opt::Dir: return command == "record" || command == "demo-profile" || command == "events" || command == "trips";
    case Opt::Changed:
    case Opt::BackupDir: return command == "params";
    case Opt::Trace:
        // Only the commands that talk to the relay have frames to write.
        return command != "export" && command != "demo-profile" && command != "events" && command != "ports" &&
               command != "scan" && command != "trips" && command != "comtrade";
    case Opt::Mqtt:
    case Opt::MqttUser:
    case Opt::MqttPasswordFile:
    case Opt::MqttCa:
    case Opt::MqttRoot:
    case Opt::MqttName:
    case Opt::MqttInterval:
    case Opt::MqttDiscovery:
    case Opt::MqttBuffer: return command == "publish" || command == "record";
    default: return true;
    }
}

std::string OptionName(Opt o)
{
    switch (o) {
    case Opt::Passes: return "--passes";
    case Opt::Json: return "--json";
    case Opt::Seconds: return "--seconds";
    case Opt::Interval: return "--interval";
    case Opt::Dir: return "--dir";
    case Opt::From: return "--from";
    case Opt::To: return "--to";
    case Opt::Changed: return "--changed";
    case Opt::BackupDir: return "--backup-dir";
    case Opt::Trace: return "--trace";
    case Opt::Kind: return "--kind";
    case Opt::Verify: return "--verify";
    case Opt::All: return "--all";
    case Opt::AnswerMs: return "--answer-ms";
    case Opt::Ascii: return "--ascii";
    case Opt::Mqtt: return "--mqtt";
    case Opt::MqttUser: return "--mqtt-user";
    case Opt::MqttPasswordFile: return "--mqtt-password-file";
    case Opt::MqttCa: return "--mqtt-ca";
    case Opt::MqttRoot: return "--mqtt-root";
    case Opt::MqttName: return "--mqtt-name";
    case Opt::MqttInterval: return "--mqtt-interval";
    case Opt::MqttDiscovery: return "--mqtt-discovery";
    case Opt::MqttBuffer: return "--mqtt-buffer";
    default: return "?";
    }
}

// "YYYY-MM-DD" with a real month and day.
bool IsDate(const std::string &d)
{
    if (d.size() != 10 || d[4] != '-' || d[7] != '-')
        return false;
    long long y = 0, m = 0, day = 0;
    return ParseInt(d.substr(0, 4), 1970, 9999, y) && ParseInt(d.substr(5, 2), 1, 12, m) &&
           ParseInt(d.substr(8, 2), 1, 31, day);
}

bool IsScanOption(const std::string &name)
{
    return name == "--addr" || name == "--baud" || name == "--parity" || name == "--stop" || name == "--all" ||
           name == "--answer-ms";
}

// Comma-separated words, each one of `choices` (its index), in their order.
bool ParseList(const std::string &text, std::initializer_list<const char *> choices, std::vector<int> &out)
{
    out.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const int idx = IndexOf(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), choices);
        if (idx < 0)
            return false;
        if (std::find(out.begin(), out.end(), idx) == out.end())
            out.push_back(idx);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

bool ParseScanOption(const std::string &name, const std::string &v, ScanOptions &scan, std::string &why)
{
    auto bad = [&](const std::string &expect) {
        why = name + ": ожидается " + expect + ", а не \"" + v + "\"";
        return false;
    };
    std::vector<int> idx;
    long long n = 0;
    if (name == "--all") {
        scan.all = true;
    } else if (name == "--answer-ms") {
        if (!ParseInt(v, 1, 2000, n))
            return bad("время ответа от 1 до 2000 мс");
        scan.answerMs = int(n);
    } else if (name == "--addr") {
        const auto dash = v.find('-');
        long long from = 0, to = 0;
        if (!ParseInt(v.substr(0, dash), 1, 247, from) ||
            !ParseInt(dash == std::string::npos ? v : v.substr(dash + 1), 1, 247, to) || from > to)
            return bad("диапазон адресов ОТ-ДО от 1 до 247");
        scan.firstAddress = int(from);
        scan.lastAddress = int(to);
    } else if (name == "--baud") {
        if (!ParseList(v, {"9600", "19200"}, idx))
            return bad("список скоростей из 9600 и 19200 через запятую");
        scan.bauds.clear();
        for (int i : idx)
            scan.bauds.push_back(i == 0 ? 9600 : 19200);
    } else if (name == "--parity") {
        if (!ParseList(v, {"none", "odd", "even"}, idx))
            return bad("список из none, even и odd через запятую");
        scan.parities = idx;
    } else if (name == "--stop") {
        if (!ParseList(v, {"1", "2"}, idx))
            return bad("список из 1 и 2 через запятую");
        scan.stopBits.clear();
        for (int i : idx)
            scan.stopBits.push_back(i + 1);
    }
    return true;
}

bool CheckArguments(const CliInvocation &inv, std::string &why)
{
    const std::string &c = inv.command;
    const size_t n = inv.args.size();
    auto want = [&](size_t count, const char *form) {
        if (n == count)
            return true;
        why = std::string("команда ") + c + ": ожидается " + form;
        return false;
    };
    if (c == "identify" || c == "poll" || c == "trace" || c == "record" || c == "demo-profile" || c == "ports" ||
        c == "scan" || c == "trips" || c == "publish")
        if (!want(0, "без аргументов"))
            return false;
    if (c == "params") {
        if (n < 1 || (inv.args[0] != "read" && inv.args[0] != "write" && inv.args[0] != "diff")) {
            why = "команда params: ожидается read, write или diff" +
                  (n < 1 ? std::string() : ", а не \"" + inv.args[0] + "\"");
            return false;
        }
        if (inv.args[0] == "diff" ? !want(3, "diff A B (файл настроек или device)") : !want(2, "read|write ФАЙЛ"))
            return false;
        if ((inv.changed || inv.backupDir) && inv.args[0] != "write") {
            why = std::string(inv.changed ? "--changed" : "--backup-dir") + " относится только к params write";
            return false;
        }
    } else if (c == "journal") {
        if (!want(1, "ФАЙЛ"))
            return false;
    } else if (c == "events") {
        if (!want(0, "без аргументов"))
            return false;
        for (const std::optional<std::string> *d : {&inv.from, &inv.to})
            if (*d && !IsDate(**d)) {
                why = std::string(d == &inv.from ? "--from" : "--to") + ": ожидается дата ГГГГ-ММ-ДД, а не \"" + **d +
                      "\"";
                return false;
            }
    } else if (c == "export") {
        if (!want(2, "ФАЙЛ_ЗАПИСИ ФАЙЛ_ТАБЛИЦЫ"))
            return false;
    } else if (c == "comtrade") {
        if (!want(2, "ФАЙЛ_ЗАПИСИ ФАЙЛ.cfg"))
            return false;
    } else if (c == "command") {
        if (!want(1, "start|stop|reset"))
            return false;
        if (IndexOf(inv.args[0], {"start", "stop", "reset"}) < 0) {
            why = "команда command: ожидается start, stop или reset, а не \"" + inv.args[0] + "\"";
            return false;
        }
    } else if (c != "identify" && c != "poll" && c != "trace" && c != "record" && c != "demo-profile" && c != "ports" &&
               c != "scan" && c != "trips" && c != "publish") {
        why = "неизвестная команда \"" + c + "\"";
        return false;
    }
    if (!inv.onEvent.empty() && c != "record") {
        why = "--on-event не относится к команде " + c;
        return false;
    }
    const MqttCliOptions &m = inv.mqtt;
    if (inv.addresses.size() > 1 && c != "publish" && c != "record") {
        why = "несколько адресов (--addr 1,2,5) принимают только publish и record";
        return false;
    }
    if (inv.addresses.size() > 1 && m.name && m.name->find("{addr}") == std::string::npos) {
        why = "--mqtt-name: при нескольких адресах в имени нужен {addr} (например line1-{addr})";
        return false;
    }
    if (c == "publish" && !m.url) {
        why = "команда publish: нужен --mqtt mqtt://УЗЕЛ[:ПОРТ] или mqtts://УЗЕЛ[:ПОРТ]";
        return false;
    }
    if (!m.url &&
        (m.user || m.passwordFile || m.caFile || m.root || m.name || m.intervalSeconds || m.discovery || m.buffer)) {
        why = "параметры --mqtt-... действуют только вместе с --mqtt АДРЕС";
        return false;
    }
    if (m.caFile && m.url && !m.url->tls) {
        why = "--mqtt-ca: сертификат проверяется только при mqtts://";
        return false;
    }
    if (c == "demo-profile" && (!inv.dir || !inv.link.ipAddr)) {
        why = "команда demo-profile: нужны --dir КАТАЛОГ и --tcp УЗЕЛ:ПОРТ";
        return false;
    }
    return true;
}

} // namespace

bool LinkOptions::any() const
{
    return ipAddr || tcpPort || serialPort || baudIdx || dataBitsIdx || parityIdx || stopBitsIdx || devAddr ||
           ioTimeout || retries;
}

bool ParseTcpTarget(const std::string &text, uint32_t &ipAddr, int32_t &port, std::string &why)
{
    std::string host = text;
    port = 502;
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        if (text.find(':', colon + 1) != std::string::npos) {
            why = "--tcp: ожидается IPv4-адрес или имя узла и порт (УЗЕЛ[:ПОРТ])";
            return false;
        }
        host = text.substr(0, colon);
        long long p = 0;
        if (!ParseInt(text.substr(colon + 1), 1, 65535, p)) {
            why = "--tcp: порт должен быть числом от 1 до 65535";
            return false;
        }
        port = int32_t(p);
    }
    if (host.empty()) {
        why = "--tcp: не указан узел";
        return false;
    }
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        ipAddr = ntohl(a.s_addr);
        return true;
    }
    // The settings hold an IPv4 address only, so a name is resolved once, here.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        why = "--tcp: узел \"" + host + "\" не найден";
        return false;
    }
    ipAddr = ntohl(reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return true;
}

bool ParseCommandLine(const std::vector<std::string> &args, CliInvocation &out, std::string &why)
{
    out = CliInvocation{};
    std::vector<std::pair<Opt, std::string>> given; // command options, checked once the command is known
    std::vector<std::string> positional;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        if (a == "--on-event") {
            // The command and its arguments, as given, up to "--": no shell reads them.
            size_t j = i + 1;
            while (j < args.size() && args[j] != "--")
                out.onEvent.push_back(args[j++]);
            if (j >= args.size() || out.onEvent.empty()) {
                why = "--on-event: ожидается КОМАНДА [АРГУМЕНТЫ...] --";
                return false;
            }
            i = j;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        const Opt o = OptionFor(a);
        // After the word scan, --addr, --baud, --parity and --stop are the scan's own.
        if (!positional.empty() && positional.front() == "scan" && IsScanOption(a)) {
            std::string v;
            if (a != "--all") {
                if (inlineValue)
                    v = *inlineValue;
                else if (i + 1 < args.size())
                    v = args[++i];
                else {
                    why = a + ": не указано значение";
                    return false;
                }
            } else if (inlineValue) {
                why = a + " не принимает значения";
                return false;
            }
            if (!ParseScanOption(a, v, out.scan, why))
                return false;
            continue;
        }
        if (o == Opt::None) {
            why = "неизвестный параметр " + a;
            return false;
        }
        if (o == Opt::Help) {
            out.help = true;
            return true;
        }
        if (o == Opt::MqttPassword) {
            // Whatever follows is not repeated: it may be the password.
            why = "--mqtt-password: пароль в командной строке не принимается (его видят другие пользователи); "
                  "укажите --mqtt-password-file ФАЙЛ или переменную окружения ORNI_MQTT_PASSWORD";
            return false;
        }
        if (o == Opt::All || o == Opt::AnswerMs) {
            why = a + " относится только к команде scan (после слова scan)";
            return false;
        }
        if (o == Opt::Json || o == Opt::Changed || o == Opt::Verify || o == Opt::Ascii) {
            if (inlineValue) {
                why = a + " не принимает значения";
                return false;
            }
            given.emplace_back(o, "");
            continue;
        }
        std::string v;
        if (inlineValue) {
            v = *inlineValue;
        } else if (i + 1 < args.size()) {
            v = args[++i];
        } else {
            why = a + ": не указано значение";
            return false;
        }
        auto bad = [&](const std::string &expect) {
            why = a;
            why += ": ожидается " + expect;
            why += ", а не \"" + v + "\"";
            return false;
        };
        long long n = 0;
        int idx = -1;
        LinkOptions &l = out.link;
        switch (o) {
        case Opt::Tcp: {
            uint32_t ip = 0;
            int32_t port = 0;
            if (!ParseTcpTarget(v, ip, port, why))
                return false;
            l.ipAddr = ip;
            l.tcpPort = port;
            break;
        }
        case Opt::Serial: {
            const std::u16string name = Utf16FromUtf8(v);
            if (name.empty() || name.size() >= std::size(_tagSTRUCT_SETTINGS{}.szPort))
                return bad("имя последовательного порта");
            l.serialPort = name;
            break;
        }
        case Opt::Baud:
            if ((idx = IndexOf(v, {"9600", "19200"})) < 0)
                return bad("9600 или 19200");
            l.baudIdx = idx;
            break;
        case Opt::Data:
            if ((idx = IndexOf(v, {"5", "6", "7", "8"})) < 0)
                return bad("5, 6, 7 или 8");
            l.dataBitsIdx = idx;
            break;
        case Opt::Parity:
            if ((idx = IndexOf(v, {"none", "odd", "even"})) < 0)
                return bad("none, odd или even");
            l.parityIdx = idx;
            break;
        case Opt::Stop:
            if ((idx = IndexOf(v, {"1", "1.5", "2"})) < 0)
                return bad("1, 1.5 или 2");
            l.stopBitsIdx = idx;
            break;
        case Opt::Addr: {
            // Modbus unit addresses: 0 is the broadcast, 248..255 are reserved.
            if (ParseInt(v, 1, 247, n)) {
                l.devAddr = int32_t(n);
                out.addresses.clear();
                break;
            }
            // A list of relays on one line: "1,2,5", "1-4", "1-3,7".
            std::vector<int> list;
            size_t start = 0;
            while (start <= v.size()) {
                size_t end = v.find(',', start);
                if (end == std::string::npos)
                    end = v.size();
                const std::string part = v.substr(start, end - start);
                const size_t dash = part.find('-');
                long long lo = 0, hi = 0;
                if (dash == std::string::npos ? !ParseInt(part, 1, 247, lo)
                                              : !ParseInt(part.substr(0, dash), 1, 247, lo) ||
                                                    !ParseInt(part.substr(dash + 1), 1, 247, hi) || hi < lo)
                    return bad("адрес от 1 до 247 или список адресов (1,2,5 или 1-4)");
                if (dash == std::string::npos)
                    hi = lo;
                for (long long a = lo; a <= hi; ++a) {
                    if (std::find(list.begin(), list.end(), int(a)) != list.end())
                        return bad("список адресов без повторов");
                    list.push_back(int(a));
                }
                start = end + 1;
            }
            if (list.size() > 32)
                return bad("не более 32 адресов на одной линии");
            l.devAddr = int32_t(list.front());
            out.addresses = list.size() > 1 ? list : std::vector<int>{};
            break;
        }
        case Opt::Timeout:
            if (!ParseInt(v, 0, 60000, n))
                return bad("время ожидания от 0 до 60000 мс");
            l.ioTimeout = int32_t(n);
            break;
        case Opt::Retries:
            if (!ParseInt(v, 0, 100, n))
                return bad("число попыток от 0 до 100");
            l.retries = int32_t(n);
            break;
        case Opt::Passes:
            if (!ParseInt(v, 1, 1000000, n))
                return bad("число проходов от 1 до 1000000");
            out.passes = int(n);
            given.emplace_back(o, v);
            break;
        case Opt::Seconds:
            if (!ParseInt(v, 1, 100000000, n))
                return bad("число секунд не меньше 1");
            out.seconds = int(n);
            given.emplace_back(o, v);
            break;
        case Opt::Interval:
            // Its unit is the command's: checked once the command is known.
            if (!ParseInt(v, 0, 3600000, n))
                return bad("интервал: целое число");
            out.interval = int(n);
            given.emplace_back(o, v);
            break;
        case Opt::From:
        case Opt::To:
            (o == Opt::From ? out.from : out.to) = v;
            given.emplace_back(o, v);
            break;
        case Opt::Dir:
            if (v.empty())
                return bad("каталог");
            out.dir = v;
            given.emplace_back(o, v);
            break;
        case Opt::Trace:
            if (v.empty())
                return bad("имя файла");
            out.traceFile = v;
            given.emplace_back(o, v);
            break;
        case Opt::BackupDir:
            if (v.empty())
                return bad("каталог");
            out.backupDir = v;
            given.emplace_back(o, v);
            break;
        case Opt::Kind: {
            for (size_t at = 0; at <= v.size();) {
                const size_t comma = std::min(v.find(',', at), v.size());
                const std::string k = v.substr(at, comma - at);
                EventKind kind{};
                if (!EventKindFromName(k, kind))
                    return bad("виды событий через запятую (alarm, trip, link-lost...)");
                out.kinds.push_back(k);
                at = comma + 1;
            }
            given.emplace_back(o, v);
            break;
        }
        case Opt::Mqtt: {
            MqttUrl url;
            if (!ParseMqttUrl(v, url, why))
                return false;
            out.mqtt.url = url;
            if (!url.user.empty())
                out.mqtt.user = url.user;
            given.emplace_back(o, "");
            break;
        }
        case Opt::MqttUser:
        case Opt::MqttPasswordFile:
        case Opt::MqttCa:
        case Opt::MqttRoot:
        case Opt::MqttName: {
            if (v.empty())
                return bad(o == Opt::MqttUser   ? "имя пользователя"
                           : o == Opt::MqttRoot ? "корень тем"
                           : o == Opt::MqttName ? "имя реле"
                                                : "имя файла");
            MqttCliOptions &m = out.mqtt;
            (o == Opt::MqttUser           ? m.user
             : o == Opt::MqttPasswordFile ? m.passwordFile
             : o == Opt::MqttCa           ? m.caFile
             : o == Opt::MqttRoot         ? m.root
                                          : m.name) = v;
            given.emplace_back(o, "");
            break;
        }
        case Opt::MqttInterval:
            if (!ParseInt(v, 1, 86400, n))
                return bad("интервал от 1 до 86400 с");
            out.mqtt.intervalSeconds = int(n);
            given.emplace_back(o, "");
            break;
        case Opt::MqttDiscovery:
            if ((idx = IndexOf(v, {"off", "on"})) < 0)
                return bad("on или off");
            out.mqtt.discovery = idx == 1;
            given.emplace_back(o, "");
            break;
        case Opt::MqttBuffer:
            if (!ParseInt(v, 1, 10000000, n))
                return bad("число сообщений от 1 до 10000000");
            out.mqtt.buffer = int(n);
            given.emplace_back(o, "");
            break;
        default: break;
        }
        if ((o == Opt::Tcp && l.serialPort) || (o == Opt::Serial && l.ipAddr)) {
            why = "--tcp и --serial нельзя указывать вместе";
            return false;
        }
    }
    if (positional.empty()) {
        why = "не указана команда";
        return false;
    }
    out.command = positional.front();
    out.args.assign(positional.begin() + 1, positional.end());
    for (const auto &[o, v] : given) {
        if (!CommandTakes(out.command, o)) {
            why = OptionName(o) + " не относится к команде " + out.command;
            return false;
        }
        if (o == Opt::Json)
            out.json = true;
        if (o == Opt::Changed)
            out.changed = true;
        if (o == Opt::Verify)
            out.verify = true;
        if (o == Opt::Ascii)
            out.ascii = true;
        if (o == Opt::Interval) {
            const bool record = out.command == "record";
            const int lo = record ? 1 : 0, hi = record ? 86400 : 3600000;
            if (*out.interval < lo || *out.interval > hi) {
                why = record ? "--interval: ожидается интервал от 1 до 86400 с, а не \"" + v + "\""
                             : "--interval: ожидается пауза между проходами от 0 до 3600000 мс, а не \"" + v + "\"";
                return false;
            }
        }
    }
    return CheckArguments(out, why);
}

void ApplyLinkOptions(const LinkOptions &l, _tagSTRUCT_SETTINGS &s)
{
    auto setPort = [&](const std::u16string &name) {
        std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
        std::copy_n(name.begin(), std::min(name.size(), std::size(s.szPort) - 1), s.szPort);
    };
    if (l.ipAddr) {
        setPort(kModbusTcpPortName);
        s.nIpAddr = *l.ipAddr;
    }
    if (l.tcpPort)
        s.nTcpPort = *l.tcpPort;
    if (l.serialPort)
        setPort(*l.serialPort);
    if (l.baudIdx)
        s.nBaudIdx = *l.baudIdx;
    if (l.dataBitsIdx)
        s.nDataBitsIdx = *l.dataBitsIdx;
    if (l.parityIdx)
        s.nParityIdx = *l.parityIdx;
    if (l.stopBitsIdx)
        s.nStopBitsIdx = *l.stopBitsIdx;
    if (l.devAddr)
        s.nDevAddr = *l.devAddr;
    if (l.ioTimeout)
        s.nIOTimeout = *l.ioTimeout;
    if (l.retries)
        s.nRetries = *l.retries;
}

const char *UsageText()
{
    return "Использование: orni415ctl [параметры связи] КОМАНДА [аргументы]\n"
           "Команды:\n"
           "  ports [--json]                    последовательные порты: имя, постоянное имя\n"
           "                                    (/dev/serial/by-id), что это за устройство\n"
           "  identify                          версия прошивки реле\n"
           "  poll [--passes N] [--json] [--interval МС]\n"
           "                                    опрос реле (N проходов, по умолчанию 12, с паузой МС\n"
           "                                    между проходами); --json с --passes: строка JSON\n"
           "                                    на каждый проход, без --passes: один объект\n"
           "  trace [--passes N] [--seconds S]  опрос с расшифровкой каждого кадра обмена\n"
           "                                    (по умолчанию 12 проходов)\n"
           "  record [--seconds S] [--interval I] [--dir КАТАЛОГ] [--on-event КОМАНДА [АРГ...] --]\n"
           "                                    запись базы данных раз в I с (до SIGTERM/SIGINT\n"
           "                                    без --seconds); события - в журнал событий и,\n"
           "                                    с --on-event, команде (JSON на входе)\n"
           "  events [--dir КАТАЛОГ] [--from ГГГГ-ММ-ДД] [--to ГГГГ-ММ-ДД] [--kind ВИД,...]\n"
           "         [--json] [--verify]        журнал событий; --verify - проверка целостности\n"
           "                                    (0 - цел, 1 - нарушен, 3 - не читается)\n"
           "  params read ФАЙЛ                  чтение параметров реле в файл .orni41507\n"
           "  params write ФАЙЛ [--changed] [--backup-dir КАТАЛОГ]\n"
           "                                    запись параметров из файла (с --changed только\n"
           "                                    отличающихся от реле); перед записью - резервная\n"
           "                                    копия параметров реле, после записи - проверка\n"
           "  params diff A B                   сравнение параметров; A и B - файл .orni41507\n"
           "                                    или device (реле); код выхода: 0 - совпадают,\n"
           "                                    1 - различаются, 3 - ошибка\n"
           "  journal ФАЙЛ                      журнал аварий в HTML\n"
           "  export ФАЙЛ.db ФАЙЛ.xls|ФАЙЛ.xlsx|ФАЙЛ.csv [--from ЧЧ:ММ[:СС]] [--to ЧЧ:ММ[:СС]]\n"
           "                                    экспорт файла записи в таблицу, весь день\n"
           "                                    или его часть (без перехода через полночь)\n"
           "  trips [--dir КАТАЛОГ] [--json]    аварийные записи (COMTRADE) в КАТАЛОГ/trips,\n"
           "                                    по умолчанию в каталоге базы данных\n"
           "  comtrade ФАЙЛ.db ФАЙЛ.cfg [--from ЧЧ:ММ[:СС]] [--to ЧЧ:ММ[:СС]] [--ascii]\n"
           "                                    файл записи (весь день или его часть) в формате\n"
           "                                    COMTRADE: ФАЙЛ.cfg и ФАЙЛ.dat (BINARY, с --ascii ASCII)\n"
           "  command start|stop|reset          пуск, стоп двигателя, сброс аварий\n"
           "  scan [--addr ОТ-ДО] [--baud СПИСОК] [--parity СПИСОК] [--stop СПИСОК] [--all]\n"
           "       [--answer-ms МС] [--json]\n"
           "                                    поиск реле на линии: адреса (по умолчанию 1-247)\n"
           "                                    при каждой настройке линии (по умолчанию 9600,19200 x\n"
           "                                    none,even,odd x 1,2; первой - текущая), до первой\n"
           "                                    настройки, при которой кто-то ответил (--all: все);\n"
           "                                    через TCP - номера устройств шлюза; код выхода:\n"
           "                                    0 - найдено, 1 - нет, 3 - порт не открыт\n"
           "  publish --mqtt mqtt[s]://УЗЕЛ[:ПОРТ] [параметры MQTT]\n"
           "                                    опрос реле и публикация показаний, аварий и\n"
           "                                    состояния связи на брокере MQTT (до SIGTERM/SIGINT);\n"
           "                                    record ... --mqtt АДРЕС записывает и публикует\n"
           "  demo-profile --dir КАТАЛОГ --tcp УЗЕЛ:ПОРТ\n"
           "                                    профиль панели для демонстрации\n"
           "Параметры связи (по умолчанию - сохраненные настройки панели):\n"
           "  --tcp УЗЕЛ[:ПОРТ]  --serial УСТРОЙСТВО  --baud 9600|19200  --data 5|6|7|8\n"
           "  --parity none|odd|even  --stop 1|1.5|2  --addr N  --timeout МС  --retries N\n"
           "  --addr 1,2,5 | 1-4 несколько реле на одной линии (publish, record)\n"
           "  --trace ФАЙЛ       записать в ФАЙЛ журнал обмена команды со статистикой связи\n"
           "  --help             эта справка\n"
           "Параметры MQTT (publish, record):\n"
           "  --mqtt-user ИМЯ  --mqtt-password-file ФАЙЛ (или переменная ORNI_MQTT_PASSWORD)\n"
           "  --mqtt-ca ФАЙЛ (mqtts: удостоверяющий центр брокера)  --mqtt-root КОРЕНЬ (orni415)\n"
           "  --mqtt-name ИМЯ (addr<N>; {addr} - адрес реле)  --mqtt-interval С (1)\n"
           "  --mqtt-discovery on|off (on)  --mqtt-buffer N (10000 сообщений)\n"
           "Код выхода: 0 - выполнено, 1 - ошибка связи, реле или файла (а также расхождение\n"
           "при проверке записи), 2 - ошибка в командной строке; у params diff: 0 - совпадают,\n"
           "1 - различаются, 3 - ошибка связи, реле или файла\n";
}
