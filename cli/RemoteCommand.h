// The relay's remote commands by the names the command line gives them.
#pragma once

#include "MotorCommands.h"

#include <string_view>

// The value for "start", "stop" or "reset"; -1 for anything else.
inline int RemoteCommandValue(std::string_view verb)
{
    if (verb == "start")
        return kMotorStart;
    if (verb == "stop")
        return kMotorStop;
    if (verb == "reset")
        return kAlarmReset;
    return -1;
}

// What the command line says once the relay has accepted the command.
inline const char *RemoteCommandDoneText(std::string_view verb)
{
    if (verb == "start")
        return "Команда пуска двигателя отправлена и принята устройством.";
    if (verb == "stop")
        return "Команда остановки двигателя отправлена и принята устройством.";
    return "Команда сброса аварий отправлена и принята устройством.";
}
