// orni415ctl scan: the relays on the line, found by the scan core.
#include "Commands.h"

#include "Connection.h"
#include "LineScan.h"
#include "PollReport.h"
#include "PortOpenFailure.h"
#include "ScanSettings.h"
#include "SignalWatch.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressStep = std::chrono::milliseconds(100);

const char *KindText(DeviceKind k)
{
    return k == DeviceKind::Orni ? "ОРНИ-415-07" : "другое устройство";
}

// Address, speed, data bits, parity, stop bits, firmware, kind; "-" for what
// is not known (the line over TCP, a version not read).
std::string DeviceLine(const FoundDevice &d)
{
    const std::string none = "-";
    std::string s = std::to_string(d.address) + '\t';
    s += (d.line ? std::to_string(d.line->baud) : none) + '\t';
    s += (d.line ? std::to_string(d.line->dataBits) : none) + '\t';
    s += (d.line ? std::string(ParityName(d.line->parity)) : none) + '\t';
    s += (d.line ? std::to_string(d.line->stopBits) : none) + '\t';
    s += (d.firmware ? std::to_string(*d.firmware) : none) + '\t';
    return s + KindText(d.kind);
}

std::string DeviceJson(const FoundDevice &d)
{
    const std::string null = "null";
    std::string s = "{\"address\": " + std::to_string(d.address);
    s += ", \"baud\": " + (d.line ? std::to_string(d.line->baud) : null);
    s += ", \"dataBits\": " + (d.line ? std::to_string(d.line->dataBits) : null);
    s += ", \"parity\": " + (d.line ? JsonString(ParityName(d.line->parity)) : null);
    s += ", \"stopBits\": " + (d.line ? std::to_string(d.line->stopBits) : null);
    s += ", \"firmware\": " + (d.firmware ? std::to_string(*d.firmware) : null);
    return s + ", \"kind\": " + JsonString(DeviceKindName(d.kind)) + "}";
}

// Prints each device as it is found, and the progress on a terminal.
class CliScanObserver : public ScanObserver {
public:
    CliScanObserver(std::ostream &out, bool json, bool progress) : m_out(out), m_json(json), m_progress(progress) {}

    void progress(const ScanProgress &p) override
    {
        if (!m_progress)
            return;
        const auto now = Clock::now();
        if (now < m_nextProgress)
            return;
        m_nextProgress = now + kProgressStep;
        std::string line = "Поиск: ";
        if (p.setting)
            line += LineSettingText(*p.setting) + " (" + std::to_string(p.settingIndex + 1) + " из " +
                    std::to_string(p.settingCount) + "), ";
        line += "адрес " + std::to_string(p.address) + ", осталось не более " +
                std::to_string((p.left.count() + 999) / 1000) + " с";
        std::string text = "\r" + line + "\033[K";
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
        m_shown = true;
    }
    void found(const FoundDevice &d) override
    {
        if (m_json)
            return;
        clearProgress();
        m_out << DeviceLine(d) << '\n';
        m_out.flush();
    }
    void clearProgress()
    {
        if (!m_shown)
            return;
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, "\r\033[K", 4);
        m_shown = false;
        m_nextProgress = {};
    }

private:
    std::ostream &m_out;
    bool m_json, m_progress;
    bool m_shown = false;
    Clock::time_point m_nextProgress{};
};

} // namespace

int ScanCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    // Before any thread: the signal thread alone takes SIGINT and SIGTERM.
    SignalMask mask;
    ScanRequest req = ScanRequestFor(s);
    const ScanOptions &o = inv.scan;
    if (!req.serialPort.empty()) {
        ScanLists lists;
        if (!o.bauds.empty())
            lists.bauds = o.bauds;
        if (!o.parities.empty()) {
            lists.parities.clear();
            for (int p : o.parities)
                lists.parities.push_back(p == 1 ? ScanParity::Odd : p == 2 ? ScanParity::Even : ScanParity::None);
        }
        if (!o.stopBits.empty())
            lists.stopBits = o.stopBits;
        req.settings = SweepOrder(RecordLineSetting(s), lists);
    }
    if (o.firstAddress) {
        req.firstAddress = *o.firstAddress;
        req.lastAddress = *o.lastAddress;
    }
    req.all = o.all;
    if (o.answerMs)
        req.answerBudget = std::chrono::milliseconds(*o.answerMs);

    ScanStop stop;
    std::atomic<int> signalled{0};
    SignalThread watch(mask, [&](int sig) {
        int none = 0;
        signalled.compare_exchange_strong(none, sig);
        stop.request();
    });
    CliScanObserver observer(out, inv.json, ::isatty(STDERR_FILENO) == 1);
    const ScanOutcome outcome = RunScan(req, observer, stop);
    observer.clearProgress();

    if (outcome.end == ScanEnd::OpenFailed || outcome.end == ScanEnd::SetupFailed) {
        if (req.serialPort.empty()) {
            err << OpenLinkFailureMessage(OpenLinkStep::TcpOpen, s).text << '\n';
        } else if (outcome.end == ScanEnd::SetupFailed) {
            err << OpenLinkFailureMessage(OpenLinkStep::ComSetup, s).text << '\n';
        } else {
            std::string text = OpenLinkFailureMessage(OpenLinkStep::ComOpen, s).text;
            const std::string reason = ExplainPortOpenFailure(PortName(s));
            if (!reason.empty())
                text += "\r\n" + reason;
            err << text << '\n';
        }
        if (inv.json)
            out << "[]\n";
        return 3;
    }
    if (inv.json) {
        out << '[';
        for (size_t i = 0; i < outcome.found.size(); ++i)
            out << (i ? "," : "") << "\n  " << DeviceJson(outcome.found[i]);
        out << (outcome.found.empty() ? "]\n" : "\n]\n");
    }
    out.flush();
    if (const int sig = signalled.load(); sig != 0)
        return 128 + sig;
    if (outcome.end == ScanEnd::PortFailed) {
        err << (req.serialPort.empty() ? "Соединение закрыто: поиск прерван."
                                       : "Порт перестал отвечать: поиск прерван.")
            << '\n';
        return 1;
    }
    if (outcome.found.empty()) {
        err << "Устройства не найдены." << '\n';
        return 1;
    }
    return 0;
}
