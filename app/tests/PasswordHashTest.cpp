#include "PasswordAskFlags.h"
#include "PasswordHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace {

void PutPlain(PasswordField &field, std::u16string_view text)
{
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
}

} // namespace

TEST(PasswordHash, ProtectedFormMatchesOnlyTheExactText)
{
    PasswordField field{};
    const QString password = QStringLiteral("Пароль-Admin 42");
    ASSERT_TRUE(ProtectPassword(password, field));
    EXPECT_TRUE(IsProtectedPassword(field));
    EXPECT_EQ(field[kPasswordFieldChars - 1], u'\0');

    struct Case {
        const char *entered;
        bool matches;
    };
    const Case cases[] = {
        {"Пароль-Admin 42", true},   {"пароль-admin 42", false}, // case counts
        {"Пароль-Admin 42 ", false},                             // no trimming
        {" Пароль-Admin 42", false}, {"Пароль-Admin 4", false},  {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entered);
        EXPECT_EQ(PasswordMatches(field, QString::fromUtf8(c.entered)), c.matches);
    }
}

TEST(PasswordHash, HashIsSaltedAndHoldsNoPlainText)
{
    PasswordField a{}, b{};
    ASSERT_TRUE(ProtectPassword(QStringLiteral("SameText99"), a));
    ASSERT_TRUE(ProtectPassword(QStringLiteral("SameText99"), b));
    EXPECT_NE(std::u16string_view(a), std::u16string_view(b));
    EXPECT_EQ(std::u16string_view(a).find(u"SameText99"), std::u16string_view::npos);
    EXPECT_TRUE(PasswordMatches(a, QStringLiteral("SameText99")));
    EXPECT_TRUE(PasswordMatches(b, QStringLiteral("SameText99")));
}

TEST(PasswordHash, PlainTextFieldOfAnOlderRecordIsComparedAsText)
{
    struct Case {
        std::u16string_view stored;
        const char *entered;
        bool matches;
    };
    const Case cases[] = {
        {u"qwerty123", "qwerty123", true},
        {u"qwerty123", "QWERTY123", false},
        {u"qwerty123", "qwerty12", false},
        {u"qwerty123", "qwerty1234", false},
        {u"$argon2id$v=19$m=1,t=1,p=1$abc$def", "$argon2id$v=19$m=1,t=1,p=1$abc$def", true},
        {u"", "", true}, // protection on with an empty password
        {u"", "x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entered);
        PasswordField field{};
        PutPlain(field, c.stored);
        EXPECT_FALSE(IsProtectedPassword(field));
        EXPECT_EQ(PasswordMatches(field, QString::fromUtf8(c.entered)), c.matches);
    }
}

TEST(PasswordHash, FullFieldWithoutNullIsReadToItsEnd)
{
    PasswordField field;
    std::fill(std::begin(field), std::end(field), u'z');
    EXPECT_TRUE(PasswordMatches(field, QString(kPasswordFieldChars, QChar('z'))));
    EXPECT_FALSE(PasswordMatches(field, QString(kPasswordFieldChars - 1, QChar('z'))));
}

TEST(PasswordHash, PlainFieldIsProtectedInPlaceAndEmptyStaysEmpty)
{
    PasswordField field{};
    PutPlain(field, u"legacyPass");
    ASSERT_TRUE(ProtectPlainPassword(field));
    EXPECT_TRUE(IsProtectedPassword(field));
    EXPECT_TRUE(PasswordMatches(field, QStringLiteral("legacyPass")));

    PasswordField protectedCopy;
    std::copy(std::begin(field), std::end(field), protectedCopy);
    ASSERT_TRUE(ProtectPlainPassword(field)); // already protected: untouched
    EXPECT_TRUE(std::equal(std::begin(field), std::end(field), protectedCopy));

    PasswordField empty{};
    ASSERT_TRUE(ProtectPlainPassword(empty));
    EXPECT_EQ(empty[0], u'\0');
    EXPECT_TRUE(PasswordMatches(empty, QString()));
}

TEST(PasswordHash, DamagedProtectedFieldGrantsNothing)
{
    PasswordField field{};
    ASSERT_TRUE(ProtectPassword(QStringLiteral("Correct-Horse"), field));
    std::u16string_view text(field);
    field[text.size() - 3] = field[text.size() - 3] == u'A' ? u'B' : u'A';
    EXPECT_FALSE(PasswordMatches(field, QStringLiteral("Correct-Horse")));
    field[text.size() - 1] = u'Ж';
    EXPECT_FALSE(PasswordMatches(field, QStringLiteral("Correct-Horse")));
}

TEST(PasswordAskFlags, ActionIsGuardedOnlyWithProtectionOnAndItsBitSet)
{
    struct Case {
        int32_t bPassword;
        int32_t nAsk;
        int32_t flag;
        bool guarded;
    };
    const Case cases[] = {
        {1, 0, kAskAtStartup, false},  // protection on, no bit: nothing asks
        {0, 0x3E, kAskConnect, false}, // bits set, protection off
        {1, kAskConnect, kAskConnect, true},
        {1, kAskConnect, kAskOpenDatabase, false},
        {1, 0x3E, kAskOpenSettings, true},
        {1, 0x01, kAskAtStartup, false}, // bit 1 is not used
        {1, kAskOpenParameters | kAskOpenDatabase, kAskOpenParameters, true},
    };
    for (const Case &c : cases) {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.bPassword = c.bPassword;
        s.nAskPassword = c.nAsk;
        EXPECT_EQ(IsActionGuarded(s, c.flag), c.guarded) << c.bPassword << " " << c.nAsk << " " << c.flag;
    }
}
