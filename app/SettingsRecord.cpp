#include "SettingsRecord.h"

#include <cstring>
#include <string>

_tagSTRUCT_SETTINGS DefaultSettings()
{
    _tagSTRUCT_SETTINGS s;
    std::memset(&s, 0, sizeof s);
    s.clrBack = 0x00A89486;
    s.clrText = 0x00000000;
    s.clrParam = 0x00FF0000;
    s.nDevAddr = 1;
    s.nTcpPort = 502;
    s.nIpAddr = 0x7F000001;
    s.nBaudIdx = 0;
    s.nDataBitsIdx = 3;
    s.nParityIdx = 0;
    s.nStopBitsIdx = 2;
    s.nIOTimeout = 500;
    s.nRetries = 3;
    s.bCustomColors = 1;
    return s;
}

_tagSTRUCT_PDB DefaultPdb()
{
    _tagSTRUCT_PDB p{};
    p.bAutoRecord = 0;
    p.nRecordInterval = 1;
    const uint32_t colours[5] = {0x0043B251, 0x003034DC, 0x0030AFE3, 0x00EBE743, 0x00393A6F};
    std::memcpy(p.clrChannel, colours, sizeof colours);
    return p;
}

bool UsesTcp(const _tagSTRUCT_SETTINGS &s)
{
    return std::char_traits<char16_t>::compare(s.szPort, kModbusTcpPortName,
                                               std::char_traits<char16_t>::length(kModbusTcpPortName) + 1) == 0;
}
