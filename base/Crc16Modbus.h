// The Modbus RTU CRC (polynomial 0xA001 reflected, start 0xFFFF), sent low
// byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc16_detail {

// The CRC of each byte value, so that a byte costs one look-up instead of
// eight data-dependent branches.
inline constexpr std::array<uint16_t, 256> kTable = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t crc = static_cast<uint16_t>(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        t[b] = crc;
    }
    return t;
}();

} // namespace crc16_detail

inline uint16_t Crc16Modbus(const uint8_t *data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_detail::kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}
