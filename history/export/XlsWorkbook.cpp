// The .xls writer: a BIFF8 "Workbook" stream in a compound file. Every record
// of the day has a fixed size, so the whole layout (sheet positions, stream
// size, FAT) is known before the first byte and the file is written in one
// pass without holding the rows in memory.
#include "CompoundFile.h"
#include "ExportFile.h"
#include "MeasureScale.h"

#include <cstring>
#include <unordered_map>

namespace {

constexpr const char *kSource = "Книга Excel 97-2003";

enum : uint16_t {
    kRecBof = 0x0809,
    kRecEof = 0x000A,
    kRecCodepage = 0x0042,
    kRecWindow1 = 0x003D,
    kRecDateMode = 0x0022,
    kRecFont = 0x0031,
    kRecXf = 0x00E0,
    kRecStyle = 0x0293,
    kRecBoundSheet = 0x0085,
    kRecSst = 0x00FC,
    kRecContinue = 0x003C,
    kRecExtSst = 0x00FF,
    kRecColInfo = 0x007D,
    kRecDimensions = 0x0200,
    kRecLabelSst = 0x00FD,
    kRecNumber = 0x0203,
    kRecWindow2 = 0x023E,
};

constexpr size_t kMaxRecordData = 8224;
constexpr uint16_t kCellXf = 15;               // the first cell format after the 15 style formats
constexpr uint32_t kDateString = kColumnCount; // shared-string index of the date; times follow
constexpr int kRowsPerProgress = 4096;

constexpr size_t kLabelSstSize = 4 + 10;
constexpr size_t kNumberSize = 4 + 14;
constexpr size_t kDataRowSize = 2 * kLabelSstSize + kMeasureCount * kNumberSize;
constexpr size_t kSheetFixedSize = (4 + 16)                       // BOF
                                   + 2 * (4 + 12)                 // COLINFO
                                   + (4 + 14)                     // DIMENSIONS
                                   + kColumnCount * kLabelSstSize // header row
                                   + (4 + 18)                     // WINDOW2
                                   + 4;                           // EOF

inline void Le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void LeDouble(uint8_t *p, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline uint8_t *PutLabelSst(uint8_t *p, uint16_t row, uint16_t col, uint32_t sst)
{
    Le16(p, kRecLabelSst);
    Le16(p + 2, 10);
    Le16(p + 4, row);
    Le16(p + 6, col);
    Le16(p + 8, kCellXf);
    Le32(p + 10, sst);
    return p + kLabelSstSize;
}

inline uint8_t *PutNumber(uint8_t *p, uint16_t row, uint16_t col, double v)
{
    Le16(p, kRecNumber);
    Le16(p + 2, 14);
    Le16(p + 4, row);
    Le16(p + 6, col);
    Le16(p + 8, kCellXf);
    LeDouble(p + 10, v);
    return p + kNumberSize;
}

// Records built in memory (the workbook globals, the small sheet parts).
class Records {
public:
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void raw(const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    size_t begin(uint16_t id)
    {
        u16(id);
        u16(0);
        return bytes.size();
    }
    void end(size_t start) { Le16(bytes.data() + start - 2, static_cast<uint16_t>(bytes.size() - start)); }
    size_t size() const { return bytes.size(); }
};

// Shared strings: the column names, the date, each distinct time.
class SharedStrings {
public:
    uint32_t add(std::u16string_view s)
    {
        m_offsets.push_back(m_data.size());
        bool wide = false;
        for (char16_t c : s)
            wide |= c > 0xFF;
        size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
        m_data.push_back(uint8_t(n));
        m_data.push_back(uint8_t(n >> 8));
        m_data.push_back(wide ? 1 : 0);
        for (size_t i = 0; i < n; ++i) {
            m_data.push_back(uint8_t(s[i]));
            if (wide)
                m_data.push_back(uint8_t(s[i] >> 8));
        }
        return static_cast<uint32_t>(m_offsets.size() - 1);
    }
    uint32_t addAscii(std::string_view s) { return add(std::u16string(s.begin(), s.end())); }
    size_t count() const { return m_offsets.size(); }
    const uint8_t *at(size_t i) const { return m_data.data() + m_offsets[i]; }
    size_t sizeOf(size_t i) const
    {
        return (i + 1 < m_offsets.size() ? m_offsets[i + 1] : m_data.size()) - m_offsets[i];
    }

private:
    std::vector<uint8_t> m_data;
    std::vector<size_t> m_offsets;
};

void PutBof(Records &r, uint16_t type)
{
    size_t s = r.begin(kRecBof);
    r.u16(0x0600); // BIFF8
    r.u16(type);
    r.u16(0x0DBB); // build
    r.u16(0x07CC); // year
    r.u32(0);
    r.u32(6); // lowest BIFF version that reads the file
    r.end(s);
}

void PutEof(Records &r)
{
    r.end(r.begin(kRecEof));
}

void PutGlobalsHead(Records &r)
{
    PutBof(r, 0x0005);
    size_t s = r.begin(kRecCodepage);
    r.u16(1200); // strings are UTF-16
    r.end(s);

    s = r.begin(kRecWindow1);
    for (uint16_t v : {0x0168, 0x001E, 0x3FCF, 0x2A4E, 0x0038, 0, 0, 1, 0x0258})
        r.u16(v);
    r.end(s);

    s = r.begin(kRecDateMode);
    r.u16(0);
    r.end(s);

    // Font index 4 does not exist in BIFF; five records give indexes 0..3 and 5.
    for (int i = 0; i < 5; ++i) {
        s = r.begin(kRecFont);
        r.u16(200); // 10 pt
        r.u16(0);
        r.u16(0x7FFF); // automatic colour
        r.u16(400);    // normal weight
        r.u16(0);
        r.u8(0);
        r.u8(0);
        r.u8(204); // Cyrillic character set
        r.u8(0);
        const char name[] = "Arial";
        r.u8(sizeof name - 1);
        r.u8(0);
        r.raw(reinterpret_cast<const uint8_t *>(name), sizeof name - 1);
        r.end(s);
    }

    // 15 style formats, then the one cell format every cell uses.
    for (int i = 0; i < 16; ++i) {
        s = r.begin(kRecXf);
        r.u16(0);                        // font
        r.u16(0);                        // General number format
        r.u16(i < 15 ? 0xFFF5 : 0x0001); // style (parent none) or cell of style 0; locked
        r.u8(0x20);                      // bottom aligned
        r.u8(0);
        r.u8(0);
        r.u8(i < 15 ? 0xF4 : 0x00);
        r.u32(0);
        r.u32(0);
        r.u16(0x20C0); // default pattern colours
        r.end(s);
    }

    s = r.begin(kRecStyle);
    r.u16(0x8000); // built-in style of format 0
    r.u8(0);       // "Normal"
    r.u8(0xFF);
    r.end(s);
}

// Returns the positions of the sheet offsets to fill in later.
std::vector<size_t> PutBoundSheets(Records &r, int sheets)
{
    std::vector<size_t> at;
    for (int i = 0; i < sheets; ++i) {
        std::string name = ExportSheetName(i);
        size_t s = r.begin(kRecBoundSheet);
        at.push_back(r.size());
        r.u32(0);
        r.u8(0); // visible
        r.u8(0); // worksheet
        r.u8(static_cast<uint8_t>(name.size()));
        r.u8(0);
        r.raw(reinterpret_cast<const uint8_t *>(name.data()), name.size());
        r.end(s);
    }
    return at;
}

// SST with CONTINUE records as needed (a string is never split), then EXTSST.
void PutSharedStrings(Records &r, const SharedStrings &sst, uint32_t references)
{
    const size_t n = sst.count();
    const size_t perBucket = std::max<size_t>(8, (n + 127) / 128);
    struct Bucket {
        uint32_t streamPos;
        uint16_t recordOffset;
    };
    std::vector<Bucket> buckets;

    size_t start = r.begin(kRecSst);
    size_t recordHeader = start - 4;
    r.u32(references);
    r.u32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        size_t len = sst.sizeOf(i);
        if (r.size() - start + len > kMaxRecordData) {
            r.end(start);
            start = r.begin(kRecContinue);
            recordHeader = start - 4;
        }
        if (i % perBucket == 0)
            buckets.push_back({static_cast<uint32_t>(r.size()), static_cast<uint16_t>(r.size() - recordHeader)});
        r.raw(sst.at(i), len);
    }
    r.end(start);

    size_t s = r.begin(kRecExtSst);
    r.u16(static_cast<uint16_t>(perBucket));
    for (const Bucket &b : buckets) {
        r.u32(b.streamPos);
        r.u16(b.recordOffset);
        r.u16(0);
    }
    r.end(s);
}

Records SheetHead(uint32_t rows)
{
    Records r;
    PutBof(r, 0x0010);
    // Column widths in 1/256 of a character: narrow date and time, wider values.
    struct Cols {
        uint16_t first, last, width;
    };
    for (Cols c : {Cols{0, 1, 12 * 256}, Cols{2, kColumnCount - 1, 14 * 256}}) {
        size_t s = r.begin(kRecColInfo);
        r.u16(c.first);
        r.u16(c.last);
        r.u16(c.width);
        r.u16(kCellXf);
        r.u16(0);
        r.u16(0);
        r.end(s);
    }
    size_t s = r.begin(kRecDimensions);
    r.u32(0);
    r.u32(rows);
    r.u16(0);
    r.u16(kColumnCount);
    r.u16(0);
    r.end(s);
    uint8_t cells[kColumnCount * kLabelSstSize];
    uint8_t *p = cells;
    for (uint16_t c = 0; c < kColumnCount; ++c)
        p = PutLabelSst(p, 0, c, c);
    r.raw(cells, sizeof cells);
    return r;
}

Records SheetTail(bool first)
{
    Records r;
    size_t s = r.begin(kRecWindow2);
    // Grid, headers, zeros, outline symbols shown; the first sheet is the selected one.
    r.u16(first ? 0x06B6 : 0x00B6);
    r.u16(0);
    r.u16(0);
    r.u32(64);
    r.u16(0);
    r.u16(0);
    r.u32(0);
    r.end(s);
    PutEof(r);
    return r;
}

ExportResult WriteFailed(const std::string &path, int err)
{
    return ExportFailure(ExportStatus::WriteFailed, kSource,
                         "Ошибка записи файла \"" + path + "\": " + SystemErrorText(err), err);
}

} // namespace

ExportResult WriteXlsWorkbook(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                              const ExportProgress &progress, size_t sheetRows)
{
    const size_t total = records.size();
    const size_t perSheet = sheetRows - 1; // the header takes one row of each sheet
    const int sheets = total == 0 ? 1 : static_cast<int>((total + perSheet - 1) / perSheet);

    // Shared strings; each record keeps the index of its time text.
    SharedStrings sst;
    for (int row = 0; row < kMeasureCount + 2; ++row) {
        if (row == 0)
            sst.add(u"Дата");
        else if (row == 1)
            sst.add(u"Время");
        else
            sst.add(MeasureColumnName(row - 2));
    }
    sst.addAscii(ExportDateText(date));
    std::vector<uint32_t> timeIndex(total);
    {
        std::unordered_map<uint64_t, uint32_t> seen;
        seen.reserve(total < 90000 ? total : 90000);
        for (size_t i = 0; i < total; ++i) {
            const DayRecord &rec = records[i];
            uint64_t key = (uint64_t(rec.hour) << 32) | (uint64_t(rec.minute) << 16) | rec.second;
            auto [it, isNew] = seen.try_emplace(key, 0);
            if (isNew)
                it->second = sst.addAscii(ExportTimeText(rec));
            timeIndex[i] = it->second;
        }
    }

    Records globals;
    PutGlobalsHead(globals);
    std::vector<size_t> sheetPos = PutBoundSheets(globals, sheets);
    PutSharedStrings(globals, sst, static_cast<uint32_t>(sheets * kColumnCount + 2 * total));
    PutEof(globals);

    uint64_t streamSize = globals.size();
    std::vector<uint32_t> rowsOfSheet(sheets);
    for (int s = 0; s < sheets; ++s) {
        size_t first = s * perSheet;
        size_t rows = std::min(total - first, perSheet);
        rowsOfSheet[s] = static_cast<uint32_t>(rows + 1);
        if (streamSize <= kCfbMaxStreamSize)
            Le32(globals.bytes.data() + sheetPos[s], static_cast<uint32_t>(streamSize));
        streamSize += kSheetFixedSize + rows * kDataRowSize;
    }
    if (streamSize > kCfbMaxStreamSize)
        return ExportFailure(ExportStatus::CreateFailed, kSource, "Слишком много записей для одной книги");
    const CompoundLayout layout = PlanCompoundFile(streamSize);

    ExportFile out;
    if (!out.create(path))
        return ExportFailure(ExportStatus::CreateFailed, kSource, out.errorText(), out.error());

    auto fail = [&](ExportResult r) {
        out.discard();
        return r;
    };
    std::vector<uint8_t> header = CompoundFileHeader(layout);
    if (!out.write(header.data(), header.size()) || !out.write(globals.bytes.data(), globals.size()))
        return fail(WriteFailed(path, out.error()));

    size_t done = 0;
    for (int s = 0; s < sheets; ++s) {
        Records head = SheetHead(rowsOfSheet[s]);
        if (!out.write(head.bytes.data(), head.size()))
            return fail(WriteFailed(path, out.error()));
        for (uint32_t row = 1; row < rowsOfSheet[s]; ++row, ++done) {
            if (progress && done % kRowsPerProgress == 0 && done && !progress(double(done) / double(total)))
                return fail(ExportFailure(ExportStatus::Cancelled, {}, {}));
            uint8_t *p = out.reserve(kDataRowSize);
            if (!p)
                return fail(WriteFailed(path, out.error()));
            const DayRecord &rec = records[done];
            const uint16_t r16 = static_cast<uint16_t>(row);
            p = PutLabelSst(p, r16, 0, kDateString);
            p = PutLabelSst(p, r16, 1, timeIndex[done]);
            for (int m = 0; m < kMeasureCount; ++m)
                p = PutNumber(p, r16, static_cast<uint16_t>(2 + m), MeasureCellValue(m, rec.values[m]));
            out.commit(kDataRowSize);
        }
        Records tail = SheetTail(s == 0);
        if (!out.write(tail.bytes.data(), tail.size()))
            return fail(WriteFailed(path, out.error()));
    }

    // The sizes above must have been exact, or the sheet positions point astray.
    if (out.written() != kCfbSectorSize + streamSize)
        return fail(ExportFailure(ExportStatus::WriteFailed, kSource, "Внутренняя ошибка разметки книги"));
    std::vector<uint8_t> tail = CompoundFileTail(layout, u"Workbook");
    if (!out.writeZeros(layout.paddedStreamSize - streamSize) || !out.write(tail.data(), tail.size()) || !out.close())
        return fail(WriteFailed(path, out.error()));
    if (progress)
        progress(1.0);
    return {};
}
