/* ORNI415DLL.dll as a Windows C program sees it: loaded at load time through
 * its import library, and again by name with LoadLibraryW; then the link
 * against orni415-sim over loopback TCP.
 *
 *   orni_link_win_conformance.exe PORT EXCEPTION_PORT SILENT_PORT
 *
 * PORT: a simulator with firmware 31; EXCEPTION_PORT: one started with
 * "--exception 2"; SILENT_PORT: one started with "--silent". */
#include "ORNI415DLL.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The L"" literals compared below must have the same two-byte units as the library's strings. */
_Static_assert(sizeof(wchar_t) == 2, "wide strings are UTF-16");

static int passed, failed;

static void check(int ok, const char *what)
{
    if (ok)
        ++passed;
    else
        ++failed;
    printf("%s - %s\n", ok ? "ok" : "FAIL", what);
    fflush(stdout);
}

/* Joins a big-endian register: 00 1F gives 31. */
static unsigned reg(const uint8_t *b)
{
    return (unsigned)(b[0] << 8 | b[1]);
}

/* Twenty names, the 14 functions and the 6 data items that the check counts. */
static const char *const kExports[] = {
    "COM_Open",         "COM_Setup",       "COM_Close",       "COM_IsOpen",           "TCP_Open",
    "TCP_Close",        "TCP_IsOpen",      "MODBUS_Read03",   "MODBUS_Write06",       "MODBUS_GetDeviceError",
    "DLL_SetIOTimeout", "DLL_SetUserFlag", "DLL_GetUserFlag", "DLL_SetFrameObserver", "dll_nMeasureInfo",
    "dll_nErrInfo",     "dll_nVerDll",     "dll_nVerMajor",   "dll_nVerMinor",        "dll_nVerDevAdr"};

static void loadsByName(void)
{
    /* The DLL is already loaded through its import library, so LoadLibraryW returns that module
       and raises its reference count. FreeLibrary at the end only lowers it again. */
    HMODULE dll = LoadLibraryW(L"ORNI415DLL.dll");
    check(dll != NULL, "LoadLibraryW finds ORNI415DLL.dll");
    if (!dll)
        return;
    int found = 0;
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i)
        found += GetProcAddress(dll, kExports[i]) != NULL;
    check(found == 20, "GetProcAddress finds the 14 functions and 6 data");
    check(GetProcAddress(dll, "unbindAndReset") == NULL, "no internal name is exported");
    /* The loaded copy is the one the import library bound. */
    check((uintptr_t)GetProcAddress(dll, "dll_nVerDll") == (uintptr_t)&dll_nVerDll,
          "data found by name is the data linked at load time");
    typedef uint32_t(__cdecl * GetFlag)(void);
    DLL_SetUserFlag(77);
    /* The cast goes through void (*)(void) because converting FARPROC straight to another function
       type draws compiler warnings. */
    GetFlag get = (GetFlag)(void (*)(void))GetProcAddress(dll, "DLL_GetUserFlag");
    check(get && get() == 77, "a function found by name shares the library's state");
    FreeLibrary(dll);
}

static void tablesAreWideStrings(void)
{
    /* dll_nVerDevAdr is the register address (217) that holds the firmware version read later. */
    check(dll_nVerDll == 31 && dll_nVerMajor == 55 && dll_nVerMinor == 10 && dll_nVerDevAdr == 217,
          "version constants 31, 55, 10, 217");
    check(wcscmp(dll_nMeasureInfo[0].szCode, L"iF1") == 0, "first measurement code is L\"iF1\"");
    check(wcscmp(dll_nMeasureInfo[0].szUnit, L"\u0410") == 0, "its unit is the Cyrillic L\"\u0410\"");
    check(dll_nMeasureInfo[0].nDiv == 10, "its divisor is 10");
    check(wcslen(dll_nErrInfo[0].szText) > 0 && wcslen(dll_nMeasureInfo[48].szText) > 0,
          "first alarm and last measurement have texts");
}

