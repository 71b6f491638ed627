// The simulated relay: its holding registers, the motor model that keeps them
// alive, the alarm word, the journal and the command register.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <random>
#include <string>

#include <modbus/modbus.h>

namespace sim {

struct RelayConfig {
    int address = 1;
    int firmware = 31;
    bool demo = false; // a rated current, remote control and a running motor
    unsigned seed = 415;
};

class Relay {
public:
    explicit Relay(const RelayConfig &cfg);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // The register store itself, handed to libmodbus to build replies.
    modbus_mapping_t *mapping() { return m_map; }

    int address() const { return m_address; }

    // 0 when registers addr..addr+count-1 may be read, else a Modbus exception code.
    int checkRead(int addr, int count) const;
    // Validates and applies one register write; 0 or a Modbus exception code.
    int write(int addr, int value);

    uint16_t get(int addr) const { return m_map->tab_registers[addr]; }

    // Faults of single settings: writes to `addr` are acknowledged and the
    // old value kept, or refused with the exception `code`; 0 ends either.
    void keepOldValue(int addr, bool on);
    void refuseWrites(int addr, int code);
    void clearWriteFaults();
    // The reply to a write stores the value in the map itself: a register
    // that keeps its old value gets it back afterwards.
    void afterWriteReply(int addr, uint16_t before);
    // Sets any register from the console; the address joins the map.
    void set(int addr, uint16_t value);

    // Console commands; an empty string means done, else the reason why not.
    std::string raiseAlarm(int bit, int value, bool hasValue);
    std::string clearAlarm(int bit);
    std::string startMotor(bool remote);
    void stopMotor();
    void resetAlarms();
    void setLoad(int percent) { m_loadPercent = percent; }

    // Restart command: true once, when the caller should go quiet for the reboot.
    bool takeRestartRequest();

    void setFrozen(bool f) { m_frozen = f; }
    bool frozen() const { return m_frozen; }

    // Advances the live model by dt seconds (ignored while frozen).
    void tick(double dt);
    // Steps of the model's clock since start, frozen ones too: a test waits
    // for some to pass instead of sleeping.
    uint64_t ticks() const { return m_ticks; }

    static constexpr int kCommandRegister = 237;
    static constexpr int kFirstSetting = 150;
    static constexpr int kLastSetting = 230;

private:
    struct Range {
        int lo, hi;
    };

    void loadDefaults();
    void applyRestart();
    void journal(int code, int value);
    void publishAlarms();
    void publishState();
    void publishMeasurements();
    double ratedCurrent() const; // amperes
    int currentScale() const;    // K of the current registers
    double noise(double amplitude);
    void put(int addr, int value) { m_map->tab_registers[addr] = static_cast<uint16_t>(value); }

    modbus_mapping_t *m_map = nullptr;
    std::bitset<65536> m_readable;
    std::array<Range, kLastSetting - kFirstSetting + 1> m_ranges{};
    std::bitset<65536> m_keepsOld;
    std::array<int, 65536> m_refusal{}; // exception code per register, 0: none
    int m_address;
    int m_firmware;
    bool m_frozen = false;
    uint64_t m_ticks = 0;
    bool m_restartRequested = false;
    std::mt19937 m_rng;

    // Model state.
    bool m_running = false;
    double m_runSeconds = 0;   // since the last start
    double m_motorSeconds = 0; // whole running time
    double m_powerOnMinutes = 0;
    double m_heat = 0; // 1100000 is 100 %
    double m_avg[3] = {0, 0, 0};
    double m_maxAvg[3] = {0, 0, 0};
    double m_startPeak = 0;
    int m_startTime = 0;
    int m_loadPercent = 80;
    uint32_t m_alarms = 0;
    double m_restartLeft = -1; // auto-restart countdown, s; -1 when idle
    double m_coolLeft = -1;    // waiting after an overload trip, s
    bool m_wasRunningAtTrip = false;
    double m_rid = 480; // insulation, 0.1 MOhm
};

} // namespace sim
