#pragma once
// Symbolic links followed for writing. The programs often run as root in folders that other
// users may write (a shared station folder, /tmp), where the kernel's own guard against
// planted links may be off and covers only sticky folders anyway. A link is followed for
// writing only when it is owned by this process's effective user, by root, or by the owner
// of the folder it lies in: anyone else's link may have been planted to make the program
// write a file that user could not. That holds for a link at any name of the path, a folder
// on the way as much as the file: the path is taken one name at a time from a folder held
// open, each link checked on the link itself, and the file is reached from the last folder
// held, so nothing is looked up again by a name that could be swapped after the check.
#include <string>
#include <sys/types.h>

namespace platform {

// The error of a write refused at another user's link: no error number of the system.
inline constexpr int kForeignLink = 0x10000;

// The system's text for an error number; for kForeignLink, the system's text for a refused
// access and what was refused.
std::string ErrorText(int error);

// ::open(path, flags, mode) of a file to be written, following each symbolic link on the
// way only when it may be followed: -1 with errno (kForeignLink for a link of another user)
// otherwise. A relative path starts at the current folder. The file itself is opened without
// following a link, so a link put in its place after the check is refused rather than
// followed. EINTR is the caller's.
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
// OpenForWriting checks it; a folder missing on the way is made when `makeFolders`. 0, or an
// error number (kForeignLink for a link of another user).
int ResolveForWriting(const std::string& path, WritePlace& place, bool makeFolders);

// A new file `stem` + six random characters in `folder` (a handle, or AT_FDCWD for a stem
// with its path), made exclusively (O_CREAT|O_EXCL|O_NOFOLLOW added to `flags`), so never
// through a name that is there: the file descriptor, its name in `name`, or -1 with errno.
int CreateUniqueFile(int folder, const std::string& stem, int flags, mode_t mode, std::string& name);

}  // namespace platform
