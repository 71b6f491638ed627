// Writes pictures of the settings window, the password prompt and the splash
// into the folder given as the first argument, for a look by eye.
#include "InitialDlg.h"
#include "PasswordDlg.h"
#include "SettingsDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir tmp;
    SettingsStore store(tmp.filePath("store.ini"));

    // Two serial devices, as the window finds them under dev/.
    QDir(tmp.path()).mkpath(QStringLiteral("dev"));
    for (const char *name : {"ttyS0", "ttyUSB0"}) {
        QFile node(tmp.filePath(QStringLiteral("dev/") + QLatin1String(name)));
        node.open(QIODevice::WriteOnly);
    }
    SettingsDlgOptions ports;
    ports.portRoot = tmp.path().toStdString();

    _tagSTRUCT_SETTINGS s = DefaultSettings();
    s.bPassword = 1;
    s.nAskPassword = 0x12;
    CSettingsDlg settings(s, store, nullptr, ports);
    settings.show();
    settings.grab().save(out + "/settings.png");

    s.bCustomColors = 0;
    s.bPassword = 0;
    std::u16string_view tcp = kModbusTcpPortName;
    std::copy(tcp.begin(), tcp.end(), s.szPort);
    CSettingsDlg plain(s, store, nullptr, ports);
    plain.show();
    plain.grab().save(out + "/settings-system-colours.png");

    CPasswordDlg prompt(nullptr, CPasswordDlg::NewPassword);
    prompt.show();
    prompt.findChild<QLineEdit *>("1027")->setText("password");
    prompt.grab().save(out + "/password-new.png");
    CPasswordDlg ask(nullptr, CPasswordDlg::EnterPassword);
    ask.show();
    ask.grab().save(out + "/password-enter.png");

    CInitialDlg splash({{1280, 1024}, tmp.path(), 0, tmp.filePath("data")});
    splash.show();
    splash.grab().save(out + "/splash.png");
    return 0;
}
