// A folder shared the way /tmp is (everyone may write to it, sticky bit) with
// symbolic links in it that another user owns: what a save must not follow.
// Only root can give a link away, so elsewhere ready() is false and the tests
// that need it skip.
//
//     SharedFolderLink shared;
//     if (!shared.ready()) GTEST_SKIP() << SharedFolderLink::kSkipReason;
//     const std::string link = shared.plantLink("report.html", victimFile);
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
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
        m_folder = tmpl;
        m_ready = ::geteuid() == 0 && ::chmod(m_folder.c_str(), 01777) == 0;
    }
    ~SharedFolderLink()
    {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    SharedFolderLink(const SharedFolderLink &) = delete;
    SharedFolderLink &operator=(const SharedFolderLink &) = delete;

    bool ready() const { return m_ready; }
    const std::string &folder() const { return m_folder; }

    // A link `name` in the shared folder to `target`, owned by `owner`
    // (another user by default); empty when it cannot be made.
    std::string plantLink(const std::string &name, const std::string &target, uid_t owner = kOtherUser) const
    {
        const std::string link = m_folder + "/" + name;
        if (::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), owner, owner) != 0)
            return {};
        return link;
    }

private:
    std::string m_folder;
    bool m_ready = false;
};

// Another user racing a save: turns `name` in the shared folder into their
// link to `target` and back into nothing, over and over, until destroyed. The
// link is made beside the target, given away and renamed in whole, so that it
// is never the saver's own for an instant.
class LinkFlipper {
public:
    LinkFlipper(const SharedFolderLink &shared, const std::string &name, const std::string &target)
        : m_path(shared.folder() + "/" + name), m_aside(target + ".flip")
    {
        m_thread = std::thread([this, target] {
            while (!m_stop) {
                ::unlink(m_aside.c_str());
                if (::symlink(target.c_str(), m_aside.c_str()) != 0 ||
                    ::lchown(m_aside.c_str(), SharedFolderLink::kOtherUser, SharedFolderLink::kOtherUser) != 0)
                    continue;
                ::rename(m_aside.c_str(), m_path.c_str());
                ::unlink(m_path.c_str());
                ++m_flips;
            }
            ::unlink(m_aside.c_str());
        });
    }
    ~LinkFlipper()
    {
        m_stop = true;
        m_thread.join();
    }
    LinkFlipper(const LinkFlipper &) = delete;
    LinkFlipper &operator=(const LinkFlipper &) = delete;

    const std::string &path() const { return m_path; }
    long flips() const { return m_flips; }

private:
    std::string m_path;
    std::string m_aside;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_flips{0};
    std::thread m_thread;
};
