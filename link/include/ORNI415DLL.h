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
 * Usable from C11 and C++. Every integer is 32 bits; wide strings are UTF-16:
 * char16_t on Linux, the system's wide strings (wchar_t, L"COM3") on Windows,
 * where ORNI415DLL.dll exports the same names.
 */
#ifndef ORNI415DLL_H
#define ORNI415DLL_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#include <stddef.h>
#if defined(ORNI415DLL_BUILD)
#define ORNI415DLL_API __declspec(dllexport)
#else
#define ORNI415DLL_API __declspec(dllimport)
#endif
#elif defined(ORNI415DLL_BUILD)
#define ORNI415DLL_API __attribute__((visibility("default")))
#else
#define ORNI415DLL_API
#endif

/* A UTF-16 code unit. The library itself is built with char16_t; a Windows
 * caller sees wchar_t, of the same size and representation there. */
#if defined(_WIN32) && !defined(ORNI415DLL_BUILD)
#define ORNI415DLL_WCHAR wchar_t
#else
#define ORNI415DLL_WCHAR char16_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    ORNI_OK = 0,
    ORNI_ERR_PORT = -1,        /* no port name, open failed; COM_Setup with no port */
    ORNI_ERR_SETUP = -2,       /* line settings, time-outs or queue sizes refused */
    ORNI_ERR_SOCKET = -3,      /* no host, or no socket */
    ORNI_ERR_CONNECT = -4,     /* socket option refused, or connect failed */
    ORNI_ERR_TOO_LONG = -7,    /* port name too long; reply larger than the buffer */
    ORNI_ERR_START = -8,       /* network layer or receiver thread did not start */
    ORNI_ERR_NO_LINK = -100,   /* no transport; serial read or write failed */
    ORNI_ERR_TIMEOUT = -102,   /* no complete reply within the I/O time-out */
    ORNI_ERR_EXCEPTION = -103, /* Modbus exception; see MODBUS_GetDeviceError */
    ORNI_ERR_CRC = -104,       /* bad CRC (serial) */
    ORNI_ERR_FOREIGN = -105,   /* other slave or unit; unexpected function or byte count */
    ORNI_ERR_NOT_OPEN = -106,  /* transport closed at start; TCP send failed */
    ORNI_ERR_ECHO = -107,      /* write reply does not repeat register and value */
    ORNI_ERR_OVERFLOW = -108   /* reply would fill the receive buffer (serial) */
};

typedef struct _tagSTRUCT_MEASURE_INFO {
    int32_t nDiv;                   /* shown value = raw / nDiv, in single precision */
    const ORNI415DLL_WCHAR *szCode; /* short code, at most three characters */
    const ORNI415DLL_WCHAR *szUnit; /* unit text */
    const ORNI415DLL_WCHAR *szText; /* full name */
} _tagSTRUCT_MEASURE_INFO;

typedef struct _tagSTRUCT_ERR_INFO {
    int32_t nReg; /* register holding the alarm's value, 0 for none */
    int32_t nDiv; /* divisor of that value; below 1: whole number */
    const ORNI415DLL_WCHAR *szUnit;
    const ORNI415DLL_WCHAR *szCode;
    const ORNI415DLL_WCHAR *szText;
} _tagSTRUCT_ERR_INFO;

/* Serial link (Modbus RTU). The name is a path when it holds a '/', else a
 * device under /dev/ ("ttyS0", "ttyUSB0"); on Windows a port name such as
 * "COM3", opened as "\\.\COM3". The port is held exclusively.
 * COM_Open: 0; -1 no name, or the port is missing, busy or not a terminal;
 *   -7 name longer than 249 characters. Any port held before is closed first.
 * COM_Setup: indexes baud {9600, 19200}, data bits {5, 6, 7, 8}, parity
 *   {none, odd, even}, stop bits {1, 1.5, 2}; out-of-range indexes give
 *   9600, 8, none, 2. 0; -1 no port; -2 settings refused (port stays open).
 * COM_Close: always 0; also unbinds the transactions of either link.
 * COM_IsOpen: 1 while a port is held. */
ORNI415DLL_API int32_t COM_Open(const ORNI415DLL_WCHAR *port);
ORNI415DLL_API int32_t COM_Setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx);
ORNI415DLL_API int32_t COM_Close(void);
ORNI415DLL_API int32_t COM_IsOpen(void);

