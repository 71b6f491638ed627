#include "DeviceIo.h"

#include "ORNI415DLL.h"

namespace {
class LibraryIo final : public DeviceIo {
public:
    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        return MODBUS_Read03(uint32_t(slave), uint32_t(firstReg), uint32_t(count), buf, uint32_t(bufSize));
    }
    int write06(int slave, int reg, int32_t value) override
    {
        return MODBUS_Write06(uint32_t(slave), uint32_t(reg), &value);
    }
    uint32_t deviceError() override { return MODBUS_GetDeviceError(); }
};
} // namespace

DeviceIo &LibraryDeviceIo()
{
    static LibraryIo io;
    return io;
}
