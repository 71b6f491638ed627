#include "CFormat.h"
#include "ParamList.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct EditCase {
    int32_t reg;
    const char *text;
    bool accepted;
    const char *warning;    // empty when accepted
    const char *valueAfter; // value text after the commit
    bool changed;
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.reg << " <- \"" << c.text << "\"";
}

class ParamEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ParamEdit, CommitAcceptsOrRefusesWithTheWarningText)
{
    const EditCase &c = GetParam();
    ParamList list(31);
    ParamItem &item = *list.find(c.reg);
    std::vector<std::string> shown;
    const bool accepted = item.commitEdit(c.text, [&](const std::string &w) { shown.push_back(w); });
    EXPECT_EQ(accepted, c.accepted);
    if (c.warning[0]) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.warning);
    } else {
        EXPECT_TRUE(shown.empty());
    }
    EXPECT_EQ(item.valueText(), c.valueAfter);
    EXPECT_EQ(item.IsChanged(), c.changed);
    EXPECT_FALSE(item.inMessage());
}

const char kStep[] = "Значение должно находиться в пределах от 0 до 20 с шагом 5.";
const char kRange201[] = "Значение должно находиться в пределах от 0 до 20.";

INSTANTIATE_TEST_SUITE_P(
    Items, ParamEdit,
    testing::Values(
        // The text already shown changes nothing.
        EditCase{153, "60", true, "", "60", false}, EditCase{218, "0.4", true, "", "0.4", false},
        // Insulation accepts multiples of 5 within 0..20.
        EditCase{201, "0", true, "", "0", true}, EditCase{201, "10", true, "", "10", true},
        EditCase{201, "15", true, "", "15", true}, EditCase{201, "20", true, "", "20", true},
        EditCase{201, "3", false, kStep, "5", false}, EditCase{201, "23", false, kStep, "5", false},
        EditCase{201, "25", false, kRange201, "5", false}, EditCase{201, "-5", false, kRange201, "5", false},
        EditCase{201, "-3", false, kRange201, "5", false},
        // Text that is no whole number is refused in the range message's words.
        EditCase{150, "abc", false, "Значение должно быть целым числом в пределах от 0 до 1.", "0", false},
        EditCase{150, "1", true, "", "1", true},
        EditCase{151, "abc", false, "Значение должно быть целым числом в пределах от 20 до 800.", "100", false},
        EditCase{151, "", false, "Значение должно быть целым числом в пределах от 20 до 800.", "100", false},
        EditCase{151, "250A", false, "Значение должно быть целым числом в пределах от 20 до 800.", "100", false},
        EditCase{151, "12.5", false, "Значение должно быть целым числом в пределах от 20 до 800.", "100", false},
        EditCase{201, "x", false, "Значение должно быть целым числом в пределах от 0 до 20 с шагом 5.", "5", false},
        EditCase{151, " +250 ", true, "", "250", true}, EditCase{151, "800", true, "", "800", true},
        EditCase{151, "801", false, "Значение должно находиться в пределах от 20 до 800.", "100", false},
        EditCase{151, "99999999999", false, "Значение должно находиться в пределах от 20 до 800.", "100", false},
        EditCase{194, "-9", true, "", "-9", true},
        EditCase{194, "-10", false, "Значение должно находиться в пределах от -9 до 9.", "0", false},
        EditCase{207, "23976", true, "", "23976", true},
        EditCase{207, "24000", false, "Значение должно находиться в пределах от 0 до 23976.", "0", false},
        // Tenths: limits compared in single precision, shown with one decimal.
        EditCase{218, "0.05", false, "Значение должно находиться в пределах от 0.1 до 2.0.", "0.4", false},
        EditCase{218, "2.01", false, "Значение должно находиться в пределах от 0.1 до 2.0.", "0.4", false},
        EditCase{218, "0.1", true, "", "0.1", true}, EditCase{218, "2.0", true, "", "2.0", true},
        EditCase{218, "0.40", true, "", "0.4", true}, EditCase{218, "1,5", true, "", "1.5", true},
        EditCase{152, "12,5", true, "", "12.5", true}, EditCase{152, " 7, ", true, "", "7.0", true},
        EditCase{152, "abc", false, "Значение должно быть числом в пределах от 0.0 до 630.0.", "0.0", false},
        EditCase{152, "1.2.3", false, "Значение должно быть числом в пределах от 0.0 до 630.0.", "0.0", false},
        EditCase{218, "nan", false, "Значение должно быть числом в пределах от 0.1 до 2.0.", "0.4", false},
        EditCase{218, "inf", false, "Значение должно быть числом в пределах от 0.1 до 2.0.", "0.4", false},
        EditCase{218, "1e300", false, "Значение должно быть числом в пределах от 0.1 до 2.0.", "0.4", false},
        EditCase{156, "600", true, "", "600.0", true},
        EditCase{152, "-0.1", false, "Значение должно находиться в пределах от 0.0 до 630.0.", "0.0", false},
        // The version register takes the working version only.
        EditCase{217, "31", true, "", "31", false},
        EditCase{217, "32", false, "Значение должно находиться в пределах от 31 до 31.", "31", false}));

} // namespace

