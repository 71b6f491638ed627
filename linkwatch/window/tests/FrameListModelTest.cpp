// The frame monitor's list under its filters, on lines made by hand.
#include "FrameListModel.h"

#include <gtest/gtest.h>

#include <QBrush>

namespace {

FrameLine Line(uint64_t seq, FrameKind kind, const std::string &block)
{
    FrameLine l;
    l.seq = seq;
    l.kind = kind;
    l.fault = kind != FrameKind::Request && kind != FrameKind::Answer;
    l.direction = kind == FrameKind::Request ? "→" : "←";
    l.block = block;
    l.meaning = block + " #" + std::to_string(seq);
    return l;
}

const std::string kCurrents = "фазные токи 100..109";
const std::string kState = "состояние и аварии 240..242";

// request/answer, request/exception, request/answer, request/timeout, lost-frames note, request/answer
std::vector<FrameLine> Sample()
{
    // clang-format off
    return {Line(1, FrameKind::Request, kCurrents), Line(2, FrameKind::Answer, kCurrents),
            Line(3, FrameKind::Request, kState),    Line(4, FrameKind::Exception, kState),
            Line(5, FrameKind::Request, kCurrents), Line(6, FrameKind::Answer, kCurrents),
            Line(7, FrameKind::Request, kCurrents), Line(8, FrameKind::Timeout, kCurrents),
            LostFramesLine(12),                     Line(21, FrameKind::Request, kState),
            Line(22, FrameKind::Answer, kState)};
    // clang-format on
}

std::vector<uint64_t> Shown(const FrameListModel &m)
{
    std::vector<uint64_t> seqs;
    for (int r = 0; r < m.rowCount(); ++r)
        seqs.push_back(m.line(r).seq);
    return seqs;
}

struct FilterCase {
    const char *name;
    bool errorsOnly;
    std::optional<std::string> block;
    std::vector<uint64_t> shown; // 0 is the note of lost frames
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class FrameListFilters : public ::testing::TestWithParam<FilterCase> {};

} // namespace

TEST_P(FrameListFilters, ShowTheirRowsWhetherSetBeforeOrAfterTheLinesCame)
{
    const FilterCase &c = GetParam();
    FrameListModel before;
    before.setErrorsOnly(c.errorsOnly);
    before.setBlock(c.block);
    before.append(Sample());
    EXPECT_EQ(Shown(before), c.shown);

    FrameListModel after;
    after.append(Sample());
    after.setErrorsOnly(c.errorsOnly);
    after.setBlock(c.block);
    EXPECT_EQ(Shown(after), c.shown);
    EXPECT_EQ(after.keptLines(), Sample().size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameListFilters,
                         ::testing::Values(FilterCase{"None", false, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 0, 21, 22}},
                                           FilterCase{"ErrorsWithTheirRequests", true, std::nullopt, {3, 4, 7, 8, 0}},
                                           FilterCase{"OneBlock", false, kCurrents, {1, 2, 5, 6, 7, 8, 0}},
                                           FilterCase{"ErrorsOfOneBlock", true, kCurrents, {7, 8, 0}},
                                           FilterCase{"ErrorsOfAnotherBlock", true, kState, {3, 4, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FrameList, RequestWaitsForItsReplyBeforeErrorsOnlyShowsIt)
{
    FrameListModel m;
    m.setErrorsOnly(true);
    m.append({Line(1, FrameKind::Request, kCurrents)});
    EXPECT_EQ(m.rowCount(), 0);
    m.append({Line(2, FrameKind::Crc, kCurrents)});
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{1, 2}));
}

TEST(FrameList, KeepsTheLatestTenThousandAndSaysHowManyShownRowsWent)
{
    FrameListModel m;
    std::vector<FrameLine> lines;
    for (uint64_t s = 1; s <= kFrameLogCapacity; ++s)
        lines.push_back(Line(s, s % 2 ? FrameKind::Request : FrameKind::Answer, kCurrents));
    EXPECT_EQ(m.append(lines), 0);
    EXPECT_EQ(m.rowCount(), int(kFrameLogCapacity));
    const int removed = m.append({Line(10001, FrameKind::Request, kCurrents),
                                  Line(10002, FrameKind::Timeout, kCurrents),
                                  Line(10003, FrameKind::Request, kCurrents)});
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(m.keptLines(), kFrameLogCapacity);
    EXPECT_EQ(m.line(0).seq, 4u);
    EXPECT_EQ(m.line(m.rowCount() - 1).seq, 10003u);

    m.setErrorsOnly(true);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{10001, 10002}));
    m.clear();
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.keptLines(), 0u);
}

