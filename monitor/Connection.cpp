#include "Connection.h"

#include <thread>

#include "Format.h"
#include "FrameLog.h"
#include "ORNI415DLL.h"

std::string HostText(uint32_t ip)
{
    return FormatInt((ip >> 24) & 0xFF) + "." + FormatInt((ip >> 16) & 0xFF) + "." + FormatInt((ip >> 8) & 0xFF) + "." +
           FormatInt(ip & 0xFF);
}

std::u16string PortName(const _tagSTRUCT_SETTINGS &s)
{
    // The field is a fixed array; never read past it even without a terminator.
    std::u16string port;
    for (char16_t c : s.szPort) {
        if (c == 0)
            break;
        port += c;
    }
    return port;
}

namespace {

int OpenConfiguredLink(DeviceLink &link, const _tagSTRUCT_SETTINGS &s, OpenLinkStep *failed)
{
    auto fail = [failed](OpenLinkStep step, int rc) {
        if (failed)
            *failed = step;
        return rc;
    };
    if (failed)
        *failed = OpenLinkStep::None;
    if (UsesTcp(s)) {
        const int rc = link.tcpOpen(Utf16FromUtf8(HostText(s.nIpAddr)), uint32_t(s.nTcpPort));
        return rc != 0 ? fail(OpenLinkStep::TcpOpen, rc) : 0;
    }
    int rc = link.comOpen(PortName(s));
    if (rc != 0)
        return fail(OpenLinkStep::ComOpen, rc);
    rc = link.comSetup(uint32_t(s.nBaudIdx), uint32_t(s.nDataBitsIdx), uint32_t(s.nParityIdx),
                       uint32_t(s.nStopBitsIdx));
    return rc != 0 ? fail(OpenLinkStep::ComSetup, rc) : 0;
}

} // namespace

int OpenDeviceLink(DeviceLink &link, const _tagSTRUCT_SETTINGS &s, OpenLinkStep *failed)
{
    const int rc = OpenConfiguredLink(link, s, failed);
    // Every link opened is in the frame log from its first frame on.
    if (rc == 0)
        ProcessFrameLog().linkOpened();
    return rc;
}

void CloseDeviceLink(DeviceLink &link, const _tagSTRUCT_SETTINGS &s)
{
    if (UsesTcp(s))
        link.tcpClose();
    else
        link.comClose();
    ProcessFrameLog().linkClosed();
}

MessageBoxRequest OpenLinkFailureMessage(OpenLinkStep step, const _tagSTRUCT_SETTINGS &s)
{
    MessageBoxRequest m;
    m.caption = "Ошибка";
    m.icon = MsgIcon::Error;
    switch (step) {
    case OpenLinkStep::TcpOpen:
        m.text = "Modbus TCP/IP - Невозможно подключиться к узлу IP:" + HostText(s.nIpAddr);
        break;
    case OpenLinkStep::ComSetup: m.text = "COM - Невозможно настроить порт"; break;
    default: m.text = "COM - Невозможно открыть порт"; break;
    }
    return m;
}

MessageBoxRequest ExplainedOpenLinkFailure(DeviceLink &link, OpenLinkStep step, const _tagSTRUCT_SETTINGS &s)
{
    MessageBoxRequest m = OpenLinkFailureMessage(step, s);
    if (step == OpenLinkStep::ComOpen) {
        const std::string reason = link.comOpenFailureReason(PortName(s));
        if (!reason.empty())
            m.text += "\r\n" + reason;
    }
    return m;
}

int ReadFirmwareVersion(DeviceIo &io, const _tagSTRUCT_SETTINGS &s, std::chrono::milliseconds pause,
                        const std::function<bool()> &stop, int passes)
{
    for (int pass = 0; pass < passes; ++pass) {
        int attempts = s.nRetries < 0 ? 0 : s.nRetries;
        for (;;) {
            if (stop && stop())
                return 0;
            uint8_t buf[10] = {};
            const int rc = io.read03(s.nDevAddr, int(dll_nVerDevAdr), 1, buf, sizeof buf);
            if (rc > 0) {
                const int v = buf[0] * 256 + buf[1];
                if (v >= int(dll_nVerMinor) && v <= int(dll_nVerMajor))
                    return v;
                break; // an unsupported device: next pass at once
            }
            std::this_thread::sleep_for(pause);
            if (attempts != 0)
                --attempts;
            if (attempts == 0)
                break;
        }
    }
    return 0;
}

bool IdentifyDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &s, MonitorState &state, std::chrono::milliseconds pause,
                    const std::function<bool()> &stop)
{
    const int v = ReadFirmwareVersion(io, s, pause, stop);
    if (v != 0) {
        state.firmwareVersion.store(v);
        return true;
    }
    state.firmwareVersion.store(0);
    state.linkSpeed.store(0.0f);
    return false;
}
