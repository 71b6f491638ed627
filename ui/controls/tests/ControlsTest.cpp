#include "ColorRect.h"
#include "IconButton.h"
#include "TestSupport.h"
#include "XLabel.h"
#include "XLed.h"
#include "XListCtrl.h"
#include "XProgressCtrl.h"

#include <QColorDialog>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// ---- Bar ---------------------------------------------------------------

enum class Px { Back, Green, Yellow, Red };

Px classify(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (r == 255 && g == 0 && b == 0)
        return Px::Red;
    if (r == 208 && g == 209 && b == 193)
        return Px::Back;
    if (r > 150 && g > 150 && b < 60)
        return Px::Yellow;
    if (g > r + 60 && g > b + 60)
        return Px::Green;
    ADD_FAILURE() << "unexpected colour " << r << "," << g << "," << b;
    return Px::Back;
}

const char *name(Px p)
{
    switch (p) {
    case Px::Back: return "background";
    case Px::Green: return "green";
    case Px::Yellow: return "yellow";
    case Px::Red: return "red line";
    }
    return "?";
}

struct BarCase {
    const char *name;
    int upper, width, high, low, pos;
    std::vector<std::pair<int, Px>> probes; // x on the middle row
};

void PrintTo(const BarCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const BarCase kBarCases[] = {
    // 0..500 over 125 px: 0.25 px per unit, red lines at 95 (380) and 25 (100).
    {"LowZoneTwelvePixels", 500, 125, 380, 100, 50,
     {{3, Px::Yellow}, {11, Px::Yellow}, {12, Px::Back}, {24, Px::Back}, {25, Px::Red}, {95, Px::Red}}},
    {"NormalBetweenLimits", 500, 125, 380, 100, 230,
     {{3, Px::Green}, {25, Px::Red}, {56, Px::Green}, {57, Px::Back}, {95, Px::Red}}},
    {"HighZoneHundredPixels", 500, 125, 380, 100, 400,
     {{3, Px::Yellow}, {25, Px::Red}, {94, Px::Yellow}, {95, Px::Red}, {99, Px::Yellow}, {100, Px::Back}}},
    {"AtLowLimitIsLowZone", 500, 125, 380, 100, 100, {{3, Px::Yellow}, {24, Px::Yellow}}},
    {"AtHighLimitIsNormal", 500, 125, 380, 100, 380, {{3, Px::Green}, {94, Px::Green}}},
    // Only H = 1050 over 0..1575 at 126 px (0.08): marker at 84, fill to 104.
    {"OnlyHighSplitsAtTheMarker", 1575, 126, 1050, 0, 1300,
     {{3, Px::Green}, {83, Px::Green}, {84, Px::Red}, {85, Px::Yellow}, {103, Px::Yellow}, {104, Px::Back}}},
    {"OnlyHighBelowIsNormal", 1575, 126, 1050, 0, 1000, {{3, Px::Green}, {79, Px::Green}, {80, Px::Back}}},
    {"OnlyLowAtOrBelow", 500, 125, 0, 100, 80, {{3, Px::Yellow}, {19, Px::Yellow}, {20, Px::Back}}},
    {"OnlyLowAbove", 500, 125, 0, 100, 200, {{3, Px::Green}, {25, Px::Red}, {49, Px::Green}}},
    {"NoLimits", 6300, 126, 0, 0, 6300, {{3, Px::Green}, {120, Px::Green}}},
    {"EmptyFill", 500, 125, 380, 100, 0, {{3, Px::Back}, {25, Px::Red}, {95, Px::Red}}},
};
// clang-format on

class BarDrawing : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarDrawing, FillColourWidthAndMarkers)
{
    const BarCase &c = GetParam();
    CXProgressCtrl bar;
    bar.resize(c.width, 17);
    bar.setRange(0, c.upper);
    bar.setMarkers(c.high, c.low);
    bar.setPos(c.pos);
    const QImage &img = bar.image();
    ASSERT_EQ(img.width(), c.width);
    for (auto [x, want] : c.probes)
        EXPECT_EQ(name(classify(img.pixel(x, 8))), std::string(name(want))) << "x = " << x;
}

