#include "SerialPortList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// Families listed first, in this order; nodes of these are listed from dev/
// even when sysfs says nothing about them.
const char *const kKnownFamilies[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "ttymxc", "ttyXRUSB", "rfcomm"};

struct Roots {
    fs::path root, sysTty, dev, byId;
};

Roots RootsOf(const std::string &root)
{
    Roots r;
    r.root = fs::path(root.empty() ? std::string("/") : root);
    r.sysTty = r.root / "sys" / "class" / "tty";
    r.dev = r.root / "dev";
    r.byId = r.dev / "serial" / "by-id";
    return r;
}

std::string Trimmed(std::string s)
{
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
    return s;
}

// First line of a sysfs attribute; nullopt-like empty + false when unreadable.
bool ReadAttribute(const fs::path &file, std::string &out)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    std::getline(in, line);
    out = Trimmed(line);
    return !in.bad();
}

std::string Attribute(const fs::path &file)
{
    std::string v;
    return ReadAttribute(file, v) ? v : std::string();
}

// "ttyUSB12" -> {"ttyUSB", 12}; a name without a number gets -1.
std::pair<std::string, long> SplitName(const std::string &name)
{
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || name.size() - digits > 6)
        return {name, -1};
    return {name.substr(0, digits), std::stol(name.substr(digits))};
}

int FamilyRank(const std::string &family)
{
    for (size_t i = 0; i < std::size(kKnownFamilies); ++i)
        if (family == kKnownFamilies[i])
            return int(i);
    return int(std::size(kKnownFamilies));
}

bool KnownFamilyNode(const std::string &name)
{
    static const std::regex pattern("^(ttyS|ttyUSB|ttyACM|ttyAMA|ttymxc|ttyXRUSB|rfcomm)[0-9]{1,4}$");
    return std::regex_match(name, pattern);
}

bool Within(const fs::path &p, const fs::path &root)
{
    auto r = root.begin();
    auto i = p.begin();
    for (; r != root.end() && !r->empty(); ++r, ++i)
        if (i == p.end() || *i != *r)
            return false;
    return true;
}

// A port whose driver reports a UART type of 0 has no hardware behind it
// (most machines have ttyS0..ttyS31 nodes without any). A port that says
// nothing about its type is kept.
bool HasHardware(const fs::path &ttyDir)
{
    const fs::path typeFile = ttyDir / "type";
    std::error_code ec;
    if (!fs::exists(typeFile, ec))
        return true;
    std::string text;
    if (!ReadAttribute(typeFile, text))
        return true;
    try {
        size_t used = 0;
        const long kind = std::stol(text, &used);
        return used == text.size() && kind != 0;
    } catch (...) {
        return false;
    }
}

