// The Win32 serial half of ORNI415DLL.dll against a scripted port: the RTU
// framing, every result code of a transaction, the line set-up and the close.
// Built for Windows and run under Wine; no COM port is needed.
#include "ORNI415DLL.h"
#include "win/CommPort.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;
using namespace orni::link;

namespace {

// main's exit code comes from g_failed.
int g_passed = 0, g_failed = 0;

// Each check prints a line, and the flush keeps earlier lines even if a later step crashes the
// process.
void check(bool ok, const std::string &what)
{
    ++(ok ? g_passed : g_failed);
    std::printf("%s - %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
}

// CRC-16/MODBUS written out here, apart from the library's own.
Bytes withCrc(Bytes b)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : b) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// What the port saw and what it will deliver. Each ClearCommError after the
// request hands over the next chunk of the reply.
struct PortScript {
    std::wstring openedPath;
    std::atomic<bool> sent{false};
    std::vector<std::string> calls;
    Bytes written;
    std::deque<Bytes> chunks;
    Bytes queued;
    bool failRead = false, failWrite = false, failSetState = false;
    DWORD lineErrorsOnce = 0;
    bool breakOn = false;
    DCB dcb{};
    // Every timeout field starts at 7, so the set-up check shows that COM_Setup wrote each one.
    COMMTIMEOUTS timeouts{7, 7, 7, 7, 7};
    DWORD inQueue = 0, outQueue = 0;
};

class ScriptedPort final : public CommPort {
public:
    explicit ScriptedPort(std::shared_ptr<PortScript> s) : m_s(std::move(s)) {}
    // Only PURGE_RXCLEAR empties the receive queue. The flags are logged as a decimal number,
    // which the checks rebuild with std::to_string.
    bool purge(DWORD flags) override
    {
        m_s->calls.push_back("purge " + std::to_string(flags));
        if (flags & PURGE_RXCLEAR)
            m_s->queued.clear();
        return true;
    }
    // A failed write logs the call but records no bytes. sent lets a thread that is waiting see
    // that the request has gone out.
    bool write(const uint8_t *p, DWORD size, DWORD *written) override
    {
        m_s->calls.push_back("write");
        if (m_s->failWrite)
            return false;
        m_s->written.assign(p, p + size);
        *written = size;
        m_s->sent = true;
        return true;
    }
    // Each call moves at most one scripted chunk into the receive queue, so a reply given in seven
    // chunks needs seven status calls. A line error is reported on one call only.
    bool status(DWORD *errors, DWORD *queued) override
    {
        *errors = m_s->lineErrorsOnce;
        m_s->lineErrorsOnce = 0;
        if (!m_s->chunks.empty()) {
            const Bytes &c = m_s->chunks.front();
            m_s->queued.insert(m_s->queued.end(), c.begin(), c.end());
            m_s->chunks.pop_front();
        }
        *queued = static_cast<DWORD>(m_s->queued.size());
        return true;
    }
    // Hands over up to size bytes from the front of the receive queue and removes them.
    bool read(uint8_t *p, DWORD size, DWORD *got) override
    {
        if (m_s->failRead)
            return false;
        const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_s->queued.size()));
        std::memcpy(p, m_s->queued.data(), n);
        m_s->queued.erase(m_s->queued.begin(), m_s->queued.begin() + n);
        *got = n;
        return true;
    }
    bool setBreak(bool on) override
    {
        m_s->calls.push_back(on ? "break on" : "break off");
        m_s->breakOn = on;
        return true;
    }
    bool getState(DCB *dcb) override
    {
        *dcb = m_s->dcb;
        return true;
    }
    // A refused state leaves the stored DCB as it was.
    bool setState(const DCB &dcb) override
    {
        if (m_s->failSetState)
            return false;
        m_s->dcb = dcb;
        return true;
    }
    bool getTimeouts(COMMTIMEOUTS *t) override
    {
        *t = m_s->timeouts;
        return true;
    }
    bool setTimeouts(const COMMTIMEOUTS &t) override
    {
        m_s->timeouts = t;
        return true;
    }
    bool setQueues(DWORD in, DWORD out) override
    {
        m_s->inQueue = in;
        m_s->outQueue = out;
        return true;
    }

private:
    std::shared_ptr<PortScript> m_s;
};

// Opens COM7 on a fresh script; COM_Open's result in *result.
std::shared_ptr<PortScript> openScripted(int32_t *result = nullptr)
{
    auto script = std::make_shared<PortScript>();
    orni::link::testing::setCommPortOpener([script](const std::wstring &path) -> std::unique_ptr<CommPort> {
        script->openedPath = path;
        return std::make_unique<ScriptedPort>(script);
    });
    const int32_t r = COM_Open(u"COM7");
    if (result)
        *result = r;
    return script;
}

