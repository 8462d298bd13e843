#pragma once
// What the programs write through. They often run as root in folders that other users may
// write (a shared station folder, /tmp), where the kernel's own guards against planted names
// (fs.protected_*) may be off and cover only sticky folders anyway. Only this process's
// effective user's and root's names are written through:
// - a symbolic link is followed only when it is owned by this user or by root: anyone else's
//   link may have been planted to make the program write a file that user could not. That
//   holds for a link at any name of the path, a folder on the way as much as the file: the
//   path is taken one name at a time from a folder held open, each link checked on the link
//   itself, and the file is reached from the last folder held, so nothing is looked up again
//   by a name that could be swapped after the check;
// - a file, FIFO or device found at the name is written only when it is owned by this user
//   or by root, and a regular file only when it has no other name (a hard link to a file
//   elsewhere): another user's FIFO would get the whole output, another user's file could be
//   emptied or read by them afterwards. It is checked before anything is done to it.
#include <string>
#include <sys/types.h>

namespace platform {

// The errors of a write refused by the rule above: no error numbers of the system.
inline constexpr int kForeignLink = 0x10000;  // another user's symbolic link on the way
inline constexpr int kForeignFile = 0x10001;  // another user's file, FIFO or device at the name
inline constexpr int kOtherNames = 0x10002;   // a regular file at the name that has other names

// This process's effective user or root: the only owners whose links, files and programs
// the programs follow, write or start.
bool OwnedByUserOrRoot(uid_t uid);

// The system's text for an error number; for the refusals above, the system's text for a
// refused access and what was refused.
std::string ErrorText(int error);

// ::open(path, flags, mode) of a file to be written, under the rule above: -1 with errno (one
// of the refusals above) otherwise. A relative path starts at the current folder. What is at
// the name is looked at without being opened, then opened without O_TRUNC and without
// following a link, checked to be what was looked at, and only then emptied (O_TRUNC); a file
// this open makes is this user's. EINTR is the caller's (a FIFO's open waits for its reader).
int OpenForWriting(const std::string& path, int flags, mode_t mode);

// Where a write to a path lands: a folder held open and a name in it, for the *at calls.
struct WritePlace {
    int folder = -1;  // closed with the place
    std::string name;

    WritePlace() = default;
    WritePlace(const WritePlace&) = delete;
    WritePlace& operator=(const WritePlace&) = delete;
    ~WritePlace();
};

// The place a write to `path` reaches through its symbolic links (its last name when that is
// no link, or when nothing is at the end of the chain yet), each link checked as
// OpenForWriting checks it; a folder missing on the way is made when `makeFolders`. What is
// at the place is the caller's to check: a file there is replaced by a rename, not written
// through. 0, or an error number (kForeignLink for a link of another user).
int ResolveForWriting(const std::string& path, WritePlace& place, bool makeFolders);

// A new file `stem` + six random characters in `folder` (a handle, or AT_FDCWD for a stem
// with its path), made exclusively (O_CREAT|O_EXCL|O_NOFOLLOW added to `flags`), so never
// through a name that is there: the file descriptor, its name in `name`, or -1 with errno.
int CreateUniqueFile(int folder, const std::string& stem, int flags, mode_t mode, std::string& name);

}  // namespace platform
