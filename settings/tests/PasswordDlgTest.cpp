#include "MessageBox.h"
#include "PasswordDlg.h"
#include "PasswordHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <utility>

namespace {

template <typename T>
T *Ctl(const QWidget &w, int id)
{
    T *c = w.findChild<T *>(QString::number(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
}

// Installs a prompt answer for the scope and counts the prompts.
struct ScopedPrompt {
    int calls = 0;
    int lastMode = -1;
    QWidget *lastOwner = nullptr;
    PasswordPromptHook previous;
    explicit ScopedPrompt(std::optional<QString> answer)
    {
        previous = SetPasswordPromptHook([this, answer](int mode, QWidget *owner) {
            ++calls;
            lastMode = mode;
            lastOwner = owner;
            return answer;
        });
    }
    ~ScopedPrompt() { SetPasswordPromptHook(std::move(previous)); }
};

} // namespace

TEST(PasswordPrompt, ModesShowTheirLabelsAndEditsAndMaskWithStars)
{
    CPasswordDlg enter(nullptr, CPasswordDlg::EnterPassword);
    EXPECT_EQ(enter.windowTitle(), "Ввод пароля");
    EXPECT_EQ(Ctl<QLabel>(enter, 1030)->text(), "Введите пароль:");
    EXPECT_TRUE(Ctl<QLabel>(enter, 1031)->isHidden());
    EXPECT_TRUE(Ctl<QLineEdit>(enter, 1029)->isHidden());
    EXPECT_TRUE(Ctl<QPushButton>(enter, 1)->isDefault());
    EXPECT_EQ(Ctl<QPushButton>(enter, 1)->text(), "Ввод");
    EXPECT_EQ(Ctl<QPushButton>(enter, 2)->text(), "Отмена");

    CPasswordDlg fresh(nullptr, CPasswordDlg::NewPassword);
    EXPECT_EQ(Ctl<QLabel>(fresh, 1030)->text(), "  Новый пароль:");
    EXPECT_EQ(Ctl<QLabel>(fresh, 1031)->text(), "Повторите:");
    EXPECT_FALSE(Ctl<QLineEdit>(fresh, 1029)->isHidden());
    for (int id : {1027, 1029}) {
        QLineEdit *edit = Ctl<QLineEdit>(fresh, id);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->maxLength(), 255);
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
    }
}

TEST(PasswordPrompt, ShowingTypedTextUnmasksAndDropsTheRepetition)
{
    CPasswordDlg dlg(nullptr, CPasswordDlg::NewPassword);
    QLineEdit *edit = Ctl<QLineEdit>(dlg, 1027);
    QLineEdit *repeat = Ctl<QLineEdit>(dlg, 1029);
    repeat->setText("something");
    Ctl<QCheckBox>(dlg, 1028)->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(repeat->text().isEmpty());
    EXPECT_FALSE(repeat->isEnabled());
    Ctl<QCheckBox>(dlg, 1028)->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(repeat->isEnabled());
}

TEST(PasswordPrompt, NewPasswordRules)
{
    struct Case {
        const char *name;
        int mode;
        QString password;
        QString repeat;
        bool shown;
        bool accepted;
        const char *message; // empty: none
        MsgIcon icon;
    };
    const Case cases[] = {
        {"seven characters", 1, "1234567", "1234567", false, false,
         "Длина пароля должна составлять не менее 8 символов", MsgIcon::Warning},
        {"eight characters", 1, "12345678", "12345678", false, true, "", MsgIcon::None},
        {"repetition differs", 1, "12345678", "12345679", false, false, "Ошибка при вводе пароля.", MsgIcon::Error},
        {"shown needs no repetition", 1, "Abcdefgh", "", true, true, "", MsgIcon::None},
        {"short even when shown", 1, "Abc", "", true, false, "Длина пароля должна составлять не менее 8 символов",
         MsgIcon::Warning},
        {"entering has no rules", 0, "", "", false, true, "", MsgIcon::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMessageHook boxes;
        CPasswordDlg dlg(nullptr, c.mode);
        dlg.show();
        if (c.shown)
            Ctl<QCheckBox>(dlg, 1028)->click();
        QTest::keyClicks(Ctl<QLineEdit>(dlg, 1027), c.password);
        if (!c.shown && c.mode == 1)
            QTest::keyClicks(Ctl<QLineEdit>(dlg, 1029), c.repeat);
        Ctl<QPushButton>(dlg, 1)->click();
        EXPECT_EQ(dlg.isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.password(), c.password);
        }
        ASSERT_EQ(boxes.count(), *c.message ? 1u : 0u);
        if (*c.message) {
            const MessageRequest r = boxes.requests().front();
            EXPECT_EQ(r.text, QString::fromUtf8(c.message));
            EXPECT_EQ(r.caption, "Ввод пароля");
            EXPECT_EQ(r.icon, c.icon);
        }
    }
}

TEST(PasswordPrompt, EnterConfirmsAndEscapeCancelsAndEmpties)
{
    CPasswordDlg dlg(nullptr, CPasswordDlg::EnterPassword);
    dlg.show();
    QLineEdit *edit = Ctl<QLineEdit>(dlg, 1027);
    QTest::keyClicks(edit, "secret");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.password(), "secret");