// "%02X " takes three characters plus the terminator, which fills x exactly.
std::string hex(const Bytes &b)
{
    std::string s;
    char x[4];
    for (uint8_t v : b) {
        std::snprintf(x, sizeof x, "%02X ", v);
        s += x;
    }
    return s;
}

void transactions()
{
    struct Case {
        const char *name;
        bool write;
        uint32_t slave, reg, countOrValue, bufSize;
        std::deque<Bytes> reply;
        int32_t result;
        uint32_t deviceError;
        Bytes data; // a read's bytes copied to the caller
    };
    // version is slave 1's reply of one register holding 0x001F. ten carries the 20 bytes 0..19.
    // badCrc flips the CRC's high byte, and trailing adds one byte after a complete frame. echo
    // repeats a write of 55 (0x0037) to register 155 (0x009B).
    const Bytes version = withCrc({0x01, 0x03, 0x02, 0x00, 0x1F});
    Bytes ten = {0x01, 0x03, 20};
    for (int i = 0; i < 20; ++i)
        ten.push_back(static_cast<uint8_t>(i));
    ten = withCrc(ten);
    Bytes badCrc = version;
    badCrc.back() ^= 0xFF;
    Bytes trailing = version;
    trailing.push_back(0xAA);
    const Bytes echo = withCrc({0x01, 0x06, 0x00, 0x9B, 0x00, 0x37});
    // clang-format off
    const Case cases[] = {
        {"read of register 217 in one piece", false, 1, 217, 1, 2, {version}, 2, 0, {0x00, 0x1F}},
        {"reply in two pieces, 2 bytes then the rest", false, 1, 217, 1, 2,
         {Bytes(version.begin(), version.begin() + 2), Bytes(version.begin() + 2, version.end())}, 2, 0, {0x00, 0x1F}},
        {"reply one byte at a time", false, 1, 217, 1, 2,
         {{version[0]}, {version[1]}, {version[2]}, {version[3]}, {version[4]}, {version[5]}, {version[6]}}, 2, 0,
         {0x00, 0x1F}},
        {"bytes beyond the announced length are ignored", false, 1, 217, 1, 2, {trailing}, 2, 0, {0x00, 0x1F}},
        {"wrong CRC", false, 1, 217, 1, 2, {badCrc}, ORNI_ERR_CRC, 0, {}},
        {"another slave answers", false, 1, 217, 1, 2, {{0x02, 0x03, 0x02}}, ORNI_ERR_FOREIGN, 0, {}},
        {"a slave address above 255 never matches", false, 257, 217, 1, 2, {version}, ORNI_ERR_FOREIGN, 0, {}},
        {"unexpected function byte", false, 1, 217, 1, 2, {{0x01, 0x04, 0x02}}, ORNI_ERR_FOREIGN, 0, {}},
        {"exception 01 83 02", false, 1, 217, 1, 2, {withCrc({0x01, 0x83, 0x02})}, ORNI_ERR_EXCEPTION, 2, {}},
        {"10 registers into 20 bytes", false, 1, 150, 10, 20, {ten}, 20, 0,
         Bytes(ten.begin() + 3, ten.begin() + 23)},
        {"10 registers into 19 bytes", false, 1, 150, 10, 19, {ten}, ORNI_ERR_TOO_LONG, 0, {}},
        {"no reply at all", false, 1, 217, 1, 2, {}, ORNI_ERR_TIMEOUT, 0, {}},
        {"a reply that would fill the receive buffer", false, 1, 217, 1, 2, {Bytes(1024, 0x01)},
         ORNI_ERR_OVERFLOW, 0, {}},
        {"write repeated by the relay", true, 1, 155, 55, 0, {echo}, 1, 0, {}},
        {"write answered with another value", true, 1, 155, 56, 0, {echo}, ORNI_ERR_ECHO, 0, {}},
        {"write answered by an exception", true, 1, 155, 55, 0, {withCrc({0x01, 0x86, 0x03})}, ORNI_ERR_EXCEPTION,
         3, {}},
    };
    // clang-format on
    DLL_SetIOTimeout(60);
    // Each case opens a fresh port, so one case's leftovers cannot reach the next.
    for (const Case &c : cases) {
        int32_t opened = -1;
        auto script = openScripted(&opened);
        if (opened != 0) {
            check(false, std::string(c.name) + ": COM_Open");
            continue;
        }
        // These two bytes sit in the receive queue before the request. Only the purge that comes
        // before the write keeps them from being read as the start of the reply.
        script->queued = {0xEE, 0xEE}; // a late reply of an earlier request
        script->chunks = c.reply;
        uint8_t buf[64] = {};
        int32_t r;
        if (c.write) {
            const int32_t value = static_cast<int32_t>(c.countOrValue);
            r = MODBUS_Write06(c.slave, c.reg, &value);
        } else {
            r = MODBUS_Read03(c.slave, c.reg, c.countOrValue, buf, c.bufSize);
        }
        check(r == c.result, std::string(c.name) + ": result " + std::to_string(r));
        check(MODBUS_GetDeviceError() == c.deviceError, std::string(c.name) + ": device error");
        // Only cases with expected data check the buffer; a failure shows its first 8 bytes.
        if (!c.data.empty())
            check(Bytes(buf, buf + c.data.size()) == c.data,
                  std::string(c.name) + ": data " + hex(Bytes(buf, buf + 8)));
        // Builds the request the case should cause: address and value or count go big-endian. The
        // count's high byte is 0 because every case reads fewer than 256 registers. Slave 257 is
        // cast to 0x01 here, yet its reply from slave 1 is still foreign.
        const Bytes request = c.write ? withCrc({static_cast<uint8_t>(c.slave), 0x06, static_cast<uint8_t>(c.reg >> 8),
                                                 static_cast<uint8_t>(c.reg), static_cast<uint8_t>(c.countOrValue >> 8),
                                                 static_cast<uint8_t>(c.countOrValue)})
                                      : withCrc({static_cast<uint8_t>(c.slave), 0x03, static_cast<uint8_t>(c.reg >> 8),
                                                 static_cast<uint8_t>(c.reg), 0, static_cast<uint8_t>(c.countOrValue)});
        check(script->written == request, std::string(c.name) + ": request " + hex(script->written));
        // Both queues are discarded before the request goes out.
        check(script->calls.size() >= 2 &&
                  script->calls[0] == "purge " + std::to_string(PURGE_RXCLEAR | PURGE_TXCLEAR) &&
                  script->calls[1] == "write",
              std::string(c.name) + ": purge before the write");
        COM_Close();
    }

    auto script = openScripted();
    check(script->openedPath == L"\\\\.\\COM7", "COM7 is opened as \\\\.\\COM7");
    const Bytes first = {0x01, 0x03, 0x00, 0xD9, 0x00, 0x01, 0x55, 0xF1};
    script->chunks = {version};
    uint8_t buf[2];
    MODBUS_Read03(1, 217, 1, buf, 2);
    check(script->written == first, "reading register 217 of slave 1 sends 01 03 00 D9 00 01 55 F1");

    script->chunks = {version};
    // The frame error is reported on the next status call only.
    script->lineErrorsOnce = CE_FRAME;
    check(MODBUS_Read03(1, 217, 1, buf, 2) == 2, "a line error is passed over; the reply still counts");
    script->failRead = true;
    script->chunks = {version};
    // A failed read or write ends the transaction with -100, but the port stays open, as the next
    // checks confirm.
    check(MODBUS_Read03(1, 217, 1, buf, 2) == ORNI_ERR_NO_LINK, "a failed ReadFile: -100");
    script->failRead = false;
    script->failWrite = true;
    check(MODBUS_Read03(1, 217, 1, buf, 2) == ORNI_ERR_NO_LINK, "a failed WriteFile: -100");
    check(COM_IsOpen() == 1, "transaction failures leave the port open");
    COM_Close();
    check(COM_IsOpen() == 0 && MODBUS_Read03(1, 217, 1, buf, 2) == ORNI_ERR_NO_LINK, "after COM_Close: -100");
    // The close's purge must be the last port call, with both abort flags and both clear flags
    // set.
    check(script->calls.back() ==
              "purge " + std::to_string(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR),
          "COM_Close discards and aborts both queues");
}

