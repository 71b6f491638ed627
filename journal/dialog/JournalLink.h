// The journal's own link when nobody is polling: opened and identified as the
// connect command does it, with the same messages.
#pragma once

#include "DeviceIo.h"
#include "SettingsRecord.h"
#include "UserMessage.h"

#include <functional>

struct MonitorState;

// Opens the configured link and identifies the relay; a failure is told
// through show (the open step's box or the identification box) and gives false.
bool OpenJournalLink(const _tagSTRUCT_SETTINGS &settings, DeviceIo &io, MonitorState &state,
                     const std::function<void(const UserMessage &)> &show);
// Closes the link that the settings name.
void CloseJournalLink(const _tagSTRUCT_SETTINGS &settings);
