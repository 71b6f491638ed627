// Texts and boxes of the parameter editor, kept with the core that decides
// when they appear so that the window and the command line say the same.
#pragma once

#include "app/MessageKinds.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ParamTexts {

inline constexpr char kProgramTitle[] = "CPL_ORNI415";
inline constexpr char kEditorCaption[] = "Параметры ОРНИ-415-07";
inline constexpr char kAttentionCaption[] = "Внимание";
inline constexpr char kWarningCaptionUpper[] = "ВНИМАНИЕ";

inline constexpr char kReadDone[] = "Процесс чтения параметров из устройства завершен.";
inline constexpr char kWriteDone[] = "Процесс записи параметров в устройство завершен.";
inline constexpr char kSaveDone[] = "Файл настроек успешно сохранен.";
inline constexpr char kLoadDone[] = "Файл настроек успешно загружен.";
// The final box of a write whose read-back differs from what was sent.
inline constexpr char kVerifyFailed[] =
    "Процесс записи параметров в устройство завершен, но при проверке значения в устройстве отличаются от "
    "записанных:";
inline constexpr char kLoadCannotOpen[] = "Ошибка открытия файла настроек.";
inline constexpr char kLoadNoSection[] = "Файл не содержит настроек ОРНИ-415-07.";
// A parameter file holds 81 short lines; anything this large is something else.
inline constexpr size_t kParamFileMaxBytes = 1024 * 1024;
inline constexpr char kTooLargeCause[] = "файл больше 1 МБ — это не файл настроек ОРНИ-415-07";
inline constexpr char kLoadTooLarge[] =
    "Ошибка открытия файла настроек: файл больше 1 МБ — это не файл настроек ОРНИ-415-07.";
// The final box of a load that passed over something, before the list of what.
inline constexpr char kLoadDoneWithNotes[] = "Файл настроек загружен, но с замечаниями:";

inline constexpr char kRestartQuestion[] =
    "Будет выполнен перезапуск устройства.\r\nЕсли двигатель был включен, произойдет его отключение.\r\n"
    "С пониманием всего этого Вы хотите продолжить ?";
inline constexpr char kResetQuestion[] =
    "Сброс параметров на заводские установки приведет к перезаписи всех параметров панели управления и "
    "потере несохраненных данных. При этом параметры, находящиеся в памяти прибора, остаются неизменными. "
    "Продолжить ?";
inline constexpr char kCloseQuestion[] = "Не все изменения сохранены. Действительно выйти?";

inline constexpr char kRangeInt[] = "Значение должно находиться в пределах от %d до %d.";
inline constexpr char kRangeIntStep5[] = "Значение должно находиться в пределах от %d до %d с шагом 5.";
inline constexpr char kRangeTenths[] = "Значение должно находиться в пределах от %.1f до %.1f.";
// Typed text that is no number (of the row's kind), in the same words.
inline constexpr char kNotNumberInt[] = "Значение должно быть целым числом в пределах от %d до %d.";
inline constexpr char kNotNumberIntStep5[] = "Значение должно быть целым числом в пределах от %d до %d с шагом 5.";
inline constexpr char kNotNumberTenths[] = "Значение должно быть числом в пределах от %.1f до %.1f.";

inline constexpr char kReadFailed[] = "Ошибка загрузки параметра 'адрес:%d'";
inline constexpr char kWriteFailed[] = "Ошибка сохранения параметра 'адрес:%d'";

// File dialogs of the parameter file.
inline constexpr char kFileExtension[] = "orni41507";
inline constexpr char kFileFilter[] = "Файл настроек ОРНИ-415-07 (*.orni41507)|*.orni41507||";
inline constexpr char kFileSection[] = "ORNI415config";

} // namespace ParamTexts

// An edit refused by an item: OK box, warning icon, the program's title, topmost.
MessageBoxRequest EditWarningBox(const std::string &text);
// Completion of read all / write all / save / load: information box.
MessageBoxRequest EditorInfoBox(const char *text);
// A failed register or file entry: Cancel / Try Again / Continue, Try Again first.
MessageBoxRequest TransferFailureBox(const std::string &text);
// The questions of the window.
MessageBoxRequest RestartQuestionBox();
MessageBoxRequest ResetQuestionBox();
// The relay answered again with another firmware version than the open list's:
// reading and writing with this list are refused with this box.
MessageBoxRequest DeviceVersionChangedBox(int listVersion, int deviceVersion);
MessageBoxRequest CloseQuestionBox();
// A parameter file that could not be loaded.
MessageBoxRequest LoadErrorBox(const char *text);
// The end of a load: the plain completion text, or what the load passed
// over or took from outside the limits, one note a line.
MessageBoxRequest LoadDoneBox(const std::vector<std::string> &notes);
// A parameter file that may not be saved where the user asked (the text says why).
MessageBoxRequest SaveRefusedBox(const std::string &text);
// Proposed name of a new parameter file: the local date as "YYYYMMDD".
std::string ProposedParamFileName(int year, int month, int day);
