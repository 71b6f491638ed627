#include "SaveTarget.h"

#include "SystemErrorText.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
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

namespace {

// A folder held open while the walk goes on below it.
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : m_fd(fd) {}
    ~Folder() { reset(-1); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool SharedFolder(const struct stat &folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

std::string NotAFileCause(const std::string &path)
{
    return "\"" + path +
           "\" находится в общей папке, открытой для записи всем пользователям, и не является обычным файлом; "
           "сохранение в него запрещено.";
}

std::string StrangersFileCause(const std::string &path)
{
    return "Файл \"" + path +
           "\" находится в общей папке, открытой для записи всем пользователям, и принадлежит другому пользователю; "
           "сохранение в него запрещено.";
}

std::string OtherNamesCause(const std::string &path)
{
    return "У файла \"" + path +
           "\" есть другие имена (жесткие ссылки), и принадлежит он не владельцу папки; сохранение в него запрещено.";
}

// Whether an existing file just opened may be written; else the cause.
std::string ExistingFileProblem(int file, int folder, const std::string &shown)
{
    struct stat st {};
    struct stat dir {};
    if (::fstat(file, &st) != 0 || ::fstat(folder, &dir) != 0)
        return NotAFileCause(shown);
    const bool shared = SharedFolder(dir);
    if (!S_ISREG(st.st_mode))
        return shared ? NotAFileCause(shown) : std::string();
    if (shared && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
        return StrangersFileCause(shown);
    if (st.st_nlink > 1 && (shared || st.st_uid != dir.st_uid))
        return OtherNamesCause(shown);
    return {};
}

} // namespace

SaveOpening OpenSaveTarget(const std::string &path, SaveCreate how, mode_t mode)
{
    SaveOpening out;
    auto fail = [&](int err) {
        out.error = err;
        return out;
    };
    if (path.empty())
        return fail(ENOENT);
    // The folder reached so far, with every link on the way followed; `done`
    // names it for messages (empty for the root).
    Folder folder(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0)
        return fail(errno);
    std::string done;
    if (path.front() != '/') {
        if (char *cwd = ::getcwd(nullptr, 0)) {
            done = cwd;
            std::free(cwd);
            if (done == "/")
                done.clear();
        }
    }
    std::deque<std::string> parts;
    PushFront(parts, path);
    if (parts.empty() || path.back() == '/')
        return fail(EISDIR);
    const uid_t follower = ::geteuid();
    int links = 0;

    // A link met on the way: followed when the rule allows, its target taking
    // its place in the walk.
    auto follow = [&](const std::string &part, const struct stat &link) -> bool {
        struct stat dir {};
        if (::fstat(folder.fd(), &dir) != 0) {
            out.error = errno;
            return false;
        }
        if (!MayFollowLink({dir.st_mode, dir.st_uid, link.st_uid}, follower)) {
            out.cause = RefusedLinkCause(done + "/" + part);
            return false;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(folder.fd(), part.c_str(), target.data(), target.size());
        if (n <= 0 || ++links > kMaxLinks) {
            out.error = n < 0 ? errno : ELOOP;
            return false;
        }
        target.resize(size_t(n));
        if (target.front() == '/') {
            folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            done.clear();
            if (folder.fd() < 0) {
                out.error = errno;
                return false;
            }
        }
        PushFront(parts, target);
        return true;
    };
    // The entry `part` when it is a link (true), with what lstat says of it.
    auto isLink = [&](const std::string &part, struct stat &st) {
        return ::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    };

    constexpr int kOpen = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A name that turns from absent to present and back while we look is
    // looked at again, a few times.
    int retries = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        if (part == "." || part == "..") {
            if (last)
                return fail(EISDIR);
            if (part == "..") {
                folder.reset(::openat(folder.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.fd() < 0)
                    return fail(errno);
                const size_t slash = done.rfind('/');
                done.erase(slash == std::string::npos ? 0 : slash);
            }
            continue;
        }
        struct stat st {};
        if (!last) {
            const int next = ::openat(folder.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                folder.reset(next);
                done += "/" + part;
                continue;
            }
            const int err = errno;
            if (err != ENOTDIR && err != ELOOP)
                return fail(err);
            if (!isLink(part, st))
                return fail(err);
            if (!follow(part, st))
                return out;
            continue;
        }

        std::string shown = done;
        shown.append("/").append(part);
        int fd = ::openat(folder.fd(), part.c_str(), kOpen | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            out.created = true;
        } else if (errno != EEXIST) {
            return fail(errno);
        } else if (how == SaveCreate::NewOnly) {
            return fail(EEXIST);
        } else {
            fd = ::openat(folder.fd(), part.c_str(), kOpen);
            if (fd < 0) {
                const int err = errno;
                if (err == ENOENT && ++retries < 10) {
                    parts.push_front(part); // gone again: create it after all
                    continue;
                }
                if (err != ELOOP && err != EMLINK)
                    return fail(err);
                if (!isLink(part, st)) {
                    if (++retries < 10) {
                        parts.push_front(part);
                        continue;
                    }
                    return fail(err);
                }
                if (!follow(part, st))
                    return out;
                continue;
            }
        }
        // What was opened, whatever the name pointed to when it was looked at.
        std::string problem;
        if (!out.created)
            problem = ExistingFileProblem(fd, folder.fd(), shown);
        if (!problem.empty()) {
            ::close(fd);
            out.created = false;
            out.cause = problem;
            return out;
        }
        struct stat opened {};
        if (!out.created && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        // Writes wait as they always did; the open only had to not block on a pipe.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        out.fd = fd;
        return out;
    }
    return fail(EISDIR);
}

std::string SaveOpeningText(const std::string &path, const SaveOpening &opening)
{
    if (!opening.cause.empty())
        return "Невозможно сохранить файл \"" + path + "\".\r\n" + opening.cause;
    return "Невозможно сохранить файл \"" + path + "\": " + SystemErrorText(opening.error) + ".";
}