static void withoutLink(void)
{
    uint8_t buf[4];
    int32_t value = 5;
    wchar_t longName[251];
    DLL_SetIOTimeout(50);
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf) == ORNI_ERR_NO_LINK, "read before any open: -100");
    check(MODBUS_Write06(1, 237, &value) == ORNI_ERR_NO_LINK, "write before any open: -100");
    check(COM_Open(NULL) == ORNI_ERR_PORT, "COM_Open without a name: -1");
    check(COM_Setup(0, 3, 0, 0) == ORNI_ERR_PORT, "COM_Setup without a port: -1");
    /* 250 'C's fill longName up to its terminator and are refused as too long. Cutting the name at
       249 passes the length check and then fails to open. */
    for (int i = 0; i < 250; ++i)
        longName[i] = L'C';
    longName[250] = 0;
    check(COM_Open(longName) == ORNI_ERR_TOO_LONG && COM_IsOpen() == 0, "a 250-character port name: -7, no port");
    longName[249] = 0;
    check(COM_Open(longName) == ORNI_ERR_PORT && COM_IsOpen() == 0, "a missing port of 249 characters: -1");
    check(COM_Open(L"COM199") == ORNI_ERR_PORT, "COM199 that is not there: -1");
    check(COM_Close() == 0 && TCP_Close() == 0, "closes answer 0 with nothing open");
    check(TCP_Open(NULL, 502) == ORNI_ERR_SOCKET, "TCP_Open without a host: -3");
    /* A host that is not a dotted address fails to connect, yet the socket stays held until
       TCP_Close. */
    check(TCP_Open(L"relay.local", 502) == ORNI_ERR_CONNECT && TCP_IsOpen() == 1,
          "a host that is no dotted address: -4, socket still held");
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf) == ORNI_ERR_NO_LINK,
          "a failed open binds no transaction: -100");
    TCP_Close();
    check(TCP_IsOpen() == 0, "TCP_Close releases it");
}

/* A manual-reset event, so one SetEvent releases all three readers together. */
static HANDLE g_go;
/* Counted with InterlockedIncrement because all readers update it. */
static volatile LONG g_threadFailures;

/* Each of 25 reads must return 2 bytes holding 31; any other outcome counts as one failure. */
static DWORD WINAPI reader(LPVOID arg)
{
    (void)arg;
    WaitForSingleObject(g_go, INFINITE);
    for (int i = 0; i < 25; ++i) {
        uint8_t buf[2];
        if (MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf) != 2 || reg(buf) != 31)
            InterlockedIncrement(&g_threadFailures);
    }
    return 0;
}

static void againstTheSimulator(unsigned port)
{
    uint8_t buf[64];
    DLL_SetIOTimeout(2000);
    check(TCP_Open(L"127.0.0.1", port) == 0 && TCP_IsOpen() == 1, "TCP_Open to the simulator");
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == 2 && reg(buf) == 31, "firmware version 31 from register 217");
    check(MODBUS_GetDeviceError() == 0, "no device error after a good reply");
    check(MODBUS_Read03(1, 150, 10, buf, 20) == 20, "10 registers into 20 bytes: 20");
    check(MODBUS_Read03(1, 150, 10, buf, 19) == ORNI_ERR_TOO_LONG, "10 registers into 19 bytes: -7");
    /* Only the low 16 bits, 55, are sent; the next check shows that *value is not changed. */
    int32_t value = 0x10000 + 55;
    check(MODBUS_Write06(1, 155, &value) == 1, "write 55 (high bits dropped) to register 155: 1");
    check(value == 0x10000 + 55, "the caller's value is left as it was");
    check(MODBUS_Read03(1, 155, 1, buf, 2) == 2 && reg(buf) == 55, "register 155 reads back 55");
    DLL_SetIOTimeout(300);
    /* The simulator does not answer slave 2, so the time-out drops to 300 ms and is raised again
       for the next read. */
    check(MODBUS_Read03(2, dll_nVerDevAdr, 1, buf, 2) == ORNI_ERR_TIMEOUT, "another slave is silent: -102");
    DLL_SetIOTimeout(2000);
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == 2, "the late silence does not upset the next read");

    HANDLE threads[3];
    g_go = CreateEventW(NULL, TRUE, FALSE, NULL);
    g_threadFailures = 0;
    for (int i = 0; i < 3; ++i)
        threads[i] = CreateThread(NULL, 0, reader, NULL, 0, NULL);
    SetEvent(g_go);
    /* Waits up to 60 s for all three threads. */
    WaitForMultipleObjects(3, threads, TRUE, 60000);
    for (int i = 0; i < 3; ++i)
        CloseHandle(threads[i]);
    CloseHandle(g_go);
    check(g_threadFailures == 0, "three threads reading together are each served");

    /* COM_Close also unbinds the transactions on TCP, while the socket stays held until TCP_Close. */
    check(COM_Close() == 0 && MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == ORNI_ERR_NO_LINK && TCP_IsOpen() == 1,
          "COM_Close unbinds the TCP transactions too, the socket stays held");
    TCP_Close();
    check(TCP_IsOpen() == 0 && MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == ORNI_ERR_NO_LINK,
          "after TCP_Close: not open, reads -100");
    check(TCP_Open(L"127.0.0.1", port) == 0 && MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == 2,
          "opens again after a close");
    TCP_Close();
}

/* What a frame observer is shown: request, then reply or its absence. */
struct Observed {
    int calls;
    int32_t direction[4];
    uint32_t length[4];
    uint64_t timeUs[4];
    int32_t result[4];
    uint8_t firstRequest[12];
};

