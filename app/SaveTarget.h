// Where a save may write. A symbolic link that another user planted in a
// shared folder (one that everyone may write to and that has the sticky bit,
// such as /tmp) would turn a save into an overwrite of whatever file it names,
// with the rights of whoever saves; such a link is not followed, as the
// kernel's protected-symlinks rule has it. Links elsewhere are followed as
// always.
//
//     const std::string refused = SaveRefusal(path);
//     if (!refused.empty()) { show(refused); return false; }   // nothing written
//
// Every writer of a user-named file (parameter file, alarm report, workbook,
// day file) asks here before it opens anything.
#pragma once

#include <string>
#include <sys/types.h>

// The facts the rule looks at: the folder that holds the link, and the link.
struct LinkInFolder {
    mode_t folderMode = 0;
    uid_t folderOwner = 0;
    uid_t linkOwner = 0;
};

// In a sticky, world-writable folder only a link of the follower's own or of
// the folder's owner is followed; anywhere else every link is.
bool MayFollowLink(const LinkInFolder &link, uid_t follower);

// The first symbolic link on the way to `path` (a folder on the way or the
// file itself) that a save by this process must not follow; empty when there
// is none. Parts of the path that do not exist yet end the walk.
std::string RefusedLinkOnPath(const std::string &path);

// The cause, to follow a message that already names the file:
// "Символическая ссылка \"...\" находится в общей папке ...".
std::string RefusedLinkCause(const std::string &link);
// The whole message, naming the file and the link.
std::string RefusedLinkText(const std::string &path, const std::string &link);

// RefusedLinkText for `path` when its save is refused, else empty.
std::string SaveRefusal(const std::string &path);
