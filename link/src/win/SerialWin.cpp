// Serial port and Modbus RTU transactions on the Win32 serial API. The frames
// and the reply check are the ones Linux uses.
#include "CommPort.h"
#include "Frames.h"
#include "LinkState.h"
#include "ORNI415DLL.h"
#include "Utf16.h"

#include <atomic>
#include <chrono>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

namespace orni::link {
namespace {

using Clock = std::chrono::steady_clock;

// "\\.\" plus the name must stay within 255 characters.
constexpr size_t kMaxNameLength = 249;
constexpr DWORD kQueueSize = 1024;
constexpr DWORD kWriteTimeoutMs = 1000;

class Win32Port final : public CommPort {
public:
    explicit Win32Port(HANDLE h) : m_h(h) {}
    ~Win32Port() override { CloseHandle(m_h); }
    bool purge(DWORD flags) override { return PurgeComm(m_h, flags); }
    bool write(const uint8_t *p, DWORD size, DWORD *written) override
    {
        return WriteFile(m_h, p, size, written, nullptr);
    }
    bool status(DWORD *errors, DWORD *queued) override
    {
        COMSTAT st{};
        if (!ClearCommError(m_h, errors, &st))
            return false;
        *queued = st.cbInQue;
        return true;
    }
    bool read(uint8_t *p, DWORD size, DWORD *got) override { return ReadFile(m_h, p, size, got, nullptr); }
    bool setBreak(bool on) override { return on ? SetCommBreak(m_h) : ClearCommBreak(m_h); }
    bool getState(DCB *dcb) override
    {
        dcb->DCBlength = sizeof(DCB);
        return GetCommState(m_h, dcb);
    }
    bool setState(const DCB &dcb) override { return SetCommState(m_h, const_cast<DCB *>(&dcb)); }
    bool getTimeouts(COMMTIMEOUTS *t) override { return GetCommTimeouts(m_h, t); }
    bool setTimeouts(const COMMTIMEOUTS &t) override { return SetCommTimeouts(m_h, const_cast<COMMTIMEOUTS *>(&t)); }
    bool setQueues(DWORD in, DWORD out) override { return SetupComm(m_h, in, out); }

private:
    HANDLE m_h;
};

std::unique_ptr<CommPort> openWin32Port(const std::wstring &path)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32Port>(h);
}

std::mutex g_openerMutex;
CommPortOpener g_opener;

class SerialPort final : public Transport {
public:
    explicit SerialPort(std::unique_ptr<CommPort> port) : m_port(std::move(port))
    {
        m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~SerialPort() override { close(); }

    int32_t setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx)
    {
        std::lock_guard io(m_io);
        if (m_closed)
            return ORNI_ERR_PORT;
        // The line is held in break while it is reconfigured; a failure leaves
        // it so until the port is closed.
        m_port->setBreak(true);
        m_port->purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        DCB dcb{};
        if (!m_port->getState(&dcb))
            return ORNI_ERR_SETUP;
        static const BYTE sizes[] = {5, 6, 7, 8};
        dcb.BaudRate = baudIdx == 1 ? CBR_19200 : CBR_9600;
        dcb.ByteSize = dataBitsIdx < 4 ? sizes[dataBitsIdx] : 8;
        dcb.Parity = parityIdx == 1 ? ODDPARITY : parityIdx == 2 ? EVENPARITY : NOPARITY;
        dcb.StopBits = stopBitsIdx == 0 ? ONESTOPBIT : stopBitsIdx == 1 ? ONE5STOPBITS : TWOSTOPBITS;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        dcb.XonLim = 0;
        dcb.XoffLim = 0;
        dcb.XonChar = dcb.XoffChar = dcb.ErrorChar = dcb.EofChar = dcb.EvtChar = 0;
        if (!m_port->setState(dcb))
            return ORNI_ERR_SETUP;
        COMMTIMEOUTS t{};
        if (!m_port->getTimeouts(&t))
            return ORNI_ERR_SETUP;
        // A read returns at once with what is queued.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        if (!m_port->setTimeouts(t))
            return ORNI_ERR_SETUP;
        if (!m_port->setQueues(kQueueSize, kQueueSize))
            return ORNI_ERR_SETUP;
        m_port->setBreak(false);
        m_port->purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
        return ORNI_OK;
    }

    // Ends a transaction under way (it returns "no link") and releases the
    // port once that transaction has let go of it.
    void close()
    {
        if (m_closed.exchange(true))
            return;
        if (m_wake)
            SetEvent(m_wake);
        std::lock_guard io(m_io);
        m_port->purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        m_port.reset(); // the handle closes, and with it any break
        if (m_wake)
            CloseHandle(m_wake);
        m_wake = nullptr;
    }

