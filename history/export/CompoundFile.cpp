#include "CompoundFile.h"

#include <algorithm>

namespace {

constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr uint32_t kEntriesPerSector = kCfbSectorSize / 4;
constexpr uint32_t kHeaderDifatEntries = 109;

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutDirEntry(std::vector<uint8_t> &b, size_t at, std::u16string_view name, uint8_t type, uint32_t child,
                 uint32_t start, uint64_t size)
{
    size_t n = std::min<size_t>(name.size(), 31);
    for (size_t i = 0; i < n; ++i)
        Put16(b, at + 2 * i, name[i]);
    Put16(b, at + 64, static_cast<uint16_t>(n ? (n + 1) * 2 : 0));
    b[at + 66] = type;
    b[at + 67] = type ? 1 : 0; // black: a tree of one node is trivially balanced
    Put32(b, at + 68, kNoStream);
    Put32(b, at + 72, kNoStream);
    Put32(b, at + 76, child);
    Put32(b, at + 116, start);
    Put32(b, at + 120, static_cast<uint32_t>(size));
    Put32(b, at + 124, 0);
}

} // namespace

CompoundLayout PlanCompoundFile(uint64_t streamSize)
{
    CompoundLayout lay;
    lay.streamSize = std::max<uint64_t>(streamSize, kCfbMiniStreamCutoff);
    lay.streamSectors = static_cast<uint32_t>((lay.streamSize + kCfbSectorSize - 1) / kCfbSectorSize);
    lay.paddedStreamSize = uint64_t(lay.streamSectors) * kCfbSectorSize;
    // The FAT has to cover itself and the DIFAT too; grow both until it does.
    uint32_t fat = 1, difat = 0;
    for (;;) {
        uint64_t total = uint64_t(lay.streamSectors) + 1 + fat + difat;
        uint32_t needFat = static_cast<uint32_t>((total + kEntriesPerSector - 1) / kEntriesPerSector);
        uint32_t needDifat = needFat > kHeaderDifatEntries
                                 ? (needFat - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1)
                                 : 0;
        if (needFat <= fat && needDifat <= difat)
            break;
        fat = std::max(fat, needFat);
        difat = std::max(difat, needDifat);
    }
    lay.fatSectors = fat;
    lay.difatSectors = difat;
    return lay;
}

std::vector<uint8_t> CompoundFileHeader(const CompoundLayout &lay)
{
    std::vector<uint8_t> h(kCfbSectorSize, 0);
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(kSignature), std::end(kSignature), h.begin());
    Put16(h, 24, 0x003E); // minor version
    Put16(h, 26, 0x0003); // major version 3
    Put16(h, 28, 0xFFFE); // little-endian
    Put16(h, 30, 9);      // 512-byte sectors
    Put16(h, 32, 6);      // 64-byte mini sectors
    Put32(h, 40, 0);      // directory sectors: always 0 in version 3
    Put32(h, 44, lay.fatSectors);
    Put32(h, 48, lay.directorySector());
    Put32(h, 52, 0);
    Put32(h, 56, kCfbMiniStreamCutoff);
    Put32(h, 60, kEndOfChain); // no mini FAT
    Put32(h, 64, 0);
    Put32(h, 68, lay.difatSectors ? lay.firstDifatSector() : kEndOfChain);
    Put32(h, 72, lay.difatSectors);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        Put32(h, 76 + 4 * i, i < lay.fatSectors ? lay.firstFatSector() + i : kFreeSect);
    return h;
}

std::vector<uint8_t> CompoundFileTail(const CompoundLayout &lay, std::u16string_view name)
{
    const size_t dirBytes = kCfbSectorSize;
    const size_t fatBytes = size_t(lay.fatSectors) * kCfbSectorSize;
    std::vector<uint8_t> t(dirBytes + fatBytes + size_t(lay.difatSectors) * kCfbSectorSize, 0);

    // Directory: the root, the stream, two unused entries.
    PutDirEntry(t, 0, u"Root Entry", 5, 1, kEndOfChain, 0);
    PutDirEntry(t, 128, name, 2, kNoStream, 0, lay.streamSize);
    for (size_t e = 2; e < 4; ++e) {
        Put32(t, e * 128 + 68, kNoStream);
        Put32(t, e * 128 + 72, kNoStream);
        Put32(t, e * 128 + 76, kNoStream);
    }

    // FAT: the stream is one chain, then the directory, then the FAT and DIFAT sectors.
    size_t fat = dirBytes;
    uint32_t totalEntries = lay.fatSectors * kEntriesPerSector;
    for (uint32_t s = 0; s < totalEntries; ++s) {
        uint32_t v = kFreeSect;
        if (s < lay.streamSectors)
            v = s + 1 < lay.streamSectors ? s + 1 : kEndOfChain;
        else if (s == lay.directorySector())
            v = kEndOfChain;
        else if (s < lay.firstDifatSector())
            v = kFatSect;
        else if (s < lay.firstDifatSector() + lay.difatSectors)
            v = kDifSect;
        Put32(t, fat + 4 * s, v);
    }

    // DIFAT sectors: the FAT sectors beyond the header's 109, 127 per sector, chained.
    size_t difat = dirBytes + fatBytes;
    uint32_t next = kHeaderDifatEntries;
    for (uint32_t d = 0; d < lay.difatSectors; ++d) {
        size_t at = difat + size_t(d) * kCfbSectorSize;
        for (uint32_t i = 0; i < kEntriesPerSector - 1; ++i, ++next)
            Put32(t, at + 4 * i, next < lay.fatSectors ? lay.firstFatSector() + next : kFreeSect);
        Put32(t, at + 4 * (kEntriesPerSector - 1),
              d + 1 < lay.difatSectors ? lay.firstDifatSector() + d + 1 : kEndOfChain);
    }
    return t;
}