// Maker, model, serial number and ids of the USB device above the port.
void ReadUsb(const fs::path &deviceDir, const fs::path &root, SerialPortInfo &p)
{
    std::error_code ec;
    fs::path dir = fs::canonical(deviceDir, ec);
    if (ec)
        return;
    const fs::path canonicalRoot = fs::canonical(root, ec);
    std::string interfaceNumber;
    for (int depth = 0; depth < 12 && !dir.empty() && Within(dir, canonicalRoot); ++depth) {
        if (interfaceNumber.empty() && fs::exists(dir / "bInterfaceNumber", ec))
            interfaceNumber = Attribute(dir / "bInterfaceNumber");
        if (fs::exists(dir / "idVendor", ec)) {
            p.maker = Attribute(dir / "manufacturer");
            p.model = Attribute(dir / "product");
            p.serialNumber = Attribute(dir / "serial");
            const std::string vendor = Attribute(dir / "idVendor");
            const std::string product = Attribute(dir / "idProduct");
            if (!vendor.empty() || !product.empty())
                (p.usbId = vendor).append(":").append(product);
            // Adapters with several ports tell them apart by their interface.
            const std::string interfaces = Attribute(dir / "bNumInterfaces");
            if (!interfaceNumber.empty() && !interfaces.empty() && std::atoi(interfaces.c_str()) > 1)
                p.model += (p.model.empty() ? "" : ", ") + std::string("интерфейс ") +
                           std::to_string(std::atoi(interfaceNumber.c_str()));
            return;
        }
        if (dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
}

std::string Describe(const SerialPortInfo &p)
{
    const std::string family = SplitName(p.name).first;
    std::string text;
    if (!p.usbId.empty()) {
        std::string what = p.model;
        // Many adapters repeat the maker in the model name.
        if (!p.maker.empty() && what.rfind(p.maker, 0) != 0)
            what = p.maker + (what.empty() ? "" : " " + what);
        text = what.empty() ? std::string("USB-адаптер") : what;
        if (!p.serialNumber.empty())
            text += ", серийный номер " + p.serialNumber;
        text += " (USB " + p.usbId + ")";
        return text;
    }
    if (family == "rfcomm")
        return "Bluetooth, последовательный порт RFCOMM";
    text = "последовательный порт";
    if (!p.driver.empty())
        text += " (" + p.driver + ")";
    return text;
}

// The driver behind a port. Newer kernels put the serial core's own "port"
// and "ctrl" devices between the tty and the hardware: their driver says
// nothing, the hardware's does (serial8250, pl011, ...).
std::string DriverOf(const fs::path &deviceLink, const fs::path &root)
{
    std::error_code ec;
    fs::path dir = fs::canonical(deviceLink, ec);
    if (ec)
        return {};
    const fs::path canonicalRoot = fs::canonical(root, ec);
    for (int depth = 0; depth < 4 && !dir.empty() && Within(dir, canonicalRoot); ++depth) {
        std::error_code e;
        const fs::path subsystem = fs::canonical(dir / "subsystem", e);
        if (e || subsystem.filename() != "serial-base") {
            const fs::path driver = fs::canonical(dir / "driver", e);
            return e ? std::string() : driver.filename().string();
        }
        dir = dir.parent_path();
    }
    return {};
}

// Kernel name -> by-id link name, from dev/serial/by-id.
std::map<std::string, std::string> StableNames(const Roots &r)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    std::vector<fs::path> links;
    for (fs::directory_iterator it(r.byId, ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    const fs::path devCanonical = fs::weakly_canonical(r.dev, ec);
    for (const fs::path &link : links) {
        std::error_code e;
        const fs::path target = fs::canonical(link, e);
        if (e || target.parent_path() != devCanonical)
            continue;
        out.emplace(target.filename().string(), "/dev/serial/by-id/" + link.filename().string());
    }
    return out;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string &root)
{
    const Roots r = RootsOf(root);
    std::set<std::string> names;
    std::error_code ec;
    // The kernel's tty class: devices with hardware behind them.
    for (fs::directory_iterator it(r.sysTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e;
        if (fs::exists(it->path() / "device", e) || KnownFamilyNode(name))
            names.insert(name);
    }
    // Nodes of the usual families where sysfs says nothing (a container, say).
    for (fs::directory_iterator it(r.dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (KnownFamilyNode(name))
            names.insert(name);
    }

    const std::map<std::string, std::string> stable = StableNames(r);
    std::vector<SerialPortInfo> ports;
    for (const std::string &name : names) {
        std::error_code e;
        const fs::path node = r.dev / name;
        if (!fs::exists(node, e) || fs::is_directory(node, e))
            continue; // gone since sysfs listed it, or never made
        const fs::path ttyDir = r.sysTty / name;
        if (!HasHardware(ttyDir))
            continue;
        SerialPortInfo p;
        p.name = name;
        p.device = "/dev/" + name;
        if (auto s = stable.find(name); s != stable.end())
            p.stableName = s->second;
        if (fs::exists(ttyDir / "device", e)) {
            p.driver = DriverOf(ttyDir / "device", r.root);
            ReadUsb(ttyDir / "device", r.root, p);
            std::string latency;
            if (ReadAttribute(ttyDir / "device" / "latency_timer", latency) && !latency.empty() && latency.size() < 6 &&
                std::all_of(latency.begin(), latency.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
                p.latencyTimerMs = std::stoi(latency);
        }
        p.description = Describe(p);
        ports.push_back(std::move(p));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        const auto [fa, na] = SplitName(a.name);
        const auto [fb, nb] = SplitName(b.name);
        const int ra = FamilyRank(fa), rb = FamilyRank(fb);
        if (ra != rb)
            return ra < rb;
        if (fa != fb)
            return fa < fb;
        if (na != nb)
            return na < nb;
        return a.name < b.name;
    });
    return ports;
}

const SerialPortInfo *FindSerialPort(const std::vector<SerialPortInfo> &ports, const std::string &name,
                                     const std::string &root)
{
    if (name.empty())
        return nullptr;
    for (const SerialPortInfo &p : ports)
        if (name == p.name || name == p.device || (!p.stableName.empty() && name == p.stableName))
            return &p;
    if (name.front() != '/')
        return nullptr;
    // Another path to one of the devices: where it leads decides.
    const Roots r = RootsOf(root);
    std::error_code ec;
    const fs::path target = fs::canonical(r.root / fs::path(name).relative_path(), ec);
    if (ec || target.parent_path() != fs::weakly_canonical(r.dev, ec))
        return nullptr;
    for (const SerialPortInfo &p : ports)
        if (target.filename() == p.name)
            return &p;
    return nullptr;
}

std::vector<std::string> SerialPortFolders(const std::string &root)
{
    const Roots r = RootsOf(root);
    return {r.dev.string(), (r.dev / "serial").string(), r.byId.string()};
}
