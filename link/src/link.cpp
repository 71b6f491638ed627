// Placeholder bodies until the transports land.
#include "ORNI415DLL.h"

extern "C" {
int32_t COM_Open(const char16_t *) { return ORNI_ERR_PORT; }
int32_t COM_Setup(uint32_t, uint32_t, uint32_t, uint32_t) { return ORNI_ERR_PORT; }
int32_t COM_Close(void) { return 0; }
int32_t COM_IsOpen(void) { return 0; }
int32_t TCP_Open(const char16_t *, uint32_t) { return ORNI_ERR_SOCKET; }
int32_t TCP_Close(void) { return 0; }
int32_t TCP_IsOpen(void) { return 0; }
int32_t MODBUS_Read03(uint32_t, uint32_t, uint32_t, uint8_t *, uint32_t) { return ORNI_ERR_NO_LINK; }
int32_t MODBUS_Write06(uint32_t, uint32_t, const int32_t *) { return ORNI_ERR_NO_LINK; }
uint32_t MODBUS_GetDeviceError(void) { return 0; }
static uint32_t g_flag;
void DLL_SetIOTimeout(uint32_t) {}
void DLL_SetUserFlag(uint32_t v) { g_flag = v; }
uint32_t DLL_GetUserFlag(void) { return g_flag; }
const _tagSTRUCT_MEASURE_INFO dll_nMeasureInfo[49] = {};
const _tagSTRUCT_ERR_INFO dll_nErrInfo[32] = {};
const uint32_t dll_nVerDll = 31;
const uint32_t dll_nVerMajor = 55;
const uint32_t dll_nVerMinor = 10;
const uint32_t dll_nVerDevAdr = 217;
}
