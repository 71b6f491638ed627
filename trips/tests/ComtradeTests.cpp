// The COMTRADE files of a record, read back by the tests' own reader.
#include "Comtrade.h"
#include "ComtradeReader.h"
#include "DayComtrade.h"
#include "TripFiles.h"
#include "TripRead.h"
#include "TripReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orni_trips_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// 2026-03-05 10:00:00 local time, in ms.
int64_t BaseMs()
{
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000;
}

// Samples at irregular times: currents rising, a value that is sometimes
// missing, a wide-ranging power, and switching channels that change.
TripRecord SampleRecord(int count = 40)
{
    TripRecord rec;
    rec.address = 7;
    rec.firmware = 31;
    rec.utcOffsetMinutes = UtcOffsetMinutesAt(BaseMs());
    const int64_t t0 = BaseMs();
    int64_t t = t0;
    for (int i = 0; i < count; ++i) {
        TripSample s;
        t += 20 + (i * 7) % 31; // irregular polling
        s.wallMs = t;
        for (int c = 0; c < kMeasureCount; ++c)
            s.values[size_t(c)] = float(c) + 0.5f;
        s.values[0] = 10.5f + 0.25f * float(i);           // iF1, A
        s.values[1] = -3.07f;                             // a negative current stays negative
        s.values[14] = 220.0f + float(i % 3);             // UF1, V
        s.values[23] = i % 5 == 0 ? NAN : float(-20 + i); // a sensor with gaps
        s.values[34] = i < count / 2 ? 0.001f : 1200.5f;  // S, kVA: too wide for 0.001 steps
        s.values[46] = 0.857f;                            // cos φ
        s.alarmMask = i >= count / 2 ? 0x1u | (1u << 31) : 0;
        s.flags = i < count / 2 ? kTripMotorRelay | kTripRemoteControl : kTripRemoteControl;
        rec.samples.push_back(s);
    }
    rec.triggerMs = rec.samples[size_t(count / 2)].wallMs;
    rec.alarmBit = 0;
    rec.alarmCode = "Ai^";
    rec.alarmName = "Максимальный ток фазы";
    rec.alarmValue = "12.50 А";
    return rec;
}

std::string WriteSet(const fs::path &dir, const TripRecord &rec, ComtradeFormat format, const std::string &name)
{
    const ComtradeFiles f = BuildComtrade(rec, format);
    const TripWriteResult w = WriteTripFileSet(dir.string(), {name, {{".cfg", f.cfg}, {".dat", f.dat}}});
    EXPECT_TRUE(w.ok) << w.message;
    return w.cfgPath;
}

