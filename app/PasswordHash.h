// The protected form of the password kept in _tagSTRUCT_SETTINGS::szPassword.
//
// The field holds a marker followed by an Argon2id hash string (salt and cost
// inside it), stored as UTF-16. The marker starts with a control character
// that no edit box lets a user type, so a record written by an older version,
// whose field holds the password as plain text, is told apart and still
// compared as text until the settings are next saved.
//
//   ProtectPassword(u"секрет-123", s.szPassword);
//   if (PasswordMatches(s.szPassword, typed)) ...
#pragma once

#include <QString>

inline constexpr int kPasswordFieldChars = 260;
using PasswordField = char16_t[kPasswordFieldChars];

// True when the field holds the protected form.
bool IsProtectedPassword(const PasswordField &field);

// Replaces the field with the protected form of `password` (hashed as its
// UTF-16LE bytes, so every character counts exactly). False, field unchanged,
// when hashing failed.
bool ProtectPassword(const QString &password, PasswordField &field);

// Exact match of the entered text with the stored password: by hash for the
// protected form, as text for a plain-text field. An empty plain field matches
// only an empty entry.
bool PasswordMatches(const PasswordField &field, const QString &entered);

// Turns a plain-text field into the protected form in place; an empty or
// already protected field is left alone. False when hashing failed.
bool ProtectPlainPassword(PasswordField &field);

// Overwrites the field with zeros in a way the compiler keeps.
void WipePasswordField(PasswordField &field);
