// Why a serial port would not open, in the operator's words. The link library
// answers a failed open with its one code; the reason is asked of the system
// here, by trying the device the way the library opens it.
//
//   if (link.comOpen(name) != 0)
//       box.text += "\r\n" + ExplainPortOpenFailure(name);
//       // "Нет прав на устройство /dev/ttyUSB0 (группа dialout): добавьте ..."
#pragma once

#include <string>
#include <vector>

struct PortOpenFailure {
    int error = 0;                    // errno of the open; EWOULDBLOCK when another holds the port's lock
    std::string device;               // the path tried: "/dev/ttyUSB0"; empty when no port was named
    std::string group;                // group owning the device node, when known
    std::vector<std::string> holders; // programs that hold it open: "minicom (PID 4242)"
};

// One line in Russian: what is wrong and what to do. Empty for error 0.
std::string PortOpenFailureText(const PortOpenFailure &failure);

// The device the library opens for a port name: a name with a '/' is a path,
// any other is looked up under /dev.
std::string PortDevicePath(const std::string &portName);

// Opens the port as the link does (read and write, no controlling terminal,
// exclusive lock) and closes it again at once, keeping what the system said.
// Error 0 when it opens now.
PortOpenFailure ProbePortOpen(const std::string &portName, const std::string &procRoot = "/proc");

// The programs that have `device` open, found through <procRoot>/<pid>/fd:
// "name (PID n)", by process number. Processes of other users that the
// system does not show are left out.
std::vector<std::string> PortHolders(const std::string &device, const std::string &procRoot = "/proc");

// ProbePortOpen and PortOpenFailureText together, for a port name as stored.
std::string ExplainPortOpenFailure(const std::u16string &portName);
