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
    {150, 0, 0, 1},       {151, 100, 20, 800},  {152, 0, 0, 6300},   {153, 60, 10, 600},
    {154, 0, 0, 5},       {155, 40, 8, 90},     {156, 100, 3, 6000}, {157, 2, 0, 2},
    {158, 1, 0, 1},       {159, 5, 3, 50},      {160, 10, 3, 20},    {161, 2, 0, 2},
    {162, 10, 5, 20},     {163, 50, 3, 100},    {164, 2, 0, 2},      {165, 2, 2, 4},
    {166, 1, 0, 1},       {167, 2, 0, 2},       {168, 60, 10, 120},  {169, 10, 10, 40},
    {170, 20, 11, 90},    {171, 5, 1, 100},     {172, 2, 0, 2},      {173, 50, 13, 70},
    {174, 10, 1, 600},    {175, 10, 3, 3000},   {176, 1, 0, 2},      {177, 320, 270, 415},
    {178, 10, 5, 30},     {179, 2, 0, 2},       {180, 415, 330, 475}, {181, 2, 1, 10},
    {182, 2, 0, 2},       {183, 35, 15, 120},   {184, 5, 1, 30},     {185, 2, 0, 2},
    {186, 1, 0, 2},       {187, 600, 0, 900},   {188, 5, 0, 900},    {189, 1, 0, 1},
    {190, 1, 0, 2},       {191, 0, 0, 3},       {192, 0, 0, 2},      {193, 80, 0, 100},
    {194, 0, -9, 9},      {195, 0, 0, 3},       {196, 180, 0, 220},  {197, 170, 0, 220},
    {198, 0, -9, 9},      {199, 2, 1, 2},       {200, 0, 0, 1},      {201, 5, 0, 20},
    {202, 1, 0, 1},       {203, 1, 0, 2},       {204, 1, 0, 1},      {205, 0, 0, 2},
    {206, 30, 0, 300},    {207, 0, 0, 23976},   {208, 0, 0, 23976},  {209, 0, 0, 9},
    {210, 586, 0, 999},   {211, 0, 0, 1},       {212, 1, 1, 247},    {213, 0, 0, 1},
    {214, 0, 0, 3},       {215, 0, 0, 120},     {216, 1, 0, 2},      {217, 0, 0, 0},
    {218, 4, 1, 20},      {219, 5, 3, 100},     {220, 1, 0, 2},      {221, 0, 0, 2},
    {222, 100, 0, 200},   {223, 10, 0, 200},    {224, 0, 0, 2},      {225, 0, 0, 1},
    {226, 50, 0, 100},    {227, 10, 0, 100},    {228, 0, 0, 2},      {229, 0, 0, 1},
    {230, 1, 0, 1},
};

// Value register of each alarm bit (0: the alarm carries no value).
constexpr int kAlarmValueReg[32] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310,
                                    311, 312, 313, 314, 315, 0,   0,   0,   0,   0,   0,
                                    0,   0,   0,   325, 326, 0,   0,   0,   0,   0};

// Alarms that only warn: the motor keeps running.
constexpr uint32_t kWarningAlarms = (1u << 16) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 22);

constexpr int kJournalPos = 147;
constexpr int kJournalFirst = 243;
constexpr int kJournalSlots = 5;
constexpr int kNoValue = 10000;
constexpr uint16_t kNone = 0xFFFF; // "Нет" in the timer registers
constexpr double kHeatFull = 1100000.0;

} // namespace