TEST(FrameList, FaultsStandOutAndEveryColumnHasItsText)
{
    FrameListModel m;
    FrameLine fault = Line(2, FrameKind::Exception, kCurrents);
    fault.hex = "01 83 02 C0 F1";
    fault.rtt = "2.250";
    fault.gap = "2.250";
    m.append({Line(1, FrameKind::Request, kCurrents), fault});
    EXPECT_EQ(m.data(m.index(1, FrameListModel::HexColumn), Qt::DisplayRole).toString(),
              QStringLiteral("01 83 02 C0 F1"));
    EXPECT_EQ(m.data(m.index(1, FrameListModel::DirectionColumn), Qt::DisplayRole).toString(), QStringLiteral("←"));
    EXPECT_EQ(m.data(m.index(1, FrameListModel::RttColumn), Qt::DisplayRole).toString(), QStringLiteral("2.250"));
    EXPECT_EQ(m.data(m.index(1, FrameListModel::MeaningColumn), Qt::ToolTipRole).toString(),
              QString::fromStdString(fault.meaning));
    EXPECT_TRUE(m.data(m.index(1, 0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::ForegroundRole).isValid());
    EXPECT_EQ(m.headerData(FrameListModel::GapColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Интервал, мс"));
}

// A flat-out poll fills the list's 10,000 lines in seconds: the faults, their
// requests and the outages stay under "errors only" all the same, whether
// they came with the lines or from the log's fault ring, and each only once.
TEST(FrameList, ErrorsOnlyKeepsFaultsThatTrafficPushedOutOfTheList)
{
    FrameListModel m;
    m.setErrorsOnly(true);
    m.append({Line(1, FrameKind::Request, kCurrents), Line(2, FrameKind::Exception, kCurrents)});
    // From the fault ring: the same pair again, then an outage and a time-out
    // the lines have not brought yet.
    m.appendFaults({Line(1, FrameKind::Request, kCurrents), Line(2, FrameKind::Exception, kCurrents),
                    Line(3, FrameKind::Outage, ""), Line(5, FrameKind::Request, kState),
                    Line(6, FrameKind::Timeout, kState)});
    std::vector<FrameLine> traffic;
    for (uint64_t s = 3; s <= 2 * kFrameLogCapacity; ++s)
        traffic.push_back(Line(s, s % 2 ? FrameKind::Request : FrameKind::Answer, kCurrents));
    traffic[3] = Line(6, FrameKind::Timeout, kState); // the time-out, now with the lines
    EXPECT_EQ(m.append(traffic), 0) << "no shown row went";
    EXPECT_EQ(m.keptLines(), kFrameLogCapacity);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{1, 2, 3, 5, 6}));

    m.setBlock(kState);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{5, 6}));
    m.setBlock(std::nullopt);
    m.setErrorsOnly(false);
    EXPECT_EQ(m.line(0).seq, kFrameLogCapacity + 1);

    // The store of faults is bounded too, the oldest going first.
    m.setErrorsOnly(true);
    std::vector<FrameLine> faults;
    for (uint64_t s = 100001; s <= 100000 + 2 * kFaultLogCapacity; ++s)
        faults.push_back(Line(s, s % 2 ? FrameKind::Request : FrameKind::Crc, kCurrents));
    EXPECT_EQ(m.appendFaults(faults), 5);
    EXPECT_EQ(m.keptFaultLines(), 2 * kFaultLogCapacity);
    EXPECT_EQ(m.line(0).seq, 100001u);
}
