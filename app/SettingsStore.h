// The per-user settings store: the records and the power-selector choices kept
// between runs, in group "settings" of the INI file
// $XDG_CONFIG_HOME/Tarvel/CPL_ORNI415.ini (~/.config when the variable is unset).
//
//   SettingsStore store;
//   _tagSTRUCT_SETTINGS s;
//   store.load(s);            // defaults when nothing usable is stored
//   s.nDevAddr = 7;
//   if (!store.save(s)) ...   // report "Невозможно сохранить настройки. ..."
//
// Every call opens the store afresh, so any thread may call it (the recorder
// reads "pdb" on its own thread); a write replaces the file atomically and
// keeps the entries it does not touch. The file holds the password hash, so
// writes keep it readable by its owner only (mode 0600), and folders a write
// has to make are the owner's alone (0700).
#pragma once

#include "SettingsRecord.h"

#include <QString>

#include <string>

class SettingsStore {
public:
    // The user's own store (QSettings, INI format, user scope, "Tarvel", "CPL_ORNI415").
    SettingsStore();
    // A store kept in the given INI file, for tools and tests that want a profile of their own.
    explicit SettingsStore(const QString &iniFile);

    // Reads "system". Only a stored byte array of exactly the record's size is
    // taken; anything else (missing, another size, another type) gives the
    // defaults and is left in the store as it is. True when a stored record was taken.
    bool load(_tagSTRUCT_SETTINGS &out) const;
    // Writes the whole record as "system". A password still held as plain text
    // is written in its protected form. False when the store could not be written.
    bool save(const _tagSTRUCT_SETTINGS &s) const;

    // The recorder's and history viewer's record "pdb", by the same size rule.
    bool loadPdb(_tagSTRUCT_PDB &out) const;
    bool savePdb(const _tagSTRUCT_PDB &p) const;

    // "pow1".."pow3": the power selector choices (-1 when none); 0 when missing or unreadable.
    int readPow(int n) const;
    bool writePow(int n, int value) const;

    // A setting kept beside the record under a key of its own, so that the
    // record's layout stays as it is: the stored boolean, or `fallback` when
    // missing or unreadable.
    bool readFlag(const char *key, bool fallback) const;
    bool writeFlag(const char *key, bool value) const;
    // The same for a whole number: the stored one within [lo, hi], or
    // `fallback` when missing or not a number.
    int readInt(const char *key, int fallback, int lo, int hi) const;
    bool writeInt(const char *key, int value) const;

    // A text kept beside the record under a key of its own (UTF-8), or
    // `fallback` when missing.
    std::string readText(const char *key, const std::string &fallback = {}) const;
    bool writeText(const char *key, const std::string &value) const;

    // The file the store lives in.
    QString fileName() const;

private:
    QString m_file; // empty: the user's own store
};

// The parameter editor shows what it will write, backs the relay's values up
// and checks what it wrote, unless the user turned this off.
inline constexpr char kReviewParamWritesKey[] = "reviewParamWrites";
inline constexpr bool kReviewParamWritesDefault = true;

// A lost link is opened again by itself instead of ending the connection
// ("Переподключаться автоматически"); off unless the user turns it on.
inline constexpr char kAutoReconnectKey[] = "reconnect";
inline constexpr bool kAutoReconnectDefault = false;

// The relay's alarms, trips, link and firmware changes as desktop
// notifications ("Уведомления на рабочем столе"); on unless turned off.
inline constexpr char kDesktopNotificationsKey[] = "desktopNotifications";
inline constexpr bool kDesktopNotificationsDefault = true;

// A sound repeated while an alarm waits to be acknowledged ("Звуковой сигнал
// до квитирования"); off unless turned on.
inline constexpr char kAlarmSoundKey[] = "alarmSound";
inline constexpr bool kAlarmSoundDefault = false;

// Trip captures: the seconds of readings kept before a trip (5..600, 30 when
// never stored) and whether any new alarm, not only a trip, starts one.
inline constexpr char kTripRingSecondsKey[] = "tripRingSeconds";
inline constexpr char kTripOnAnyAlarmKey[] = "tripOnAnyAlarm";
inline constexpr bool kTripOnAnyAlarmDefault = false;

// Publishing on an MQTT broker ("Публикация MQTT"), kept beside the record.
// The password is kept as given (the broker needs it as it is): the store is
// readable by its owner only.
struct PanelMqttSettings {
    bool enabled = false;
    std::string url, user, password, caFile;
    std::string root = "orni415";
    std::string name; // empty: addr<N>
};
PanelMqttSettings LoadMqttSettings(const SettingsStore &store);
bool SaveMqttSettings(const SettingsStore &store, const PanelMqttSettings &m);

// Fills the in-memory record with the defaults; nothing is written.
void ResetToDefaults(_tagSTRUCT_SETTINGS &s);
