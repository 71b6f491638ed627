#include "SaveTarget.h"

#include <climits>
#include <cstdlib>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinks = 40;

void PushFront(std::deque<std::string> &parts, const std::string &path)
{
    std::deque<std::string> mine;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            mine.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    parts.insert(parts.begin(), mine.begin(), mine.end());
}

std::string ReadLink(const std::string &path)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0)
        return {};
    target.resize(size_t(n));
    return target;
}

} // namespace

bool MayFollowLink(const LinkInFolder &link, uid_t follower)
{
    const bool shared = (link.folderMode & S_ISVTX) && (link.folderMode & S_IWOTH);
    return !shared || link.linkOwner == follower || link.linkOwner == link.folderOwner;
}

std::string RefusedLinkOnPath(const std::string &path)
{
    if (path.empty())
        return {};
    // The folders walked so far, every link on the way already followed;
    // empty stands for the root.
    std::string done;
    if (path.front() != '/') {
        char *cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return {};
        done = cwd;
        std::free(cwd);
        if (done == "/")
            done.clear();
    }
    std::deque<std::string> parts;
    PushFront(parts, path);
    const uid_t follower = ::geteuid();
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = done;
        next += '/';
        next += part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return {}; // to be created: nothing further to follow
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        struct stat folder {};
        if (::stat(done.empty() ? "/" : done.c_str(), &folder) == 0 &&
            !MayFollowLink({folder.st_mode, folder.st_uid, st.st_uid}, follower))
            return next;
        const std::string target = ReadLink(next);
        if (target.empty() || ++links > kMaxLinks)
            return {}; // the system refuses such a path by itself
        if (target.front() == '/')
            done.clear();
        PushFront(parts, target);
    }
    return {};
}

std::string RefusedLinkCause(const std::string &link)
{
    return "Символическая ссылка \"" + link +
           "\" находится в общей папке, открытой для записи всем пользователям; сохранение через такую ссылку "
           "запрещено.";
}

std::string RefusedLinkText(const std::string &path, const std::string &link)
{
    return "Невозможно сохранить файл \"" + path + "\".\r\n" + RefusedLinkCause(link);
}

std::string SaveRefusal(const std::string &path)
{
    const std::string link = RefusedLinkOnPath(path);
    return link.empty() ? std::string() : RefusedLinkText(path, link);
}
