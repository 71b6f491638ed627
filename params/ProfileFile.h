// A profile (INI) file edited the way the Windows profile calls do it: keys
// replaced in place, new keys added at the end of their section, new sections
// at the end of the file; everything else, line ends included, kept as it was.
// Section and key names match without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class ProfileFile {
public:
    // The file's text, or nothing when it cannot be read or is larger than
    // maxBytes (then *tooLarge is set, when given).
    static std::optional<ProfileFile> Load(const std::filesystem::path &path, size_t maxBytes = size_t(-1),
                                           bool *tooLarge = nullptr);
    static ProfileFile FromText(const std::string &text);

    bool hasSection(const std::string &section) const;
    // Value of the key with blanks around it and one pair of enclosing quotes
    // dropped, cut to bufChars - 1 characters; fallback when section or key is missing.
    std::string getString(const std::string &section, const std::string &key, const std::string &fallback,
                          size_t bufChars = 20) const;
    void setString(const std::string &section, const std::string &key, const std::string &value);

    // A line of a section as the profile rules read it: the key and the value
    // with blanks and one pair of enclosing quotes dropped, uncut.
    struct Entry {
        std::string key;
        std::string value;
        bool hasEquals = false; // false: a line that is no "key=value"
    };
    // The non-blank lines of the section in file order (the first section of
    // that name); empty when the section is missing.
    std::vector<Entry> entries(const std::string &section) const;

    std::string text() const;
    // Replaces the file as a whole, so a failure leaves the old file intact.
    // False when the file cannot be written or may not be (SaveTarget.h);
    // errorText then says why.
    bool save(const std::filesystem::path &path, std::string *errorText = nullptr) const;

private:
    struct Line {
        std::string text;
        std::string eol; // "\r\n", "\n" or "" for a last line without one
    };
    // Index of the section's header line, or npos.
    size_t findSection(const std::string &section) const;
    // One past the section's last line.
    size_t sectionEnd(size_t header) const;
    size_t findKey(size_t header, const std::string &key) const;

    std::vector<Line> m_lines;
};
