#include "ParamFile.h"
#include "ParamTexts.h"
#include "ProfileFile.h"

#include "SaveTarget.h"
#include "SharedFolderLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ParamFileFixture : testing::Test {
    fs::path dir;
    ParamList list{31};
    TransferHooks hooks;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("orni-params-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string &text, const char *name = "p.orni41507")
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

std::string DefaultFileText(int version)
{
    std::string s = "[ORNI415config]\r\n";
    ParamList list(version);
    list.forEach([&](const ParamItem &i) {
        s += std::to_string(i.address()) + "=" + std::to_string(i.registerValue()) + "\r\n";
    });
    return s;
}

} // namespace

TEST_F(ParamFileFixture, NewFileListsEveryEntryInOrderWithCrLf)
{
    list.find(194)->setFromRegister(-9);
    list.find(151)->SetChanged(true);
    const fs::path p = dir / "new.orni41507";
    const TransferResult r = SaveParamFile(list, p, hooks);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.failed.empty());
    const std::string text = read(p);
    EXPECT_TRUE(text.starts_with("[ORNI415config]\r\n150=0\r\n151=100\r\n152=0\r\n153=60\r\n154=0\r\n155=40\r\n"));
    EXPECT_NE(text.find("\r\n194=-9\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n217=31\r\n218=4\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n230=1\r\n"));
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80);
    EXPECT_FALSE(list.anyChanged());
    EXPECT_EQ(text, [&] {
        std::string s = DefaultFileText(31);
        const size_t at = s.find("194=0");
        return s.replace(at, 5, "194=-9");
    }());
}

TEST_F(ParamFileFixture, SaveKeepsOtherSectionsAndKeysAndUpdatesInPlace)
{
    const fs::path p = file("; notes\n[Other]\nA=1\n\n[orni415CONFIG]\n151 = 5\n999=keep\n\n[Tail]\nB=2");
    ASSERT_TRUE(SaveParamFile(list, p, hooks).failed.empty());
    std::string expected = "; notes\n[Other]\nA=1\n\n[orni415CONFIG]\n151=100\n999=keep\n";
    list.forEach([&](const ParamItem &i) {
        if (i.address() != 151)
            expected += std::to_string(i.address()) + "=" + std::to_string(i.registerValue()) + "\r\n";
    });
    expected += "\n[Tail]\nB=2";
    EXPECT_EQ(read(p), expected);
}

TEST_F(ParamFileFixture, SaveAddsTheSectionAtTheEndOfAFileWithout)
{
    const fs::path p = file("[Other]\r\nA=1");
    ASSERT_TRUE(SaveParamFile(list, p, hooks).failed.empty());
    EXPECT_EQ(read(p), "[Other]\r\nA=1\r\n" + DefaultFileText(31));
}

TEST_F(ParamFileFixture, SaveFailureAsksPerEntryAndKeepsMarks)
{
    list.forEach([](ParamItem &i) { i.SetChanged(true); });
    const fs::path p = dir / "missing" / "p.orni41507";
    std::vector<std::string> texts;
    hooks.askOnFailure = [&](const MessageBoxRequest &box) {
        texts.push_back(box.text);
        return texts.size() < 3 ? MsgResult::Continue : MsgResult::Cancel;
    };
    const TransferResult r = SaveParamFile(list, p, hooks);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.failed, (std::vector<int32_t>{150, 151, 152}));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Ошибка сохранения параметра 'адрес:150'\r\n\"[150] tPt : Используемый ТТ\"");
    EXPECT_TRUE(list.find(150)->IsChanged());
    EXPECT_TRUE(list.find(230)->IsChanged());
    EXPECT_FALSE(fs::exists(p));

    // Try Again succeeds once the folder is there.
    hooks.askOnFailure = [&](const MessageBoxRequest &) {
        fs::create_directories(p.parent_path());
        return MsgResult::TryAgain;
    };
    const TransferResult again = SaveParamFile(list, p, hooks);
    EXPECT_TRUE(again.failed.empty());
    EXPECT_FALSE(list.anyChanged());
    EXPECT_EQ(read(p), DefaultFileText(31));
}

