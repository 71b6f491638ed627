/*
 * ORNI415DLL: the device-link library of the ORNI-415-07 control panel.
 *
 * One process-wide link to one relay, over a serial line (Modbus RTU) or
 * TCP (Modbus TCP). Any thread may call the two transactions; they are served
 * one at a time, first come first served. Failures are negative result codes.
 *
 *     DLL_SetIOTimeout(500);
 *     if (TCP_Open(u"127.0.0.1", 502) == 0) {
 *         unsigned char buf[2];
 *         int n = MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf);
 *         TCP_Close();
 *     }
 *
 * Usable from C11 and C++. Every integer is 32 bits; wide strings are UTF-16.
 */
#ifndef ORNI415DLL_H
#define ORNI415DLL_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(ORNI415DLL_BUILD)
#define ORNI415DLL_API __attribute__((visibility("default")))
#else
#define ORNI415DLL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    ORNI_OK = 0,
    ORNI_ERR_PORT = -1,          /* no port name, open failed; COM_Setup with no port */
    ORNI_ERR_SETUP = -2,         /* line settings, time-outs or queue sizes refused */
    ORNI_ERR_SOCKET = -3,        /* no host, or no socket */
    ORNI_ERR_CONNECT = -4,       /* socket option refused, or connect failed */
    ORNI_ERR_TOO_LONG = -7,      /* port name too long; reply larger than the buffer */
    ORNI_ERR_START = -8,         /* network layer or receiver thread did not start */
    ORNI_ERR_NO_LINK = -100,     /* no transport; serial read or write failed */
    ORNI_ERR_TIMEOUT = -102,     /* no complete reply within the I/O time-out */
    ORNI_ERR_EXCEPTION = -103,   /* Modbus exception; see MODBUS_GetDeviceError */
    ORNI_ERR_CRC = -104,         /* bad CRC (serial) */
    ORNI_ERR_FOREIGN = -105,     /* other slave or unit; unexpected function (serial) */
    ORNI_ERR_NOT_OPEN = -106,    /* transport closed at start; TCP send failed */
    ORNI_ERR_ECHO = -107,        /* write reply does not repeat register and value */
    ORNI_ERR_OVERFLOW = -108     /* reply would fill the receive buffer (serial) */
};

typedef struct _tagSTRUCT_MEASURE_INFO {
    int32_t nDiv;              /* shown value = raw / nDiv, in single precision */
    const char16_t *szCode;    /* short code, at most three characters */
    const char16_t *szUnit;    /* unit text */
    const char16_t *szText;    /* full name */
} _tagSTRUCT_MEASURE_INFO;

typedef struct _tagSTRUCT_ERR_INFO {
    int32_t nReg;              /* register holding the alarm's value, 0 for none */
    int32_t nDiv;              /* divisor of that value; below 1: whole number */
    const char16_t *szUnit;
    const char16_t *szCode;
    const char16_t *szText;
} _tagSTRUCT_ERR_INFO;

ORNI415DLL_API int32_t COM_Open(const char16_t *port);
ORNI415DLL_API int32_t COM_Setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx);
ORNI415DLL_API int32_t COM_Close(void);
ORNI415DLL_API int32_t COM_IsOpen(void);

ORNI415DLL_API int32_t TCP_Open(const char16_t *host, uint32_t port);
ORNI415DLL_API int32_t TCP_Close(void);
ORNI415DLL_API int32_t TCP_IsOpen(void);

ORNI415DLL_API int32_t MODBUS_Read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize);
ORNI415DLL_API int32_t MODBUS_Write06(uint32_t slave, uint32_t reg, const int32_t *value);
ORNI415DLL_API uint32_t MODBUS_GetDeviceError(void);

ORNI415DLL_API void DLL_SetIOTimeout(uint32_t ms);
ORNI415DLL_API void DLL_SetUserFlag(uint32_t value);
ORNI415DLL_API uint32_t DLL_GetUserFlag(void);

ORNI415DLL_API extern const _tagSTRUCT_MEASURE_INFO dll_nMeasureInfo[49];
ORNI415DLL_API extern const _tagSTRUCT_ERR_INFO dll_nErrInfo[32];
ORNI415DLL_API extern const uint32_t dll_nVerDll;     /* 31 */
ORNI415DLL_API extern const uint32_t dll_nVerMajor;   /* 55: newest firmware supported */
ORNI415DLL_API extern const uint32_t dll_nVerMinor;   /* 10: oldest firmware supported */
ORNI415DLL_API extern const uint32_t dll_nVerDevAdr;  /* 217: register of the firmware version */

#ifdef __cplusplus
}
#endif

#endif
