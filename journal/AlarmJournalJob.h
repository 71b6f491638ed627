// The alarm journal job without its dialogs: read the journal over an open
// link (or one the job opens through a callback), write the report, tell the
// caller what to show. The command line runs it in a few lines:
//
//     AlarmJournalJobHooks hooks;
//     hooks.show = [](const MessageBoxRequest &m) { std::cerr << m.text << '\n'; };
//     auto r = RunAlarmJournalJob(LibraryDeviceIo(), settings, "event_orni.html", hooks);
//     return r.saved ? 0 : 1;
#pragma once

#include "AlarmReport.h"
#include "DeviceIo.h"
#include "SettingsRecord.h"
#include "app/MessageKinds.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace JournalTexts {
inline constexpr char kProgramTitle[] = "CPL_ORNI415";
inline constexpr char kErrorCaption[] = "Ошибка";
inline constexpr char kUnsupported[] = "Ваш ОРНИ не поддерживает данный тип комманды.";
inline constexpr char kFailed[] = "Ошибка сохранения журнала аварий.\r\nВозможные причины:\r\n"
                                  "Нет подключения к устройству;\r\nНедостаточно свободного места на диске.";
inline constexpr char kDefaultExtension[] = "html";
inline constexpr char kDefaultFileName[] = "event_orni";
inline constexpr char kFileFilter[] = "Файл формата HTML (*.html)|*.html||";
} // namespace JournalTexts

struct AlarmJournalJobHooks {
    // Opens and identifies the job's own link when nobody is polling; false on
    // failure. Empty: the link is already open and stays as it is.
    std::function<bool()> openLink;
    // Closes the link that openLink opened.
    std::function<void()> closeLink;
    // Shows a box (no owner window) and returns when it is closed.
    std::function<void(const MessageBoxRequest &)> show;
    // Waits between transactions; empty: sleeps.
    std::function<void(int ms)> pause;
    // Date and time of the report; empty: the local time.
    std::function<ReportDateTime()> clock;
    // Set while the job runs, cleared on every way out.
    std::atomic<int32_t> *busy = nullptr;
};

struct AlarmJournalJobResult {
    bool saved = false;
    std::string fullPath; // of the written report
    int fileError = 0;    // errno when the report file could not be written
};

AlarmJournalJobResult RunAlarmJournalJob(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                                         const std::filesystem::path &reportPath, const AlarmJournalJobHooks &hooks);

// The question after a saved report: open it for viewing?
MessageBoxRequest SavedReportQuestion(const std::string &fullPath);
// Writes the bytes as the report file, replacing any file of that name; a
// failure leaves no partial file and puts its errno in *error when given. A
// path that may not be written through (SaveTarget.h) fails with nothing
// written.
bool WriteReportFile(const std::filesystem::path &path, const std::string &bytes, int *error = nullptr);
