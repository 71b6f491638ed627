// The relay's remote commands: one value written into its command register.
#pragma once

#include <string_view>

inline constexpr int kRemoteCommandRegister = 237;

// The value for "start", "stop" or "reset"; -1 for anything else.
inline int RemoteCommandValue(std::string_view verb)
{
    if (verb == "start")
        return 2;
    if (verb == "stop")
        return 0;
    if (verb == "reset")
        return 55;
    return -1;
}

// The panel's warning when the relay did not confirm the write.
inline constexpr char kRemoteCommandFailedText[] =
    "Ошибка записи параметра.\r\nВозможные причины: произошла ошибка во время записи \r\n"
    "или устройство не поддерживает данную функцию";