TEST_F(ParamFileFixture, SaveNeverReplacesAFolderOrLeavesTemporaryFiles)
{
    fs::create_directories(dir / "taken");
    const TransferResult r = SaveParamFile(list, dir / "taken", hooks);
    EXPECT_EQ(r.failed.size(), size_t(kParamCount));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ParamFileFixture, SaveNeitherWaitsOnNorReplacesAPipe)
{
    const fs::path pipe = dir / "pipe.orni41507";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const TransferResult r = SaveParamFile(list, pipe, hooks);
    EXPECT_EQ(r.failed.size(), size_t(kParamCount));
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ParamFileFixture, SaveWritesThroughALinkOutsideSharedFolders)
{
    const fs::path target = file("[Other]\r\nA=1\r\n", "target.orni41507");
    fs::create_symlink(target, dir / "link.orni41507");
    const TransferResult r = SaveParamFile(list, dir / "link.orni41507", hooks);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.refused, "");
    EXPECT_TRUE(fs::is_symlink(dir / "link.orni41507"));
    EXPECT_EQ(read(target), "[Other]\r\nA=1\r\n" + DefaultFileText(31));
}

TEST_F(ParamFileFixture, SaveRefusesAStrangersLinkInASharedFolderAndWritesNothing)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    const fs::path precious = file("mine\n", "precious.txt");
    const std::string link = shared.plantLink("p.orni41507", precious.string());
    const std::string folderLink = shared.plantLink("dir", dir.string());
    ASSERT_FALSE(link.empty() || folderLink.empty());
    list.forEach([](ParamItem &i) { i.SetChanged(true); });

    struct Case {
        std::string path;
        std::string link;
    } cases[] = {{link, link}, {folderLink + "/new.orni41507", folderLink}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int asked = 0;
        hooks.askOnFailure = [&](const MessageBoxRequest &) {
            ++asked;
            return MsgResult::Continue;
        };
        const TransferResult r = SaveParamFile(list, c.path, hooks);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.refused, RefusedLinkText(c.path, c.link));
        EXPECT_EQ(asked, 0); // one message for the file, none per entry
        EXPECT_TRUE(list.find(150)->IsChanged());
    }
    EXPECT_EQ(read(precious), "mine\n");
    EXPECT_FALSE(fs::exists(dir / "new.orni41507"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    std::string why;
    EXPECT_FALSE(ProfileFile::FromText("[A]\r\n").save(link, &why));
    EXPECT_EQ(why, RefusedLinkText(link, link));
    EXPECT_EQ(read(precious), "mine\n");
}

TEST_F(ParamFileFixture, ALinkFlippedInDuringTheSaveIsNeverWrittenThroughAndNewFilesArePrivate)
{
    // A new parameter file holds the relay's access codes: the user's alone.
    ASSERT_TRUE(ProfileFile::FromText("[A]\r\n").save(dir / "new.orni41507"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.orni41507").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    const fs::path precious = file("mine\n", "precious.txt");
    long saved = 0;
    {
        // Another user turns the name into a link and back while saves run.
        LinkFlipper flipper(shared, "p.orni41507", precious.string());
        for (int i = 0; i < 2000 && read(precious) == "mine\n"; ++i)
            saved += ProfileFile::FromText("[A]\r\nB=1\r\n").save(flipper.path());
        std::printf("%ld saves among %ld flips\n", saved, flipper.flips());
    }
    EXPECT_EQ(read(precious), "mine\n");
}

TEST_F(ParamFileFixture, LoadTakesEachEntryByItsOwnRulesAndNamesWhatIsWrong)
{
    struct Case {
        const char *entry;
        int32_t reg;
        const char *valueAfter;
        bool changed;
        const char *note; // what the final box names; empty: the plain success text
    };
    const Case cases[] = {
        {"218=4", 218, "0.4", false, ""},
        {"218=15", 218, "1.5", true, ""},
        {"151=5000", 151, "5000", true, "значение ключа 151 (5000) вне пределов 20 - 800"},
        {"150=", 150, "0", false, ""},
        {"151=", 151, "100", false, ""},
        {"151=abc", 151, "0", true, "значение «abc» ключа 151 не является целым числом — загружается как 0"},
        {"151=12abc", 151, "12", true, "значение «12abc» ключа 151 не является целым числом — загружается как 12"},
        {"  151 =   300   ", 151, "300", true, ""},
        {"151=\"300\"", 151, "300", true, ""},
        {"151='301'", 151, "301", true, ""},
        {"151=\"\"", 151, "100", false, ""},
        {"151=-7", 151, "-7", true, "значение ключа 151 (-7) вне пределов 20 - 800"},
        {"151=+7", 151, "7", true, "значение ключа 151 (7) вне пределов 20 - 800"},
        {"151=-000000000000000000012", 151, "0", true, // only 19 characters are read
         "значение «-000000000000000000» ключа 151 не является целым числом — загружается как 0"},
        {"151=-0000000000000000012", 151, "-1", true,
         "значение «-000000000000000001» ключа 151 не является целым числом — загружается как -1"},
        {"194=-9", 194, "-9", true, ""},
        {"152=-15", 152, "-1.5", true, "значение ключа 152 (-1.5) вне пределов 0.0 - 630.0"},
        {"217=40", 217, "40", true, "значение ключа 217 (40) вне пределов 31 - 31"},
        {"217=31", 217, "31", false, ""},
        {"1510=7", 151, "100", false, "ключ «1510» не является параметром ОРНИ-415-07 и не загружается"},
        {"x=7", 151, "100", false, "ключ «x» не является номером регистра и не загружается"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        ParamList fresh(31);
        const fs::path p = file(std::string("[ORNI415config]\r\n") + c.entry + "\r\n");
        const ParamFileLoad l = LoadParamFile(fresh, p, hooks);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(fresh.find(c.reg)->valueText(), c.valueAfter);
        EXPECT_EQ(fresh.find(c.reg)->IsChanged(), c.changed);
        const MessageBoxRequest box = LoadDoneBox(l.notes);
        if (c.note[0]) {
            EXPECT_EQ(box.text, std::string("Файл настроек загружен, но с замечаниями:\r\n- ") + c.note + ".");
            EXPECT_EQ(box.icon, MsgIcon::Warning);
        } else {
            EXPECT_EQ(box.text, ParamTexts::kLoadDone);
        }
    }
}

TEST_F(ParamFileFixture, FileOverOneMegabyteIsRefusedUnread)
{
    // A valid file padded past the bound with comment lines.
    std::string text = DefaultFileText(31);
    const std::string padding = "; " + std::string(1000, 'x') + "\r\n";
    while (text.size() <= ParamTexts::kParamFileMaxBytes)
        text += padding;
    list.find(151)->commitEdit("300");
    const ParamFileLoad l = LoadParamFile(list, file(text), hooks);
    EXPECT_FALSE(l.ok);
    EXPECT_STREQ(l.error, ParamTexts::kLoadTooLarge);
    EXPECT_EQ(list.find(151)->valueText(), "300");
    text.resize(ParamTexts::kParamFileMaxBytes);
    EXPECT_TRUE(LoadParamFile(list, file(text), hooks).ok);
}

TEST_F(ParamFileFixture, LoadMarksExactlyTheItemsItChanges)
{
    ASSERT_TRUE(list.find(151)->commitEdit("300"));
    ASSERT_TRUE(list.find(153)->commitEdit("90"));
    const fs::path p = file("[Other]\n151=1\n[ORNI415config]\n151=100\n153=90\n230=0\n");
    const ParamFileLoad l = LoadParamFile(list, p, hooks);
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(list.find(151)->valueText(), "100");
    EXPECT_TRUE(list.find(151)->IsChanged()); // 300 -> 100
    EXPECT_EQ(list.find(153)->valueText(), "90");
    EXPECT_FALSE(list.find(153)->IsChanged()); // the file repeats the edit
    EXPECT_TRUE(list.find(230)->IsChanged());
    int marked = 0;
    list.forEach([&](const ParamItem &i) { marked += i.IsChanged(); });
    EXPECT_EQ(marked, 2);
}

TEST_F(ParamFileFixture, SavedThenLoadedChangesNothing)
{
    list.find(155)->setFromRegister(87);
    list.find(198)->setFromRegister(-3);
    const fs::path p = dir / "round.orni41507";
    ASSERT_TRUE(SaveParamFile(list, p, hooks).failed.empty());
    ParamList other(31);
    ASSERT_TRUE(LoadParamFile(other, p, hooks).ok);
    list.forEach([&](const ParamItem &i) { EXPECT_EQ(other.find(i.address())->valueText(), i.valueText()); });
    ASSERT_TRUE(LoadParamFile(list, p, hooks).ok);
    EXPECT_FALSE(list.anyChanged());
}

TEST_F(ParamFileFixture, TenthsBelowZeroKeepTheirRegisterThroughTheFile)
{
    // Tenths registers: 155 as read from the relay (65531), 156 and 159 as written by hand.
    list.find(155)->setFromRegister(int16_t(uint16_t(65531)));
    const fs::path p = file("[ORNI415config]\r\n156=-7\r\n159=-1\r\n");
    ASSERT_TRUE(LoadParamFile(list, p, hooks).ok);
    EXPECT_EQ(list.find(155)->registerValue(), -5);
    EXPECT_EQ(list.find(156)->registerValue(), -7);
    EXPECT_EQ(list.find(159)->registerValue(), -1);
    ASSERT_TRUE(SaveParamFile(list, p, hooks).failed.empty());
    const std::string text = read(p);
    EXPECT_NE(text.find("\r\n156=-7\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n155=-5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n159=-1\r\n"), std::string::npos) << text;
    ParamList other(31);
    ASSERT_TRUE(LoadParamFile(other, p, hooks).ok);
    EXPECT_EQ(uint16_t(other.find(155)->registerValue()), 65531);
    EXPECT_EQ(uint16_t(other.find(156)->registerValue()), 65529);
    EXPECT_EQ(uint16_t(other.find(159)->registerValue()), 65535);
}

TEST_F(ParamFileFixture, UnreadableFileOrMissingSectionChangesNothing)
{
    const fs::path pipe = dir / "pipe.orni41507";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char *error;
    } cases[] = {
        {dir / "absent.orni41507", ParamTexts::kLoadCannotOpen},
        {file("[Other]\r\n151=5\r\n", "other.orni41507"), ParamTexts::kLoadNoSection},
        {file("", "empty.orni41507"), ParamTexts::kLoadNoSection},
        {dir, ParamTexts::kLoadCannotOpen},
        {pipe, ParamTexts::kLoadCannotOpen},        // and does not wait for a writer
        {"/dev/null", ParamTexts::kLoadCannotOpen}, // a device is no parameter file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ParamList l(31);
        ASSERT_TRUE(l.find(153)->commitEdit("90"));
        const ParamFileLoad r = LoadParamFile(l, c.path, hooks);
        EXPECT_FALSE(r.ok);
        EXPECT_STREQ(r.error, c.error);
        EXPECT_EQ(l.find(153)->valueText(), "90");
        EXPECT_TRUE(l.find(153)->IsChanged());
        EXPECT_EQ(l.find(151)->valueText(), "100");
    }
}

TEST(ProfileFile, SetStringFollowsTheProfileRules)
{
    const struct {
        const char *before;
        const char *section;
        const char *key;
        const char *after;
    } cases[] = {
        {"", "S", "k", "[S]\r\nk=v\r\n"},
        {"[S]\r\nk=old\r\n", "S", "k", "[S]\r\nk=v\r\n"},
        {"[s]\r\n K =old\r\n", "S", "k", "[s]\r\nk=v\r\n"},
        {"[S]\r\na=1\r\n\r\n[T]\r\n", "S", "k", "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\n"},
        {"[T]\r\nk=1", "S", "k", "[T]\r\nk=1\r\n[S]\r\nk=v\r\n"},
        {"[S]\r\na=1", "S", "k", "[S]\r\na=1\r\nk=v\r\n"},
        {"[ S ]\nk=1\nk=2\n", "s", "k", "[ S ]\nk=v\nk=2\n"},
    };
    for (const auto &c : cases) {
        ProfileFile f = ProfileFile::FromText(c.before);
        f.setString(c.section, c.key, "v");
        EXPECT_EQ(f.text(), c.after) << c.before;
    }
}

TEST(ProfileFile, GetStringMatchesWithoutCaseAndTrims)
{
    const ProfileFile f = ProfileFile::FromText(
        "[A]\r\nx=1\r\n[b]\r\nX = \" two \" \r\nlong=12345678901234567890123\r\n");
    EXPECT_EQ(f.getString("a", "X", "-"), "1");
    EXPECT_EQ(f.getString("B", "x", "-"), " two ");
    EXPECT_EQ(f.getString("B", "long", "-"), "1234567890123456789");
    EXPECT_EQ(f.getString("B", "none", "-"), "-");
    EXPECT_EQ(f.getString("C", "x", "-"), "-");
}
