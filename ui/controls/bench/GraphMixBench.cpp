// Prints how long the history chart takes to redraw a full day of records
// (86,400 records, five channels) after a view change, and to paint. The
// machine may be shared: several rounds are printed, read the best.
#include "GraphMix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<CGraphMix::Record> day(86400);
    for (int t = 0; t < 86400; ++t) {
        day[size_t(t)].time = t;
        day[size_t(t)].linked = true;
        for (int k = 0; k < 5; ++k)
            day[size_t(t)].values[size_t(k)] = int32_t(3000 + 2500 * std::sin(t / (900.0 + 400 * k)) +
                                                       (t * 7919 % 311));
    }

    CGraphMix chart;
    chart.resize(1200, 500);
    for (int k = 1; k <= 5; ++k)
        chart.setChannelColor(k, QColor::fromHsv(k * 60, 255, 200));
    chart.setLargest({6300, 6300, 6300, 6300, 6300});
    chart.setSmallest({0, 0, 0, 0, 0});

    // Shown once before the day arrives, as in the viewer: fonts are loaded.
    QImage target(chart.size(), QImage::Format_ARGB32_Premultiplied);
    chart.render(&target);

    for (int round = 1; round <= 3; ++round) {
        std::printf("round %d\n", round);
        // The viewer hands over a day it has just built, as here.
        std::vector<CGraphMix::Record> handed = day;
        QElapsedTimer timer;
        timer.start();
        chart.setRecords(std::move(handed));
        std::printf("  load a full day (86400 records x 5 channels): %.3f ms\n", timer.nsecsElapsed() / 1e6);

        const int rounds = 50;
        chart.setMode(CGraphMix::ZoomMode);
        timer.restart();
        for (int i = 0; i < rounds; ++i) {
            chart.setCursorPoint({600, 200});
            chart.zoomIn();
            chart.scrollRight();
            chart.wholeDay();
        }
        std::printf("  view change with full redraw (zoom, scroll, whole day): %.3f ms each\n",
                    timer.nsecsElapsed() / 1e6 / (rounds * 3));

        qint64 spent = 0;
        for (int i = 0; i < rounds; ++i) {
            chart.zoomIn();
            timer.restart();
            chart.wholeDay();
            spent += timer.nsecsElapsed();
        }
        std::printf("  view change to the whole day: %.3f ms each\n", spent / 1e6 / rounds);

        chart.setMode(CGraphMix::CursorMode);
        timer.restart();
        for (int i = 0; i < rounds; ++i)
            chart.render(&target);
        std::printf("  full paint with cursor and read-outs: %.3f ms each\n", timer.nsecsElapsed() / 1e6 / rounds);

        // Repainting the whole chart: a real move repaints less.
        timer.restart();
        for (int i = 0; i < rounds; ++i) {
            chart.setCursorPoint({100 + i * 10, 200 + i % 7});
            chart.render(&target);
        }
        std::printf("  cursor move (with a repaint of the whole chart): %.3f ms each\n",
                    timer.nsecsElapsed() / 1e6 / rounds);
    }
    return 0;
}
