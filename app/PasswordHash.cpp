#include "PasswordHash.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace {

// Cannot come from a typed password: U+0001 is not typeable.
constexpr char16_t kMarker[] = u"\u0001ORNI415-PWH1:";
constexpr size_t kMarkerLen = sizeof kMarker / sizeof kMarker[0] - 1;

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The field's text: up to its first null, or all of it when it has none.
size_t FieldLength(const PasswordField &field)
{
    size_t n = 0;
    while (n < size_t(kPasswordFieldChars) && field[n] != 0)
        ++n;
    return n;
}

std::string Utf16LeBytes(const char16_t *text, size_t len)
{
    std::string bytes(len * 2, '\0');
    for (size_t i = 0; i < len; ++i) {
        bytes[2 * i] = char(text[i] & 0xFF);
        bytes[2 * i + 1] = char(text[i] >> 8);
    }
    return bytes;
}

} // namespace

bool IsProtectedPassword(const PasswordField &field)
{
    return FieldLength(field) >= kMarkerLen && std::memcmp(field, kMarker, kMarkerLen * sizeof(char16_t)) == 0;
}

bool ProtectPassword(const QString &password, PasswordField &field)
{
    static_assert(kMarkerLen + crypto_pwhash_STRBYTES < kPasswordFieldChars);
    if (!SodiumReady())
        return false;
    std::string bytes = Utf16LeBytes(reinterpret_cast<const char16_t *>(password.utf16()), size_t(password.size()));
    char hashed[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(hashed, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     crypto_pwhash_MEMLIMIT_INTERACTIVE);
    sodium_memzero(bytes.data(), bytes.size());
    if (rc != 0)
        return false;
    WipePasswordField(field);
    std::memcpy(field, kMarker, kMarkerLen * sizeof(char16_t));
    for (size_t i = 0; hashed[i] != '\0'; ++i)
        field[kMarkerLen + i] = char16_t(static_cast<unsigned char>(hashed[i]));
    return true;
}

bool PasswordMatches(const PasswordField &field, const QString &entered)
{
    const size_t len = FieldLength(field);
    if (!IsProtectedPassword(field)) {
        return size_t(entered.size()) == len && std::memcmp(field, entered.utf16(), len * sizeof(char16_t)) == 0;
    }
    if (!SodiumReady())
        return false;
    std::string hashed;
    for (size_t i = kMarkerLen; i < len; ++i) {
        if (field[i] > 0x7F)
            return false; // not a hash string: damaged field
        hashed.push_back(char(field[i]));
    }
    std::string bytes = Utf16LeBytes(reinterpret_cast<const char16_t *>(entered.utf16()), size_t(entered.size()));
    const bool ok = crypto_pwhash_str_verify(hashed.c_str(), bytes.data(), bytes.size()) == 0;
    sodium_memzero(bytes.data(), bytes.size());
    return ok;
}

bool ProtectPlainPassword(PasswordField &field)
{
    const size_t len = FieldLength(field);
    if (len == 0 || IsProtectedPassword(field))
        return true;
    QString plain = QString::fromUtf16(field, qsizetype(len));
    const bool ok = ProtectPassword(plain, field);
    plain.fill(QChar(0));
    return ok;
}

void WipePasswordField(PasswordField &field)
{
    sodium_memzero(field, sizeof field);
}
