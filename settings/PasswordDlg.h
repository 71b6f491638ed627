// The password prompt "Ввод пароля" and the guarded actions.
//
//   if (!GuardAction(settings, kAskOpenSettings))
//       return;                  // refused: no message, the action does not happen
//   ...open the settings window...
#pragma once

#include "PasswordAskFlags.h"
#include "SettingsRecord.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    enum Mode { EnterPassword = 0, NewPassword = 1 };

    explicit CPasswordDlg(QWidget *owner, int mode = EnterPassword);

    // The text of the password edit; meaningful when the prompt ended with "Ввод".
    QString password() const;

    void accept() override; // "Ввод"
    void reject() override; // "Отмена", Escape, the close box

private:
    void showTyped(bool shown);

    int m_mode;
    QLabel *m_label;
    QLineEdit *m_edit;
    QLabel *m_repeatLabel;
    QLineEdit *m_repeat;
    QCheckBox *m_show;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

// Masks the edit's characters with '*' (the style's own mask character otherwise).
void UseStarMask(QLineEdit *edit);

// Runs the prompt with no owner and compares the entered text with the stored
// password. False when the user cancels or the text does not match.
bool AskPassword(const _tagSTRUCT_SETTINGS &settings);

// True when the action may go on: it is not guarded, or the password was given.
bool GuardAction(const _tagSTRUCT_SETTINGS &settings, int32_t flag);

// Runs the prompt for a new password owned by `owner`; the text when confirmed.
std::optional<QString> AskNewPassword(QWidget *owner);

// Tests: answers the prompt instead of showing it (mode, owner) -> the entered
// text, or nothing for "Отмена". An empty hook restores the real prompt.
using PasswordPromptHook = std::function<std::optional<QString>(int mode, QWidget *owner)>;
PasswordPromptHook SetPasswordPromptHook(PasswordPromptHook hook);
