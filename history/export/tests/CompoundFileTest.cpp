#include "CompoundFile.h"

#include <gtest/gtest.h>

namespace {

uint32_t Get32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

// The FAT must map every sector, itself and the DIFAT included; the DIFAT
// must list every FAT sector, in order, across the header and its own chain.
TEST(CompoundFile, LayoutCoversEverySectorAtEachSize)
{
    struct Case {
        const char *name;
        uint64_t streamSize;
        uint32_t streamSectors, fatSectors, difatSectors;
    } cases[] = {
        {"empty stream is raised to the cutoff", 0, 8, 1, 0},
        {"just under the cutoff", 4095, 8, 1, 0},
        {"FAT exactly full", 126 * 512, 126, 1, 0},
        {"one sector more needs a second FAT sector", 127 * 512, 127, 2, 0},
        {"last size the header DIFAT covers", (109u * 128 - 110) * 512, 109 * 128 - 110, 109, 0},
        {"first size that needs a DIFAT sector", (109u * 128 - 109) * 512, 109 * 128 - 109, 110, 1},
        {"a full day of rows", 80'000'000, 156250, 1231, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompoundLayout lay = PlanCompoundFile(c.streamSize);
        EXPECT_EQ(lay.streamSectors, c.streamSectors);
        EXPECT_EQ(lay.fatSectors, c.fatSectors);
        EXPECT_EQ(lay.difatSectors, c.difatSectors);

        std::vector<uint8_t> head = CompoundFileHeader(lay);
        std::vector<uint8_t> tail = CompoundFileTail(lay, u"Workbook");
        ASSERT_EQ(head.size(), 512u);
        ASSERT_EQ(512 + lay.paddedStreamSize + tail.size(), lay.fileSize());
        EXPECT_EQ(Get32(head, 44), lay.fatSectors);
        EXPECT_EQ(Get32(head, 48), lay.streamSectors); // the directory follows the stream

        // Collect the FAT sector numbers the way a reader does.
        std::vector<uint32_t> fatSectors;
        for (uint32_t i = 0; i < 109 && fatSectors.size() < lay.fatSectors; ++i)
            fatSectors.push_back(Get32(head, 76 + 4 * i));
        uint32_t difat = Get32(head, 68);
        const uint64_t tailBase = 512 + lay.paddedStreamSize; // file offset of the tail
        for (uint32_t d = 0; d < lay.difatSectors; ++d) {
            ASSERT_NE(difat, 0xFFFFFFFEu);
            size_t at = size_t(512 + uint64_t(difat) * 512 - tailBase);
            for (uint32_t i = 0; i < 127 && fatSectors.size() < lay.fatSectors; ++i)
                fatSectors.push_back(Get32(tail, at + 4 * i));
            difat = Get32(tail, at + 508);
        }
        EXPECT_EQ(difat, 0xFFFFFFFEu);
        ASSERT_EQ(fatSectors.size(), lay.fatSectors);

        auto fatEntry = [&](uint32_t sector) {
            uint32_t fs = fatSectors[sector / 128];
            return Get32(tail, size_t(512 + uint64_t(fs) * 512 - tailBase) + 4 * (sector % 128));
        };
        // The stream's chain runs through consecutive sectors and ends.
        uint32_t s = 0, length = 1;
        while (fatEntry(s) != 0xFFFFFFFEu) {
            ASSERT_EQ(fatEntry(s), s + 1);
            ++s, ++length;
        }
        EXPECT_EQ(length, lay.streamSectors);
        EXPECT_EQ(fatEntry(lay.directorySector()), 0xFFFFFFFEu);
        for (uint32_t i = 0; i < lay.fatSectors; ++i)
            EXPECT_EQ(fatEntry(fatSectors[i]), 0xFFFFFFFDu);
        for (uint32_t i = 0; i < lay.difatSectors; ++i)
            EXPECT_EQ(fatEntry(lay.firstDifatSector() + i), 0xFFFFFFFCu);
        // The directory names the stream with its size.
        EXPECT_EQ(Get32(tail, 128 + 120), uint32_t(lay.streamSize));
        EXPECT_EQ(tail[128 + 66], 2);
    }
}
