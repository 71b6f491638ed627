// orni415ctl scan as a user runs it: the built program against the simulated
// relay on a pseudo-terminal (paced as a line, deaf to other settings) and
// over TCP as a gateway.
#include <gtest/gtest.h>

#include "FakeSysTree.h"
#include "RunCtl.h"
#include "SimProcess.h"
#include "WaitFor.h"

#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

class ScanCtl : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orni415ctl-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + m_dir + "/config"}; }
    CtlResult run(const std::vector<std::string> &args)
    {
        CtlProcess p(args, env());
        EXPECT_TRUE(p.started());
        return p.wait(120s);
    }
    std::string pty(const char *name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(ScanCtl, PrintsEachDeviceWithItsLineSettingAndEndsZero)
{
    SimProcess sim({"--pty", pty("line"), "--line-pace", "--baud", "19200", "--parity", "even", "--stop", "1", "--addr",
                    "2,5", "--firmware", "42"});
    // The current setting is wrong: the sweep finds the right one.
    const std::vector<std::string> link = {"--serial", sim.ptyPath(), "--baud", "9600",
                                           "--parity", "none",        "--stop", "2"};
    auto args = link;
    for (const char *a : {"scan", "--addr", "1-6", "--answer-ms", "40"})
        args.push_back(a);
    const CtlResult text = run(args);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "2\t19200\t8\teven\t1\t42\tОРНИ-415-07\n5\t19200\t8\teven\t1\t42\tОРНИ-415-07\n");
    EXPECT_EQ(text.err, "") << "no progress line when stderr is no terminal";

    args.push_back("--json");
    const CtlResult json = run(args);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "[\n"
                        "  {\"address\": 2, \"baud\": 19200, \"dataBits\": 8, \"parity\": \"even\", \"stopBits\": 1, "
                        "\"firmware\": 42, \"kind\": \"orni415-07\"},\n"
                        "  {\"address\": 5, \"baud\": 19200, \"dataBits\": 8, \"parity\": \"even\", \"stopBits\": 1, "
                        "\"firmware\": 42, \"kind\": \"orni415-07\"}\n"
                        "]\n");

    // The lists after the word scan are the settings tried: without even parity nothing answers.
    auto restricted = link;
    for (const char *a : {"scan", "--addr", "1-6", "--baud", "19200,9600", "--parity", "none,odd", "--json"})
        restricted.push_back(a);
    const CtlResult none = run(restricted);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(none.err, "Устройства не найдены.\n");
}

