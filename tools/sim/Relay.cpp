#include "Relay.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {

struct SettingRow {
    int reg;
    int def; // register units (tenths already multiplied)
    int lo, hi;
};

// Factory values of the setting parameters, in register units.
constexpr SettingRow kSettings[] = {
    {150, 0, 0, 1},       {151, 100, 20, 800}, {152, 0, 0, 6300},    {153, 60, 10, 600}, {154, 0, 0, 5},
    {155, 40, 8, 90},     {156, 100, 3, 6000}, {157, 2, 0, 2},       {158, 1, 0, 1},     {159, 5, 3, 50},
    {160, 10, 3, 20},     {161, 2, 0, 2},      {162, 10, 5, 20},     {163, 50, 3, 100},  {164, 2, 0, 2},
    {165, 2, 2, 4},       {166, 1, 0, 1},      {167, 2, 0, 2},       {168, 60, 10, 120}, {169, 10, 10, 40},
    {170, 20, 11, 90},    {171, 5, 1, 100},    {172, 2, 0, 2},       {173, 50, 13, 70},  {174, 10, 1, 600},
    {175, 10, 3, 3000},   {176, 1, 0, 2},      {177, 320, 270, 415}, {178, 10, 5, 30},   {179, 2, 0, 2},
    {180, 415, 330, 475}, {181, 2, 1, 10},     {182, 2, 0, 2},       {183, 35, 15, 120}, {184, 5, 1, 30},
    {185, 2, 0, 2},       {186, 1, 0, 2},      {187, 600, 0, 900},   {188, 5, 0, 900},   {189, 1, 0, 1},
    {190, 1, 0, 2},       {191, 0, 0, 3},      {192, 0, 0, 2},       {193, 80, 0, 100},  {194, 0, -9, 9},
    {195, 0, 0, 3},       {196, 180, 0, 220},  {197, 170, 0, 220},   {198, 0, -9, 9},    {199, 2, 1, 2},
    {200, 0, 0, 1},       {201, 5, 0, 20},     {202, 1, 0, 1},       {203, 1, 0, 2},     {204, 1, 0, 1},
    {205, 0, 0, 2},       {206, 30, 0, 300},   {207, 0, 0, 23976},   {208, 0, 0, 23976}, {209, 0, 0, 9},
    {210, 586, 0, 999},   {211, 0, 0, 1},      {212, 1, 1, 247},     {213, 0, 0, 1},     {214, 0, 0, 3},
    {215, 0, 0, 120},     {216, 1, 0, 2},      {217, 0, 0, 0},       {218, 4, 1, 20},    {219, 5, 3, 100},
    {220, 1, 0, 2},       {221, 0, 0, 2},      {222, 100, 0, 200},   {223, 10, 0, 200},  {224, 0, 0, 2},
    {225, 0, 0, 1},       {226, 50, 0, 100},   {227, 10, 0, 100},    {228, 0, 0, 2},     {229, 0, 0, 1},
    {230, 1, 0, 1},
};

// Value register of each alarm bit (0: the alarm carries no value).
constexpr int kAlarmValueReg[32] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315,
                                    0,   0,   0,   0,   0,   0,   0,   0,   0,   325, 326, 0,   0,   0,   0,   0};

// Alarms that only warn: the motor keeps running.
constexpr uint32_t kWarningAlarms = (1u << 16) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 22);

constexpr int kJournalPos = 147;
constexpr int kJournalFirst = 243;
constexpr int kJournalSlots = 5;
constexpr int kNoValue = 10000;
constexpr uint16_t kNone = 0xFFFF; // "Нет" in the timer registers
constexpr double kHeatFull = 1100000.0;

} // namespace