INSTANTIATE_TEST_SUITE_P(Examples, BarDrawing, ::testing::ValuesIn(kBarCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Bar, FillIsAVerticalGradientFromTwoThirdsAtTheEdgesToFullAtMidHeight)
{
    CXProgressCtrl bar;
    bar.resize(100, 17);
    bar.setRange(0, 100);
    bar.setPos(100);
    const QImage &img = bar.image();
    EXPECT_EQ(QColor(img.pixel(50, 8)), QColor(89, 219, 75));
    // Rows near the edges approach 66 % of each component.
    const QColor edge(img.pixel(50, 2));
    EXPECT_LT(edge.green(), 219);
    EXPECT_GE(edge.green(), 219 * 66 / 100);
    EXPECT_EQ(QColor(img.pixel(50, 2)), QColor(img.pixel(50, 14))); // symmetric
    // The sunken edge frames the whole bar.
    EXPECT_EQ(QColor(img.pixel(50, 0)), QColor(160, 160, 160));
    EXPECT_EQ(QColor(img.pixel(50, 16)), QColor(255, 255, 255));
}

// A new value repaints only the columns it changed, and the screen then
// shows the same bar as a full drawing, also when the fill changes colour.
TEST(Bar, NewValueRepaintsOnlyTheColumnsItChanged)
{
    struct Watched : CXProgressCtrl {
        QRegion painted;
        void paintEvent(QPaintEvent *event) override
        {
            painted += event->region();
            CXProgressCtrl::paintEvent(event);
        }
    } bar;
    bar.resize(200, 17);
    bar.setRange(0, 100);
    bar.setMarkers(80, 20);
    bar.setPos(50);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    struct Step {
        int pos;
        bool leftRepainted; // the fill changes colour all along (both zones are yellow)
    };
    for (const Step step : {Step{60, false}, Step{55, false}, Step{90, true}, Step{10, false}, Step{30, true}}) {
        QCoreApplication::processEvents();
        bar.painted = QRegion();
        bar.setPos(step.pos);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.painted.contains(QPoint(5, 8)), step.leftRepainted) << "to " << step.pos;
        const QImage shown = bar.screen()->grabWindow(bar.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == bar.image().convertToFormat(QImage::Format_RGB32)) << "to " << step.pos;
    }
}

TEST(Bar, RangeWithTheSameUpperBoundChangesNothing)
{
    CXProgressCtrl bar;
    bar.resize(125, 17);
    bar.setRange(0, 500);
    bar.setRange(100, 500);
    EXPECT_EQ(bar.lower(), 0);
    EXPECT_FLOAT_EQ(bar.scale(), 0.25f);
}

TEST(Bar, MarkersKeepThePositionsOfTheScaleTheyWereSetWith)
{
    CXProgressCtrl bar;
    bar.resize(125, 17);
    bar.setRange(0, 500);
    bar.setMarkers(380, 100);
    bar.setRange(0, 250);
    EXPECT_EQ(bar.highMarkerX(), 95);
    EXPECT_EQ(bar.lowMarkerX(), 25);
}

TEST(Bar, LayoutWidthChangeKeepsProportions)
{
    CXProgressCtrl bar;
    bar.resize(100, 17);
    bar.setRange(0, 500);
    bar.setMarkers(380, 100);
    bar.resize(125, 17); // the form's layout settles later
    bar.setPos(1);
    EXPECT_FLOAT_EQ(bar.scale(), 0.25f);
    EXPECT_EQ(bar.highMarkerX(), 95);
    EXPECT_EQ(bar.lowMarkerX(), 25);
}

TEST(Bar, EmptyRangeShowsNoFillAndNoMarkers)
{
    CXProgressCtrl bar;
    bar.resize(100, 17);
    bar.setRange(0, 0);
    bar.setMarkers(50, 10);
    bar.setPos(40);
    const QImage &img = bar.image();
    for (int x = 2; x < 98; ++x)
        ASSERT_EQ(classify(img.pixel(x, 8)), Px::Back) << x;
}

// ---- Repaints only on change --------------------------------------------

struct NoOpCase {
    const char *name;
    std::function<QWidget *()> make;
    std::function<void(QWidget *)> set;
};