    CPasswordDlg other(nullptr, CPasswordDlg::NewPassword);
    other.show();
    QTest::keyClicks(Ctl<QLineEdit>(other, 1027), "typed-text");
    QTest::keyClicks(Ctl<QLineEdit>(other, 1029), "typed-text");
    QTest::keyClick(Ctl<QLineEdit>(other, 1027), Qt::Key_Escape);
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(other.result(), QDialog::Rejected);
    EXPECT_TRUE(Ctl<QLineEdit>(other, 1027)->text().isEmpty());
    EXPECT_TRUE(Ctl<QLineEdit>(other, 1029)->text().isEmpty());
}

TEST(GuardedAction, AsksOnlyWhenGuardedAndGrantsOnlyTheStoredPassword)
{
    _tagSTRUCT_SETTINGS hashed = DefaultSettings();
    ASSERT_TRUE(ProtectPassword("Hashed-Pass1", hashed.szPassword));
    _tagSTRUCT_SETTINGS plain = DefaultSettings();
    std::u16string_view text = u"Plain-Pass1";
    std::copy(text.begin(), text.end(), plain.szPassword);
    const _tagSTRUCT_SETTINGS empty = DefaultSettings();

    struct Case {
        const char *name;
        const _tagSTRUCT_SETTINGS *record;
        int32_t bPassword;
        int32_t ask;
        int32_t flag;
        std::optional<QString> entered;
        bool asked;
        bool granted;
    };
    const Case cases[] = {
        {"protection on, no bit", &hashed, 1, 0, kAskConnect, QString("wrong"), false, true},
        {"bit set, protection off", &hashed, 0, 0x3E, kAskConnect, QString("wrong"), false, true},
        {"right password", &hashed, 1, kAskConnect, kAskConnect, QString("Hashed-Pass1"), true, true},
        {"wrong password", &hashed, 1, kAskConnect, kAskConnect, QString("hashed-pass1"), true, false},
        {"cancelled", &hashed, 1, kAskOpenDatabase, kAskOpenDatabase, std::nullopt, true, false},
        {"other bit only", &hashed, 1, kAskOpenDatabase, kAskOpenSettings, QString("x"), false, true},
        {"older plain field", &plain, 1, kAskAtStartup, kAskAtStartup, QString("Plain-Pass1"), true, true},
        {"older plain field, wrong", &plain, 1, kAskAtStartup, kAskAtStartup, QString("Plain-Pass"), true, false},
        {"empty password, empty entry", &empty, 1, kAskOpenParameters, kAskOpenParameters, QString(""), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _tagSTRUCT_SETTINGS s = *c.record;
        s.bPassword = c.bPassword;
        s.nAskPassword = c.ask;
        ScopedPrompt prompt(c.entered);
        ScopedMessageHook boxes;
        EXPECT_EQ(GuardAction(s, c.flag), c.granted);
        EXPECT_EQ(prompt.calls, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(prompt.lastMode, CPasswordDlg::EnterPassword);
            EXPECT_EQ(prompt.lastOwner, nullptr);
        }
        EXPECT_EQ(boxes.count(), 0u); // a refusal shows nothing
    }
}

TEST(GuardedAction, PromptOpensOverTheWindowInUse)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));

    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    QWidget *owner = nullptr;
    bool seen = false;
    // The prompt is modal: look at it from the event loop it runs, then cancel it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *prompt = qobject_cast<CPasswordDlg *>(QApplication::activeModalWidget())) {
            seen = true;
            owner = prompt->parentWidget();
            prompt->reject();
        }
    });
    poll.start(20);
    EXPECT_FALSE(AskPassword(settings));
    poll.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(owner, &window);
}

TEST(GuardedAction, OwnerClosedWhileThePromptWaitsCancelsIt)
{
    auto *owner = new QWidget;
    owner->show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (qobject_cast<CPasswordDlg *>(QApplication::activeModalWidget()) && owner) {
            delete owner;
            owner = nullptr;
        }
    });
    poll.start(20);
    EXPECT_FALSE(AskNewPassword(owner).has_value());
    poll.stop();
    EXPECT_EQ(owner, nullptr);
}
