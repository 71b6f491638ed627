// The stored settings record and the recorder's record, laid out byte for byte
// as they are kept in the settings store (little-endian, 32-bit fields).
#pragma once

#include <cstddef>
#include <cstdint>

// Colours are 0x00BBGGRR: red in the low byte.
struct _tagSTRUCT_SETTINGS {
    uint32_t clrBack;
    uint32_t clrText;
    uint32_t clrParam;
    int32_t nDevAddr;
    int32_t nTcpPort;
    uint32_t nIpAddr;     // first octet in the high byte
    char16_t szPort[260]; // serial device name, or u"Modbus TCP"
    int32_t nBaudIdx;
    int32_t nDataBitsIdx;
    int32_t nParityIdx;
    int32_t nStopBitsIdx;
    int32_t nIOTimeout; // ms
    int32_t nRetries;
    int32_t bTopMost;
    int32_t bAutoStart;
    int32_t bCustomColors;
    int32_t bPassword;
    char16_t szPassword[260]; // protected form; see PasswordHash.h
    int32_t bAutoConnect;
    int32_t nAskPassword; // PasswordAskFlags
    int32_t bOffTemp1;
    int32_t bOffTemp2;
    int32_t bOffAnCurrent;
    int32_t bOffAnVoltage;
};

struct _tagSTRUCT_PDB {
    int32_t bAutoRecord;
    int32_t nRecordInterval; // seconds, 1..86400
    uint32_t clrChannel[5];
};

static_assert(sizeof(_tagSTRUCT_SETTINGS) == 1128);
static_assert(offsetof(_tagSTRUCT_SETTINGS, szPort) == 24);
static_assert(offsetof(_tagSTRUCT_SETTINGS, nBaudIdx) == 544);
static_assert(offsetof(_tagSTRUCT_SETTINGS, szPassword) == 584);
static_assert(offsetof(_tagSTRUCT_SETTINGS, bAutoConnect) == 1104);
static_assert(offsetof(_tagSTRUCT_SETTINGS, bOffAnVoltage) == 1124);
static_assert(sizeof(_tagSTRUCT_PDB) == 28);

inline constexpr char16_t kModbusTcpPortName[] = u"Modbus TCP";

_tagSTRUCT_SETTINGS DefaultSettings();
_tagSTRUCT_PDB DefaultPdb();

// True when the record's interface is the network link.
bool UsesTcp(const _tagSTRUCT_SETTINGS &s);