Relay::Relay(const RelayConfig &cfg)
    : address_(cfg.address), firmware_(cfg.firmware), rng_(cfg.seed)
{
    map_ = modbus_mapping_new(0, 0, 65536, 0);
    if (!map_)
        throw std::runtime_error("out of memory");
    for (int r = 98; r <= 99; ++r)
        readable_.set(r);
    for (int r = 100; r <= 134; ++r)
        readable_.set(r);
    for (int r = 141; r <= 147; ++r)
        readable_.set(r);
    for (int r = kFirstSetting; r <= kLastSetting; ++r)
        readable_.set(r);
    readable_.set(kCommandRegister);
    for (int r = 240; r <= 262; ++r)
        readable_.set(r);
    for (int r = 300; r <= 315; ++r)
        readable_.set(r);
    readable_.set(325);
    readable_.set(326);

    loadDefaults();
    powerOnMinutes_ = 5000125; // a relay that has served for years
    motorSeconds_ = 41234.0 * 3600;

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
        uint32_t t = static_cast<uint32_t>(powerOnMinutes_) - static_cast<uint32_t>(p.ago);
        put(kJournalFirst + 4 * slot + 2, static_cast<int>(t >> 16));
        put(kJournalFirst + 4 * slot + 3, static_cast<int>(t & 0xFFFF));
    }

    if (cfg.demo) {
        put(152, 105); // 10.5 A motor
        put(221, 1);   // remote start and stop allowed
        put(192, 2);   // PTC sensor 1
        put(195, 1);   // Pt100 sensor 2
        heat_ = 0.35 * kHeatFull;
        startMotor(false);
        // Running for a while already: past its start, averages settled.
        const double load = ratedCurrent() * loadPercent_ / 100.0;
        runSeconds_ = 30;
        startPeak_ = load * 6.0;
        startTime_ = 2;
        for (int i = 0; i < 3; ++i)
            avg_[i] = maxAvg_[i] = load * (1.0 + 0.01 * (i - 1));
    }
    publishMeasurements();
    publishAlarms();
    publishState();
}

Relay::~Relay() { modbus_mapping_free(map_); }

void Relay::loadDefaults()
{
    for (const auto &s : kSettings) {
        ranges_[s.reg - kFirstSetting] = {s.lo, s.hi};
        put(s.reg, s.def);
    }
    put(217, firmware_);
    ranges_[217 - kFirstSetting] = {firmware_, firmware_};
    put(212, address_);
}

int Relay::checkRead(int addr, int count) const
{
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    if (addr < 0 || addr + count > 65536)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    for (int r = addr; r < addr + count; ++r)
        if (!readable_.test(static_cast<size_t>(r)))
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
        case 55:
            resetAlarms();
            break;
        case 88:
            restartRequested_ = true;
            applyRestart();
            break;
        default:
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        put(kCommandRegister, value);
        return 0;
    }
    if (addr < kFirstSetting || addr > kLastSetting)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (refusal_[static_cast<size_t>(addr)])
        return refusal_[static_cast<size_t>(addr)];
    const Range &r = ranges_[addr - kFirstSetting];
    int v = r.lo < 0 ? static_cast<int16_t>(value) : value;
    if (v < r.lo || v > r.hi)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    if (keepsOld_.test(static_cast<size_t>(addr)))
        return 0;
    put(addr, value);
    // The relay answers at its new address from the request after this one.
    if (addr == 212)
        address_ = value;
    // A frozen relay keeps every value a test has put in place.
    if (!frozen_) {
        publishMeasurements();
        publishState();
    }
    return 0;
}

void Relay::set(int addr, uint16_t value)
{
    readable_.set(static_cast<size_t>(addr));
    put(addr, value);
    if (addr == 241 || addr == 242)
        alarms_ = get(241) | (static_cast<uint32_t>(get(242)) << 16);
    if (addr == 217) {
        // A console change of the version is a different firmware: writes follow it.
        firmware_ = value;
        ranges_[217 - kFirstSetting] = {firmware_, firmware_};
    }
}

void Relay::keepOldValue(int addr, bool on)
{
    keepsOld_.set(static_cast<size_t>(addr), on);
}

void Relay::refuseWrites(int addr, int code)
{
    refusal_[static_cast<size_t>(addr)] = code;
}

void Relay::afterWriteReply(int addr, uint16_t before)
{
    if (addr >= 0 && addr < 65536 && keepsOld_.test(static_cast<size_t>(addr)))
        put(addr, before);
}

void Relay::clearWriteFaults()
{
    keepsOld_.reset();
    refusal_.fill(0);
}

bool Relay::takeRestartRequest()
{
    bool r = restartRequested_;
    restartRequested_ = false;
    return r;
}

void Relay::applyRestart()
{
    running_ = false;
    runSeconds_ = 0;
    alarms_ = 0;
    restartLeft_ = coolLeft_ = -1;
    for (int i = 0; i < 3; ++i)
        avg_[i] = maxAvg_[i] = 0;
    address_ = get(212);
    publishMeasurements();
    publishAlarms();
    publishState();
}