TEST(Comtrade, ChannelsUnitsAndTimesReadBack)
{
    TempDir dir;
    const TripRecord rec = SampleRecord();
    for (ComtradeFormat format : {ComtradeFormat::Binary, ComtradeFormat::Ascii}) {
        SCOPED_TRACE(format == ComtradeFormat::Binary ? "BINARY" : "ASCII");
        const CtRecord r = ReadComtrade(WriteSet(dir.path, rec, format, "set"));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.station, "ОРНИ-415-07 адрес 7");
        EXPECT_EQ(r.revision, 2013);
        EXPECT_EQ(r.nA, 49);
        EXPECT_EQ(r.nD, 35);
        EXPECT_EQ(r.nrates, 0);
        EXPECT_EQ(r.endSample, rec.samples.size());
        ASSERT_EQ(r.samples.size(), rec.samples.size());
        EXPECT_EQ(r.fileType, format == ComtradeFormat::Binary ? "BINARY" : "ASCII");
        EXPECT_EQ(r.timemult, 1000);

        // Names, phase and component ids, units.
        const struct {
            int channel;
            const char *id, *phase, *ccbm, *unit;
        } kChannels[] = {
            {0, "Действующее значение фазного тока Ф1", "A", "iF1", "A"},
            {17, "Действующее значение линейного напряжения AB", "AB", "UL1", "V"},
            {21, "Напряжение обратной последовательности", "2", "UoP", "V"},
            {23, "Температура датчика 1", "", "dt1", "°C"},
            {25, "Вход аналогового тока", "", "ini", "mA"},
            {28, "Частота сети", "", "FFF", "Hz"},
            {32, "Сопротивление изоляции", "", "rid", "MOhm"},
            {33, "Нагрев", "", "", "%"},
            {34, "Полная мощность", "", "", "kVA"},
            {35, "Активная мощность", "", "", "kW"},
            {36, "Реактивная мощность", "", "", "kvar"},
        };
        for (const auto &c : kChannels) {
            const CtAnalog &a = r.analogs[size_t(c.channel)];
            EXPECT_EQ(a.index, c.channel + 1);
            EXPECT_EQ(a.id, c.id);
            EXPECT_EQ(a.phase, c.phase);
            EXPECT_EQ(a.ccbm, c.ccbm);
            EXPECT_EQ(a.unit, c.unit);
        }
        EXPECT_EQ(r.digitals[0].id, "Ai^ Максимальный ток фазы");
        EXPECT_EQ(r.digitals[32].id, "Реле двигателя");
        EXPECT_EQ(r.digitals[34].id, "Дистанционное управление");

        // Scaling: every value within half its channel's step; missing ones missing.
        for (size_t i = 0; i < rec.samples.size(); ++i) {
            const CtSample &s = r.samples[i];
            EXPECT_EQ(s.n, i + 1);
            EXPECT_EQ(int64_t(s.stamp) * r.timemult / 1000, rec.samples[i].wallMs - rec.samples[0].wallMs);
            if (i > 0) {
                EXPECT_GT(s.stamp, r.samples[i - 1].stamp);
            }
            for (int c = 0; c < 49; ++c) {
                const float v = rec.samples[i].values[size_t(c)];
                if (std::isnan(v)) {
                    EXPECT_TRUE(std::isnan(s.analog[size_t(c)])) << c;
                    continue;
                }
                EXPECT_GE(s.raw[size_t(c)], r.analogs[size_t(c)].min);
                EXPECT_LE(s.raw[size_t(c)], r.analogs[size_t(c)].max);
                EXPECT_NEAR(s.analog[size_t(c)], v, r.analogs[size_t(c)].a / 2 + 1e-6) << "channel " << c;
            }
            EXPECT_EQ(s.digital[0], int(rec.samples[i].alarmMask & 1));
            EXPECT_EQ(s.digital[31], int(rec.samples[i].alarmMask >> 31));
            EXPECT_EQ(s.digital[32], rec.samples[i].flags & kTripMotorRelay ? 1 : 0);
            EXPECT_EQ(s.digital[34], 1);
        }
        // A channel that fits keeps its resolution; one that does not is coarser by tens.
        EXPECT_DOUBLE_EQ(r.analogs[0].a, 0.01);
        EXPECT_DOUBLE_EQ(r.analogs[46].a, 0.001);
        EXPECT_DOUBLE_EQ(r.analogs[34].a, 0.1);

        // First sample and trigger times.
        EXPECT_EQ(r.firstTime.substr(0, 10), "05/03/2026");
        const double first = CtSecondsOfDay(r.firstTime), trig = CtSecondsOfDay(r.triggerTime);
        EXPECT_NEAR(trig - first, double(rec.triggerMs - rec.samples[0].wallMs) / 1000.0, 1e-6);
    }
}

TEST(Comtrade, BinaryAndAsciiAgree)
{
    TempDir dir;
    const TripRecord rec = SampleRecord(300);
    const CtRecord b = ReadComtrade(WriteSet(dir.path, rec, ComtradeFormat::Binary, "b"));
    const CtRecord a = ReadComtrade(WriteSet(dir.path, rec, ComtradeFormat::Ascii, "a"));
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i) {
        EXPECT_EQ(a.samples[i].stamp, b.samples[i].stamp);
        EXPECT_EQ(a.samples[i].raw, b.samples[i].raw);
        EXPECT_EQ(a.samples[i].digital, b.samples[i].digital);
    }
    for (size_t c = 0; c < a.analogs.size(); ++c) {
        EXPECT_EQ(a.analogs[c].a, b.analogs[c].a);
        EXPECT_EQ(a.analogs[c].b, b.analogs[c].b);
    }
    EXPECT_EQ(a.triggerTime, b.triggerTime);
}

