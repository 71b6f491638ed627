// Settings that reach the simulated relay over TCP loopback, for tests and
// benchmarks that link the settings record.
#pragma once

#include "SettingsRecord.h"

#include <algorithm>
#include <iterator>

// Points `s` at the relay on `port`; everything else in `s` stays.
inline void UseSimTcp(_tagSTRUCT_SETTINGS &s, int port)
{
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    std::copy(std::begin(kModbusTcpPortName), std::end(kModbusTcpPortName) - 1, s.szPort);
    s.nIpAddr = 0x7F000001;
    s.nTcpPort = port;
}
