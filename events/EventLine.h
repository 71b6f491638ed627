// One event as one line of JSON, as the event journal keeps it and a script
// receives it.
//
//   {"time":"2024-03-05T10:00:02.123+03:00","seq":7,"kind":"alarm","address":1,
//    "n":0,"code":"iF1","name":"...","value":"12.50 А","text":"ОРНИ адрес 1: ..."}
#pragma once

#include "RelayEvent.h"

#include <string>

// Who made a change, for the lines of the audit (params-written).
struct EventAuthor {
    std::string user;    // login name
    std::string host;    // host name
    std::string program; // "CPL_ORNI415-07" or "orni415ctl"
    std::string version;
};

// The author of what this process does: login, host, `program`, the version.
EventAuthor ThisProcessAuthor(const std::string &program);

// The event's JSON object without its closing brace, so that the journal can
// add its own members ("prev") before it. `author` is written for the audit's
// kinds only.
std::string EventJsonBody(const RelayEvent &e, const EventAuthor *author = nullptr);
// The whole object.
std::string EventJson(const RelayEvent &e, const EventAuthor *author = nullptr);