/* TCP link (Modbus TCP). host is a dotted IPv4 address; no name is looked up.
 * Only the low 16 bits of port count. The socket's send and receive time-outs
 * are the I/O time-out current at TCP_Open.
 * TCP_Open: 0; -3 no host or no socket; -4 option refused, not an address, or
 *   connect failed; -8 receiver thread did not start. After -4 or -8 the
 *   socket is still held (TCP_IsOpen 1): call TCP_Close.
 * TCP_Close: always 0; also unbinds the transactions of either link.
 * TCP_IsOpen: 1 while a socket is held. */
ORNI415DLL_API int32_t TCP_Open(const ORNI415DLL_WCHAR *host, uint32_t port);
ORNI415DLL_API int32_t TCP_Close(void);
ORNI415DLL_API int32_t TCP_IsOpen(void);

/* Transactions over the link opened last, from any thread, served one at a
 * time in the order called. The wait for a reply starts when the request has
 * been sent and lasts the I/O time-out (100 ms until set).
 * MODBUS_Read03: data bytes copied to buf (two per register, high byte first)
 *   or a negative code. MODBUS_Write06: 1 when the device repeated register and
 *   value; sends the low 16 bits of *value.
 * A call made with no link, or still waiting for its turn when the link is
 * closed, returns -100 without sending anything. */
ORNI415DLL_API int32_t MODBUS_Read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize);
ORNI415DLL_API int32_t MODBUS_Write06(uint32_t slave, uint32_t reg, const int32_t *value);
/* Exception code of the latest transaction that returned -103; 0 after any
 * other transaction that reached its link. */
ORNI415DLL_API uint32_t MODBUS_GetDeviceError(void);

ORNI415DLL_API void DLL_SetIOTimeout(uint32_t ms);
/* A value kept for the caller; the library gives it no meaning. */
ORNI415DLL_API void DLL_SetUserFlag(uint32_t value);
ORNI415DLL_API uint32_t DLL_GetUserFlag(void);

/* Frame observer: sees every frame of every transaction that sent its request.
 * Per transaction it is called twice, on the transacting thread, in its turn:
 *   ORNI_FRAME_REQUEST  the request as sent (8 bytes RTU, 12 bytes TCP); result 0.
 *   ORNI_FRAME_REPLY    the bytes received for it: none when nothing came, the
 *                       frame taken (TCP: from its header on; RTU: all that
 *                       arrived); result is what the transaction returns
 *                       (data bytes, 1 for a write, or a negative code).
 * timeUs is a monotonic clock in microseconds (CLOCK_MONOTONIC on Linux,
 * QueryPerformanceCounter on Windows); only differences mean anything. A
 * request is stamped as it begins to leave, a reply when it is taken (or the
 * wait ends), so their difference is the whole round trip. bytes are valid
 * during the call only.
 * The callback must return quickly and MUST NOT call any function of this
 * library but DLL_SetFrameObserver: it runs while the link is held for the
 * transaction, so a call would wait for its own turn for ever or close the
 * link under itself.
 * Setting NULL removes it. Once DLL_SetFrameObserver returns, the previous
 * callback is not called again; called from outside a callback, it is also no
 * longer running on any thread. Called from inside one (a callback that
 * replaces or removes itself), it returns at once, without waiting for the
 * callback under way, here or on another thread.
 * Without an observer a transaction pays one relaxed atomic load.
 *
 *     static void count(void *user, int32_t dir, const uint8_t *b, uint32_t n, uint64_t t, int32_t rc)
 *     { ++*(long *)user; }
 *     static long frames;
 *     DLL_SetFrameObserver(count, &frames);
 */
enum { ORNI_FRAME_REQUEST = 0, ORNI_FRAME_REPLY = 1 };
typedef void (*ORNI415DLL_FRAME_OBSERVER)(void *user, int32_t direction, const uint8_t *bytes, uint32_t length,
                                          uint64_t timeUs, int32_t result);
ORNI415DLL_API void DLL_SetFrameObserver(ORNI415DLL_FRAME_OBSERVER observer, void *user);

/* Rows by number: dll_nMeasureInfo[i] describes measurement i of the panel's
 * snapshot, dll_nErrInfo[n] bit n of the relay's alarm word. */
ORNI415DLL_API extern const _tagSTRUCT_MEASURE_INFO dll_nMeasureInfo[49];
ORNI415DLL_API extern const _tagSTRUCT_ERR_INFO dll_nErrInfo[32];
ORNI415DLL_API extern const uint32_t dll_nVerDll;    /* 31 */
ORNI415DLL_API extern const uint32_t dll_nVerMajor;  /* 55: newest firmware supported */
ORNI415DLL_API extern const uint32_t dll_nVerMinor;  /* 10: oldest firmware supported */
ORNI415DLL_API extern const uint32_t dll_nVerDevAdr; /* 217: register of the firmware version */

#ifdef __cplusplus
}
#endif

#endif