// The arguments are indices, not raw values: baud 0 or 1 is 9600 or 19200, data 0..3 is 5..8 bits,
// and parity 0..2 is none, odd or even. The last row shows that out-of-range indices fall back to
// 9600, 8 bits and no parity, while stop index 9 gives two stop bits.
void setup()
{
    struct Case {
        uint32_t baud, data, parity, stop;
        DWORD wantBaud;
        BYTE wantSize, wantParity, wantStop;
    };
    const Case cases[] = {
        {0, 3, 0, 0, CBR_9600, 8, NOPARITY, ONESTOPBIT},
        {1, 0, 1, 1, CBR_19200, 5, ODDPARITY, ONE5STOPBITS},
        {0, 2, 2, 2, CBR_9600, 7, EVENPARITY, TWOSTOPBITS},
        {7, 9, 9, 9, CBR_9600, 8, NOPARITY, TWOSTOPBITS},
    };
    for (const Case &c : cases) {
        const std::string name = "COM_Setup " + std::to_string(c.baud) + "," + std::to_string(c.data) + "," +
                                 std::to_string(c.parity) + "," + std::to_string(c.stop);
        auto script = openScripted();
        // Flow control and a special character are turned on first, so the checks below prove that
        // COM_Setup clears them.
        script->dcb.fOutxCtsFlow = script->dcb.fOutX = script->dcb.fInX = script->dcb.fParity = TRUE;
        script->dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        script->dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        script->dcb.XonChar = 0x11;
        check(COM_Setup(c.baud, c.data, c.parity, c.stop) == 0, name + ": 0");
        const DCB &d = script->dcb;
        check(d.BaudRate == c.wantBaud && d.ByteSize == c.wantSize && d.Parity == c.wantParity &&
                  d.StopBits == c.wantStop,
              name + ": line settings");
        check(d.fBinary && !d.fParity && !d.fOutxCtsFlow && !d.fOutxDsrFlow && d.fDtrControl == DTR_CONTROL_DISABLE &&
                  !d.fDsrSensitivity && d.fTXContinueOnXoff && !d.fOutX && !d.fInX && !d.fErrorChar && !d.fNull &&
                  d.fRtsControl == RTS_CONTROL_DISABLE && !d.fAbortOnError && d.XonLim == 0 && d.XoffLim == 0 &&
                  d.XonChar == 0 && d.XoffChar == 0 && d.ErrorChar == 0 && d.EofChar == 0 && d.EvtChar == 0,
              name + ": no flow control, no special characters");
        const COMMTIMEOUTS &t = script->timeouts;
        check(t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                  t.ReadTotalTimeoutConstant == 0 && t.WriteTotalTimeoutMultiplier == 0 &&
                  t.WriteTotalTimeoutConstant == 1000,
              name + ": reads return at once, writes wait up to 1000 ms");
        check(script->inQueue == 1024 && script->outQueue == 1024, name + ": queues of 1024 bytes");
        // The line is set between break on and break off, with an aborting purge before the break
        // ends and a clearing purge after it.
        const std::vector<std::string> order = {
            "break on", "purge " + std::to_string(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR),
            "break off", "purge " + std::to_string(PURGE_TXCLEAR | PURGE_RXCLEAR)};
        check(script->calls == order && !script->breakOn, name + ": break held while the line is set");
        COM_Close();
    }
    auto script = openScripted();
    script->failSetState = true;
    // When SetCommState is refused the result is -2, the port stays open, and the line is left in
    // break.
    check(COM_Setup(0, 3, 0, 0) == ORNI_ERR_SETUP && script->breakOn && COM_IsOpen() == 1,
          "refused line settings: -2, port open and still in break");
    COM_Close();
    check(COM_Setup(0, 3, 0, 0) == ORNI_ERR_PORT, "COM_Setup with no port: -1");
}