static void observe(void *user, int32_t direction, const uint8_t *bytes, uint32_t length, uint64_t timeUs,
                    int32_t result)
{
    struct Observed *o = (struct Observed *)user;
    if (o->calls == 0 && length == 12)
        memcpy(o->firstRequest, bytes, 12);
    if (o->calls < 4) {
        o->direction[o->calls] = direction;
        o->length[o->calls] = length;
        o->timeUs[o->calls] = timeUs;
        o->result[o->calls] = result;
    }
    ++o->calls;
}

/* The 12-byte request is the 7-byte Modbus TCP header plus function, address and count, so byte 7
   is the function and byte 9 is the address's low byte (100). The 29-byte reply is 7 + 1 + 1 + 20. */
static void frameObserver(unsigned port, unsigned silentPort)
{
    struct Observed o;
    uint8_t buf[20];
    memset(&o, 0, sizeof o);
    DLL_SetIOTimeout(2000);
    check(TCP_Open(L"127.0.0.1", port) == 0, "TCP_Open for the frame observer");
    DLL_SetFrameObserver(observe, &o);
    check(MODBUS_Read03(1, 100, 10, buf, sizeof buf) == 20, "a read with an observer set: 20");
    /* The second read runs with no observer, so calls must still be 2. */
    DLL_SetFrameObserver(NULL, NULL);
    check(MODBUS_Read03(1, 100, 10, buf, sizeof buf) == 20 && o.calls == 2,
          "the observer saw two frames and nothing once removed");
    check(o.direction[0] == ORNI_FRAME_REQUEST && o.length[0] == 12 && o.firstRequest[7] == 0x03 &&
              o.firstRequest[9] == 100 && o.result[0] == 0,
          "first the 12-byte request for register 100");
    check(o.direction[1] == ORNI_FRAME_REPLY && o.length[1] == 29 && o.result[1] == 20 && o.timeUs[1] >= o.timeUs[0],
          "then the 29-byte reply with the result 20, later on the clock");
    TCP_Close();
    memset(&o, 0, sizeof o);
    DLL_SetIOTimeout(250);
    check(TCP_Open(L"127.0.0.1", silentPort) == 0, "TCP_Open to a silent relay for the observer");
    DLL_SetFrameObserver(observe, &o);
    check(MODBUS_Read03(1, 100, 10, buf, sizeof buf) == ORNI_ERR_TIMEOUT, "no reply with an observer: -102");
    DLL_SetFrameObserver(NULL, NULL);
    /* timeUs is in microseconds, so 250000 is the 250 ms time-out. The missing reply is reported
       only after the whole wait. */
    check(o.calls == 2 && o.direction[1] == ORNI_FRAME_REPLY && o.length[1] == 0 && o.result[1] == ORNI_ERR_TIMEOUT &&
              o.timeUs[1] - o.timeUs[0] >= 250000,
          "the missing reply is shown as no bytes and -102 once the wait is over");
    TCP_Close();
    DLL_SetIOTimeout(100);
}

/* The exception relay answers with code 2, which becomes -103 and device error 2. The silent relay
   checks that a time-out resets the device error. */
static void exceptionAndSilence(unsigned exceptionPort, unsigned silentPort)
{
    uint8_t buf[2];
    DLL_SetIOTimeout(2000);
    check(TCP_Open(L"127.0.0.1", exceptionPort) == 0, "TCP_Open to a relay that answers exceptions");
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == ORNI_ERR_EXCEPTION && MODBUS_GetDeviceError() == 2,
          "exception 2: -103 and device error 2");
    int32_t value = 1;
    check(MODBUS_Write06(1, 155, &value) == ORNI_ERR_EXCEPTION, "a write answered by an exception: -103");
    TCP_Close();
    DLL_SetIOTimeout(250);
    check(TCP_Open(L"127.0.0.1", silentPort) == 0, "TCP_Open to a silent relay");
    DWORD start = GetTickCount();
    check(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, 2) == ORNI_ERR_TIMEOUT, "no reply: -102");
    /* The elapsed time is printed as a comment line, not checked. */
    printf("# the wait for a silent relay with a 250 ms time-out took %lu ms\n",
           (unsigned long)(GetTickCount() - start));
    check(MODBUS_GetDeviceError() == 0, "a time-out clears the device error");
    TCP_Close();
    DLL_SetIOTimeout(100);
}

/* The ports come from the command line in the order PORT, EXCEPTION_PORT, SILENT_PORT. The silent
   port is used twice, by exceptionAndSilence and frameObserver. */
int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s PORT EXCEPTION_PORT SILENT_PORT\n", argv[0]);
        return 2;
    }
    loadsByName();
    tablesAreWideStrings();
    withoutLink();
    againstTheSimulator((unsigned)atoi(argv[1]));
    exceptionAndSilence((unsigned)atoi(argv[2]), (unsigned)atoi(argv[3]));
    frameObserver((unsigned)atoi(argv[1]), (unsigned)atoi(argv[3]));
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
