#pragma once
// Symbolic links followed for writing. The programs often run as root in folders that other
// users may write (a shared station folder, /tmp), where the kernel's own guard against
// planted links may be off and covers only sticky folders anyway. A link is followed for
// writing only when it is owned by this process's effective user, by root, or by the owner
// of the folder it lies in: anyone else's link may have been planted to make the program
// write a file that user could not.
#include <string>
#include <sys/types.h>

namespace platform {

// The error of a write refused at another user's link: no error number of the system.
inline constexpr int kForeignLink = 0x10000;

// The system's text for an error number; for kForeignLink, the system's text for a refused
// access and what was refused.
std::string ErrorText(int error);

// ::open(path, flags, mode) of a file to be written, following each symbolic link from the
// name to the file only when it may be followed: -1 with errno (kForeignLink for a link of
// another user) otherwise. The file itself is opened without following a link, so a link put
// in its place after the check is refused rather than followed. EINTR is the caller's.
int OpenForWriting(const std::string& path, int flags, mode_t mode);

// The name a write to `path` reaches through its chain of symbolic links (the name itself
// when it is no link, or when nothing is at the end of the chain yet), each link checked as
// OpenForWriting checks it: 0, or an error number (kForeignLink for a link of another user).
int ResolveForWriting(const std::string& path, std::string& target);

}  // namespace platform
