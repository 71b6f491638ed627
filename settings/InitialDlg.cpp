#include "InitialDlg.h"

#include "MessageBox.h"
#include "ProgramPaths.h"
#include "Resources.h"
#include "StartupTexts.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

CInitialDlg::CInitialDlg(QWidget *parent) : CInitialDlg(Options{}, parent) {}

CInitialDlg::CInitialDlg(const Options &options, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_options(options),
      m_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Приветствие"));
    setFixedSize(kSplashSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("1032"));
    picture->setPixmap(ResourcePicture(174, kSplashSize));
    layout->addWidget(picture);

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QDialog::accept);
}

bool CInitialDlg::prepare()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = m_options.screen.isEmpty() && screen ? screen->size() : m_options.screen;
    if (size.width() < kMinimumScreen.width() || size.height() < kMinimumScreen.height()) {
        const QString question = QString::asprintf(
            "Внимание: текущее разрешение экрана (%d x %d).\r\n\nДля комфортной работы необходимо разрешение "
            "(%d x %d).\r\n\nВы всеравно хотите запустить программу?",
            size.width(), size.height(), kMinimumScreen.width(), kMinimumScreen.height());
        if (ShowMessageBox(nullptr, question, QString::fromUtf8(kErrorCaption), MsgIcon::Warning, MsgButtons::YesNo,
                           MsgResult::Yes) != MsgResult::Yes)
            return false;
    }

    if (screen) {
        const QRect work = screen->availableGeometry();
        const QPoint origin = screen->geometry().topLeft();
        move(origin.x() + work.width() / 2 - kSplashSize.width() / 2,
             origin.y() + work.height() / 2 - kSplashSize.height() / 2);
    }

    const QString program = m_options.programFolder.isEmpty() ? ProgramFolder() : m_options.programFolder;
    const QString data = m_options.dataFolder.isEmpty() ? UserDataFolder() : m_options.dataFolder;
    // Each place in turn; the message tells what failed in the last one.
    const char *failure = "Невозможно создать каталог настроек ОРНИ-415-07";
    for (const QString &place : WorkingFolderPlaces(program, data)) {
        if (place == data)
            QDir().mkpath(place); // a new user may not have the data folder yet
        if (!MakeWorkingFolder(place, QString::fromLatin1(kSettingsFolderName))) {
            failure = "Невозможно создать каталог настроек ОРНИ-415-07";
            continue;
        }
        if (!MakeWorkingFolder(place, QString::fromLatin1(kDatabaseFolderName))) {
            failure = "Невозможно создать каталог базы данных ОРНИ-415-07";
            continue;
        }
        return true;
    }
    ShowMessageBox(nullptr, QString::fromUtf8(failure), QString::fromUtf8(kErrorCaption), MsgIcon::Error);
    return false;
}

int CInitialDlg::exec()
{
    if (!prepare()) {
        setResult(Rejected);
        return Rejected;
    }
    m_timer->start(m_options.displayMs);
    return QDialog::exec();
}
