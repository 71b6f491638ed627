// The start-up splash "Приветствие": checks the screen size, makes the working
// folders beside the program (or, where that folder cannot take them, in the
// user's data folder), then shows the picture for three seconds.
//
//   CInitialDlg splash;
//   if (splash.exec() != QDialog::Accepted) end the program;
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QTimer;

class CInitialDlg : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QSize screen;          // the screen size to check; empty: the primary screen's
        QString programFolder; // where the working folders go; empty: the program's folder
        int displayMs = 3000;
        QString dataFolder; // where they go when the program's folder cannot take them; empty: UserDataFolder()
    };

    explicit CInitialDlg(QWidget *parent = nullptr);
    CInitialDlg(const Options &options, QWidget *parent = nullptr);

    // Accepted after the display time; Rejected when a small screen was refused
    // or a working folder could be made in no place (the splash is then never shown).
    int exec() override;

    // The checks and the placing without the display; false when the start must not go on.
    bool prepare();

    static constexpr QSize kMinimumScreen{1024, 768};
    static constexpr QSize kSplashSize{500, 190};

private:
    Options m_options;
    QTimer *m_timer;
};
