// Pictures of the settings window and the splash by their resource numbers:
// 145/146 password on/off, 147 system, 148 link, 149 interface, 174 the splash.
#pragma once

#include <QPixmap>
#include <QSize>

QPixmap SettingsPicture(int number, QSize size);
