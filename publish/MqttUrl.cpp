#include "MqttUrl.h"

#include <arpa/inet.h>
#include <charconv>

namespace {

bool ParsePort(const std::string &text, int &port)
{
    int v = 0;
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < 1 || v > 65535)
        return false;
    port = v;
    return true;
}

bool HostCharsOk(const std::string &host)
{
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == ']')
            return false;
    }
    return true;
}

} // namespace

std::string MqttUrl::pahoUri() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "ssl://" : "tcp://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string MqttUrl::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseMqttUrl(const std::string &text, MqttUrl &out, std::string &why)
{
    out = MqttUrl{};
    auto bad = [&](const std::string &reason) {
        why = "--mqtt: " + reason + " (ожидается mqtt://УЗЕЛ[:ПОРТ] или mqtts://УЗЕЛ[:ПОРТ])";
        return false;
    };
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        out.tls = true;
        out.port = 8883;
        rest = text.substr(8);
    } else {
        return bad("неизвестная схема адреса \"" + text + "\"");
    }
    // A trailing slash is harmless; a path is not ours to ignore.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find_first_of("/?#") != std::string::npos)
        return bad("в адресе брокера не должно быть пути");
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        if (userInfo.find(':') != std::string::npos) {
            why = "--mqtt: пароль в адресе брокера не принимается; укажите его в файле "
                  "(--mqtt-password-file) или в переменной окружения ORNI_MQTT_PASSWORD";
            return false;
        }
        if (userInfo.empty())
            return bad("пустое имя пользователя");
        out.user = userInfo;
        rest = rest.substr(at + 1);
    }
    std::string host = rest, portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return bad("нет закрывающей скобки у адреса IPv6");
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return bad("лишние знаки после адреса IPv6");
            portText = after.substr(1);
            if (!ParsePort(portText, out.port))
                return bad("порт должен быть числом от 1 до 65535");
        }
        in6_addr a{};
        if (::inet_pton(AF_INET6, host.c_str(), &a) != 1)
            return bad("неверный адрес IPv6 \"" + host + "\"");
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        if (!ParsePort(rest.substr(colon + 1), out.port))
            return bad("порт должен быть числом от 1 до 65535");
    }
    if (host.empty())
        return bad("не указан узел");
    if (!HostCharsOk(host))
        return bad("недопустимые знаки в имени узла \"" + host + "\"");
    out.host = host;
    return true;
}

bool IsLoopbackHost(const std::string &host)
{
    if (host == "localhost" || host == "localhost.")
        return true;
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6) != 0;
    return false;
}
