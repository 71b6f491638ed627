// Comparing parameter files and the relay: the differing rows with both
// sides, the entries a load would pass over, the text table and the report.
#include "ParamDiff.h"
#include "ParamTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct DiffFixture : testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("orni-diff-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The defaults of version 31 with the given lines in place of (or after) theirs.
    fs::path file(const char *name, const std::map<std::string, std::string> &changed,
                  const std::vector<std::string> &extra = {})
    {
        std::string text = "[ORNI415config]\r\n";
        for (const auto &[reg, value] : ValuesOf(ParamList(31))) {
            const std::string key = std::to_string(reg);
            auto it = changed.find(key);
            if (it == changed.end())
                text += key + "=" + std::to_string(value) + "\r\n";
            else if (it->second != "<missing>")
                text += it->second + "\r\n";
        }
        for (const std::string &line : extra)
            text += line + "\r\n";
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    ParamSource load(const fs::path &p)
    {
        ParamSourceLoad l = SourceFromFile(p);
        EXPECT_TRUE(l.ok) << p;
        return l.source;
    }
};

std::vector<DiffRow> Differing(const std::vector<DiffRow> &rows)
{
    std::vector<DiffRow> out;
    for (const DiffRow &r : rows)
        if (r.differs)
            out.push_back(r);
    return out;
}

} // namespace

TEST_F(DiffFixture, RowsDifferWhereTheFilesWouldLoadDifferently)
{
    const struct Case {
        const char *name;
        std::map<std::string, std::string> a, b;
        int32_t reg; // the one differing row, or 0 for none
        const char *left, *right;
    } cases[] = {
        {"same files", {}, {}, 0, "", ""},
        {"integer", {}, {{"151", "151=250"}}, 151, "100", "250"},
        {"tenths", {{"218", "218=7"}}, {}, 218, "0.7", "0.4"},
        {"missing on one side", {}, {{"151", "<missing>"}}, 151, "100", "—"},
        {"empty is as missing", {{"151", "151="}}, {{"151", "<missing>"}}, 0, "", ""},
        {"empty against a value", {{"151", "151="}}, {}, 151, "(пусто)", "100"},
        {"letters", {{"152", "152=abc"}}, {{"152", "152=0"}}, 152, "«abc» (ошибка)", "0.0"},
        {"trailing letters", {{"153", "153=60s"}}, {}, 153, "«60s» (ошибка)", "60"},
        {"one register two ways", {{"194", "194=65531"}}, {{"194", "194=-5"}}, 0, "", ""},
        {"quoted and blanks", {{"151", "151 = \"250\""}}, {{"151", "151=250"}}, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DiffRow> rows = CompareParamSources(load(file("a.orni41507", c.a)),
                                                              load(file("b.orni41507", c.b)));
        ASSERT_EQ(rows.size(), size_t(kParamCount));
        const std::vector<DiffRow> diff = Differing(rows);
        if (c.reg == 0) {
            EXPECT_TRUE(diff.empty()) << diff.front().reg;
            continue;
        }
        ASSERT_EQ(diff.size(), 1u);
        EXPECT_EQ(diff[0].reg, c.reg);
        EXPECT_EQ(diff[0].leftText, c.left);
        EXPECT_EQ(diff[0].rightText, c.right);
    }
}

TEST_F(DiffFixture, EntriesALoadPassesOverAreToldAsNotes)
{
    const ParamSource s = load(file("a.orni41507", {{"151", "151=5000"}, {"152", "152=abc"}},
                                    {"300=5", "abc=1", "0151=7", "garbage", "151=9", "; a comment"}));
    const std::vector<std::string> expected = {
        "ключ «300» не является параметром ОРНИ-415-07 и не загружается",
        "ключ «abc» не является номером регистра и не загружается",
        "ключ «0151» не является параметром ОРНИ-415-07 и не загружается",
        "строка «garbage» не является записью «ключ=значение»",
        "ключ 151 повторяется — загружается первое значение",
        "значение ключа 151 (5000) вне пределов 20 - 800",
        "значение «abc» ключа 152 не является целым числом — загружается как 0",
    };
    EXPECT_EQ(s.notes, expected);
    // Of these, a write refuses the file for the values only.
    const std::vector<std::string> faults = {
        "строка «151=5000»: значение 5000 вне пределов 20 - 800",
        "строка «152=abc»: значение не является целым числом (в файле — десятые доли, 4.5 записывается как 45)",
    };
    EXPECT_EQ(s.faults, faults);
    EXPECT_EQ(s.cells.at(151).value, 5000) << "the first entry of a key is the one loaded";
    // Extra keys are no rows: the comparison is of the relay's parameters.
    const std::vector<DiffRow> rows = CompareParamSources(s, s);
    EXPECT_EQ(DifferenceCount(rows), 0);
}

TEST_F(DiffFixture, VersionRowIsHeldToItsLimitsOnlyWhenTheVersionIsKnown)
{
    const fs::path p = file("v.orni41507", {{"217", "217=31"}, {"151", "151=65637"}, {"152", "152=10.5"}});
    const std::vector<std::string> bad = {
        "строка «151=65637»: значение 65637 вне пределов 20 - 800",
        "строка «152=10.5»: значение не является целым числом (в файле — десятые доли, 4.5 записывается как 45)",
    };
    EXPECT_EQ(SourceFromFile(p).source.faults, bad);
    EXPECT_EQ(SourceFromFile(p, {}, 31).source.faults, bad);
    std::vector<std::string> withVersion = bad;
    withVersion.insert(withVersion.begin() + 2, "строка «217=31»: значение 31 вне пределов 30 - 30");
    EXPECT_EQ(SourceFromFile(p, {}, 30).source.faults, withVersion);
}

TEST_F(DiffFixture, UnreadableFileOrOneWithoutTheSectionIsAFailure)
{
    std::ofstream(dir / "other.ini") << "[other]\r\n151=5\r\n";
    const ParamSourceLoad noSection = SourceFromFile(dir / "other.ini");
    EXPECT_FALSE(noSection.ok);
    EXPECT_STREQ(noSection.error, ParamTexts::kLoadNoSection);
    const ParamSourceLoad missing = SourceFromFile(dir / "absent.orni41507");
    EXPECT_FALSE(missing.ok);
    EXPECT_STREQ(missing.error, ParamTexts::kLoadCannotOpen);
    const ParamSourceLoad folder = SourceFromFile(dir);
    EXPECT_FALSE(folder.ok);
    // Bigger than any parameter file can be: refused before it is read.
    const fs::path big = file("big.orni41507", {});
    fs::resize_file(big, ParamTexts::kParamFileMaxBytes + 1);
    const ParamSourceLoad tooLarge = SourceFromFile(big);
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_STREQ(tooLarge.error, ParamTexts::kLoadTooLarge);
}

TEST_F(DiffFixture, RelayValuesCompareByTheRegisterTheyLeave)
{
    ParamValues relay = ValuesOf(ParamList(31));
    relay[194] = -5;
    relay[151] = 250;
    const std::vector<DiffRow> rows = CompareParamSources(load(file("a.orni41507", {{"194", "194=65531"}})),
                                                          SourceFromValues(relay, "устройство"));
    const std::vector<DiffRow> diff = Differing(rows);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0].reg, 151);
    EXPECT_EQ(diff[0].label, "tnt : Номинальный ток ТТ, А");
    EXPECT_EQ(diff[0].unit, "А");
}