TEST(Comtrade, ScaleKeepsResolutionWhereTheSpanFits)
{
    const struct {
        double resolution, lo, hi, a;
    } kCases[] = {
        {0.01, 0, 0, 0.01}, {0.01, -300, 300, 0.01},     {0.01, 0, 655.3, 0.01},      {0.01, 0, 655.4, 0.1},
        {1, -20, 200, 1},   {0.001, 0.001, 1200.5, 0.1}, {0.1, 1e6, 1e6 + 6553, 0.1}, {0.001, NAN, NAN, 0.001},
    };
    for (const auto &c : kCases) {
        const ComtradeScale s = ChooseComtradeScale(c.resolution, c.lo, c.hi);
        EXPECT_NEAR(s.a, c.a, c.a * 1e-9) << c.lo << ".." << c.hi;
        if (std::isnan(c.lo))
            continue;
        for (double v : {c.lo, c.hi, (c.lo + c.hi) / 2}) {
            const int x = ComtradeStored(s, float(v));
            EXPECT_GT(x, kComtradeMissing);
            EXPECT_NEAR(s.a * x + s.b, double(float(v)), s.a / 2 + std::fabs(v) * 1e-7);
        }
    }
}

TEST(Comtrade, DayRecordsConvert)
{
    DayDate date{5, 3, 2026};
    std::vector<DayRecord> records(3);
    for (int i = 0; i < 3; ++i) {
        records[size_t(i)].linkState = i == 1 ? 0 : 1;
        records[size_t(i)].hour = 10;
        records[size_t(i)].second = uint16_t(i * 2);
        records[size_t(i)].values[0] = 1234; // 12.34 A
        records[size_t(i)].values[34] = 15;  // 1.5 kVA
        records[size_t(i)].alarmMask = uint32_t(i);
    }
    TempDir dir;
    const TripRecord rec = DayRecordsToTripRecord(date, records, 3);
    const CtRecord r = ReadComtrade(WriteSet(dir.path, rec, ComtradeFormat::Ascii, "day"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.station, "ОРНИ-415-07 адрес 3");
    EXPECT_EQ(r.nD, 32); // no state word in a day file
    ASSERT_EQ(r.samples.size(), 3u);
    EXPECT_EQ(r.samples[2].stamp * r.timemult / 1e6, 4.0);
    EXPECT_NEAR(r.samples[0].analog[0], 12.34, 0.005);
    EXPECT_NEAR(r.samples[0].analog[34], 1.5, 0.05);
    EXPECT_TRUE(std::isnan(r.samples[1].analog[0])); // not connected: no value
    EXPECT_EQ(r.samples[1].digital[0], 1);
    EXPECT_EQ(r.firstTime, "05/03/2026,10:00:00.000000");
}

TEST(TripFiles, SetIsPrivateListedAndReportHasTheChart)
{
    TempDir dir;
    const TripRecord rec = SampleRecord();
    const ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Binary);
    const std::string base = TripBaseName(rec.triggerMs, rec.address);
    const std::string folder = (dir.path / "trips").string();
    const TripWriteResult w = WriteTripFileSet(
        folder,
        {base, {{".cfg", f.cfg}, {".dat", f.dat}, {".hdr", TripHeaderText(rec)}, {".html", TripReportHtml(rec)}}});
    ASSERT_TRUE(w.ok) << w.message;
    for (const char *ext : {".cfg", ".dat", ".hdr", ".html"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/" + base + ext).c_str(), &st), 0) << ext;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ext;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4); // no temporaries left
    EXPECT_EQ(base.substr(0, 9), "20260305_");
    EXPECT_EQ(base.substr(base.size() - 6), "_addr7");

    const std::vector<TripListEntry> list = ListTrips(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].station, "ОРНИ-415-07 адрес 7");
    EXPECT_EQ(list[0].address, 7);
    EXPECT_EQ(list[0].triggerMs, rec.triggerMs);
    EXPECT_EQ(list[0].samples, rec.samples.size());
    EXPECT_NEAR(list[0].seconds, double(rec.samples.back().wallMs - rec.samples.front().wallMs) / 1000.0, 1e-9);
    EXPECT_TRUE(list[0].hasReport);
    EXPECT_EQ(list[0].alarm, "Ai^ Максимальный ток фазы 12.50 А");

    const std::string html = TripReportHtml(rec);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("Срабатывание"), std::string::npos);
    EXPECT_NE(html.find("12.50 А"), std::string::npos);
    const std::string hdr = TripHeaderText(rec);
    EXPECT_NE(hdr.find("не мгновенные значения"), std::string::npos);
    EXPECT_NE(hdr.find("прошивка 31"), std::string::npos);
}