void PrintTo(const NoOpCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const NoOpCase kNoOpCases[] = {
    {"LabelText", [] { return new CXLabel; },
     [](QWidget *w) { static_cast<CXLabel *>(w)->setText("12.5 А"); }},
    {"LabelColours", [] { return new CXLabel("0 В"); },
     [](QWidget *w) { static_cast<CXLabel *>(w)->setColors(Qt::blue, Qt::yellow); }},
    {"LabelBold", [] { return new CXLabel("0 В"); },
     [](QWidget *w) { static_cast<CXLabel *>(w)->setBold(true); }},
    {"IndicatorState", [] { auto *l = new CXLed; l->setPictures(solid({8, 8}, Qt::red), solid({8, 8}, Qt::blue)); return l; },
     [](QWidget *w) { static_cast<CXLed *>(w)->setState(1); }},
    {"BarPosition", [] { auto *b = new CXProgressCtrl; b->resize(100, 16); return b; },
     [](QWidget *w) { static_cast<CXProgressCtrl *>(w)->setPos(42); }},
    {"BarMarkers", [] { auto *b = new CXProgressCtrl; b->resize(100, 16); return b; },
     [](QWidget *w) { static_cast<CXProgressCtrl *>(w)->setMarkers(80, 20); }},
};
// clang-format on

class RepaintOnChangeOnly : public ::testing::TestWithParam<NoOpCase> {};

TEST_P(RepaintOnChangeOnly, SecondIdenticalSetPaintsNothing)
{
    const NoOpCase &c = GetParam();
    std::unique_ptr<QWidget> w(c.make());
    w->resize(w->size().expandedTo({60, 20}));
    ASSERT_TRUE(showAndWait(w.get()));
    PaintCounter paints(w.get());
    c.set(w.get());
    settle();
    EXPECT_GT(paints.count, 0) << "a change must repaint";
    paints.count = 0;
    c.set(w.get());
    settle();
    EXPECT_EQ(paints.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, RepaintOnChangeOnly, ::testing::ValuesIn(kNoOpCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Label ---------------------------------------------------------------

TEST(Label, FontSizeThenBoldGivesThatSizeBoldInTheSameFace)
{
    CXLabel label("0.0 А");
    const QString face = label.labelFont().family();
    label.setFontSize(11);
    label.setBold(true);
    EXPECT_EQ(label.labelFont().pointSize(), 11);
    EXPECT_EQ(label.labelFont().weight(), QFont::Bold);
    EXPECT_EQ(label.labelFont().family(), face);
    label.setBold(false);
    EXPECT_EQ(label.labelFont().weight(), QFont::Normal);
    EXPECT_EQ(label.labelFont().pointSize(), 11);
}

TEST(Label, FillsItsBackgroundAndCentresTheText)
{
    CXLabel label("8888");
    label.resize(120, 30);
    label.setColors(QColor(0, 0, 255), QColor(232, 232, 206));
    const QImage img = label.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(232, 232, 206));
    EXPECT_EQ(QColor(img.pixel(119, 29)), QColor(232, 232, 206));
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (QColor(img.pixel(x, y)) != QColor(232, 232, 206)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no text drawn";
    EXPECT_NEAR(left, 119 - right, 3);
    EXPECT_NEAR(top, 29 - bottom, 3);
}

// A value wider than its label is shortened with "…" and whole in the tip,
// never cut through a character at the label's edge.
TEST(Label, TextTooWideEndsInAnEllipsisAndStandsWholeInTheTip)
{
    CXLabel label("229.5 В");
    const QColor back(232, 232, 206);
    label.setColors(Qt::black, back);
    const int whole = QFontMetrics(label.labelFont()).horizontalAdvance(label.text());
    label.resize(whole + 8, 20);
    label.show();
    EXPECT_FALSE(label.elided());
    EXPECT_TRUE(label.toolTip().isEmpty());

    label.resize(whole / 2, 20);
    EXPECT_TRUE(label.elided());
    EXPECT_EQ(label.toolTip(), QStringLiteral("229.5 В"));
    // Nothing drawn in the outermost columns: no glyph runs off the edge.
    const QImage img = label.grab().toImage();
    for (int y = 0; y < img.height(); ++y) {
        EXPECT_EQ(QColor(img.pixel(0, y)), back) << y;
        EXPECT_EQ(QColor(img.pixel(img.width() - 1, y)), back) << y;
    }
    label.setText(QStringLiteral("1"));
    EXPECT_FALSE(label.elided());
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.setText(QStringLiteral("229.5 В"));
    label.resize(whole + 8, 20);
    EXPECT_FALSE(label.elided());
    EXPECT_TRUE(label.toolTip().isEmpty());
}

// ---- Indicator -----------------------------------------------------------

QColor shownColour(CXLed &led)
{
    return QColor(led.grab().toImage().pixel(2, 2));
}

TEST(Indicator, ShowsOnOrOffPictureByState)
{
    CXLed led;
    led.resize(8, 8);
    EXPECT_EQ(led.state(), 1);
    led.setPictures(solid({8, 8}, Qt::red), solid({8, 8}, Qt::blue));
    EXPECT_EQ(led.state(), 0) << "an off picture starts the indicator off";
    EXPECT_EQ(shownColour(led), QColor(Qt::blue));
    led.setState(5);
    EXPECT_EQ(shownColour(led), QColor(Qt::red));
}

TEST(Indicator, SinglePictureStaysOn)
{
    CXLed led;
    led.resize(8, 8);
    led.setPictures(solid({8, 8}, Qt::green));
    EXPECT_EQ(led.state(), 1);
    EXPECT_TRUE(led.showsOnPicture());
}

// Counts the timer events a control receives: its blink steps.
class TimerEventCount : public QObject {
public:
    explicit TimerEventCount(QObject *watched) { watched->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

TEST(Indicator, BlinkingAlternatesWhileOnAndHoldsTheOffPictureWhenOff)
{
    CXLed led;
    led.resize(8, 8);
    led.setPictures(solid({8, 8}, Qt::red), solid({8, 8}, Qt::blue));
    led.setState(1);
    led.setBlinking(true);
    EXPECT_TRUE(led.showsOnPicture()) << "blinking starts on the on picture";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !led.showsOnPicture(); }, 5000));
    EXPECT_EQ(shownColour(led), QColor(Qt::blue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return led.showsOnPicture(); }, 5000));
    EXPECT_EQ(shownColour(led), QColor(Qt::red));

    led.setState(0);
    // Two more blink steps, each of which would have shown the other picture.
    TimerEventCount steps(&led);
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.count() >= 2; }, 5000));
    EXPECT_TRUE(led.isBlinking());
    EXPECT_FALSE(led.showsOnPicture());
    EXPECT_EQ(shownColour(led), QColor(Qt::blue));

    led.setBlinking(false);
    led.setState(1);
    EXPECT_FALSE(led.isBlinking());
    EXPECT_TRUE(led.showsOnPicture());
}