TEST(ParamItem, SecondCommitWhileItsWarningIsUpIsAcceptedSilently)
{
    ParamList list(31);
    ParamItem &item = *list.find(151);
    int warnings = 0;
    bool inner = false;
    const bool outer = item.commitEdit("5", [&](const std::string &) {
        ++warnings;
        EXPECT_TRUE(item.inMessage());
        // Focus moving away while the box is up commits again.
        inner = item.commitEdit("7", [&](const std::string &) { ++warnings; });
    });
    EXPECT_FALSE(outer);
    EXPECT_TRUE(inner);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(item.valueText(), "100");
    EXPECT_FALSE(item.IsChanged());
    EXPECT_FALSE(item.inMessage());
}

TEST(ParamItem, EveryTenthsValueRoundTripsThroughItsRegister)
{
    ParamItem item(152, 0.0f, 0, 32767, "t", nullptr);
    for (int32_t n = 0; n <= 32767; ++n) {
        item.setFromRegister(n);
        ASSERT_EQ(item.registerValue(), n) << item.valueText();
        ASSERT_EQ(TenthsToRegister(float(n) / 10.0f), n);
        // The text shown, typed back, gives the same register.
        ParamItem typed(152, 0.0f, 0, 32767, "t", nullptr);
        ASSERT_TRUE(typed.commitEdit(item.valueText()));
        ASSERT_EQ(typed.registerValue(), n) << item.valueText();
    }
}

TEST(ParamItem, EverySixteenBitRegisterSurvivesReadSaveLoadWrite)
{
    ParamItem read(156, 0.0f, -32768, 32767, "t", nullptr);
    ParamItem loaded(156, 0.0f, -32768, 32767, "t", nullptr);
    for (uint32_t r = 0; r <= 0xFFFF; ++r) {
        read.setFromRegister(int16_t(uint16_t(r)));                    // as the relay's register is taken
        const std::string saved = CFormat("%d", read.registerValue()); // the file's entry
        loaded.setFromRegister(LeadingInt(saved));
        ASSERT_EQ(uint16_t(loaded.registerValue()), r) << saved;
        // The text shown, typed back, gives the same register.
        ParamItem typed(156, 0.0f, -32768, 32767, "t", nullptr);
        ASSERT_TRUE(typed.commitEdit(read.valueText()));
        ASSERT_EQ(uint16_t(typed.registerValue()), r) << read.valueText();
    }
}

TEST(ParamItem, TenthsRegisterCutsExtraDecimalsAfterRoundingToHundredths)
{
    // clang-format off
    const struct {
        float value;
        int32_t reg;
    } cases[] = {{0.45f, 4},       {0.449f, 4},         {0.459f, 4},          {0.499f, 5},   {0.4949f, 4},
                 {1.96f, 19},      {0.0f, 0},           {-0.0f, 0},           {3276.7f, 32767},
                 {2.0e9f, 214748364},
                 // Below zero the mirror image: half away from zero, then cut toward it.
                 {-0.9f, -9},      {-0.5f, -5},         {-0.7f, -7},          {-0.45f, -4},  {-0.449f, -4},
                 {-0.459f, -4},    {-0.499f, -5},       {-0.4949f, -4},       {-1.96f, -19}, {-3276.8f, -32768},
                 {-2.0e9f, -214748364}};
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(TenthsToRegister(c.value), c.reg) << c.value;
}

