#include "AboutDlg.h"

#include "ORNI415DLL.h"
#include "SystemInfoDlg.h"
#include "ui/controls/ColorRef.h"
#include "ui/controls/Resources.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

const char *const CAboutDlg::kMakerUrl = "http://www.tarvel.ru";

QString CAboutDlg::FirmwareRangeText()
{
    return QStringLiteral("Версия прошивки %1 - %2").arg(dll_nVerMinor).arg(dll_nVerMajor);
}

CAboutDlg::CAboutDlg(const _tagSTRUCT_SETTINGS &settings, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О Программе CPL_ORNI415-07"));
    QColor back, text;
    if (settings.bCustomColors) {
        back = ColorFromRef(settings.clrBack);
        text = ColorFromRef(settings.clrText);
    } else {
        back = QApplication::palette().color(QPalette::Button);
        text = QApplication::palette().color(QPalette::WindowText);
    }
    QPalette p = palette();
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
    setAutoFillBackground(true);

    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("1120"));
    picture->setPixmap(ResourcePicture(173, QSize(211, 128)));

    auto *title = new CXLabel(QStringLiteral("Панель управления ОРНИ-415-07"));
    title->setObjectName(QStringLiteral("1121"));
    title->setColors(text, back);
    title->setBold(true);
    title->setFontSize(14);

    auto globe = [](int id) {
        auto *led = new CXLed;
        led->setObjectName(QString::number(id));
        led->setPictures(ResourcePicture(151, QSize(48, 48)));
        led->setFixedSize(48, 48);
        led->setState(1);
        return led;
    };

    auto *family = new QLabel(QStringLiteral("Программа управления\n"
                                             "реле защиты трёхфазных электродвигателей\n"
                                             "(ОРНИ-415-07)"));
    family->setAlignment(Qt::AlignCenter);
    auto *range = new QLabel(FirmwareRangeText());
    range->setObjectName(QStringLiteral("1161"));
    auto *version = new QLabel(QStringLiteral("Версия программы 1.0"));
    auto *developer = new QLabel(QStringLiteral("Разработчик: ООО «Тарвел»"));
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    const QString url = QString::fromLatin1(kMakerUrl);
    auto *link = new QLabel(QStringLiteral("Посетите наш сайт <a href=\"%1\">%1</a>").arg(url));
    link->setObjectName(QStringLiteral("1126"));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(link, &QLabel::linkActivated, this, [](const QString &href) { QDesktopServices::openUrl(QUrl(href)); });

    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto *help = new QPushButton(QStringLiteral("Справка"));
    help->setObjectName(QStringLiteral("1122"));
    auto *sysinfo = new QPushButton(QStringLiteral("Системная Инф."));
    sysinfo->setObjectName(QStringLiteral("1123"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, [this] {
        QWhatsThis::showText(mapToGlobal(rect().center()),
                             QStringLiteral("Панель управления ОРНИ-415-07. ") + FirmwareRangeText() + QLatin1Char('.'),
                             this);
    });
    connect(sysinfo, &QPushButton::clicked, this, [this] {
        CSystemInfoDlg info(this);
        info.exec();
    });

    auto *texts = new QVBoxLayout;
    auto *head = new QHBoxLayout;
    head->addWidget(globe(1127));
    head->addWidget(title, 1, Qt::AlignCenter);
    head->addWidget(globe(1128));
    texts->addLayout(head);
    texts->addWidget(family);
    texts->addWidget(range, 0, Qt::AlignCenter);
    texts->addWidget(version, 0, Qt::AlignCenter);
    texts->addWidget(developer, 0, Qt::AlignCenter);
    texts->addWidget(line);
    texts->addWidget(link, 0, Qt::AlignCenter);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(help);
    buttons->addWidget(sysinfo);
    buttons->addStretch();

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addLayout(buttons);
}
