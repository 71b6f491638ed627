#include "JournalLink.h"

#include "Connection.h"

namespace {
UserMessage ErrorMessage(const std::string &text, const std::string &caption)
{
    return {text, caption, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok, false};
}
} // namespace

bool OpenJournalLink(const _tagSTRUCT_SETTINGS &settings, DeviceIo &io, MonitorState &state,
                     const std::function<void(const UserMessage &)> &show)
{
    OpenLinkStep failed = OpenLinkStep::None;
    if (OpenDeviceLink(LibraryDeviceLink(), settings, &failed) != 0) {
        const MessageBoxRequest m = OpenLinkFailureMessage(failed, settings);
        if (show)
            show(ErrorMessage(m.text, m.caption));
        return false;
    }
    if (!IdentifyDevice(io, settings, state)) {
        if (show)
            show(ErrorMessage(kIdentifyFailedText, "Ошибка"));
        return false;
    }
    return true;
}

void CloseJournalLink(const _tagSTRUCT_SETTINGS &settings)
{
    CloseDeviceLink(LibraryDeviceLink(), settings);
}
