// Shows every display control and picture on one page; with a file name as
// argument it writes the page as a PNG instead (for a look without a screen).
#include "ColorRect.h"
#include "Graph.h"
#include "GraphMix.h"
#include "IconButton.h"
#include "Resources.h"
#include "XLabel.h"
#include "XLed.h"
#include "XListCtrl.h"
#include "XProgressCtrl.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

const int kPictureNumbers[] = {128, 133, 134, 135, 136, 137, 138, 139, 142, 145, 146, 147, 148, 149,
                               151, 153, 154, 155, 158, 159, 160, 161, 162, 167, 168, 169, 170, 171,
                               172, 175, 176, 177, 178, 179, 188, 189, 190, 192, 199, 200, 201};

QWidget *pictureSheet()
{
    auto *box = new QGroupBox(QStringLiteral("Рисунки"));
    auto *grid = new QGridLayout(box);
    int i = 0;
    for (int n : kPictureNumbers) {
        auto *cell = new QWidget;
        auto *v = new QVBoxLayout(cell);
        v->setContentsMargins(2, 2, 2, 2);
        auto *pic = new QLabel;
        pic->setPixmap(ResourcePicture(n));
        pic->setAlignment(Qt::AlignCenter);
        auto *num = new QLabel(QString::number(n));
        num->setAlignment(Qt::AlignCenter);
        v->addWidget(pic);
        v->addWidget(num);
        grid->addWidget(cell, i / 11, i % 11);
        ++i;
    }
    return box;
}

QWidget *bigPictures()
{
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    for (int n : {173, 174}) {
        auto *pic = new QLabel;
        pic->setPixmap(ResourcePicture(n));
        h->addWidget(pic);
    }
    h->addStretch();
    return w;
}

QWidget *controlsPage()
{
    auto *box = new QGroupBox(QStringLiteral("Элементы"));
    auto *grid = new QGridLayout(box);

    auto *label = new CXLabel(QStringLiteral("12.5 А"));
    label->setColors(QColor(0, 0, 160), QColor(232, 232, 206));
    label->setFontSize(11);
    label->setBold(true);
    label->setMinimumSize(90, 22);
    grid->addWidget(new QLabel(QStringLiteral("Фаза 1:")), 0, 0);
    grid->addWidget(label, 0, 1);

    struct BarDemo {
        int upper, high, low, pos;
    };
    const BarDemo bars[] = {
        {500, 380, 100, 50}, {500, 380, 100, 230}, {500, 380, 100, 400}, {1575, 1050, 0, 1300}, {6300, 0, 0, 4000}};
    int row = 1;
    for (const BarDemo &b : bars) {
        auto *bar = new CXProgressCtrl;
        bar->setFixedSize(125, 16);
        bar->setRange(0, b.upper);
        bar->setMarkers(b.high, b.low);
        bar->setPos(b.pos);
        grid->addWidget(new QLabel(QStringLiteral("%1 / %2").arg(b.pos).arg(b.upper)), row, 0);
        grid->addWidget(bar, row, 1);
        ++row;
    }

    auto *leds = new QWidget;
    auto *lh = new QHBoxLayout(leds);
    auto addLed = [lh](int on, int w, int h, int off, bool lit) {
        auto *led = new CXLed;
        led->setPictures(on, w, h, off, w, h);
        led->setState(lit ? 1 : 0);
        led->setFixedSize(w, h);
        lh->addWidget(led);
    };
    addLed(134, 16, 16, 133, true);
    addLed(134, 16, 16, 133, false);
    addLed(136, 128, 20, 135, true);
    addLed(200, 48, 20, 199, true);
    addLed(171, 48, 20, 172, true);
    addLed(176, 34, 20, 177, false);
    grid->addWidget(leds, row++, 0, 1, 2);

    auto *buttons = new QWidget;
    auto *bh = new QHBoxLayout(buttons);
    for (int n : {178, 179, 201}) {
        auto *b = new CIconButton;
        b->setFixedSize(88, 24);
        b->setPictures(n, 84, 20);
        b->setBackgroundColor(QColor(232, 232, 206));
        bh->addWidget(b);
    }
    auto *disabled = new CIconButton;
    disabled->setFixedSize(36, 36);
    disabled->setPictures(158, 32, 32);
    disabled->setEnabled(false);
    bh->addWidget(disabled);
    for (QColor c : {QColor(255, 0, 0), QColor(0, 128, 255)}) {
        auto *swatch = new CColorRect;
        swatch->setFixedSize(30, 18);
        swatch->setColor(c);
        bh->addWidget(swatch);
    }
    grid->addWidget(buttons, row++, 0, 1, 2);

    auto *heat = new CGraph;
    heat->setFixedSize(200, 120);
    heat->reset();
    for (int i = 0; i < 190; ++i) {
        heat->setValue(uint32_t(600000 + 500000 * std::sin(i / 20.0) + 200000));
        heat->step();
    }
    grid->addWidget(heat, 0, 2, row, 1);

    auto *list = new CXDBListCtrl;
    list->addColumn(QStringLiteral("Название"), 130);
    list->addColumn(QStringLiteral("Дата"), 70, Qt::AlignHCenter);
    list->addColumn(QStringLiteral("Время"), 70, Qt::AlignHCenter);
    const char *rows[][3] = {{"17122010.db", "17.12.2010", "08:00:00"},
                             {"05032011.db", "05.03.2011", "00:00:01"},
                             {"01012011.db", "01.01.2011", "12:30:00"}};
    for (int r = 0; r < 3; ++r) {
        const int at = list->insertItem(list->itemCount(), rows[r][0]);
        list->setItemText(at, 1, rows[r][1]);
        list->setItemText(at, 2, rows[r][2]);
        list->setItemData(at, r);
    }
    list->sortByDate();
    list->setFixedSize(290, 110);
    grid->addWidget(list, 0, 3, row, 1);
    return box;
}

CGraphMix *historyChart()
{
    auto *chart = new CGraphMix;
    chart->setFixedSize(900, 300);
    std::vector<CGraphMix::Record> day;
    for (int t = 0; t < 86400; ++t) {
        CGraphMix::Record r;
        r.time = t;
        r.linked = !(t > 30000 && t < 32000);
        r.values = {int32_t(3000 + 1500 * std::sin(t / 4000.0) + (t % 97) * 5),
                    int32_t(2200 + 300 * std::cos(t / 900.0)), int32_t(-20 + (t / 3000) % 60),
                    int32_t(t % 7200 < 3600 ? 100 : 400), 0};
        day.push_back(r);
    }
    chart->setChannelColor(1, QColor(220, 0, 0));
    chart->setChannelColor(2, QColor(0, 150, 0));
    chart->setChannelColor(3, QColor(0, 0, 220));
    chart->setChannelColor(4, QColor(200, 120, 0));
    chart->setLargest({6300, 6300, 60, 500, 0});
    chart->setSmallest({0, 0, -50, 0, 0});
    chart->setDivisors({100, 100, 1, 1, 1});
    chart->setCaption(QStringLiteral("Файл: 05032011.db"));
    chart->setRecords(std::move(day));
    chart->setMode(CGraphMix::CursorMode);
    chart->setCursorPoint({420, 160});
    return chart;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget page;
    page.setWindowTitle(QStringLiteral("Элементы отображения"));
    auto *v = new QVBoxLayout(&page);
    v->addWidget(controlsPage());
    v->addWidget(historyChart());
    v->addWidget(pictureSheet());
    v->addWidget(bigPictures());
    if (argc > 1) {
        page.adjustSize();
        page.ensurePolished();
        return page.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    page.show();
    return app.exec();
}
