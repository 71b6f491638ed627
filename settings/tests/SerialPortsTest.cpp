#include "SerialPorts.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void Touch(const QString &path, const QByteArray &content = {})
{
    QDir().mkpath(path.section('/', 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

TEST(SerialPorts, ListsPresentDevicesFamilyByFamilyInNumberOrder)
{
    QTemporaryDir dev, sys;
    for (const char *name : {"ttyS10", "ttyS2", "ttyS1", "ttyS0", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty0", "ttySX",
                             "console", "ttyUSB", "ttyACM3x"})
        Touch(dev.filePath(name));
    Touch(sys.filePath("ttyS0/type"), "4\n");
    Touch(sys.filePath("ttyS1/type"), "0\n");   // a node without a UART behind it
    Touch(sys.filePath("ttyS10/type"), "4\n");  // ttyS2: the kernel does not say, so it is kept
    EXPECT_EQ(PresentSerialPorts(dev.path(), sys.path()),
              (QStringList{"ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0"}));
}

TEST(SerialPorts, NoDevicesGiveAnEmptyList)
{
    QTemporaryDir dev;
    EXPECT_TRUE(PresentSerialPorts(dev.path(), dev.path()).isEmpty());
    EXPECT_TRUE(PresentSerialPorts(dev.filePath("missing"), dev.path()).isEmpty());
}
