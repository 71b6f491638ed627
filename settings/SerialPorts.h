// The serial devices present, as the settings window lists them.
#pragma once

#include <QString>
#include <QStringList>

// Names (ttyS0, ttyUSB0, ttyACM0, ...) of the serial devices under `devDir`,
// family by family, each in increasing number. A ttyS port counts only when
// the kernel knows a UART behind it (`sysTtyDir`/<name>/type is not 0): most
// machines have ttyS0..ttyS31 nodes without any hardware. Nothing is opened,
// so no line is toggled on a device just by listing it.
QStringList PresentSerialPorts(const QString &devDir = QStringLiteral("/dev"),
                               const QString &sysTtyDir = QStringLiteral("/sys/class/tty"));
