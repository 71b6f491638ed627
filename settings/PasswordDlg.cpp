#include "PasswordDlg.h"

#include "MessageBox.h"
#include "PasswordHash.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kMaxPasswordChars = 255;
constexpr int kMinNewPasswordChars = 8;
const char kPromptCaption[] = "Ввод пароля";

// Made on first use, so that no object is built before main().
PasswordPromptHook &promptHook()
{
    static PasswordPromptHook hook;
    return hook;
}

// Masks typed characters with '*' whatever the style would draw.
class StarMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLineEdit *MaskedEdit(QWidget *parent, int id)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(kMaxPasswordChars);
    edit->setEchoMode(QLineEdit::Password);
    UseStarMask(edit);
    return edit;
}

std::optional<QString> RunPrompt(int mode, QWidget *owner)
{
    if (promptHook())
        return promptHook()(mode, owner);
    const auto answer = ExecOwned(new CPasswordDlg(OwnerOrActiveWindow(owner), mode),
                                  [](CPasswordDlg &dlg, int result) {
                                      return result == QDialog::Accepted ? std::optional(dlg.password()) : std::nullopt;
                                  });
    return answer.value_or(std::nullopt);
}

} // namespace

CPasswordDlg::CPasswordDlg(QWidget *owner, int mode) : QDialog(owner), m_mode(mode)
{
    setWindowTitle(QString::fromUtf8(kPromptCaption));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_label = new QLabel(mode == NewPassword ? QStringLiteral("  Новый пароль:") : QStringLiteral("Введите пароль:"),
                         this);
    m_label->setObjectName(QStringLiteral("1030"));
    m_edit = MaskedEdit(this, 1027);
    m_repeatLabel = new QLabel(QStringLiteral("Повторите:"), this);
    m_repeatLabel->setObjectName(QStringLiteral("1031"));
    m_repeat = MaskedEdit(this, 1029);
    m_show = new QCheckBox(QStringLiteral("Отображать пароль при вводе"), this);
    m_show->setObjectName(QStringLiteral("1028"));
    m_ok = new QPushButton(QStringLiteral("Ввод"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(m_label, 0, 0);
    grid->addWidget(m_edit, 0, 1);
    grid->addWidget(m_repeatLabel, 1, 0);
    grid->addWidget(m_repeat, 1, 1);
    grid->addWidget(m_show, 2, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    m_edit->setMinimumWidth(200);

    const bool twice = mode == NewPassword;
    m_repeatLabel->setVisible(twice);
    m_repeat->setVisible(twice);

    connect(m_show, &QCheckBox::toggled, this, &CPasswordDlg::showTyped);
    connect(m_ok, &QPushButton::clicked, this, &CPasswordDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CPasswordDlg::reject);
    m_edit->setFocus();
}

QString CPasswordDlg::password() const
{
    return m_edit->text();
}

void CPasswordDlg::showTyped(bool shown)
{
    const auto echo = shown ? QLineEdit::Normal : QLineEdit::Password;
    m_edit->setEchoMode(echo);
    m_repeat->setEchoMode(echo);
    if (shown)
        m_repeat->clear();
    m_repeat->setEnabled(!shown);
}

void CPasswordDlg::accept()
{
    if (m_mode == NewPassword) {
        const QString caption = QString::fromUtf8(kPromptCaption);
        if (m_edit->text().size() < kMinNewPasswordChars) {
            ShowMessageBox(this, QStringLiteral("Длина пароля должна составлять не менее 8 символов"), caption,
                           MsgIcon::Warning);
            return;
        }
        if (!m_show->isChecked() && m_repeat->text() != m_edit->text()) {
            ShowMessageBox(this, QStringLiteral("Ошибка при вводе пароля."), caption, MsgIcon::Error);
            return;
        }
    }
    QDialog::accept();
}

void CPasswordDlg::reject()
{
    m_edit->clear();
    m_repeat->clear();
    QDialog::reject();
}

void UseStarMask(QLineEdit *edit)
{
    auto *style = new StarMaskStyle;
    style->setParent(edit); // a widget does not own the style it is given
    edit->setStyle(style);
}

bool AskPassword(const _tagSTRUCT_SETTINGS &settings)
{
    const std::optional<QString> entered = RunPrompt(CPasswordDlg::EnterPassword, nullptr);
    return entered && PasswordMatches(settings.szPassword, *entered);
}

bool GuardAction(const _tagSTRUCT_SETTINGS &settings, int32_t flag)
{
    return !IsActionGuarded(settings, flag) || AskPassword(settings);
}

std::optional<QString> AskNewPassword(QWidget *owner)
{
    return RunPrompt(CPasswordDlg::NewPassword, owner);
}

PasswordPromptHook SetPasswordPromptHook(PasswordPromptHook hook)
{
    return std::exchange(promptHook(), std::move(hook));
}
