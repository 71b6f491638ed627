// User texts of the program's start-up, exactly as the program shows them.
#pragma once

inline constexpr char kAppTitle[] = "CPL_ORNI415";
inline constexpr char kSecondCopyText[] = "Обнаружен запуск второй копии. Запуск невозможен.";
inline constexpr char kErrorCaption[] = "Ошибка";
inline constexpr char kAutostartNoAccessText[] =
    "Нет доступа к реестру Windows. Убедитесь что ваша учетная запись обладает данными правами.";
inline constexpr char kAutostartWriteFailedText[] =
    "Невозможно сохранить запись в реестре. Автоматический запуск программы при старте Windows невозможен.";