void openAndClose()
{
    orni::link::testing::setCommPortOpener([](const std::wstring &) { return nullptr; });
    // An opener that returns nothing makes COM_Open answer -1 and keep no port.
    check(COM_Open(u"COM3") == ORNI_ERR_PORT && COM_IsOpen() == 0, "a port that cannot be opened: -1, none held");
    std::u16string longName(250, u'C');
    check(COM_Open(longName.c_str()) == ORNI_ERR_TOO_LONG && COM_IsOpen() == 0, "a 250-character name: -7");

    // A close while a transaction waits for its reply ends it with -100.
    auto script = openScripted();
    DLL_SetIOTimeout(20000);
    int32_t result = 0;
    // The reader blocks on a reply that never comes, within the 20 s time-out.
    std::thread t([&] {
        uint8_t buf[2];
        result = MODBUS_Read03(1, 217, 1, buf, 2);
    });
    // Polls for up to about 20 s, 1 ms at a time, until the request is out, so the close lands
    // during the wait for the reply.
    for (int i = 0; i < 20000 && !script->sent; ++i) // the request is out
        Sleep(1);
    COM_Close();
    t.join();
    check(result == ORNI_ERR_NO_LINK, "COM_Close during a transaction ends it with -100");
    DLL_SetIOTimeout(100);
    // Clears the opener installed by these tests.
    orni::link::testing::setCommPortOpener({});
}

} // namespace

// openAndClose runs last because it clears the scripted opener. Any failed check gives exit code
// 1.
int main()
{
    transactions();
    setup();
    openAndClose();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
