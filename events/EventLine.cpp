#include "EventLine.h"

#include "Format.h"
#include "JsonText.h"

#include <vector>
#include <pwd.h>
#include <unistd.h>

#ifndef ORNI_VERSION
#define ORNI_VERSION "0"
#endif

EventAuthor ThisProcessAuthor(const std::string &program)
{
    EventAuthor a;
    a.program = program;
    a.version = ORNI_VERSION;
    // The account that runs the program, not what the environment claims.
    passwd entry{};
    passwd *pw = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &pw) == 0 && pw && pw->pw_name)
        a.user = pw->pw_name;
    else
        a.user = std::to_string(::geteuid());
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        a.host = host;
    return a;
}

std::string EventJsonBody(const RelayEvent &e, const EventAuthor *author)
{
    std::string j = "{\"time\":" + JsonString(IsoLocalTimeMs(e.timeMs)) + ",\"seq\":" + FormatInt(int64_t(e.seq)) +
                    ",\"kind\":" + JsonString(EventKindName(e.kind)) + ",\"address\":" + FormatInt(e.address);
    switch (e.kind) {
    case EventKind::Alarm:
    case EventKind::AlarmCleared:
    case EventKind::Trip:
        j += ",\"n\":" + FormatInt(e.n) + ",\"code\":" + JsonString(e.code) + ",\"name\":" + JsonString(e.name) +
             ",\"value\":" + JsonString(e.value);
        break;
    case EventKind::LinkLost:
        j += ",\"lastGood\":" + (e.lastGoodMs != 0 ? JsonString(IsoLocalTimeMs(e.lastGoodMs)) : std::string("null"));
        break;
    case EventKind::LinkRestored:
        j += ",\"start\":" + JsonString(IsoLocalTimeMs(e.startMs)) +
             ",\"lengthS\":" + JsonNumber(double(e.lengthMs) / 1000.0);
        break;
    case EventKind::FirmwareChanged: j += ",\"from\":" + FormatInt(e.from) + ",\"to\":" + FormatInt(e.to); break;
    default: break;
    }
    if (!e.detailJson.empty())
        j += "," + e.detailJson;
    if (author && e.kind == EventKind::ParamsWritten)
        j += ",\"user\":" + JsonString(author->user) + ",\"host\":" + JsonString(author->host) +
             ",\"program\":" + JsonString(author->program) + ",\"version\":" + JsonString(author->version);
    j += ",\"text\":" + JsonString(EventText(e));
    return j;
}

std::string EventJson(const RelayEvent &e, const EventAuthor *author)
{
    return EventJsonBody(e, author) + "}";
}
