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
