#include "SystemInfoDlg.h"

#include "settings/SettingsDlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

QString CSystemInfoDlg::Report()
{
    QString r;
    r += QStringLiteral("Система: %1\n").arg(QSysInfo::prettyProductName());
    r += QStringLiteral("Ядро: %1 %2\n").arg(QSysInfo::kernelType(), QSysInfo::kernelVersion());
    r += QStringLiteral("Архитектура: %1\n").arg(QSysInfo::currentCpuArchitecture());
    r += QStringLiteral("Имя компьютера: %1\n").arg(QSysInfo::machineHostName());
    r += QStringLiteral("Версия Qt: %1\n").arg(QString::fromLatin1(qVersion()));
    const QStringList ports = CSettingsDlg::PresentPorts();
    if (ports.isEmpty())
        r += QStringLiteral("Последовательные порты: не найдены\n");
    else
        r += QStringLiteral("Последовательные порты:\n  ") + ports.join(QStringLiteral("\n  ")) + '\n';
    return r;
}

CSystemInfoDlg::CSystemInfoDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Сведения о системе"));
    auto *text = new QPlainTextEdit(Report());
    text->setReadOnly(true);
    auto *buttons = new QDialogButtonBox;
    auto *ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(buttons);
    resize(480, 260);
}
