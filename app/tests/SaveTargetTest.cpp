#include "SaveTarget.h"

#include "SharedFolderLink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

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
