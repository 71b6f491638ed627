// Remote commands of the relay: one value written into its command register.
#pragma once

#include "DeviceIo.h"
#include "SettingsRecord.h"

inline constexpr int kCommandRegister = 237;
inline constexpr int kMotorStop = 0;
inline constexpr int kMotorStart = 2;
inline constexpr int kAlarmReset = 55;
inline constexpr int kRelayRestart = 88;

inline constexpr char kCommandWriteFailedText[] =
    "Ошибка записи параметра.\r\nВозможные причины: произошла ошибка во время записи \r\n"
    "или устройство не поддерживает данную функцию";

struct MotorQuestion {
    const char *text;
    const char *caption;
};

// The confirmation asked before a start or a stop (No is the default answer).
inline MotorQuestion MotorQuestionFor(int command)
{
    if (command == kMotorStart)
        return {"Необходимо подтверждение запуска\r\n\r\nЗапустить двигатель?", "Подтверждение"};
    return {"Необходимо подтверждение остановки\r\n\r\nОстановить двигатель?", "Подтверждение"};
}

// True when the relay confirmed the write.
inline bool WriteMotorCommand(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int command)
{
    return io.write06(settings.nDevAddr, kCommandRegister, command) == 1;
}
