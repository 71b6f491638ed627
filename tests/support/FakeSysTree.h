// A folder laid out as a running system's sys/ and dev/ for the serial port
// lister, with the links the kernel and udev make. Removed with its contents
// when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

class FakeTree {
public:
    FakeTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orni-ports-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        root = pattern;
        std::filesystem::create_directories(root / "sys/class/tty");
        std::filesystem::create_directories(root / "dev");
    }
    FakeTree(const FakeTree &) = delete;
    FakeTree &operator=(const FakeTree &) = delete;
    ~FakeTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void file(const std::string &rel, const std::string &content = {})
    {
        const std::filesystem::path p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    // A relative link, as sysfs and udev make them.
    void link(const std::string &rel, const std::string &targetRel)
    {
        const std::filesystem::path p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(std::filesystem::relative(root / targetRel, p.parent_path()), p);
    }

    struct Usb {
        std::string device; // sysfs folder of the USB device, under sys/devices
        std::string vendor, product, maker, model, serial;
        int interfaces = 1;
    };
    // A USB serial port: usb-serial (ttyUSB) ports sit below their interface,
    // ACM ports are the interface itself.
    void usbPort(const std::string &name, const Usb &usb, int interfaceNumber, const std::string &driver,
                 const std::string &byId = {})
    {
        const std::string dev = "sys/devices/" + usb.device;
        file(dev + "/idVendor", usb.vendor + "\n");
        file(dev + "/idProduct", usb.product + "\n");
        if (!usb.maker.empty())
            file(dev + "/manufacturer", usb.maker + "\n");
        if (!usb.model.empty())
            file(dev + "/product", usb.model + "\n");
        if (!usb.serial.empty())
            file(dev + "/serial", usb.serial + "\n");
        file(dev + "/bNumInterfaces", " " + std::to_string(usb.interfaces) + "\n");
        const std::string intf = dev + "/" + std::filesystem::path(usb.device).filename().string() + ":1." +
                                 std::to_string(interfaceNumber);
        file(intf + "/bInterfaceNumber", "0" + std::to_string(interfaceNumber) + "\n");
        const bool acm = name.rfind("ttyACM", 0) == 0;
        const std::string portDevice = acm ? intf : intf + "/" + name;
        const std::string classDir = portDevice + "/tty/" + name;
        file(classDir + "/dev", "188:0\n");
        link("sys/class/tty/" + name, classDir);
        link(classDir + "/device", portDevice);
        file("sys/bus/usb-serial/drivers/" + driver + "/bind");
        link(portDevice + "/driver", "sys/bus/usb-serial/drivers/" + driver);
        file("dev/" + name);
        if (!byId.empty())
            link("dev/serial/by-id/" + byId, "dev/" + name);
    }
    // An on-board port with its UART type (0: no hardware behind the node).
    void platformPort(const std::string &name, const std::string &driver, const char *type)
    {
        const std::string dev = "sys/devices/platform/" + driver + "/" + name;
        const std::string classDir = dev + "/tty/" + name;
        if (type)
            file(classDir + "/type", std::string(type) + "\n");
        else
            file(classDir + "/dev", "4:64\n");
        link("sys/class/tty/" + name, classDir);
        link(classDir + "/device", dev);
        file("sys/bus/platform/drivers/" + driver + "/bind");
        link(dev + "/driver", "sys/bus/platform/drivers/" + driver);
        file("dev/" + name);
    }
    // An on-board port as newer kernels show it: the tty's device is the
    // serial core's port, below its controller, below the hardware.
    void serialBasePort(const std::string &name, const std::string &hardware, const std::string &driver)
    {
        const std::string hw = "sys/devices/" + hardware;
        const std::string ctrl = hw + "/" + std::filesystem::path(hardware).filename().string() + ":0";
        const std::string port = ctrl + "/" + std::filesystem::path(hardware).filename().string() + ":0.0";
        const std::string classDir = port + "/tty/" + name;
        file(classDir + "/type", "4\n");
        link("sys/class/tty/" + name, classDir);
        link(classDir + "/device", port);
        file("sys/bus/serial-base/drivers/port/bind");
        file("sys/bus/serial-base/drivers/ctrl/bind");
        file("sys/bus/pnp/drivers/" + driver + "/bind");
        link(port + "/subsystem", "sys/bus/serial-base");
        link(port + "/driver", "sys/bus/serial-base/drivers/port");
        link(ctrl + "/subsystem", "sys/bus/serial-base");
        link(ctrl + "/driver", "sys/bus/serial-base/drivers/ctrl");
        link(hw + "/subsystem", "sys/bus/pnp");
        link(hw + "/driver", "sys/bus/pnp/drivers/" + driver);
        file("dev/" + name);
    }
    // A tty of the class with nothing behind it (consoles, printk).
    void virtualTty(const std::string &name)
    {
        const std::string classDir = "sys/devices/virtual/tty/" + name;
        file(classDir + "/dev", "4:1\n");
        link("sys/class/tty/" + name, classDir);
        file("dev/" + name);
    }

    std::string path() const { return root.string(); }
    std::filesystem::path root;
};
