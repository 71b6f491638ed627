#include "FakeSysTree.h"
#include "SerialPortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::vector<SerialPortInfo> &ports)
{
    std::vector<std::string> out;
    for (const SerialPortInfo &p : ports)
        out.push_back(p.name);
    return out;
}

const SerialPortInfo *Port(const std::vector<SerialPortInfo> &ports, const std::string &name)
{
    for (const SerialPortInfo &p : ports)
        if (p.name == name)
            return &p;
    return nullptr;
}

const FakeTree::Usb kFtdi{"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
const FakeTree::Usb kQuad{"pci0000:00/0000:00:14.0/usb1/1-4", "0403", "6011", "FTDI", "Quad RS232-HS", "FT4ABC", 4};
const FakeTree::Usb kAcm{"pci0000:00/0000:00:14.0/usb1/1-3", "2341",        "0043",
                         "Arduino (www.arduino.cc)",         "Arduino Uno", ""};
const FakeTree::Usb kBare{"pci0000:00/0000:00:14.0/usb2/2-1", "1a86", "7523", "", "", ""};

// A machine with the usual mix of ports and ttys that are no ports.
void FillMachine(FakeTree &t)
{
    t.usbPort("ttyUSB0", kFtdi, 0, "ftdi_sio", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    t.usbPort("ttyUSB1", kBare, 0, "ch341-uart");
    t.usbPort("ttyUSB3", kQuad, 2, "ftdi_sio", "usb-FTDI_Quad_RS232-HS_FT4ABC-if02-port0");
    t.usbPort("ttyACM0", kAcm, 0, "cdc_acm", "usb-Arduino__www.arduino.cc__Arduino_Uno_7543-if00");
    t.platformPort("ttyS0", "serial8250", "4");
    t.platformPort("ttyS1", "serial8250", "0"); // a node without a UART
    t.platformPort("ttyS12", "serial8250", "4");
    t.serialBasePort("ttyS4", "pnp0/00:04", "serial");
    t.platformPort("ttyAMA0", "fe201000.serial", nullptr);
    t.platformPort("ttymxc1", "21ec000.serial", nullptr);
    t.platformPort("ttyTHS2", "3110000.serial", nullptr); // a family of its own, listed after the known ones
    t.virtualTty("tty1");
    t.virtualTty("ttyprintk");
    t.virtualTty("console");
    t.file("dev/rfcomm0"); // bound by rfcomm, no device behind it in sysfs
    // Listed by the kernel, but its node is already gone (unplugged meanwhile).
    t.usbPort("ttyUSB7", kBare, 0, "ch341-uart");
    fs::remove(t.root / "dev/ttyUSB7");
}

} // namespace

TEST(SerialPortList, ListsPresentDevicesFamilyByFamilyInNumberOrder)
{
    FakeTree t;
    for (const char *name : {"ttyS10", "ttyS2", "ttyS1", "ttyS0", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty0", "ttySX",
                             "console", "ttyUSB", "ttyACM3x"})
        t.file(std::string("dev/") + name);
    t.file("sys/class/tty/ttyS0/type", "4\n");
    t.file("sys/class/tty/ttyS1/type", "0\n");  // a node without a UART behind it
    t.file("sys/class/tty/ttyS10/type", "4\n"); // ttyS2: the kernel does not say, so it is kept
    EXPECT_EQ(Names(ListSerialPorts(t.path())),
              (std::vector<std::string>{"ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0"}));
}

TEST(SerialPortList, NoDevicesGiveAnEmptyList)
{
    FakeTree t;
    EXPECT_TRUE(ListSerialPorts(t.path()).empty());
    EXPECT_TRUE(ListSerialPorts((t.root / "missing").string()).empty());
}

TEST(SerialPortList, EveryTtyWithHardwareBehindItIsListedAndNothingElse)
{
    FakeTree t;
    FillMachine(t);
    EXPECT_EQ(Names(ListSerialPorts(t.path())),
              (std::vector<std::string>{"ttyS0", "ttyS4", "ttyS12", "ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyACM0",
                                        "ttyAMA0", "ttymxc1", "rfcomm0", "ttyTHS2"}));
}

TEST(SerialPortList, EachPortSaysWhatItIsAndItsStableName)
{
    FakeTree t;
    FillMachine(t);
    const std::vector<SerialPortInfo> ports = ListSerialPorts(t.path());
    struct Row {
        const char *name;
        const char *description;
        const char *stableName;
        const char *choice;
    };
    const Row rows[] = {
        {"ttyUSB0", "FTDI FT232R USB UART, серийный номер A50285BI (USB 0403:6001)",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        // An adapter that reports no strings is still named by its ids.
        {"ttyUSB1", "USB-адаптер (USB 1a86:7523)", "", "ttyUSB1"},
        // Ports of one adapter are told apart by their interface.
        {"ttyUSB3", "FTDI Quad RS232-HS, интерфейс 2, серийный номер FT4ABC (USB 0403:6011)",
         "/dev/serial/by-id/usb-FTDI_Quad_RS232-HS_FT4ABC-if02-port0",
         "/dev/serial/by-id/usb-FTDI_Quad_RS232-HS_FT4ABC-if02-port0"},
        // The model already names the maker's product; no serial number reported.
        {"ttyACM0", "Arduino (www.arduino.cc) Arduino Uno (USB 2341:0043)",
         "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_7543-if00",
         "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_7543-if00"},
        {"ttyS0", "последовательный порт (serial8250)", "", "ttyS0"},
        // Behind the serial core's own devices, the hardware's driver is named.
        {"ttyS4", "последовательный порт (serial)", "", "ttyS4"},
        {"ttyAMA0", "последовательный порт (fe201000.serial)", "", "ttyAMA0"},
        {"rfcomm0", "Bluetooth, последовательный порт RFCOMM", "", "rfcomm0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const SerialPortInfo *p = Port(ports, row.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->device, std::string("/dev/") + row.name);
        EXPECT_EQ(p->description, row.description);
        EXPECT_EQ(p->stableName, row.stableName);
        EXPECT_EQ(p->choice(), row.choice);
    }
    const SerialPortInfo *ftdi = Port(ports, "ttyUSB0");
    ASSERT_NE(ftdi, nullptr);
    EXPECT_EQ(ftdi->maker, "FTDI");
    EXPECT_EQ(ftdi->model, "FT232R USB UART");
    EXPECT_EQ(ftdi->serialNumber, "A50285BI");
    EXPECT_EQ(ftdi->usbId, "0403:6001");
    EXPECT_EQ(ftdi->driver, "ftdi_sio");
}

TEST(SerialPortList, AStoredNameFindsItsPortByAnyOfItsNames)
{
    FakeTree t;
    FillMachine(t);
    t.link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "dev/ttyUSB0");
    t.link("dev/relay", "dev/ttyUSB3");
    t.file("dev/notaport");
    const std::vector<SerialPortInfo> ports = ListSerialPorts(t.path());
    const std::pair<const char *, const char *> rows[] = {
        {"ttyUSB0", "ttyUSB0"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0"},
        {"/dev/relay", "ttyUSB3"},
        {"/dev/serial/by-id/usb-FTDI_Other_0001-if00-port0", nullptr}, // unplugged: no link left
        {"ttyUSB9", nullptr},
        {"/dev/notaport", nullptr},
        {"/tmp/orni", nullptr},
        {"", nullptr},
    };
    for (const auto &[name, expected] : rows) {
        SCOPED_TRACE(name);
        const SerialPortInfo *p = FindSerialPort(ports, name, t.path());
        if (!expected) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, expected);
    }
}

TEST(SerialPortList, WatchedFoldersAreTheDeviceFolders)
{
    EXPECT_EQ(SerialPortFolders("/"), (std::vector<std::string>{"/dev", "/dev/serial", "/dev/serial/by-id"}));
}
