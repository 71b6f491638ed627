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
// day file) asks here before it opens anything. Asking is not enough where
// another user can change the path between the question and the open:
// OpenSaveTarget opens the file with the same rule, folder by folder, so that
// the check and the open are one step, and then checks what it opened.
//
//     SaveOpening o = OpenSaveTarget(path);            // new files are 0600
//     if (o.fd < 0) { show(SaveOpeningText(path, o)); return false; }
//     ... write to o.fd, close it ...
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

// Files that hold the relay's settings (its access codes among them), traces
// of its link and reports are the user's alone.
constexpr mode_t kPrivateFileMode = 0600;

enum class SaveCreate {
    ReplaceOrCreate, // an existing file is emptied and written over
    NewOnly,         // an existing name fails with EEXIST
};

struct SaveOpening {
    int fd = -1;       // open for writing, close-on-exec, blocking; the caller closes it
    int error = 0;     // the system's error when the open failed
    std::string cause; // why the save may not go there (RefusedLinkCause and the like); errno then 0
    bool created = false;
};

// Opens `path` for a save without following a link that RefusedLinkOnPath
// would refuse, whatever the path turns into meanwhile. A file created is
// given `mode`. An existing one is written only when it is what a save may
// write: in a shared folder (as above) a regular file of the saver's or of the
// folder owner's, with no other name; elsewhere also a device or a pipe the
// user names, but no file with other names (hard links) of another owner than
// the folder's.
SaveOpening OpenSaveTarget(const std::string &path, SaveCreate how = SaveCreate::ReplaceOrCreate,
                           mode_t mode = kPrivateFileMode);

// The message for a failed OpenSaveTarget, naming the file:
// "Невозможно сохранить файл \"...\".\r\n<cause>" or "Невозможно сохранить файл \"...\": <error>."
std::string SaveOpeningText(const std::string &path, const SaveOpening &opening);
