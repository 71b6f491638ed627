// The main of every widget test program: headless unless a platform was
// chosen, at a fixed DPI, with private folders, and WaitFor delivering events.
// A program that needs a larger virtual screen than the headless default
// (800x600) defines ORNI_TEST_SCREEN_WIDTH and ORNI_TEST_SCREEN_HEIGHT.
#include "PrivateHome.h"
#include "WaitFor.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

int main(int argc, char **argv)
{
    PrivateHome home;
    if (!home.ok())
        return 2;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
#ifdef ORNI_TEST_SCREEN_WIDTH
        QFile screen(QString::fromStdString(home.path() + "/screen.json"));
        if (!screen.open(QIODevice::WriteOnly))
            return 2;
        screen.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, "height": %2,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(ORNI_TEST_SCREEN_WIDTH)
                         .arg(ORNI_TEST_SCREEN_HEIGHT)
                         .toUtf8());
        screen.close();
        qputenv("QT_QPA_PLATFORM", QFile::encodeName("offscreen:configfile=" + screen.fileName()));
#else
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    SetWaitForIdle([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
