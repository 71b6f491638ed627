// Failures, cancellation and progress: no partial file is left behind, and
// the message names the file and the cause.
#include "ExportTestSupport.h"

#include "SaveTarget.h"
#include "SharedFolderLink.h"

#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace exporttest;

namespace {

const RecordingDate kDate{5, 3, 2024};

struct FormatCase {
    ExportFormat format;
    const char *name;
    const char *source;
    const char *file;
};
const FormatCase kFormats[] = {
    {ExportFormat::Xls, "xls", "Книга Excel 97-2003", "out.xls"},
    {ExportFormat::Xlsx, "xlsx", "libxlsxwriter", "out.xlsx"},
    {ExportFormat::Csv, "csv", "Файл CSV", "out.csv"},
};

bool IsWorkbook(const std::string &path, ExportFormat format)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    if (format == ExportFormat::Csv)
        return std::string(magic, 3) == "\xEF\xBB\xBF";
    return format == ExportFormat::Xls ? std::string(magic, 4) == "\xD0\xCF\x11\xE0" : std::string(magic, 2) == "PK";
}

size_t OpenFileCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(ExportFailure, MissingFolderIsReportedWithPathAndCause)
{
    ScratchDir dir;
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(f.name);
        std::string path = dir.file("no-such-folder/Table_05032024.") + f.name;
        ExportResult r = ExportDayWorkbook(path, f.format, kDate, MakeDay(3));
        EXPECT_EQ(r.status, ExportStatus::CreateFailed);
        EXPECT_EQ(r.osError, ENOENT);
        EXPECT_EQ(ExportErrorMessage(r, path),
                  "Невозможно создать файл.\r\n('" + path + "')\r\n\r\n" + f.source + ":\r\nПапка не найдена");
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(ExportFailure, ExistingWorkbookIsReplacedButNeverAFolder)
{
    ScratchDir dir;
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(f.name);
        std::string path = dir.file(f.file);
        std::ofstream(path) << "an older export";
        ASSERT_TRUE(ExportDayWorkbook(path, f.format, kDate, MakeDay(2)).ok());
        EXPECT_TRUE(IsWorkbook(path, f.format));

        std::string folder = dir.file(std::string("folder.") + f.name);
        fs::create_directory(folder);
        ExportResult r = ExportDayWorkbook(folder, f.format, kDate, MakeDay(2));
        EXPECT_EQ(r.status, ExportStatus::CreateFailed);
        EXPECT_EQ(r.osError, EISDIR);
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

TEST(ExportFailure, AStrangersLinkInASharedFolderIsRefusedAndNothingWritten)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    ScratchDir victim;
    const std::string precious = victim.file("precious.xls");
    std::ofstream(precious) << "mine";
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string asFile = shared.plantLink(std::string("Table.") + f.name, precious);
        const std::string asFolder = shared.plantLink(std::string("dir-") + f.name, victim.path().string());
        ASSERT_FALSE(asFile.empty() || asFolder.empty());
        const struct {
            std::string path;
            std::string link;
        } cases[] = {{asFile, asFile}, {asFolder + "/" + f.file, asFolder}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.path);
            const ExportResult r = ExportDayWorkbook(c.path, f.format, kDate, MakeDay(2));
            EXPECT_EQ(r.status, ExportStatus::CreateFailed);
            EXPECT_EQ(ExportErrorMessage(r, c.path), "Невозможно создать файл.\r\n('" + c.path + "')\r\n\r\n" +
                                                         f.source + ":\r\n" + RefusedLinkCause(c.link));
        }
        EXPECT_TRUE(fs::is_symlink(asFile));
        EXPECT_FALSE(fs::exists(victim.file(f.file)));
    }
    std::ifstream in(precious);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// A disk that fills up half-way (a file size limit stands in for it).
TEST(ExportFailure, WriteErrorRemovesThePartialFile)
{
    ScratchDir dir;
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::vector<DayRecord> day = MakeDay(10000);
        std::string path = dir.file(f.file);
        rlimit small = saved;
        small.rlim_cur = 256 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        ExportResult r = ExportDayWorkbook(path, f.format, kDate, day);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r.status, ExportStatus::WriteFailed);
        EXPECT_EQ(r.source, f.source);
        EXPECT_NE(r.description.find(path), std::string::npos) << r.description;
        std::string message = ExportErrorMessage(r, path);
        EXPECT_EQ(
            message.rfind("Невозможно добавить данные в базу данных.\r\n\r\n" + std::string(f.source) + ":\r\n", 0), 0u)
            << message;
        EXPECT_FALSE(fs::exists(path));
    }
    ::sigaction(SIGXFSZ, &old, nullptr);
}