TEST(ParamItem, RegistersAreSignedSixteenBitsFromTheRelay)
{
    ParamList list(31);
    ParamItem &c1c = *list.find(194);
    c1c.setFromRegister(-9);
    EXPECT_EQ(uint16_t(c1c.registerValue()), 0xFFF7);
    c1c.setFromDeviceRegister(0xFFF7);
    EXPECT_EQ(c1c.valueText(), "-9");
    ParamItem &ftt = *list.find(218);
    ftt.setFromDeviceRegister(4);
    EXPECT_EQ(ftt.valueText(), "0.4");
    EXPECT_EQ(ftt.registerValue(), 4);
    ParamItem &tbu = *list.find(207);
    tbu.setFromDeviceRegister(40000); // above 32767 reads as negative, as the relay means it
    EXPECT_EQ(tbu.valueText(), "-25536");
}

TEST(ParamItem, RangeLineShowsLimitsAndTheBuiltValue)
{
    ParamList list(31);
    ParamItem &pas = *list.find(210);
    pas.setFromRegister(123);
    EXPECT_EQ(pas.rangeText(), "[0 - 999] : [586]");
    ParamItem &ftt = *list.find(218);
    ftt.setFromRegister(15);
    EXPECT_EQ(ftt.rangeText(), "[0.1 - 2.0] : [0.4]");
    EXPECT_EQ(list.find(217)->rangeText(), "[31 - 31] : [31]");
}

TEST(ParamItem, ResetToDefaultsRestoresValuesButKeepsMarks)
{
    ParamList list(31);
    ASSERT_TRUE(list.find(151)->commitEdit("200"));
    list.find(218)->setFromRegister(12);
    list.resetToDefaults();
    EXPECT_EQ(list.find(151)->valueText(), "100");
    EXPECT_EQ(list.find(218)->valueText(), "0.4");
    EXPECT_TRUE(list.find(151)->IsChanged());
    EXPECT_FALSE(list.find(218)->IsChanged());
    EXPECT_TRUE(list.anyChanged());
}

namespace {

// Switches LC_NUMERIC to a locale with a decimal comma: an installed one, or
// failing that a minimal one made with localedef in a temporary folder.
bool UseCommaLocale(const std::string &folder)
{
    for (const char *name : {"ru_RU.UTF-8", "de_DE.UTF-8", "ru_RU.utf8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    const std::string src = folder + "/comma.src";
    FILE *f = std::fopen(src.c_str(), "w");
    if (!f)
        return false;
    std::fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n", f);
    std::fclose(f);
    const std::string cmd = "localedef -c -i '" + src + "' -f UTF-8 '" + folder + "/xx_XX.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == -1)
        return false;
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
}

} // namespace

TEST(ParamItem, TextsUseThePointWhateverTheLocale)
{
    char folder[] = "/tmp/orni-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const bool comma = UseCommaLocale(folder);
    std::filesystem::remove_all(folder);
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.4);
    EXPECT_STREQ(probe, "0,4"); // the locale is really in force

    ParamList list(31);
    ParamItem &ftt = *list.find(218);
    EXPECT_TRUE(ftt.commitEdit("1.5"));
    EXPECT_EQ(ftt.valueText(), "1.5");
    EXPECT_EQ(ftt.registerValue(), 15);
    EXPECT_EQ(ftt.rangeText(), "[0.1 - 2.0] : [0.4]");
    EXPECT_EQ(list.find(151)->editWarning("1"), "Значение должно находиться в пределах от 20 до 800.");
    EXPECT_EQ(ftt.editWarning("3"), "Значение должно находиться в пределах от 0.1 до 2.0.");
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}
