#include "CFirmwareDlg.h"

#include "ui/controls/DialogKeys.h"

#include "ORNI415DLL.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>

CFirmwareDlg::CFirmwareDlg(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_list(new QComboBox(this)), m_ok(new QPushButton(QStringLiteral("ОК"), this))
{
    setWindowTitle(QString::fromUtf8(kFirmwareDlgCaption));
    m_list->setObjectName(QStringLiteral("1170"));
    m_ok->setObjectName(QStringLiteral("1172"));
    m_ok->setAutoDefault(false);
    m_ok->setDefault(false);

    for (uint32_t v = dll_nVerMinor; v <= dll_nVerMajor; ++v)
        m_list->addItem(QString::number(v));
    m_list->setCurrentIndex(m_list->count() - 1);
    m_list->setMaxVisibleItems(10);

    auto *text = new QLabel(QStringLiteral("С какой версией программного обеспечения ОРНИ-415-07 вы хотите "
                                           "работать?\n\nДля подтверждения нажмите \"ОК\""),
                            this);
    text->setObjectName(QStringLiteral("1171"));
    text->setWordWrap(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0);
    grid->addWidget(m_ok, 0, 2);
    grid->setColumnStretch(1, 1);
    grid->addWidget(text, 1, 0, 1, 3);
    setFixedWidth(330);

    connect(m_ok, &QPushButton::clicked, this, &CFirmwareDlg::onOk);
}

void CFirmwareDlg::onOk()
{
    // The leading decimal integer of the entry's text.
    m_nVersion = int32_t(std::strtol(m_list->currentText().toLatin1().constData(), nullptr, 10));
    accept();
}

void CFirmwareDlg::keyPressEvent(QKeyEvent *event)
{
    if (!SwallowEnterAndEscape(event))
        QDialog::keyPressEvent(event);
}

void CFirmwareDlg::closeEvent(QCloseEvent *event)
{
    // No close box: a window manager's close request is refused too.
    if (result() != QDialog::Accepted)
        event->ignore();
}
