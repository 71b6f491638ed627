#include "JournalLink.h"

#include "Connection.h"

bool OpenJournalLink(const _tagSTRUCT_SETTINGS &settings, DeviceIo &io, MonitorState &state)
{
    return OpenDeviceLink(LibraryDeviceLink(), settings, nullptr) == 0 && IdentifyDevice(io, settings, state);
}

void CloseJournalLink(const _tagSTRUCT_SETTINGS &settings)
{
    CloseDeviceLink(LibraryDeviceLink(), settings);
}
