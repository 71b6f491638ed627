// Remote commands of the relay: one value written into its command register.
#pragma once

#include "DeviceIo.h"
#include "SettingsRecord.h"
#include "app/MessageKinds.h"

inline constexpr int kCommandRegister = 237;
inline constexpr int kMotorStop = 0;
inline constexpr int kMotorStart = 2;
inline constexpr int kAlarmReset = 55;
inline constexpr int kRelayRestart = 88;

inline constexpr char kCommandWriteFailedText[] =
    "Ошибка записи параметра.\r\nВозможные причины: произошла ошибка во время записи \r\n"
    "или устройство не поддерживает данную функцию";

// The confirmation asked before a start or a stop (No is the default answer).
inline MessageBoxRequest MotorQuestionFor(int command)
{
    return {.text = command == kMotorStart ? "Необходимо подтверждение запуска\r\n\r\nЗапустить двигатель?"
                                           : "Необходимо подтверждение остановки\r\n\r\nОстановить двигатель?",
            .caption = "Подтверждение",
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::No};
}

// True when the relay confirmed the write.
inline bool WriteMotorCommand(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int command)
{
    return io.write06(settings.nDevAddr, kCommandRegister, command) == 1;
}
