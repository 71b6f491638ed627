// "О Программе CPL_ORNI415-07": the program's name, the firmware range the
// link library accepts, and the way to system information and the maker.
#pragma once

#include "SettingsRecord.h"

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(const _tagSTRUCT_SETTINGS &settings, QWidget *parent = nullptr);

    static QString FirmwareRangeText();
    static const char *const kMakerUrl;
};
