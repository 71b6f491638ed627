// Hooks for the library's own tests. They are compiled into the library's
// objects but never exported from the shared library.
#pragma once

#include <termios.h>

namespace orni::link::testing {

struct TurnCounters {
    int nextTicket;
    int nowServing;
};

void setTurnCounters(int nextTicket, int nowServing);
TurnCounters turnCounters();

// The line settings the latest COM_Setup asked the port for
// (a pseudo-terminal keeps only some of them). false before any.
bool lastRequestedTermios(struct termios *out);

} // namespace orni::link::testing
