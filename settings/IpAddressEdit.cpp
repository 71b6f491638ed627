#include "IpAddressEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

CIpAddressEdit::CIpAddressEdit(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    auto *validator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            row->addWidget(new QLabel(QStringLiteral("."), this));
        auto *box = new QLineEdit(this);
        box->setValidator(validator);
        box->setMaxLength(3);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        box->installEventFilter(this);
        m_octets[i] = box;
        row->addWidget(box);
    }
    row->addStretch();
    setFocusProxy(m_octets[0]);
}

uint32_t CIpAddressEdit::address() const
{
    uint32_t value = 0;
    for (QLineEdit *box : m_octets)
        value = (value << 8) | (box->text().toUInt() & 0xFF);
    return value;
}

void CIpAddressEdit::setAddress(uint32_t address)
{
    for (int i = 0; i < 4; ++i)
        m_octets[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}

bool CIpAddressEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        for (int i = 0; i < 3; ++i) {
            if (watched == m_octets[i] && (key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma)) {
                m_octets[i + 1]->setFocus();
                m_octets[i + 1]->selectAll();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
