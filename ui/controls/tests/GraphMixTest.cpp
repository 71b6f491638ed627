#include "GraphMix.h"
#include "Resources.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A day with noise, a dip below zero and a stretch without a link.
std::vector<CGraphMix::Record> sampleDay(int count, int stepSeconds)
{
    std::vector<CGraphMix::Record> day;
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        CGraphMix::Record r;
        r.time = i * stepSeconds;
        r.linked = !(i > count / 3 && i < count / 3 + count / 50);
        r.values = {int32_t((seed >> 16) % 6000), int32_t(i % 500) - 100, int32_t(i / 100), 7, 0};
        day.push_back(r);
    }
    return day;
}

void setUpChannels(CGraphMix &c)
{
    c.setChannelColor(1, QColor(255, 0, 0));
    c.setChannelColor(2, QColor(0, 160, 0));
    c.setChannelColor(3, QColor(0, 0, 255));
    c.setChannelColor(4, QColor(200, 100, 0));
    c.setLargest({6300, 400, 1000, 10, 0});
    c.setSmallest({0, -100, 0, 0, 0});
    c.setDivisors({100, 1, 1, 1, 1});
}

// Point by point, the way a viewer drawing each record would.
void drawPointByPoint(CGraphMix &c, const std::vector<CGraphMix::Record> &day)
{
    c.clearLayers();
    for (size_t i = 0; i < day.size(); ++i) {
        if (i == 0 || !day[i].linked) {
            c.movePens(day[i].time);
            continue;
        }
        for (int k = 1; k <= CGraphMix::kChannels; ++k)
            c.drawPoint(k, day[i].values[size_t(k - 1)], day[i].time, c.channelColor(k));
    }
    c.update();
}

TEST(HistoryChart, ReducedDrawingMatchesDrawingEveryPoint)
{
    const auto day = sampleDay(20000, 4);
    CGraphMix reduced, full;
    for (CGraphMix *c : {&reduced, &full}) {
        c->resize(640, 330);
        setUpChannels(*c);
    }
    reduced.setRecords(day);
    QObject::connect(&full, &CGraphMix::viewChanged, [&] { drawPointByPoint(full, day); });
    drawPointByPoint(full, day);

    // clang-format off
    const std::function<void(CGraphMix &)> views[] = {
        [](CGraphMix &) {},
        [](CGraphMix &c) { c.setCursorPoint({200, 100}); c.zoomIn(); c.zoomIn(); c.zoomIn(); },
        [](CGraphMix &c) { c.scrollRight(); c.scrollRight(); },
        [](CGraphMix &c) { c.centreOn(9, 15, 0); },
    };
    // clang-format on
    int n = 0;
    for (const auto &change : views) {
        change(reduced);
        change(full);
        ASSERT_EQ(reduced.view().start, full.view().start);
        const QImage a = reduced.grab().toImage(), b = full.grab().toImage();
        EXPECT_TRUE(a == b) << "view " << n;
        ++n;
    }
}

// Every record in a column of its own, translucent lines, and records out
// of time order: each way of drawing from records gives the point-by-point
// picture.
TEST(HistoryChart, ReducedDrawingMatchesInEveryWayOfDrawing)
{
    struct Case {
        const char *name;
        int count, step;
        int alpha;
        bool shuffled;
        int zoomIns;
    };
    const Case cases[] = {
        {"a record per column", 3000, 4, 255, false, 12},
        {"a full day, zoomed", 86400, 1, 255, false, 6},
        {"see-through lines", 20000, 4, 120, false, 2},
        {"out of time order", 5000, 10, 255, true, 1},
    };
    for (const Case &c : cases) {
        auto day = sampleDay(c.count, c.step);
        if (c.shuffled)
            std::swap(day[100], day[2000]);
        CGraphMix reduced, full;
        for (CGraphMix *chart : {&reduced, &full}) {
            chart->resize(640, 330);
            setUpChannels(*chart);
            QColor see = chart->channelColor(2);
            see.setAlpha(c.alpha);
            chart->setChannelColor(2, see);
        }
        reduced.setRecords(day);
        QObject::connect(&full, &CGraphMix::viewChanged, [&] { drawPointByPoint(full, day); });
        drawPointByPoint(full, day);
        for (int i = 0; i <= c.zoomIns; ++i) {
            const QImage a = reduced.grab().toImage(), b = full.grab().toImage();
            EXPECT_TRUE(a == b) << c.name << ", zoomed in " << i << " times";
            for (CGraphMix *chart : {&reduced, &full}) {
                chart->setCursorPoint({330, 100});
                chart->zoomIn();
            }
        }
    }
}

