// Hooks for the library's own tests. They are compiled into the library's
// objects but never exported from the shared library.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

namespace orni::link::testing {

struct TurnCounters {
    int nextTicket;
    int nowServing;
};

void setTurnCounters(int nextTicket, int nowServing);
TurnCounters turnCounters();
// Frame observer records not yet deleted: the one in place and those replaced.
int liveObserverRecords();

#ifndef _WIN32
// The line settings the latest COM_Setup asked the port for
// (a pseudo-terminal keeps only some of them). false before any.
bool lastRequestedTermios(struct termios *out);
#endif

} // namespace orni::link::testing