TEST_F(DiffFixture, TextTableAlignsTheColumnsOfTheDifferingRows)
{
    const std::vector<DiffRow> rows = CompareParamSources(
        load(file("a.orni41507", {})), load(file("b.orni41507", {{"151", "151=250"}, {"218", "218=12"}})));
    EXPECT_EQ(DiffTableText(rows), "Рег.  Параметр                     A    B    Ед.\n"
                                   "151   tnt : Номинальный ток ТТ, А  100  250  А\n"
                                   "218   Ftt : Переключение, с        0.4  1.2  с\n");
    const std::string all = DiffTableText(rows, true);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), kParamCount + 1);
}

TEST_F(DiffFixture, HtmlReportIsUtf8WithEscapedTextsAndTheChosenRows)
{
    ParamSource a = load(file("a.orni41507", {}, {"x=1"}));
    a.name = "a<&>.orni41507";
    const ParamSource b = load(file("b.orni41507", {{"151", "151=250"}}));
    const std::vector<DiffRow> rows = CompareParamSources(a, b);

    const std::string only = DiffHtmlReport(rows, a, b, true, "31.01.2026 14:05:09");
    EXPECT_NE(only.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(only.find("Слева: a&lt;&amp;&gt;.orni41507"), std::string::npos);
    EXPECT_NE(only.find("Дата: 31.01.2026 14:05:09"), std::string::npos);
    EXPECT_NE(only.find("<tr class=\"differs\"><td>151</td><td>tnt : Номинальный ток ТТ, А</td><td>100</td>"
                        "<td>250</td><td>А</td></tr>"),
              std::string::npos);
    EXPECT_EQ(only.find("<td>150</td>"), std::string::npos);
    EXPECT_NE(only.find("<li>ключ «x» не является номером регистра и не загружается</li>"), std::string::npos);
    EXPECT_NE(only.find("Различается параметров: 1 из 81."), std::string::npos);

    const std::string all = DiffHtmlReport(rows, a, b, false, "");
    EXPECT_NE(all.find("<tr><td>150</td>"), std::string::npos);
}
