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
    modbus_mapping_t *mapping() { return map_; }

    int address() const { return address_; }

    // 0 when registers addr..addr+count-1 may be read, else a Modbus exception code.
    int checkRead(int addr, int count) const;
    // Validates and applies one register write; 0 or a Modbus exception code.
    int write(int addr, int value);

    uint16_t get(int addr) const { return map_->tab_registers[addr]; }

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
    void setLoad(int percent) { loadPercent_ = percent; }

    // Restart command: true once, when the caller should go quiet for the reboot.
    bool takeRestartRequest();

    void setFrozen(bool f) { frozen_ = f; }
    bool frozen() const { return frozen_; }

    // Advances the live model by dt seconds (ignored while frozen).
    void tick(double dt);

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
    void put(int addr, int value) { map_->tab_registers[addr] = static_cast<uint16_t>(value); }

    modbus_mapping_t *map_ = nullptr;
    std::bitset<65536> readable_;
    std::array<Range, kLastSetting - kFirstSetting + 1> ranges_{};
    std::bitset<65536> keepsOld_;
    std::array<int, 65536> refusal_{}; // exception code per register, 0: none
    int address_;
    int firmware_;
    bool frozen_ = false;
    bool restartRequested_ = false;
    std::mt19937 rng_;

    // Model state.
    bool running_ = false;
    double runSeconds_ = 0;   // since the last start
    double motorSeconds_ = 0; // whole running time
    double powerOnMinutes_ = 0;
    double heat_ = 0; // 1100000 is 100 %
    double avg_[3] = {0, 0, 0};
    double maxAvg_[3] = {0, 0, 0};
    double startPeak_ = 0;
    int startTime_ = 0;
    int loadPercent_ = 80;
    uint32_t alarms_ = 0;
    double restartLeft_ = -1;  // auto-restart countdown, s; -1 when idle
    double coolLeft_ = -1;     // waiting after an overload trip, s
    bool wasRunningAtTrip_ = false;
    double rid_ = 480; // insulation, 0.1 MOhm
};

} // namespace sim