TEST(Indicator, UnknownPictureNumberDrawsNothing)
{
    CXLed led;
    led.setPictures(9999, 16, 16, 9998, 16, 16);
    EXPECT_EQ(led.state(), 0);
    EXPECT_EQ(led.sizeHint(), QSize(1, 1));
}

// ---- Picture button -------------------------------------------------------

struct ButtonLookCase {
    const char *name;
    std::function<void(CIconButton &)> act;
    QPoint pictureAt;
    QColor colour;
};

void PrintTo(const ButtonLookCase &c, std::ostream *os)
{
    *os << c.name;
}

void sendLeave(QWidget &w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
}

// 40 x 30 button, 10 x 10 pictures.
// clang-format off
const ButtonLookCase kButtonLooks[] = {
    {"Idle", [](CIconButton &) {}, {15, 10}, Qt::red},
    {"Hot", [](CIconButton &b) { QTest::mouseMove(&b, {20, 15}); }, {14, 9}, Qt::red},
    {"PressedShowsSecondDownRight", [](CIconButton &b) { QTest::mousePress(&b, Qt::LeftButton, {}, {20, 15}); },
     {16, 11}, Qt::blue},
    {"LeftAfterPress",
     [](CIconButton &b) {
         QTest::mousePress(&b, Qt::LeftButton, {}, {20, 15});
         sendLeave(b);
     },
     {15, 10}, Qt::red},
};
// clang-format on

class ButtonLook : public ::testing::TestWithParam<ButtonLookCase> {};

TEST_P(ButtonLook, PicturePositionFollowsTheMouse)
{
    const ButtonLookCase &c = GetParam();
    CIconButton b;
    b.resize(40, 30);
    b.setBackgroundColor(QColor(10, 200, 10));
    b.setPictures(solid({10, 10}, Qt::red), solid({10, 10}, Qt::blue));
    ASSERT_TRUE(showAndWait(&b));
    c.act(b);
    const QImage &img = b.image();
    EXPECT_EQ(QColor(img.pixel(c.pictureAt)), c.colour);
    EXPECT_EQ(QColor(img.pixel(c.pictureAt + QPoint(9, 9))), c.colour);
    EXPECT_EQ(QColor(img.pixel(c.pictureAt - QPoint(1, 1))), QColor(10, 200, 10));
    EXPECT_EQ(QColor(img.pixel(c.pictureAt + QPoint(10, 10))), QColor(10, 200, 10));
}

