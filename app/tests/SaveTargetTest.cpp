#include "SaveTarget.h"

#include "SharedFolderLink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kMe = 1000, kFolderOwner = 0, kStranger = 1001;

} // namespace

TEST(SaveTarget, FollowsALinkExceptAStrangersInASharedFolder)
{
    struct Case {
        const char *what;
        mode_t folderMode;
        uid_t linkOwner;
        bool follow;
    } cases[] = {
        {"a stranger's link in /tmp", S_IFDIR | 01777, kStranger, false},
        {"a stranger's link, sticky and writable by others only", S_IFDIR | 01703, kStranger, false},
        {"my own link in /tmp", S_IFDIR | 01777, kMe, true},
        {"the folder owner's link in /tmp", S_IFDIR | 01777, kFolderOwner, true},
        {"a stranger's link in a folder everyone writes, not sticky", S_IFDIR | 0777, kStranger, true},
        {"a stranger's link in a sticky folder of the group", S_IFDIR | 01775, kStranger, true},
        {"a stranger's link in a private folder", S_IFDIR | 0700, kStranger, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MayFollowLink({c.folderMode, kFolderOwner, c.linkOwner}, kMe), c.follow);
    }
}

TEST(SaveTarget, PathsWithoutAStrangersSharedLinkAreFree)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::mkdir((base + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((base + "/sub").c_str(), (base + "/to-sub").c_str()), 0);
    ASSERT_EQ(::symlink("missing.html", (base + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (base + "/loop").c_str()), 0);
    // My own folder, shared: my links in it are mine to follow.
    ASSERT_EQ(::mkdir((base + "/mine-shared").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((base + "/mine-shared").c_str(), 01777), 0);
    ASSERT_EQ(::symlink((base + "/sub/f").c_str(), (base + "/mine-shared/f").c_str()), 0);

    for (const std::string &path :
         {base + "/new.html", base + "/sub/new.html", base + "/to-sub/new.html", base + "/dangling", base + "/loop",
          base + "/no/such/folder/f", base + "/mine-shared/f", base + "/sub/../to-sub/./x",
          std::string("relative.html"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RefusedLinkOnPath(path), "");
        EXPECT_EQ(SaveRefusal(path), "");
    }
}

TEST(SaveTarget, AStrangersLinkInASharedFolderIsRefusedAsFileOrFolderOnTheWay)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    QTemporaryDir victim;
    const std::string target = victim.path().toStdString();
    const std::string asFile = shared.plantLink("report.html", target + "/precious.txt");
    const std::string asFolder = shared.plantLink("dir", target);
    const std::string relative = shared.plantLink("rel", "report.html");
    const std::string ownersLink = shared.plantLink("owners.html", target + "/x", ::geteuid());
    ASSERT_FALSE(asFile.empty() || asFolder.empty() || relative.empty() || ownersLink.empty());

    struct Case {
        std::string path;
        std::string refused;
    } cases[] = {
        {asFile, asFile},
        {asFolder + "/new.html", asFolder},
        {shared.folder() + "/../" + shared.folder().substr(shared.folder().rfind('/') + 1) + "/report.html", asFile},
        {relative, relative},
        {ownersLink, ""},
        {shared.folder() + "/plain.html", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RefusedLinkOnPath(c.path), c.refused);
        const std::string text = SaveRefusal(c.path);
        if (c.refused.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("\"" + c.refused + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("общей папке"), std::string::npos) << text;
        }
    }

    // Relative to the folder the program runs in.
    char *cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(shared.folder().c_str()), 0);
    EXPECT_EQ(RefusedLinkOnPath("report.html"), asFile);
    EXPECT_EQ(RefusedLinkOnPath("./dir/x"), asFolder);
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
}

namespace {

std::string ReadAll(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "re")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

void WriteAll(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "we");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Opens for a save and writes `text`; the result of the open.
SaveOpening Save(const std::string &path, const std::string &text, SaveCreate how = SaveCreate::ReplaceOrCreate)
{
    SaveOpening o = OpenSaveTarget(path, how);
    if (o.fd >= 0) {
        EXPECT_EQ(::write(o.fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(o.fd);
    }
    return o;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(SaveTarget, OpensForASaveWhatASaveMayWrite)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::mkdir((base + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((base + "/sub").c_str(), (base + "/to-sub").c_str()), 0);
    WriteAll(base + "/old.txt", "old contents");
    ASSERT_EQ(::chmod((base + "/old.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("old.txt", (base + "/to-old").c_str()), 0);
    const mode_t umask = ::umask(0); // the mode must come from the save, not from a careful umask

    struct Case {
        std::string path;
        SaveCreate how;
        int error;
        std::string read; // the file that must now hold "new"
        mode_t mode;
    } cases[] = {
        {base + "/new.txt", SaveCreate::ReplaceOrCreate, 0, base + "/new.txt", 0600},
        {base + "/to-sub/./new.txt", SaveCreate::ReplaceOrCreate, 0, base + "/sub/new.txt", 0600},
        {base + "/sub/../new2.txt", SaveCreate::ReplaceOrCreate, 0, base + "/new2.txt", 0600},
        {base + "/old.txt", SaveCreate::ReplaceOrCreate, 0, base + "/old.txt", 0644},
        {base + "/to-old", SaveCreate::ReplaceOrCreate, 0, base + "/old.txt", 0644},
        {base + "/fresh.txt", SaveCreate::NewOnly, 0, base + "/fresh.txt", 0600},
        {base + "/fresh.txt", SaveCreate::NewOnly, EEXIST, "", 0},
        {base + "/to-old", SaveCreate::NewOnly, EEXIST, "", 0},
        {base + "/no/such/f.txt", SaveCreate::ReplaceOrCreate, ENOENT, "", 0},
        {base + "/sub", SaveCreate::ReplaceOrCreate, EISDIR, "", 0},
        {base + "/sub/", SaveCreate::ReplaceOrCreate, EISDIR, "", 0},
        {"", SaveCreate::ReplaceOrCreate, ENOENT, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const SaveOpening o = Save(c.path, "new", c.how);
        EXPECT_EQ(o.cause, "");
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.fd >= 0, c.error == 0);
        if (!c.read.empty()) {
            EXPECT_EQ(ReadAll(c.read), "new");
            EXPECT_EQ(ModeOf(c.read), c.mode);
        }
    }
    ::umask(umask);
    EXPECT_EQ(ReadAll(base + "/fresh.txt"), "new") << "a name taken is left as it was";
}

TEST(SaveTarget, RefusesWhatAnotherUserLeftInASharedFolder)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    QTemporaryDir victim;
    const std::string precious = victim.path().toStdString() + "/precious.txt";
    WriteAll(precious, "precious");
    const std::string folder = shared.folder();
    const uid_t stranger = SharedFolderLink::kOtherUser;

    const std::string link = shared.plantLink("report.html", precious);
    const std::string folderLink = shared.plantLink("dir", victim.path().toStdString());
    const std::string ownersLink = shared.plantLink("owners.html", folder + "/mine.html", ::geteuid());
    WriteAll(folder + "/strangers.html", "theirs");
    ASSERT_EQ(::chown((folder + "/strangers.html").c_str(), stranger, stranger), 0);
    ASSERT_EQ(::link(precious.c_str(), (folder + "/hard.html").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe.html").c_str(), 0666), 0);
    ASSERT_EQ(::chown((folder + "/pipe.html").c_str(), stranger, stranger), 0);
    // The other user reads what comes down the pipe.
    const int reader = ::open((folder + "/pipe.html").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_FALSE(link.empty() || folderLink.empty() || ownersLink.empty());

    struct Case {
        std::string path;
        const char *because; // a word of the cause; nullptr: the save goes on
    } cases[] = {
        {link, "Символическая ссылка"},
        {folderLink + "/precious.txt", "Символическая ссылка"},
        {folder + "/strangers.html", "другому пользователю"},
        {folder + "/hard.html", "жесткие ссылки"},
        {folder + "/pipe.html", "не является обычным файлом"},
        {ownersLink, nullptr},
        {folder + "/plain.html", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const SaveOpening o = Save(c.path, "overwritten");
        if (!c.because) {
            EXPECT_GE(o.fd, 0) << o.cause << o.error;
            continue;
        }
        EXPECT_LT(o.fd, 0);
        EXPECT_NE(o.cause.find(c.because), std::string::npos) << o.cause;
        const std::string text = SaveOpeningText(c.path, o);
        EXPECT_EQ(text.rfind("Невозможно сохранить файл \"" + c.path + "\".\r\n", 0), 0u) << text;
    }
    EXPECT_EQ(ReadAll(precious), "precious");
    EXPECT_EQ(ReadAll(folder + "/strangers.html"), "theirs");
    char got;
    EXPECT_LE(::read(reader, &got, 1), 0) << "nothing came down the pipe";
    ::close(reader);
}

TEST(SaveTarget, ALinkFlippedInDuringTheSaveIsNeverWrittenThrough)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    QTemporaryDir victim;
    const std::string precious = victim.path().toStdString() + "/precious.txt";
    WriteAll(precious, "precious");
    long saved = 0;
    {
        LinkFlipper flipper(shared, "trace.txt", precious);
        for (int i = 0; i < 3000 && ReadAll(precious) == "precious"; ++i)
            saved += Save(flipper.path(), "overwritten").fd >= 0;
        std::printf("%ld saves among %ld flips\n", saved, flipper.flips());
    }
    EXPECT_EQ(ReadAll(precious), "precious");
}
