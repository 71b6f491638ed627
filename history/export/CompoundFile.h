// A Compound File Binary container (version 3, 512-byte sectors) that holds a
// single stream, laid out so that it can be written front to back:
// header, the stream's sectors, one directory sector, the FAT, the DIFAT.
//
//     CompoundLayout lay = PlanCompoundFile(streamSize);
//     write(CompoundFileHeader(lay)); write(stream bytes, padded to lay.paddedStreamSize);
//     write(CompoundFileTail(lay, u"Workbook"));
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint32_t kCfbSectorSize = 512;
// Streams below this size would belong in the mini stream; ours are padded up to it.
inline constexpr uint32_t kCfbMiniStreamCutoff = 4096;
// Largest stream size a version 3 file can describe.
inline constexpr uint64_t kCfbMaxStreamSize = 0x7FFFF000u;

struct CompoundLayout {
    uint64_t streamSize = 0;       // stream size as the directory records it (padded to the cutoff)
    uint64_t paddedStreamSize = 0; // stream bytes on disk: streamSize rounded up to whole sectors
    uint32_t streamSectors = 0;
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
    uint32_t directorySector() const { return streamSectors; }
    uint32_t firstFatSector() const { return streamSectors + 1; }
    uint32_t firstDifatSector() const { return streamSectors + 1 + fatSectors; }
    uint64_t fileSize() const { return kCfbSectorSize * (1ull + streamSectors + 1 + fatSectors + difatSectors); }
};

// `streamSize` is the number of meaningful bytes; sizes under the mini-stream
// cutoff are raised to it (the caller pads with zeros). Requires
// streamSize <= kCfbMaxStreamSize.
CompoundLayout PlanCompoundFile(uint64_t streamSize);

std::vector<uint8_t> CompoundFileHeader(const CompoundLayout &layout);

// Directory, FAT and DIFAT sectors that follow the stream's sectors.
// `name` is at most 31 UTF-16 units.
std::vector<uint8_t> CompoundFileTail(const CompoundLayout &layout, std::u16string_view name);
