#include "SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// USB adapters and on-board ports of the usual kinds.
const char *const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "ttymxc", "ttyXRUSB", "rfcomm"};

bool UartKnown(const QString &sysTtyDir, const QString &name)
{
    QFile type(sysTtyDir + '/' + name + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true; // the kernel does not say: keep it
    bool ok = false;
    const int kind = QString::fromLatin1(type.readAll()).trimmed().toInt(&ok);
    return ok && kind != 0;
}

} // namespace

QStringList PresentSerialPorts(const QString &devDir, const QString &sysTtyDir)
{
    QStringList ports;
    const QStringList entries = QDir(devDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const char *family : kFamilies) {
        const QRegularExpression pattern(QStringLiteral("^%1(\\d{1,4})$").arg(QLatin1String(family)));
        std::vector<std::pair<int, QString>> found;
        for (const QString &name : entries) {
            const auto m = pattern.match(name);
            if (!m.hasMatch())
                continue;
            if (QLatin1String(family) == QLatin1String("ttyS") && !UartKnown(sysTtyDir, name))
                continue;
            found.emplace_back(m.captured(1).toInt(), name);
        }
        std::sort(found.begin(), found.end());
        for (auto &f : found)
            ports << f.second;
    }
    return ports;
}
