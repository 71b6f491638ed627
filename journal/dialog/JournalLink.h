// The journal's own link when nobody is polling: opened and identified as the
// connect command does it. Its failures are the job's to report, with the
// job's one failure box.
#pragma once

#include "DeviceIo.h"
#include "SettingsRecord.h"

struct MonitorState;

// Opens the configured link and identifies the relay; false when either fails
// (the link may then be half open: close it).
bool OpenJournalLink(const _tagSTRUCT_SETTINGS &settings, DeviceIo &io, MonitorState &state);
// Closes the link that the settings name.
void CloseJournalLink(const _tagSTRUCT_SETTINGS &settings);
