// The main of test programs that need Qt's event loop but no widgets (the
// ThreadSanitizer build has none): private folders, and WaitFor delivering
// events as the widget-test main does.
#include "PrivateHome.h"
#include "WaitFor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    PrivateHome home;
    if (!home.ok())
        return 2;
    QCoreApplication app(argc, argv);
    SetWaitForIdle([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
