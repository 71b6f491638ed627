// Russian texts of the system's error numbers, for messages that name a file
// and the cause. Header-only, so that every core folder can use it.
//
//     "Невозможно открыть файл \"" + path + "\": " + FileOpenErrorText(errno)
#pragma once

#include <cerrno>
#include <string>

// The cause of a failure to create or write a file.
inline std::string SystemErrorText(int err)
{
    switch (err) {
    case ENOENT: return "Папка не найдена";
    case ENOTDIR: return "Неверный путь к файлу";
    case EACCES:
    case EPERM: return "Нет доступа";
    case EISDIR: return "Под этим именем уже есть папка";
    case ENOSPC:
    case EDQUOT: return "Недостаточно места на диске";
    case EROFS: return "Диск доступен только для чтения";
    case ENAMETOOLONG: return "Слишком длинное имя файла";
    case EFBIG: return "Файл слишком велик";
    case ENOMEM: return "Недостаточно памяти";
    case EIO: return "Ошибка ввода-вывода";
    case EEXIST: return "Имя файла занято";
    case EPIPE: return "Принимающая сторона закрыла канал";
    case EBADF: return "Вывод закрыт";
    case ENXIO: return "Принимающая сторона недоступна";
    default: return "Системная ошибка " + std::to_string(err);
    }
}

// The cause of a failure to open an existing file for reading.
inline std::string FileOpenErrorText(int err)
{
    if (err == ENOENT)
        return "Файл не найден";
    if (err == EISDIR)
        return "Это папка, а не файл";
    return SystemErrorText(err);
}
