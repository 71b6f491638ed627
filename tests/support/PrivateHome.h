// Private configuration and runtime folders for a test program, so that no
// test reads or writes the user's own settings, lock files or autostart entry.
// Made before anything reads XDG_CONFIG_HOME or XDG_RUNTIME_DIR (the settings
// store remembers its paths), removed with everything in them at the end.
#pragma once

#include <string>

class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    // False when the folders could not be made; the program should end.
    bool ok() const { return !m_path.empty(); }
    // The folder that holds "config" and "runtime".
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};