void Relay::journal(int code, int value)
{
    int slot = (get(kJournalPos) + 1) % kJournalSlots;
    uint32_t t = static_cast<uint32_t>(powerOnMinutes_);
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
    bool fresh = !(alarms_ & (1u << bit));
    alarms_ |= 1u << bit;
    if (fresh)
        journal(bit, reg ? get(reg) : kNoValue);
    if (!(kWarningAlarms & (1u << bit)) && running_) {
        wasRunningAtTrip_ = true;
        running_ = false;
        runSeconds_ = 0;
        // Auto-restart waits out its delay; a minimum-current trip has its own.
        restartLeft_ = get(189) ? (bit == 5 ? get(187) : get(188)) : -1;
        if (bit == 1)
            coolLeft_ = 600;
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
    alarms_ &= ~(1u << bit);
    publishAlarms();
    publishState();
    return {};
}

void Relay::resetAlarms()
{
    alarms_ = 0;
    coolLeft_ = -1;
    publishAlarms();
    publishState();
}

std::string Relay::startMotor(bool remote)
{
    (void)remote;
    if (get(152) == 0)
        return "rated motor current (register 152) is 0";
    if (alarms_ & ~kWarningAlarms)
        return "an alarm is active";
    if (!running_) {
        running_ = true;
        runSeconds_ = 0;
        startPeak_ = 0;
        restartLeft_ = -1;
        wasRunningAtTrip_ = false;
        if (frozen_) {
            // No clock to run the start through: show the motor already at speed.
            runSeconds_ = 2.0;
            startPeak_ = ratedCurrent() * loadPercent_ / 100.0 * 6.0;
            startTime_ = 2;
            for (double &a : avg_)
                a = ratedCurrent() * loadPercent_ / 100.0;
        }
    }
    publishMeasurements();
    publishState();
    return {};
}

void Relay::stopMotor()
{
    running_ = false;
    runSeconds_ = 0;
    restartLeft_ = -1;
    wasRunningAtTrip_ = false;
    publishMeasurements();
    publishState();
}

double Relay::ratedCurrent() const { return get(152) / 10.0; }

int Relay::currentScale() const
{
    if (get(150) == 0)
        return 1;
    return get(151) > 100 ? 100 : 10;
}

double Relay::noise(double amplitude)
{
    if (frozen_)
        return 0; // values published by commands while frozen stay reproducible
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    return d(rng_);
}

void Relay::tick(double dt)
{
    if (frozen_)
        return;
    powerOnMinutes_ += dt / 60.0;
    double in = ratedCurrent();
    if (running_) {
        runSeconds_ += dt;
        motorSeconds_ += dt;
    }
    // Starting current decays from about six times the load over two seconds.
    double load = in * loadPercent_ / 100.0;
    double phase = 0;
    if (running_) {
        double inrush = runSeconds_ < 2.0 ? 6.0 - 2.5 * runSeconds_ : 1.0;
        phase = load * inrush;
        if (runSeconds_ < 2.0) {
            startPeak_ = std::max(startPeak_, phase);
            startTime_ = static_cast<int>(std::ceil(runSeconds_));
        }
    }
    // Average current over tSi seconds, as a first-order filter.
    double tsi = std::max<int>(10, get(153));
    for (int i = 0; i < 3; ++i) {
        double target = phase * (1.0 + 0.01 * (i - 1));
        avg_[i] += (target - avg_[i]) * std::min(1.0, dt / tsi);
        maxAvg_[i] = std::max(maxAvg_[i], avg_[i]);
    }
    // Heating follows the square of the load; it cools more slowly when stopped.
    if (in > 0) {
        double ratio = phase / in;
        double target = running_ ? 0.8 * kHeatFull * ratio * ratio : 0.0;
        double tau = running_ ? 40.0 : 120.0 * std::max<int>(10, get(169)) / 10.0;
        heat_ += (target - heat_) * std::min(1.0, dt / tau);
        if (running_ && heat_ >= kHeatFull * 1.05 && !(alarms_ & (1u << 1)))
            raiseAlarm(1, static_cast<int>(heat_ * 100 / kHeatFull), true);
    } else {
        heat_ -= heat_ * std::min(1.0, dt / 120.0);
    }
    if (restartLeft_ >= 0) {
        restartLeft_ -= dt;
        if (restartLeft_ <= 0) {
            restartLeft_ = -1;
            if (wasRunningAtTrip_ && !(alarms_ & ~kWarningAlarms))
                startMotor(false);
        }
    }
    if (coolLeft_ >= 0) {
        coolLeft_ -= dt;
        if (coolLeft_ <= 0)
            coolLeft_ = -1;
    }
    if (!running_)
        rid_ = 480 + noise(3); // insulation is measured with the motor stopped
    publishMeasurements();
    publishAlarms();
    publishState();
}

void Relay::publishMeasurements()
{
    const int k = currentScale();
    auto amps = [k](double a) { return static_cast<int>(std::lround(std::clamp(a * 100.0 / k, 0.0, 65535.0))); };
    const double in = ratedCurrent();
    const double load = in * loadPercent_ / 100.0;
    double i[3] = {0, 0, 0};
    if (running_) {
        double inrush = runSeconds_ < 2.0 ? 6.0 - 2.5 * runSeconds_ : 1.0;
        for (int p = 0; p < 3; ++p)
            i[p] = load * inrush * (1.0 + 0.01 * (p - 1)) + noise(load * 0.004);
    }
    for (int p = 0; p < 3; ++p) {
        put(100 + p, amps(i[p]));
        put(104 + p, amps(avg_[p]));
        put(107 + p, amps(maxAvg_[p]));
    }
    put(103, running_ ? static_cast<int>(std::lround(std::fabs(noise(1.2)))) : 0);
    put(110, amps(startPeak_));
    put(111, amps((avg_[0] + avg_[1] + avg_[2]) / 3.0));
    put(112, startTime_);
    put(113, amps(running_ ? (i[0] + i[1] + i[2]) / 3.0 * 0.02 : 0.0));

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
    double pct = heat_ * 100.0 / kHeatFull;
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
    put(127, static_cast<int>(motorSeconds_ / 3600.0) & 0xFFFF);
    put(128, static_cast<int>(std::lround(500 + noise(1.4))));

    // Time left to an overload trip, while the load is above the rated current.
    if (running_ && in > 0 && load > in * 1.05 && heat_ < kHeatFull * 1.05) {
        double target = 0.8 * kHeatFull * (load / in) * (load / in);
        double left = target > kHeatFull * 1.05 ? 40.0 * std::log((target - heat_) / (target - kHeatFull * 1.05)) : 601;
        put(129, static_cast<int>(std::min(601.0, std::max(0.0, left))));
    } else {
        put(129, kNone);
    }
    put(130, restartLeft_ >= 0 ? static_cast<int>(std::ceil(restartLeft_)) : kNone);
    put(131, coolLeft_ >= 0 ? static_cast<int>(std::ceil(coolLeft_)) : kNone);
    put(132, static_cast<int>(std::lround(rid_)));
    uint32_t h = static_cast<uint32_t>(std::max(0.0, heat_));
    put(133, static_cast<int>(h >> 16));
    put(134, static_cast<int>(h & 0xFFFF));

    // cos phi, low word first.
    for (int p = 0; p < 3; ++p) {
        int32_t c = running_ ? static_cast<int32_t>(std::lround(860 + (p - 1) * 4 + noise(3))) : 0;
        uint32_t u = static_cast<uint32_t>(c);
        put(141 + 2 * p, static_cast<int>(u & 0xFFFF));
        put(142 + 2 * p, static_cast<int>(u >> 16));
    }
    uint32_t n = static_cast<uint32_t>(powerOnMinutes_);
    put(98, static_cast<int>(n >> 16));
    put(99, static_cast<int>(n & 0xFFFF));
}

void Relay::publishAlarms()
{
    put(241, static_cast<int>(alarms_ & 0xFFFF));
    put(242, static_cast<int>(alarms_ >> 16));
}

void Relay::publishState()
{
    int mode = std::min<int>(get(205), 3);
    bool funcRelay = mode == 0 ? alarms_ != 0 : running_ && runSeconds_ >= get(206);
    int s = 0;
    if (alarms_)
        s |= 1 << 0;
    if (running_)
        s |= 1 << 1;
    if (funcRelay)
        s |= 1 << 2;
    if (restartLeft_ >= 0)
        s |= 1 << 3;
    s |= mode << 4;
    if (get(202))
        s |= 1 << 6;
    put(240, s);
}

} // namespace sim
