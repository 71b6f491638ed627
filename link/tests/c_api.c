/* The public header as a C11 program sees it. */
#include "ORNI415DLL.h"

#include <stddef.h>
#include <uchar.h>

/* These assertions fix the layouts of the public records as C sees them: the fields come in order,
   nReg is at offset 0 and nDiv at offset 4. */
_Static_assert(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, "32-bit integers");
_Static_assert(offsetof(_tagSTRUCT_MEASURE_INFO, nDiv) == 0, "nDiv first");
_Static_assert(offsetof(_tagSTRUCT_MEASURE_INFO, szCode) < offsetof(_tagSTRUCT_MEASURE_INFO, szUnit), "order");
_Static_assert(offsetof(_tagSTRUCT_MEASURE_INFO, szUnit) < offsetof(_tagSTRUCT_MEASURE_INFO, szText), "order");
_Static_assert(offsetof(_tagSTRUCT_ERR_INFO, nReg) == 0, "nReg first");
_Static_assert(offsetof(_tagSTRUCT_ERR_INFO, nDiv) == 4, "nDiv second");
_Static_assert(offsetof(_tagSTRUCT_ERR_INFO, szUnit) < offsetof(_tagSTRUCT_ERR_INFO, szCode), "order");
_Static_assert(offsetof(_tagSTRUCT_ERR_INFO, szCode) < offsetof(_tagSTRUCT_ERR_INFO, szText), "order");

/* Reports the C compiler's size of each record, so a caller can compare it with the size in its
   own language. */
size_t c_struct_size_measure(void)
{
    return sizeof(_tagSTRUCT_MEASURE_INFO);
}
size_t c_struct_size_err(void)
{
    return sizeof(_tagSTRUCT_ERR_INFO);
}

/* Length of an alarm's text, read from C. */
int c_alarm_text_length(int row)
{
    const char16_t *p = dll_nErrInfo[row].szText;
    int n = 0;
    while (p[n])
        ++n;
    return n;
}

/* A frame observer as a C program writes it. */
static void c_count_frames(void *user, int32_t direction, const uint8_t *bytes, uint32_t length, uint64_t timeUs,
                           int32_t result)
{
    (void)direction;
    (void)bytes;
    (void)length;
    (void)timeUs;
    (void)result;
    /* user must point to a long; each frame shown adds one. */
    ++*(long *)user;
}

/* Calls every function once without a link; returns 0 when each answers as documented. */
int c_api_without_link(void)
{
    unsigned char buf[4];
    int32_t value = 5;
    int failures = 0;
    DLL_SetIOTimeout(50);
    DLL_SetUserFlag(0xDEADBEEFu);
    failures += DLL_GetUserFlag() != 0xDEADBEEFu;
    failures += MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf) != ORNI_ERR_NO_LINK;
    failures += MODBUS_Write06(1, 237, &value) != ORNI_ERR_NO_LINK;
    failures += COM_Open(NULL) != ORNI_ERR_PORT;
    failures += COM_Setup(0, 3, 0, 0) != ORNI_ERR_PORT;
    failures += COM_IsOpen() != 0;
    failures += COM_Close() != 0;
    failures += TCP_Open(NULL, 502) != ORNI_ERR_SOCKET;
    failures += TCP_IsOpen() != 0;
    failures += TCP_Close() != 0;
    failures += MODBUS_GetDeviceError() != 0;
    {
        /* frames starts at 0. The observer is set for one call that has no link and removed at
           once, so any frame it saw would show as a nonzero count. */
        static long frames;
        ORNI415DLL_FRAME_OBSERVER observer = c_count_frames;
        DLL_SetFrameObserver(observer, &frames);
        failures += MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf) != ORNI_ERR_NO_LINK;
        DLL_SetFrameObserver(NULL, NULL);
        failures += frames != 0; /* nothing is sent without a link */
    }
    return failures;
}
