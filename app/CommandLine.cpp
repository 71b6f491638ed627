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
    return QStringLiteral("Использование:\n"
                          "     cpl_orni415.exe [-комманда]\n\n"
                          "Комманды:\n"
                          "     -copy : позволяет запускать несколько копий программы;\n"
                          "     -debug : активировать режим отладки;\n");
}
