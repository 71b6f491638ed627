#include "ScanSettings.h"

#include "Utf16Text.h"

#include <algorithm>
#include <iterator>

namespace {

bool IsTcp(const _tagSTRUCT_SETTINGS &s)
{
    const auto end = std::find(std::begin(s.szPort), std::end(s.szPort), u'\0');
    return std::u16string(std::begin(s.szPort), end) == kModbusTcpPortName;
}

std::string PortUtf8(const _tagSTRUCT_SETTINGS &s)
{
    const auto end = std::find(std::begin(s.szPort), std::end(s.szPort), u'\0');
    return Utf16ToUtf8(std::u16string_view(s.szPort, size_t(end - std::begin(s.szPort))));
}

} // namespace

std::optional<LineSetting> RecordLineSetting(const _tagSTRUCT_SETTINGS &s)
{
    if (s.nBaudIdx < 0 || s.nBaudIdx > 1 || s.nDataBitsIdx < 0 || s.nDataBitsIdx > 3 || s.nParityIdx < 0 ||
        s.nParityIdx > 2 || s.nStopBitsIdx < 0 || s.nStopBitsIdx > 2 || s.nStopBitsIdx == 1)
        return std::nullopt;
    LineSetting l;
    l.baud = s.nBaudIdx == 1 ? 19200 : 9600;
    l.dataBits = 5 + s.nDataBitsIdx;
    l.parity = s.nParityIdx == 1 ? ScanParity::Odd : s.nParityIdx == 2 ? ScanParity::Even : ScanParity::None;
    l.stopBits = s.nStopBitsIdx == 2 ? 2 : 1;
    return l;
}

ScanRequest ScanRequestFor(const _tagSTRUCT_SETTINGS &s)
{
    ScanRequest r;
    if (IsTcp(s)) {
        r.ipAddr = s.nIpAddr;
        r.tcpPort = s.nTcpPort;
        r.tcpTimeout = std::chrono::milliseconds(std::clamp(s.nIOTimeout, 1, 60000));
    } else {
        r.serialPort = PortUtf8(s);
        r.settings = SweepOrder(RecordLineSetting(s), ScanLists{});
    }
    return r;
}

void UseFoundDevice(const FoundDevice &d, _tagSTRUCT_SETTINGS &s)
{
    s.nDevAddr = d.address;
    if (!d.line)
        return;
    s.nBaudIdx = d.line->baud == 19200 ? 1 : 0;
    s.nDataBitsIdx = std::clamp(d.line->dataBits - 5, 0, 3);
    s.nParityIdx = d.line->parity == ScanParity::Odd ? 1 : d.line->parity == ScanParity::Even ? 2 : 0;
    s.nStopBitsIdx = d.line->stopBits == 2 ? 2 : 0;
}