Relay::Relay(const RelayConfig &cfg) : m_address(cfg.address), m_firmware(cfg.firmware), m_rng(cfg.seed)
{
    m_map = modbus_mapping_new(0, 0, 65536, 0);
    if (!m_map)
        throw std::runtime_error("out of memory");
    for (int r = 98; r <= 99; ++r)
        m_readable.set(r);
    for (int r = 100; r <= 134; ++r)
        m_readable.set(r);
    for (int r = 141; r <= 147; ++r)
        m_readable.set(r);
    for (int r = kFirstSetting; r <= kLastSetting; ++r)
        m_readable.set(r);
    m_readable.set(kCommandRegister);
    for (int r = 240; r <= 262; ++r)
        m_readable.set(r);
    for (int r = 300; r <= 315; ++r)
        m_readable.set(r);
    m_readable.set(325);
    m_readable.set(326);

    loadDefaults();
    m_powerOnMinutes = 5000125; // a relay that has served for years
    m_motorSeconds = 41234.0 * 3600;

    // A few plausible past alarms; the newest is in slot 2.
    for (int s = 0; s < kJournalSlots; ++s) {
        put(kJournalFirst + 4 * s, kNone);
        put(kJournalFirst + 4 * s + 1, kNoValue);
        put(kJournalFirst + 4 * s + 2, kNone);
        put(kJournalFirst + 4 * s + 3, kNone);
    }
    put(kJournalPos, 4); // next write goes to slot 0
    const struct {
        int code, value, ago;
    } past[] = {{12, 301, 9 * 24 * 60 + 17}, {1, 112, 2 * 24 * 60 + 305}, {0, 2345, 126}};
    for (const auto &p : past) {
        journal(p.code, p.value);
        int slot = get(kJournalPos);
        uint32_t t = static_cast<uint32_t>(m_powerOnMinutes) - static_cast<uint32_t>(p.ago);
        put(kJournalFirst + 4 * slot + 2, static_cast<int>(t >> 16));
        put(kJournalFirst + 4 * slot + 3, static_cast<int>(t & 0xFFFF));
    }

    if (cfg.demo) {
        put(152, 105); // 10.5 A motor
        put(221, 1);   // remote start and stop allowed
        put(192, 2);   // PTC sensor 1
        put(195, 1);   // Pt100 sensor 2
        m_heat = 0.35 * kHeatFull;
        startMotor(false);
        // Running for a while already: past its start, averages settled.
        const double load = ratedCurrent() * m_loadPercent / 100.0;
        m_runSeconds = 30;
        m_startPeak = load * 6.0;
        m_startTime = 2;
        for (int i = 0; i < 3; ++i)
            m_avg[i] = m_maxAvg[i] = load * (1.0 + 0.01 * (i - 1));
    }
    publishMeasurements();
    publishAlarms();
    publishState();
}

Relay::~Relay()
{
    modbus_mapping_free(m_map);
}

void Relay::loadDefaults()
{
    for (const auto &s : kSettings) {
        m_ranges[s.reg - kFirstSetting] = {s.lo, s.hi};
        put(s.reg, s.def);
    }
    put(217, m_firmware);
    m_ranges[217 - kFirstSetting] = {m_firmware, m_firmware};
    put(212, m_address);
}

int Relay::checkRead(int addr, int count) const
{
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    if (addr < 0 || addr + count > 65536)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    for (int r = addr; r < addr + count; ++r)
        if (!m_readable.test(static_cast<size_t>(r)))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    return 0;
}

