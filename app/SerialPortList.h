// The serial devices of this machine, each with what it is, as the settings
// window and `orni415ctl ports` list them. Plain C++ over sysfs and /dev:
// nothing is opened, so no line is toggled on a device just by listing it.
//
//   for (const SerialPortInfo &p : ListSerialPorts())
//       print(p.name, p.stableName, p.description);     // ttyUSB0, /dev/serial/by-id/usb-FTDI_..., FTDI ...
//   store(port.choice());                                // the stable name when there is one
//
// `root` is the folder that holds sys/ and dev/ ("/" on a running system); a
// test gives a folder with a fake tree. The paths reported are those of the
// running system ("/dev/...") whatever the root.
#pragma once

#include <string>
#include <vector>

struct SerialPortInfo {
    std::string name;       // kernel name: "ttyUSB0"
    std::string device;     // "/dev/ttyUSB0"
    std::string stableName; // "/dev/serial/by-id/usb-..." or empty when udev made none
    std::string driver;     // "ftdi_sio", "cdc_acm", "serial8250", ... or empty
    std::string maker;      // USB adapters: the strings the adapter reports, may be empty
    std::string model;
    std::string serialNumber;
    std::string usbId;       // "0403:6001", empty for ports that are not USB
    std::string description; // one line in Russian: what the port is
    // The adapter's latency timer in ms (`latency_timer` in sysfs: how long a
    // USB adapter holds received bytes before it passes them on); -1 where
    // the kernel shows none.
    int latencyTimerMs = -1;

    // The name to keep in the settings: the stable name survives plugging the
    // adapter into another socket; otherwise the kernel name.
    const std::string &choice() const { return stableName.empty() ? name : stableName; }
};

// Every serial device under the kernel's tty class (ttyS only with a UART
// behind it, ttyUSB, ttyACM, ttyAMA, ttymxc, rfcomm and the rest that have a
// device behind them), plus nodes of the usual serial families found in dev/
// where sysfs says nothing. Family by family (ttyS, ttyUSB, ttyACM, ttyAMA,
// ttymxc, ttyXRUSB, rfcomm, then the others by name), each in number order.
std::vector<SerialPortInfo> ListSerialPorts(const std::string &root = "/");

// The listed port that `name` designates: its kernel name, its device, its
// stable name, or another path that leads to its device (a by-path link, a
// link of one's own). Null when none does.
const SerialPortInfo *FindSerialPort(const std::vector<SerialPortInfo> &ports, const std::string &name,
                                     const std::string &root = "/");

// The folders whose entries change when an adapter comes or goes: what a
// window watches to keep its list current.
std::vector<std::string> SerialPortFolders(const std::string &root = "/");
