// Runs a command of the user's for each event: no shell, the event as JSON on
// its standard input, ORNI_EVENT_KIND, ORNI_EVENT_TIME, ORNI_EVENT_ADDRESS
// and ORNI_EVENT_TEXT in its environment (ORNI_EVENT_DROPPED when events were
// dropped before it), at most `limit` long, then ended with its children.
//
//   EventHook hook({"/usr/local/bin/notify", "--to", "ops"}, log);
//   EventQueue q(1000, [&](const RelayEvent &e, uint64_t dropped) { hook.run(e, dropped); });
#pragma once

#include "RelayEvent.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

class EventHook {
public:
    EventHook(std::vector<std::string> argv, std::function<void(const std::string &)> log,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

    // One run, start to end (at most the limit and a short grace). A failure
    // or a time-out is logged once for each different reason.
    void run(const RelayEvent &event, uint64_t dropped = 0);

private:
    void logOnce(const std::string &text);

    std::vector<std::string> m_argv;
    std::function<void(const std::string &)> m_log;
    std::chrono::milliseconds m_limit;
    std::set<std::string> m_told;
};
