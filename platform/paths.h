#pragma once
// Current directory and path joining, standing in for the Windows "dir\name" convention.
#include <string>
#include <string_view>

namespace platform {

// The process's current directory, without a trailing separator (except for "/").
std::string CurrentDir();

// dir + "/" + name: the join the programs use wherever the Windows build used "\".
std::string JoinPath(std::string_view dir, std::string_view name);

// "~" or "~/..." at the start becomes $HOME; anything else is returned unchanged.
std::string ExpandHome(std::string_view path);

// Folder of the running executable (for programs that look beside themselves).
std::string ExecutableDir();

}  // namespace platform
