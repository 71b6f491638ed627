// A small system-information window: system, kernel, Qt, serial devices.
#pragma once

#include <QDialog>

class CSystemInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSystemInfoDlg(QWidget *parent = nullptr);
    static QString Report();
};
