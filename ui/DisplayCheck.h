// Whether the panel can open a screen, asked before the application object is
// made: without a display Qt's platform plugin gives up with an abort, which
// tells an operator at a terminal nothing he can act on.
//
//   int main(int argc, char **argv) {
//       if (const std::string why = DisplayProblem(argc, argv); !why.empty()) {
//           std::fputs(why.c_str(), stderr);
//           return 1;
//       }
//       QApplication app(argc, argv);
//       ...
//   }
#pragma once

#include <string>

// Empty when a platform the program would use can be opened (an X display
// that accepts us, a Wayland compositor, or a platform without a display such
// as "offscreen"); otherwise the Russian lines saying which display could not
// be opened and why. Bounded: a display that does not answer counts as none
// after a few seconds.
std::string DisplayProblem(int argc, char **argv);

// Until the application object is made: turns Qt's own fatal "no platform
// plugin" end (an abort) into the same message and exit status 1, for a
// display that went away between the check and the start.
void GuardPlatformStart(bool guard);
