#pragma once
// Who could have put a file where a path leads: the settings that name the tracking
// program, the program itself. Plain C++.
#include <string>
#include <sys/stat.h>

namespace pellmar {

// Why a user other than this process's own or root could have put in place, or changed,
// what path leads to; empty when nobody else could. Every folder on the way (the links'
// too) and every link must be this user's or root's, no folder writable by others, and
// the file this user's or root's with no write bit for group or others. With
// stickyShields, a folder that others may write counts when it has the sticky bit and the
// name in it is this user's or root's (others cannot rename or remove it). found: the
// file's status, when it was reached.
std::string OthersCouldPlace(const std::string& path, bool stickyShields, struct stat* found = nullptr);

}  // namespace pellmar