TEST_F(ScanCtl, GatewayUnitsOverTcpHaveNoLineSetting)
{
    SimProcess sim({"--gateway", "--addr", "3", "--exception", "2"});
    const CtlResult r = run(
        {"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "--timeout", "2000", "scan", "--addr", "1-5", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[\n  {\"address\": 3, \"baud\": null, \"dataBits\": null, \"parity\": null, \"stopBits\": null, "
                     "\"firmware\": null, \"kind\": \"other\"}\n]\n");
    const CtlResult text = run(
        {"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "--timeout", "2000", "scan", "--addr", "3-3"});
    EXPECT_EQ(text.out, "3\t-\t-\t-\t-\t-\tдругое устройство\n");
}

TEST_F(ScanCtl, PortThatWillNotOpenEndsThreeWithTheReason)
{
    const CtlResult r = run({"--serial", pty("ttyUSB9"), "scan"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "COM - Невозможно открыть порт\r\nУстройство " + pty("ttyUSB9") +
                         " не найдено: адаптер не подключен или имя порта указано неверно.\n");
}

TEST_F(ScanCtl, UsageErrorsEndTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {"scan", "--addr", "0-3"},
        {"scan", "--addr", "5-3"},
        {"scan", "--addr", "1-248"},
        {"scan", "--baud", "4800"},
        {"scan", "--parity", "mark"},
        {"scan", "--stop", "1.5"},
        {"scan", "--baud", "9600,"},
        {"--all", "scan"},
        {"--answer-ms", "5", "scan"},
        {"scan", "--answer-ms", "0"},
        {"scan", "now"},
        {"scan", "--all=yes"},
        {"--trace", "t.txt", "scan"},
        {"scan", "--addr"},
    };
    for (const auto &args : cases) {
        const CtlResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ScanCtl, SignalEndsTheScanWithWhatItFound)
{
    struct Case {
        int signal;
        int exitCode;
        bool json;
    };
    for (const Case c : {Case{SIGINT, 130, false}, Case{SIGTERM, 143, false}, Case{SIGTERM, 143, true}}) {
        SimProcess sim({"--pty", pty("sig"), "--line-pace", "--addr", c.json ? "1,2" : "1"});
        // Long waits: the scan would take minutes.
        std::vector<std::string> args = {"--serial", sim.ptyPath(), "--baud", "9600",        "--parity", "none",
                                         "--stop",   "2",           "scan",   "--answer-ms", "500"};
        if (c.json)
            args.push_back("--json");
        CtlProcess p(args, env());
        ASSERT_TRUE(p.started());
        // Address 1 answers at once. With JSON nothing shows before the end:
        // once address 2 was asked, the answer of address 1 was taken.
        if (c.json)
            ASSERT_TRUE(WaitFor([&] { return sim.command("answered") == "OK 2"; }));
        else
            ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return !r.out.empty(); }, 20s));
        p.signal(c.signal);
        const CtlResult r = p.wait(5s);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.json)
            EXPECT_EQ(r.out.substr(0, 118),
                      "[\n  {\"address\": 1, \"baud\": 9600, \"dataBits\": 8, \"parity\": \"none\", "
                      "\"stopBits\": 2, \"firmware\": 31, \"kind\": \"orni415-07\"}")
                << r.out;
        else
            EXPECT_EQ(r.out, "1\t9600\t8\tnone\t2\t31\tОРНИ-415-07\n");
        // The port is free again at once.
        const CtlResult after = run({"--serial", sim.ptyPath(), "--baud", "9600", "--parity", "none", "--stop", "2",
                                     "--timeout", "1000", "identify"});
        EXPECT_EQ(after.exitCode, 0) << after.err;
    }
}

TEST_F(ScanCtl, PortsShowTheAdaptersLatencyTimerWithAHintAboveOneMillisecond)
{
    FakeTree machine;
    const FakeTree::Usb slow{"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A1"};
    const FakeTree::Usb fast{"pci0000:00/0000:00:14.0/usb1/1-3", "0403", "6001", "FTDI", "FT232R USB UART", "B2"};
    machine.usbPort("ttyUSB0", slow, 0, "ftdi_sio");
    machine.usbPort("ttyUSB1", fast, 0, "ftdi_sio");
    machine.file("sys/devices/" + slow.device + "/1-2:1.0/ttyUSB0/latency_timer", "16\n");
    machine.file("sys/devices/" + fast.device + "/1-3:1.0/ttyUSB1/latency_timer", "1\n");
    std::vector<std::string> env = this->env();
    env.push_back("ORNI_PORTS_ROOT=" + machine.path());

    CtlProcess text({"ports"}, env);
    const CtlResult r = text.wait(20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ttyUSB0  -  FTDI FT232R USB UART, серийный номер A1 (USB 0403:6001), таймер задержки 16 мс\n"
                     "  поиск и опрос будут быстрее при таймере задержки 1 мс: echo 1 | sudo tee "
                     "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer (постоянно - правилом udev, см. README)\n"
                     "ttyUSB1  -  FTDI FT232R USB UART, серийный номер B2 (USB 0403:6001), таймер задержки 1 мс\n");
    CtlProcess json({"ports", "--json"}, env);
    const CtlResult j = json.wait(20s);
    EXPECT_NE(j.out.find("\"driver\": \"ftdi_sio\", \"latencyTimerMs\": 16}"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"driver\": \"ftdi_sio\", \"latencyTimerMs\": 1}"), std::string::npos) << j.out;
}

} // namespace