TEST(ExportFailure, ProgressRisesToOneAndCancelLeavesNoFile)
{
    ScratchDir dir;
    const std::vector<DayRecord> day = MakeDay(10000);
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(f.name);
        std::string path = dir.file(f.file);
        std::vector<double> seen;
        ExportResult r = ExportDayWorkbook(path, f.format, kDate, day, [&](double done) {
            seen.push_back(done);
            return true;
        });
        ASSERT_TRUE(r.ok());
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i - 1], seen[i]);
        fs::remove(path);

        const size_t openFiles = OpenFileCount();
        for (int stopAt : {0, 1, 2}) {
            SCOPED_TRACE(stopAt);
            int calls = 0;
            r = ExportDayWorkbook(path, f.format, kDate, day, [&](double) { return calls++ < stopAt; });
            EXPECT_EQ(r.status, ExportStatus::Cancelled);
            EXPECT_EQ(calls, stopAt + 1);
            EXPECT_TRUE(ExportErrorMessage(r, path).empty());
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(OpenFileCount(), openFiles) << "a cancelled export left files open";
    }
}

TEST(ExportNames, DefaultNameSheetNamesAndTexts)
{
    EXPECT_EQ(ExportDefaultName("05032024.db"), "Table_05032024");
    EXPECT_EQ(ExportDefaultName("/data/orni_db/05032024p1.db"), "Table_05032024p1");
    EXPECT_EQ(ExportSheetName(0), "Table1");
    EXPECT_EQ(ExportSheetName(2), "Table3");
    EXPECT_EQ(ExportDateText({5, 3, 2024}), "05.03.2024");
    DayRecord r;
    r.hour = 0, r.minute = 5, r.second = 59;
    EXPECT_EQ(ExportTimeText(r), "00:05:59");
    r.hour = 123; // a damaged record keeps all its digits, as "%.2d" would
    EXPECT_EQ(ExportTimeText(r), "123:05:59");
}

TEST(ExportRange, TimesOfDayParseOrAreRefused)
{
    const std::pair<const char *, int> good[] = {
        {"00:00", 0}, {"10:30", 37800}, {"10:30:15", 37815}, {"23:59:59", 86399}, {"00:00:01", 1},
    };
    for (const auto &[text, seconds] : good) {
        int got = -1;
        EXPECT_TRUE(ParseExportTime(text, got)) << text;
        EXPECT_EQ(got, seconds) << text;
        EXPECT_EQ(ParseExportTime(ExportRangeTimeText(seconds), got) && got == seconds, true) << text;
    }
    for (const char *text : {"", "24:00", "9:30", "10:60", "10:00:60", "10-00", "10:00:", "10:00:0", " 10:00", "1a:00",
                             "10:00:00:00", "-1:00"}) {
        int got = -1;
        EXPECT_FALSE(ParseExportTime(text, got)) << "'" << text << "'";
    }
}

TEST(ExportRange, BothEndsAreIncludedAndTheFileOrderKept)
{
    std::vector<DayRecord> day = MakeDay(5); // 00:00:00 .. 00:00:04
    std::swap(day[1], day[3]);               // a clock set back: the file order stands
    auto times = [](const std::vector<DayRecord> &records) {
        std::vector<std::string> t;
        for (const DayRecord &r : records)
            t.push_back(ExportTimeText(r));
        return t;
    };
    const struct {
        ExportRange range;
        std::vector<std::string> times;
    } cases[] = {
        {{}, {"00:00:00", "00:00:03", "00:00:02", "00:00:01", "00:00:04"}},
        {{1, 3}, {"00:00:03", "00:00:02", "00:00:01"}},
        {{4, 4}, {"00:00:04"}},
        {{0, 0}, {"00:00:00"}},
        {{5, 86399}, {}},
        {{3600, 7200}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.range.from) + ".." + std::to_string(c.range.to));
        EXPECT_EQ(times(RecordsInRange(day, c.range)), c.times);
    }
    EXPECT_TRUE(ExportRange{}.wholeDay());
    EXPECT_FALSE((ExportRange{1, 86399}.wholeDay()));
}

TEST(ExportRange, TheTargetsExtensionChoosesTheFormat)
{
    const std::pair<const char *, std::optional<ExportFormat>> cases[] = {
        {"a.xls", ExportFormat::Xls},   {"a.XLSX", ExportFormat::Xlsx}, {"/d/Table_05032024.csv", ExportFormat::Csv},
        {"a.Csv", ExportFormat::Csv},   {"a.ods", std::nullopt},        {"csv", std::nullopt},
        {"/d.csv/table", std::nullopt}, {"a.csv.txt", std::nullopt},
    };
    for (const auto &[path, format] : cases)
        EXPECT_EQ(ExportFormatOfPath(path), format) << path;
}