    int32_t read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize) override
    {
        return transact(makeRtuRead(slave, firstReg, count), buf, bufSize);
    }

    int32_t write06(uint32_t slave, uint32_t reg, int32_t value) override
    {
        return transact(makeRtuWrite(slave, reg, value), nullptr, 0);
    }

private:
    int32_t transact(const RtuRequest &req, uint8_t *buf, uint32_t bufSize)
    {
        std::lock_guard io(m_io);
        if (m_closed)
            return ORNI_ERR_NOT_OPEN;
        setDeviceError(0);
        // Bytes of an earlier, late reply must not be taken for this one.
        m_port->purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
        const bool observed = observingFrames();
        const uint64_t sentAt = observed ? frameTime() : 0;
        DWORD written = 0;
        if (!m_port->write(req.frame, sizeof req.frame, &written))
            return ORNI_ERR_NO_LINK;

        m_rx.clear();
        return awaitReported(
            observed, sentAt, req.frame, sizeof req.frame, [&] { return awaitReply(req, buf, bufSize); },
            [&] { return std::pair(m_rx.data(), m_rx.size()); });
    }

    int32_t awaitReply(const RtuRequest &req, uint8_t *buf, uint32_t bufSize)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ioTimeout());
        for (;;) {
            if (m_closed)
                return ORNI_ERR_NO_LINK;
            DWORD errors = 0, queued = 0;
            if (!m_port->status(&errors, &queued))
                return ORNI_ERR_NO_LINK;
            if (errors != 0 || queued == 0) {
                // Line errors are not reported: a damaged reply fails its CRC.
                WaitForSingleObject(m_wake, 1);
            } else {
                if (!m_rx.fits(queued))
                    return ORNI_ERR_OVERFLOW;
                DWORD got = 0;
                if (!m_port->read(m_rx.tail(), queued, &got))
                    return ORNI_ERR_NO_LINK;
                m_rx.grow(got);
                uint32_t deviceError = 0;
                const int32_t r = m_rx.check(req, buf, bufSize, &deviceError);
                if (r != kNeedMore) {
                    if (r == ORNI_ERR_EXCEPTION)
                        setDeviceError(deviceError);
                    return r;
                }
            }
            if (Clock::now() >= deadline)
                return ORNI_ERR_TIMEOUT;
        }
    }

    std::unique_ptr<CommPort> m_port;
    HANDLE m_wake = nullptr;
    std::mutex m_io; // held by a transaction or a set-up for as long as it uses the port
    std::atomic<bool> m_closed{false};
    RtuReply m_rx;
};

// Guarded by controlMutex(). Never destroyed, as on Linux.
std::shared_ptr<SerialPort> &g_port = *new std::shared_ptr<SerialPort>;
std::atomic<bool> g_portHeld{false};

void closeSerialLocked()
{
    std::shared_ptr<SerialPort> port = std::move(g_port);
    g_port.reset();
    g_portHeld = false;
    unbindAndReset();
    if (port)
        port->close();
}

} // namespace

namespace testing {

void setCommPortOpener(CommPortOpener opener)
{
    std::lock_guard lk(g_openerMutex);
    g_opener = std::move(opener);
}

} // namespace testing
} // namespace orni::link

using namespace orni::link;

extern "C" {

int32_t COM_Open(const char16_t *port)
{
    try {
        if (!port)
            return ORNI_ERR_PORT;
        std::lock_guard control(controlMutex());
        closeSerialLocked();
        const size_t length = utf16Length(port);
        if (length > kMaxNameLength)
            return ORNI_ERR_TOO_LONG;
        const std::wstring path = L"\\\\.\\" + std::wstring(reinterpret_cast<const wchar_t *>(port), length);
        std::unique_ptr<CommPort> opened;
        {
            std::lock_guard lk(g_openerMutex);
            opened = g_opener ? g_opener(path) : openWin32Port(path);
        }
        if (!opened)
            return ORNI_ERR_PORT;
        auto serial = std::make_shared<SerialPort>(std::move(opened));
        g_port = serial;
        g_portHeld = true;
        bindTransport(std::move(serial));
        return ORNI_OK;
    } catch (...) {
        return ORNI_ERR_PORT;
    }
}

int32_t COM_Setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx)
{
    try {
        std::lock_guard control(controlMutex());
        if (!g_port)
            return ORNI_ERR_PORT;
        return g_port->setup(baudIdx, dataBitsIdx, parityIdx, stopBitsIdx);
    } catch (...) {
        return ORNI_ERR_SETUP;
    }
}

int32_t COM_Close(void)
{
    try {
        std::lock_guard control(controlMutex());
        closeSerialLocked();
    } catch (...) {
    }
    return ORNI_OK;
}

int32_t COM_IsOpen(void)
{
    return g_portHeld ? 1 : 0;
}

} // extern "C"
