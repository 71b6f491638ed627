// The actions the password may guard, as bits of _tagSTRUCT_SETTINGS::nAskPassword.
#pragma once

#include "SettingsRecord.h"

enum PasswordAskFlags : int32_t {
    kAskAtStartup = 0x02,      // starting the program
    kAskOpenSettings = 0x04,   // the settings window
    kAskOpenParameters = 0x08, // the device parameter window
    kAskConnect = 0x10,        // connecting to the device
    kAskOpenDatabase = 0x20,   // the database (history) window
};

// An action is guarded when protection is on and its bit is set.
inline bool IsActionGuarded(const _tagSTRUCT_SETTINGS &s, int32_t flag)
{
    return s.bPassword != 0 && (s.nAskPassword & flag) != 0;
}