int Relay::write(int addr, int value)
{
    if (addr == kCommandRegister) {
        switch (value) {
        case 0:
            if (get(221) != 0)
                stopMotor();
            break;
        case 2:
            if (get(221) != 0)
                startMotor(true);
            break;
        case 55: resetAlarms(); break;
        case 88:
            m_restartRequested = true;
            applyRestart();
            break;
        default: return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        put(kCommandRegister, value);
        return 0;
    }
    if (addr < kFirstSetting || addr > kLastSetting)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (m_refusal[static_cast<size_t>(addr)])
        return m_refusal[static_cast<size_t>(addr)];
    const Range &r = m_ranges[addr - kFirstSetting];
    int v = r.lo < 0 ? static_cast<int16_t>(value) : value;
    if (v < r.lo || v > r.hi)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    if (m_keepsOld.test(static_cast<size_t>(addr)))
        return 0;
    put(addr, value);
    // The relay answers at its new address from the request after this one.
    if (addr == 212)
        m_address = value;
    // A frozen relay keeps every value a test has put in place.
    if (!m_frozen) {
        publishMeasurements();
        publishState();
    }
    return 0;
}

void Relay::set(int addr, uint16_t value)
{
    m_readable.set(static_cast<size_t>(addr));
    put(addr, value);
    if (addr == 241 || addr == 242)
        m_alarms = get(241) | (static_cast<uint32_t>(get(242)) << 16);
    if (addr == 217) {
        // A console change of the version is a different firmware: writes follow it.
        m_firmware = value;
        m_ranges[217 - kFirstSetting] = {m_firmware, m_firmware};
    }
}

void Relay::keepOldValue(int addr, bool on)
{
    m_keepsOld.set(static_cast<size_t>(addr), on);
}

void Relay::refuseWrites(int addr, int code)
{
    m_refusal[static_cast<size_t>(addr)] = code;
}

void Relay::afterWriteReply(int addr, uint16_t before)
{
    if (addr >= 0 && addr < 65536 && m_keepsOld.test(static_cast<size_t>(addr)))
        put(addr, before);
}

void Relay::clearWriteFaults()
{
    m_keepsOld.reset();
    m_refusal.fill(0);
}

bool Relay::takeRestartRequest()
{
    bool r = m_restartRequested;
    m_restartRequested = false;
    return r;
}

void Relay::applyRestart()
{
    m_running = false;
    m_runSeconds = 0;
    m_alarms = 0;
    m_restartLeft = m_coolLeft = -1;
    for (int i = 0; i < 3; ++i)
        m_avg[i] = m_maxAvg[i] = 0;
    m_address = get(212);
    publishMeasurements();
    publishAlarms();
    publishState();
}

void Relay::journal(int code, int value)
{
    int slot = (get(kJournalPos) + 1) % kJournalSlots;
    uint32_t t = static_cast<uint32_t>(m_powerOnMinutes);
    put(kJournalFirst + 4 * slot, code);
    put(kJournalFirst + 4 * slot + 1, value);
    put(kJournalFirst + 4 * slot + 2, static_cast<int>(t >> 16));
    put(kJournalFirst + 4 * slot + 3, static_cast<int>(t & 0xFFFF));
    put(kJournalPos, slot);
}

std::string Relay::raiseAlarm(int bit, int value, bool hasValue)
{
    if (bit < 0 || bit > 31)
        return "alarm bit must be 0..31";
    if (hasValue && (value < -32768 || value > 65535))
        return "value must be -32768..65535";
    int reg = kAlarmValueReg[bit];
    if (reg && hasValue)
        put(reg, value);
    bool fresh = !(m_alarms & (1u << bit));
    m_alarms |= 1u << bit;
    if (fresh)
        journal(bit, reg ? get(reg) : kNoValue);
    if (!(kWarningAlarms & (1u << bit)) && m_running) {
        m_wasRunningAtTrip = true;
        m_running = false;
        m_runSeconds = 0;
        // Auto-restart waits out its delay; a minimum-current trip has its own.
        m_restartLeft = get(189) ? (bit == 5 ? get(187) : get(188)) : -1;
        if (bit == 1)
            m_coolLeft = 600;
    }
    publishMeasurements();
    publishAlarms();
    publishState();
    return {};
}

std::string Relay::clearAlarm(int bit)
{
    if (bit < 0 || bit > 31)
        return "alarm bit must be 0..31";
    m_alarms &= ~(1u << bit);
    publishAlarms();
    publishState();
    return {};
}

void Relay::resetAlarms()
{
    m_alarms = 0;
    m_coolLeft = -1;
    publishAlarms();
    publishState();
}

std::string Relay::startMotor(bool remote)
{
    (void)remote;
    if (get(152) == 0)
        return "rated motor current (register 152) is 0";
    if (m_alarms & ~kWarningAlarms)
        return "an alarm is active";
    if (!m_running) {
        m_running = true;
        m_runSeconds = 0;
        m_startPeak = 0;
        m_restartLeft = -1;
        m_wasRunningAtTrip = false;
        if (m_frozen) {
            // No clock to run the start through: show the motor already at speed.
            m_runSeconds = 2.0;
            m_startPeak = ratedCurrent() * m_loadPercent / 100.0 * 6.0;
            m_startTime = 2;
            for (double &a : m_avg)
                a = ratedCurrent() * m_loadPercent / 100.0;
        }
    }
    publishMeasurements();
    publishState();
    return {};
}

void Relay::stopMotor()
{
    m_running = false;
    m_runSeconds = 0;
    m_restartLeft = -1;
    m_wasRunningAtTrip = false;
    publishMeasurements();
    publishState();
}

double Relay::ratedCurrent() const
{
    return get(152) / 10.0;
}

int Relay::currentScale() const
{
    if (get(150) == 0)
        return 1;
    return get(151) > 100 ? 100 : 10;
}

double Relay::noise(double amplitude)
{
    if (m_frozen)
        return 0; // values published by commands while frozen stay reproducible
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    return d(m_rng);
}

void Relay::tick(double dt)
{
    ++m_ticks;
    if (m_frozen)
        return;
    m_powerOnMinutes += dt / 60.0;
    double in = ratedCurrent();
    if (m_running) {
        m_runSeconds += dt;
        m_motorSeconds += dt;
    }
    // Starting current decays from about six times the load over two seconds.
    double load = in * m_loadPercent / 100.0;
    double phase = 0;
    if (m_running) {
        double inrush = m_runSeconds < 2.0 ? 6.0 - 2.5 * m_runSeconds : 1.0;
        phase = load * inrush;
        if (m_runSeconds < 2.0) {
            m_startPeak = std::max(m_startPeak, phase);
            m_startTime = static_cast<int>(std::ceil(m_runSeconds));
        }
    }
    // Average current over tSi seconds, as a first-order filter.
    double tsi = std::max<int>(10, get(153));
    for (int i = 0; i < 3; ++i) {
        double target = phase * (1.0 + 0.01 * (i - 1));
        m_avg[i] += (target - m_avg[i]) * std::min(1.0, dt / tsi);
        m_maxAvg[i] = std::max(m_maxAvg[i], m_avg[i]);
    }
    // Heating follows the square of the load; it cools more slowly when stopped.
    if (in > 0) {
        double ratio = phase / in;
        double target = m_running ? 0.8 * kHeatFull * ratio * ratio : 0.0;
        double tau = m_running ? 40.0 : 120.0 * std::max<int>(10, get(169)) / 10.0;
        m_heat += (target - m_heat) * std::min(1.0, dt / tau);
        if (m_running && m_heat >= kHeatFull * 1.05 && !(m_alarms & (1u << 1)))
            raiseAlarm(1, static_cast<int>(m_heat * 100 / kHeatFull), true);
    } else {
        m_heat -= m_heat * std::min(1.0, dt / 120.0);
    }
    if (m_restartLeft >= 0) {
        m_restartLeft -= dt;
        if (m_restartLeft <= 0) {
            m_restartLeft = -1;
            if (m_wasRunningAtTrip && !(m_alarms & ~kWarningAlarms))
                startMotor(false);
        }
    }
    if (m_coolLeft >= 0) {
        m_coolLeft -= dt;
        if (m_coolLeft <= 0)
            m_coolLeft = -1;
    }
    if (!m_running)
        m_rid = 480 + noise(3); // insulation is measured with the motor stopped
    publishMeasurements();
    publishAlarms();
    publishState();
}

void Relay::publishMeasurements()
{
    const int k = currentScale();
    auto amps = [k](double a) { return static_cast<int>(std::lround(std::clamp(a * 100.0 / k, 0.0, 65535.0))); };
    const double in = ratedCurrent();
    const double load = in * m_loadPercent / 100.0;
    double i[3] = {0, 0, 0};
    if (m_running) {
        double inrush = m_runSeconds < 2.0 ? 6.0 - 2.5 * m_runSeconds : 1.0;
        for (int p = 0; p < 3; ++p)
            i[p] = load * inrush * (1.0 + 0.01 * (p - 1)) + noise(load * 0.004);
    }
    for (int p = 0; p < 3; ++p) {
        put(100 + p, amps(i[p]));
        put(104 + p, amps(m_avg[p]));
        put(107 + p, amps(m_maxAvg[p]));
    }
    put(103, m_running ? static_cast<int>(std::lround(std::fabs(noise(1.2)))) : 0);
    put(110, amps(m_startPeak));
    put(111, amps((m_avg[0] + m_avg[1] + m_avg[2]) / 3.0));
    put(112, m_startTime);
    put(113, amps(m_running ? (i[0] + i[1] + i[2]) / 3.0 * 0.02 : 0.0));

    double uf[3];
    for (int p = 0; p < 3; ++p) {
        uf[p] = 230.0 + (p - 1) * 0.8 + noise(0.7);
        put(114 + p, static_cast<int>(std::lround(uf[p])));
    }
    for (int p = 0; p < 3; ++p)
        put(117 + p, static_cast<int>(std::lround((uf[p] + uf[(p + 1) % 3]) / 2.0 * std::sqrt(3.0))));
    put(120, static_cast<int>(std::lround((uf[0] + uf[1] + uf[2]) / 3.0)));
    put(121, static_cast<int>(std::lround(1.0 + std::fabs(noise(0.6)))));
    put(122, static_cast<int>(std::lround(std::fabs(noise(0.6)))));

    // Temperatures follow the heating; a disabled sensor reads "switched off".
    double pct = m_heat * 100.0 / kHeatFull;
    if (get(192) == 0)
        put(123, 5000);
    else
        put(123, static_cast<int>(std::lround(22.0 + 0.55 * pct + noise(0.4))) + static_cast<int16_t>(get(194)));
    if (get(195) == 0)
        put(124, 5000);
    else
        put(124, static_cast<int>(std::lround(24.0 + 0.75 * pct + noise(0.4))) + static_cast<int16_t>(get(198)));
    put(125, static_cast<int>(std::lround(123 + noise(1.0))));
    put(126, static_cast<int>(std::lround(55 + noise(1.0))));
    put(127, static_cast<int>(m_motorSeconds / 3600.0) & 0xFFFF);
    put(128, static_cast<int>(std::lround(500 + noise(1.4))));

    // Time left to an overload trip, while the load is above the rated current.
    if (m_running && in > 0 && load > in * 1.05 && m_heat < kHeatFull * 1.05) {
        double target = 0.8 * kHeatFull * (load / in) * (load / in);
        double left = target > kHeatFull * 1.05 ? 40.0 * std::log((target - m_heat) / (target - kHeatFull * 1.05))
                                                : 601;
        put(129, static_cast<int>(std::min(601.0, std::max(0.0, left))));
    } else {
        put(129, kNone);
    }
    put(130, m_restartLeft >= 0 ? static_cast<int>(std::ceil(m_restartLeft)) : kNone);
    put(131, m_coolLeft >= 0 ? static_cast<int>(std::ceil(m_coolLeft)) : kNone);
    put(132, static_cast<int>(std::lround(m_rid)));
    uint32_t h = static_cast<uint32_t>(std::max(0.0, m_heat));
    put(133, static_cast<int>(h >> 16));
    put(134, static_cast<int>(h & 0xFFFF));

    // cos phi, low word first.
    for (int p = 0; p < 3; ++p) {
        int32_t c = m_running ? static_cast<int32_t>(std::lround(860 + (p - 1) * 4 + noise(3))) : 0;
        uint32_t u = static_cast<uint32_t>(c);
        put(141 + 2 * p, static_cast<int>(u & 0xFFFF));
        put(142 + 2 * p, static_cast<int>(u >> 16));
    }
    uint32_t n = static_cast<uint32_t>(m_powerOnMinutes);
    put(98, static_cast<int>(n >> 16));
    put(99, static_cast<int>(n & 0xFFFF));
}

void Relay::publishAlarms()
{
    put(241, static_cast<int>(m_alarms & 0xFFFF));
    put(242, static_cast<int>(m_alarms >> 16));
}

void Relay::publishState()
{
    int mode = std::min<int>(get(205), 3);
    bool funcRelay = mode == 0 ? m_alarms != 0 : m_running && m_runSeconds >= get(206);
    int s = 0;
    if (m_alarms)
        s |= 1 << 0;
    if (m_running)
        s |= 1 << 1;
    if (funcRelay)
        s |= 1 << 2;
    if (m_restartLeft >= 0)
        s |= 1 << 3;
    s |= mode << 4;
    if (get(202))
        s |= 1 << 6;
    put(240, s);
}

} // namespace sim