// One-record spikes up and down on a flat day: each stays visible on the
// whole-day view, where about 140 records share a pixel column.
TEST(HistoryChart, SingleRecordSpikesSurviveTheWholeDayView)
{
    std::vector<CGraphMix::Record> day(86400);
    const int spikes[] = {1, 2, 777, 12345, 40000, 40001, 65537, 86398, 86399};
    for (int t = 0; t < 86400; ++t) {
        day[size_t(t)].time = t;
        day[size_t(t)].values = {3000, 3000, 0, 0, 0};
    }
    for (int t : spikes) {
        day[size_t(t)].values[0] = 6000;
        day[size_t(t)].values[1] = 100;
    }
    CGraphMix chart;
    chart.resize(640, 330);
    chart.setChannelColor(1, QColor(255, 0, 0));
    chart.setChannelColor(2, QColor(0, 0, 255));
    chart.setLargest({6300, 6300, 0, 0, 0});
    chart.setSmallest({0, 0, 0, 0, 0});
    chart.setRecords(day);
    const QImage img = chart.grab().toImage();
    const GraphMixView &v = chart.view();
    for (int t : spikes) {
        const int x = v.xOfTime(t);
        if (x <= v.plotLeft || x >= v.plotRight)
            continue; // on the value axis: never drawn, as before
        EXPECT_EQ(img.pixel(x, v.yOfValue(6000, 6300, 0)), qRgb(255, 0, 0)) << "spike up at " << t;
        EXPECT_EQ(img.pixel(x, v.yOfValue(100, 6300, 0)), qRgb(0, 0, 255)) << "spike down at " << t;
    }
}

// Whatever a cursor move changes on screen lies where the chart repaints.
TEST(HistoryChart, CursorMoveRepaintsEverythingItChanges)
{
    CGraphMix chart;
    chart.resize(640, 330);
    setUpChannels(chart);
    chart.setRecords(sampleDay(20000, 4));
    chart.setCaption(QStringLiteral("Ток фазы A"));
    chart.setMode(CGraphMix::CursorMode);
    const QPoint moves[][2] = {
        {{100, 100}, {400, 250}}, // read-outs switch from below to above
        {{620, 20}, {30, 300}},   // time box on the left side, then the right
        {{300, 200}, {301, 200}},
    };
    for (const auto &m : moves) {
        chart.setCursorPoint(m[0]);
        const QImage before = chart.grab().toImage();
        const QRegion area = chart.cursorArea();
        chart.setCursorPoint(m[1]);
        const QRegion repainted = area | chart.cursorArea();
        const QImage after = chart.grab().toImage();
        int outside = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y) && !repainted.contains(QPoint(x, y)))
                    ++outside;
        EXPECT_EQ(outside, 0) << "move to " << m[1].x() << "," << m[1].y();
    }
}

TEST(HistoryChart, ChannelWithoutRangeDrawsNothingAndReadsNothing)
{
    CGraphMix empty, zeroRange;
    for (CGraphMix *c : {&empty, &zeroRange})
        c->resize(640, 330);
    zeroRange.setChannelColor(1, Qt::red);
    zeroRange.setRecords(sampleDay(1000, 80)); // all ranges 0
    EXPECT_TRUE(empty.grab().toImage() == zeroRange.grab().toImage());
    zeroRange.setMode(CGraphMix::CursorMode);
    for (const QString &text : zeroRange.readOuts())
        EXPECT_TRUE(text.isEmpty());
}

TEST(HistoryChart, ReadOutsOfShownChannelsAtTheCursorHeight)
{
    CGraphMix c;
    c.resize(640, 330);
    c.setLargest({150, 150, 0, 0, 0});
    c.setSmallest({-50, -50, 0, 0, 0});
    c.setDivisors({10, 1, 1, 1, 1});
    c.setMode(CGraphMix::CursorMode);
    c.setCursorPoint({300, c.view().plotBottom - 3 * c.view().divHeight});
    auto texts = c.readOuts();
    EXPECT_EQ(texts[0], QStringLiteral("1.0"));
    EXPECT_EQ(texts[1], QStringLiteral("10.0"));
    c.setChannelShown(2, false);
    texts = c.readOuts();
    EXPECT_TRUE(texts[1].isEmpty());
}

