// The panel program from its command line to its exit status: the start-up,
// the main window with the windows it opens, and the end.
//
// The program ends when its main window has ended. The other windows are then
// asked to close; one may keep itself open with its own question (the
// parameter editor's unsaved changes), and the program ends when the last of
// them has closed. SIGTERM, SIGINT and the end of the session end it at once
// and in order: boxes take their escape answer, the main window closes
// without its question (recording stopped and filed, link closed, choices
// stored), and the other windows go without theirs.
//
// A start that did not run the panel exits with a status of settings/Startup.h;
// a panel that ran, or a start that a signal ended, exits with 0.
//
//   int main(int argc, char **argv) {
//       InstallEndSignals();            // before anything else
//       QApplication app(argc, argv);
//       return RunPanelProgram(app);
//   }
#pragma once

class QApplication;

// Routes SIGTERM and SIGINT into the event loop of the program to come.
void InstallEndSignals();

// Runs the whole program; returns its exit status.
int RunPanelProgram(QApplication &app);