INSTANTIATE_TEST_SUITE_P(States, ButtonLook, ::testing::ValuesIn(kButtonLooks),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PictureButton, ClickIsReportedAndDisabledPictureIsGrey)
{
    CIconButton b;
    b.resize(40, 30);
    b.setPictures(solid({10, 10}, Qt::red));
    ASSERT_TRUE(showAndWait(&b));
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton, {}, {20, 15});
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(b.isPressedLook());

    b.setEnabled(false);
    const QColor c(b.image().pixel(20, 15));
    EXPECT_NE(c, QColor(Qt::red));
    EXPECT_NEAR(c.red(), c.green(), 40) << "greyed";
}

// ---- Colour swatch --------------------------------------------------------

TEST(ColourSwatch, ChooserOkStoresTheColourCancelKeepsIt)
{
    CColorRect swatch;
    swatch.resize(30, 20);
    swatch.setColor(QColor(1, 2, 3));
    QColor startedAt;
    onNextModal<QColorDialog>([&](QColorDialog *d) {
        startedAt = d->currentColor();
        d->setCurrentColor(QColor(200, 100, 50));
        d->accept();
    });
    EXPECT_TRUE(swatch.chooseColor());
    EXPECT_EQ(startedAt, QColor(1, 2, 3));
    EXPECT_EQ(swatch.color(), QColor(200, 100, 50));

    onNextModal<QColorDialog>([](QColorDialog *d) {
        d->setCurrentColor(QColor(9, 9, 9));
        d->reject();
    });
    EXPECT_FALSE(swatch.chooseColor());
    EXPECT_EQ(swatch.color(), QColor(200, 100, 50));

    const QImage img = swatch.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(15, 10)), QColor(200, 100, 50));
    EXPECT_EQ(QColor(img.pixel(0, 10)), QColor(160, 160, 160)) << "sunken edge";
}

// ---- Date-sorted list -----------------------------------------------------

struct DateCase {
    const char *a, *b;
    int sign; // of compareDates(a, b)
};

TEST(List, ColumnsShareTheWidthInProportionAboveTheirMinimums)
{
    const std::vector<int> weights{210, 40, 65, 65};
    const struct {
        const char *name;
        int available;
        std::vector<int> minimums, widths;
    } cases[] = {
        {"as designed", 380, {}, {210, 40, 65, 65}},
        {"twice as wide", 760, {}, {420, 80, 130, 130}},
        {"a wide value column, the others give way", 400, {0, 0, 90, 0}, {206, 40, 90, 64}},
        {"two wide columns", 400, {0, 0, 90, 70}, {201, 39, 90, 70}},
        {"rounding fills the width", 381, {}, {210, 40, 65, 66}},
        {"minimums that do not fit", 100, {0, 0, 90, 60}, {0, 0, 90, 60}},
        {"nothing to share", 0, {10, 10, 10, 10}, {10, 10, 10, 10}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CXListCtrl::ProportionalWidths(c.available, weights, c.minimums), c.widths) << c.name;
}

TEST(DateList, ComparesLaterDatesFirst)
{
    // clang-format off
    const DateCase cases[] = {
        {"05.03.2011", "17.12.2010", -1}, {"17.12.2010", "05.03.2011", 1},
        {"01.12.2010", "17.11.2010", -1}, {"18.12.2010", "17.12.2010", -1},
        {"5.3.2011", "05.03.2011", 0},    {"", "01.01.2000", 1},
        {"xx", "", 0},                    {"31.12.1999", "1.1.2000", 1},
    };
    // clang-format on
    for (const DateCase &c : cases) {
        const int r = CXDBListCtrl::compareDates(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(DateList, SortPutsNewestFirstKeepsRowDataAndSelection)
{
    CXDBListCtrl list;
    list.addColumn("Название", 130);
    list.addColumn("Дата", 70, Qt::AlignHCenter);
    const char *dates[] = {"17.12.2010", "05.03.2011", "01.01.2011", "05.03.2011"};
    for (int i = 0; i < 4; ++i) {
        const int row = list.insertItem(list.itemCount(), QStringLiteral("f%1.db").arg(i));
        list.setItemText(row, 1, dates[i]);
        list.setItemData(row, i);
    }
    list.selectRow(2);
    list.sortByDate();
    std::vector<qint64> order;
    for (int r = 0; r < list.itemCount(); ++r)
        order.push_back(list.itemData(r));
    EXPECT_EQ(order, (std::vector<qint64>{1, 3, 2, 0}));
    EXPECT_EQ(list.itemText(0, 0), QStringLiteral("f1.db"));
    EXPECT_EQ(list.itemText(0, 1), QStringLiteral("05.03.2011"));
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(list.itemData(list.selectedRow()), 2);
}

} // namespace