TEST(TripFiles, RiseToTripFromTheTriggeringQuantity)
{
    TripRecord rec = SampleRecord(40);
    // iF1..3 flat at 10 A, rising from sample 25, trip at sample 30 (the trip itself drops them).
    for (size_t i = 0; i < rec.samples.size(); ++i)
        for (int c = 0; c < 3; ++c)
            rec.samples[i].values[size_t(c)] = i < 25 ? 10.0f : i < 31 ? 20.0f : 0.0f;
    rec.triggerMs = rec.samples[30].wallMs;
    rec.alarmBit = 0;
    ASSERT_TRUE(TripRiseToTripMs(rec));
    EXPECT_EQ(*TripRiseToTripMs(rec), rec.samples[30].wallMs - rec.samples[25].wallMs);
    rec.alarmBit = 16; // remote control: no quantity
    EXPECT_FALSE(TripRiseToTripMs(rec));
}

// A full disk while the set is written: nothing of it is left, and the cause is said.
TEST(TripFiles, WriteFailureLeavesNothing)
{
    TempDir dir;
    const TripRecord rec = SampleRecord(2000);
    const ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Ascii);
    ASSERT_GT(f.dat.size(), 64u * 1024);
    const std::string folder = (dir.path / "trips").string();

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024; // files past this fail with EFBIG, as on a full disk
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const TripWriteResult w = WriteTripFileSet(folder, {"x", {{".cfg", f.cfg}, {".dat", f.dat}}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, EFBIG);
    EXPECT_NE(w.message.find("x.dat"), std::string::npos) << w.message;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    EXPECT_TRUE(ListTrips(folder).empty());
}

} // namespace

namespace {

// What the history window reads back is what was captured: times to the
// millisecond, values within their step, gaps, switching channels, trigger.
TEST(TripRead, CaptureReadsBackInBothFormats)
{
    TempDir dir;
    const TripRecord rec = SampleRecord();
    for (ComtradeFormat format : {ComtradeFormat::Binary, ComtradeFormat::Ascii}) {
        SCOPED_TRACE(format == ComtradeFormat::Binary ? "BINARY" : "ASCII");
        const TripReadResult r = ReadTripCapture(WriteSet(dir.path, rec, format, "read"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.record.address, 7);
        EXPECT_EQ(r.record.triggerMs, rec.triggerMs);
        EXPECT_TRUE(r.record.stateKnown);
        EXPECT_EQ(r.record.channels[0].name, "Действующее значение фазного тока Ф1");
        ASSERT_EQ(r.record.samples.size(), rec.samples.size());
        for (size_t i = 0; i < rec.samples.size(); ++i) {
            const TripSample &a = rec.samples[i], &b = r.record.samples[i];
            EXPECT_EQ(b.wallMs, a.wallMs);
            EXPECT_EQ(b.alarmMask, a.alarmMask);
            EXPECT_EQ(b.flags, a.flags);
            for (int c = 0; c < kMeasureCount; ++c) {
                if (std::isnan(a.values[size_t(c)])) {
                    EXPECT_TRUE(std::isnan(b.values[size_t(c)]));
                    continue;
                }
                EXPECT_NEAR(b.values[size_t(c)], a.values[size_t(c)], r.record.channels[size_t(c)].resolution / 2 + 1e-4)
                    << c;
            }
        }
    }
}

TEST(TripRead, ShortDataFileIsRefused)
{
    TempDir dir;
    const std::string cfg = WriteSet(dir.path, SampleRecord(), ComtradeFormat::Binary, "short");
    const std::string dat = cfg.substr(0, cfg.size() - 4) + ".dat";
    fs::resize_file(dat, fs::file_size(dat) - 10);
    const TripReadResult r = ReadTripCapture(cfg);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("short.dat"), std::string::npos) << r.error;
    EXPECT_FALSE(ReadTripCapture((dir.path / "none.cfg").string()).ok);
}

} // namespace
