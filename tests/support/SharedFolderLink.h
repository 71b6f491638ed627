// A folder shared the way /tmp is (everyone may write to it, sticky bit) with
// symbolic links in it that another user owns: what a save must not follow.
// Only root can give a link away, so elsewhere ready() is false and the tests
// that need it skip.
//
//     SharedFolderLink shared;
//     if (!shared.ready()) GTEST_SKIP() << SharedFolderLink::kSkipReason;
//     const std::string link = shared.plantLink("report.html", victimFile);
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class SharedFolderLink {
public:
    static constexpr const char *kSkipReason = "only root can plant a link owned by another user";
    // The user the planted links belong to.
    static constexpr uid_t kOtherUser = 65534;

    SharedFolderLink()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orni-shared-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return;
        folder_ = tmpl;
        ready_ = ::geteuid() == 0 && ::chmod(folder_.c_str(), 01777) == 0;
    }
    ~SharedFolderLink()
    {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    SharedFolderLink(const SharedFolderLink &) = delete;
    SharedFolderLink &operator=(const SharedFolderLink &) = delete;

    bool ready() const { return ready_; }
    const std::string &folder() const { return folder_; }

    // A link `name` in the shared folder to `target`, owned by `owner`
    // (another user by default); empty when it cannot be made.
    std::string plantLink(const std::string &name, const std::string &target, uid_t owner = kOtherUser) const
    {
        const std::string link = folder_ + "/" + name;
        if (::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), owner, owner) != 0)
            return {};
        return link;
    }

private:
    std::string folder_;
    bool ready_ = false;
};
