#include "DeviceLink.h"

#include "ORNI415DLL.h"
#include "PortOpenFailure.h"

namespace {
class LibraryLink final : public DeviceLink {
public:
    void setIOTimeout(uint32_t ms) override { DLL_SetIOTimeout(ms); }
    int tcpOpen(const std::u16string &host, uint32_t port) override { return TCP_Open(host.c_str(), port); }
    int tcpClose() override { return TCP_Close(); }
    bool tcpIsOpen() override { return TCP_IsOpen() != 0; }
    int comOpen(const std::u16string &port) override { return COM_Open(port.c_str()); }
    int comSetup(uint32_t b, uint32_t d, uint32_t p, uint32_t s) override { return COM_Setup(b, d, p, s); }
    int comClose() override { return COM_Close(); }
    bool comIsOpen() override { return COM_IsOpen() != 0; }
    std::string comOpenFailureReason(const std::u16string &port) override { return ExplainPortOpenFailure(port); }
};
} // namespace

DeviceLink &LibraryDeviceLink()
{
    static LibraryLink link;
    return link;
}
