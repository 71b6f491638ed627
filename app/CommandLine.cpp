#include "CommandLine.h"

StartMode ParseCommandLine(const QStringList &args)
{
    if (args.size() < 2)
        return StartMode::Normal;
    const QString &first = args.at(1);
    if (first == QLatin1String("-copy"))
        return StartMode::Copy;
    if (first == QLatin1String("-debug"))
        return StartMode::Debug;
    return StartMode::Usage;
}

QString UsageText()
{
    return QStringLiteral("Использование:\r\n"
                          "     cpl_orni415.exe [-комманда]\r\n\r\n"
                          "Комманды:\r\n"
                          "     -copy : позволяет запускать несколько копий программы;\r\n"
                          "     -debug : активировать режим отладки;\r\n");
}