void wheel(QWidget &w, QPoint at, int delta, Qt::KeyboardModifiers mods)
{
    QWheelEvent e(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

TEST(HistoryChart, MouseNavigation)
{
    CGraphMix c;
    c.resize(640, 330);
    ASSERT_TRUE(showAndWait(&c));
    QSignalSpy changed(&c, &CGraphMix::viewChanged);
    EXPECT_EQ(c.mode(), CGraphMix::ZoomMode);

    wheel(c, {320, 100}, 120, Qt::NoModifier); // scroll left at midnight: nothing
    EXPECT_EQ(changed.count(), 0);
    wheel(c, {20, 100}, 120, Qt::ControlModifier); // zoom in at the left edge
    EXPECT_EQ(c.view().start, 0);
    EXPECT_LT(c.view().end, 86400);
    const double span = c.view().end - c.view().start;
    wheel(c, {320, 100}, -120, Qt::NoModifier); // scroll right
    EXPECT_GT(c.view().start, 0);
    EXPECT_DOUBLE_EQ(c.view().end - c.view().start, span);
    const double startBefore = c.view().start;
    wheel(c, {320, 100}, 120, Qt::ShiftModifier); // other keys: ignored
    wheel(c, {320, 100}, 60, Qt::NoModifier);     // half a notch: not yet
    EXPECT_EQ(c.view().start, startBefore);
    wheel(c, {320, 100}, 60, Qt::NoModifier); // the other half: scroll left
    EXPECT_LT(c.view().start, startBefore);

    c.wholeDay();
    QTest::mouseClick(&c, Qt::LeftButton, {}, {320, 100}); // zoom mode: in
    EXPECT_LT(c.view().end - c.view().start, 86400);
    QTest::mouseClick(&c, Qt::RightButton, {}, {320, 100}); // and out again
    EXPECT_NEAR(c.view().end - c.view().start, 86400, 1);

    c.wholeDay();
    c.setMode(CGraphMix::AreaZoomMode);
    QTest::mousePress(&c, Qt::LeftButton, {}, {100, 100});
    QTest::mouseMove(&c, {120, 100}); // first move fixes the anchor
    QTest::mouseMove(&c, {220, 150});
    EXPECT_EQ(c.selection(), QRect(QPoint(120, 100), QPoint(220, 150)));
    QTest::mouseRelease(&c, Qt::LeftButton, {}, {220, 150});
    EXPECT_EQ(c.view().start, 14400);
    EXPECT_EQ(c.view().end, 28800);
    EXPECT_TRUE(c.selection().isNull());

    c.setMode(CGraphMix::CursorMode);
    EXPECT_EQ(c.cursorPoint(), QPoint(100, 100));
    QTest::mousePress(&c, Qt::LeftButton, {}, {250, 40});
    EXPECT_EQ(c.cursorPoint(), QPoint(250, 40));
    QTest::mouseRelease(&c, Qt::LeftButton, {}, {250, 40});
    EXPECT_EQ(c.view().start, 14400) << "cursor mode does not zoom";
}

TEST(HistoryChart, CursorStaysInsideTheChartWhenShrunkOrDraggedOut)
{
    CGraphMix c;
    c.resize(1000, 430);
    ASSERT_TRUE(showAndWait(&c));
    c.setMode(CGraphMix::CursorMode);
    c.setCursorPoint({c.view().axisRight() - 16, 210}); // a division before midnight
    const double before = c.view().timeAtX(c.cursorPoint().x());
    ASSERT_NEAR(before, 86400 - 1440, 1);

    c.resize(640, 330);
    QTRY_COMPARE_WITH_TIMEOUT(c.view().clientWidth, 640, 5000);
    const QPoint p = c.cursorPoint();
    EXPECT_TRUE(QRect(QPoint(c.view().plotLeft, c.view().plotBottom - c.view().plotHeight()),
                      QPoint(c.view().axisRight(), c.view().plotBottom))
                    .contains(p))
        << p.x() << "," << p.y();
    EXPECT_NEAR(c.view().timeAtX(p.x()), before, c.view().secPerDiv / 10 + 1) << "the same moment";
    EXPECT_EQ(p.y(), c.view().plotBottom - c.view().plotHeight() / 2) << "the same height";

    // Dragged past the right edge and below: it stops at midnight and at the bottom.
    QTest::mousePress(&c, Qt::LeftButton, {}, {300, 100});
    QMouseEvent move(QEvent::MouseMove, QPointF(2000, 900), c.mapToGlobal(QPointF(2000, 900)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&c, &move);
    EXPECT_EQ(c.cursorPoint(), QPoint(c.view().axisRight(), c.view().plotBottom));
    EXPECT_EQ(GraphMixView::timeText(c.view().timeAtX(c.cursorPoint().x())), "24:00:00");
    QTest::mouseRelease(&c, Qt::LeftButton, {}, {300, 100});
}

TEST(HistoryChart, PointerShapeByMode)
{
    CGraphMix c;
    c.setMode(CGraphMix::ZoomMode);
    EXPECT_EQ(c.cursor().shape(), Qt::BitmapCursor);
    c.setMode(CGraphMix::AreaZoomMode);
    EXPECT_EQ(c.cursor().shape(), Qt::BitmapCursor);
    c.setMode(CGraphMix::CursorMode);
    EXPECT_EQ(c.cursor().shape(), Qt::ArrowCursor);
}

TEST(HistoryChart, CentringSwitchesToCursorModeAtThatTime)
{
    CGraphMix c;
    c.resize(640, 330);
    c.setCursorPoint({20, 100});
    for (int i = 0; i < 5; ++i)
        c.zoomIn();
    c.centreOn(12, 0, 0);
    EXPECT_EQ(c.mode(), CGraphMix::CursorMode);
    EXPECT_NEAR(c.view().timeAtX(c.cursorPoint().x()), 43200, c.view().secPerDiv / 10 + 1);
    EXPECT_EQ(c.cursorPoint().y(), c.view().plotHeight() / 2);
}

// ---- Pictures --------------------------------------------------------------

TEST(Pictures, EveryNumberRendersAtItsSize)
{
    const struct {
        int number;
        QSize size;
    } pictures[] = {
        {128, {32, 32}},   {133, {16, 16}}, {134, {16, 16}}, {135, {128, 20}}, {136, {128, 20}}, {137, {40, 40}},
        {138, {40, 40}},   {139, {40, 40}}, {142, {24, 24}}, {145, {48, 48}},  {146, {48, 48}},  {147, {48, 48}},
        {148, {32, 32}},   {149, {32, 32}}, {151, {48, 48}}, {153, {32, 32}},  {154, {32, 32}},  {155, {32, 32}},
        {158, {32, 32}},   {159, {32, 32}}, {160, {32, 32}}, {161, {32, 32}},  {162, {32, 32}},  {167, {32, 32}},
        {168, {32, 32}},   {169, {32, 32}}, {170, {32, 32}}, {171, {48, 20}},  {172, {48, 20}},  {173, {211, 128}},
        {174, {500, 190}}, {175, {46, 36}}, {176, {34, 20}}, {177, {34, 20}},  {178, {84, 20}},  {179, {84, 20}},
        {188, {16, 16}},   {189, {16, 16}}, {190, {16, 16}}, {192, {90, 20}},  {199, {48, 20}},  {200, {48, 20}},
        {201, {84, 20}},
    };
    for (const auto &p : pictures) {
        const QImage img = ResourcePicture(p.number).toImage();
        ASSERT_EQ(img.size(), p.size) << p.number;
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                opaque += qAlpha(img.pixel(x, y)) > 0;
        EXPECT_GT(opaque, img.width() * img.height() / 10) << p.number;
        EXPECT_EQ(ResourcePicture(p.number, {20, 10}).size(), QSize(20, 10)) << p.number;
        EXPECT_FALSE(ResourceIcon(p.number).isNull()) << p.number;
    }
}

TEST(Pictures, UnknownNumbersGiveNothing)
{
    for (int n : {0, -1, 127, 9999}) {
        EXPECT_FALSE(HasResourcePicture(n));
        EXPECT_TRUE(ResourcePicture(n, {16, 16}).isNull());
        EXPECT_TRUE(ResourceIcon(n).isNull());
    }
    EXPECT_EQ(ResourceCursor(161).shape(), Qt::BitmapCursor);
    EXPECT_EQ(ResourceCursor(12345).shape(), Qt::ArrowCursor);
}

TEST(Pictures, LampsDifferBetweenOnAndOff)
{
    const QRgb on = ResourcePicture(134).toImage().pixel(8, 9);
    const QRgb off = ResourcePicture(133).toImage().pixel(8, 9);
    EXPECT_GT(qGreen(on), qGreen(off) + 80) << "the lit lamp is bright green";
    const QImage alarm = ResourcePicture(136).toImage();
    EXPECT_GT(qRed(alarm.pixel(5, 10)), 180) << "the alarm banner is red";
}

} // namespace
