// Day files for the window tests, written with the recorder's own writer
// into a scratch folder.
#pragma once

#include "history/recording/DayFileWriter.h"
#include "history/recording/RecordFormat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace viewertest {

inline DayRecord Rec(int h, int m, int s, bool linked = true, uint32_t alarms = 0)
{
    DayRecord r;
    r.linkState = linked ? 1 : 0;
    r.hour = uint16_t(h);
    r.minute = uint16_t(m);
    r.second = uint16_t(s);
    r.alarmMask = alarms;
    return r;
}

// Writes a finished day file and returns its name ("05032024.db", ...).
inline std::string WriteDay(const QString &folder, const DayDate &date, const std::vector<DayRecord> &records,
                            uint16_t version = RunningLibraryVersion())
{
    DayFileWriter w(QFile::encodeName(folder).toStdString(), SystemRecordingFs(), version);
    if (w.open(date) != TempOpen::Created)
        return {};
    for (const DayRecord &r : records)
        if (!w.append(r))
            return {};
    std::string name;
    return w.file(&name) == FilingResult::Filed ? name : std::string();
}

inline void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// A working day: the motor runs with currents and voltages moving, the
// link drops for a while in the afternoon, two alarms come and go.
inline std::vector<DayRecord> BusyDay(int step, int fromHour = 6, int toHour = 22)
{
    std::vector<DayRecord> day;
    for (int t = fromHour * 3600; t < toHour * 3600; t += step) {
        const bool linked = !(t >= 14 * 3600 && t < 14 * 3600 + 1800);
        uint32_t alarms = 0;
        if (t >= 9 * 3600 && t < 9 * 3600 + 600)
            alarms |= 1u << 0;
        if (t >= 17 * 3600 && t < 17 * 3600 + 300)
            alarms |= 1u << 4;
        DayRecord r = Rec(t / 3600, t / 60 % 60, t % 60, linked, linked ? alarms : 0);
        if (linked) {
            const int wave = (t / 60) % 240;
            const int tri = wave < 120 ? wave : 240 - wave;
            r.values[0] = 4000 + tri * 20;
            r.values[1] = 3800 + tri * 18;
            r.values[2] = 4200 + (tri * 25) % 1300;
            r.values[14] = 225 + tri / 20;
            r.values[28] = 498 + (t / 300) % 5;
        }
        day.push_back(r);
    }
    return day;
}

} // namespace viewertest
