#pragma once
// Current directory and path joining: the programs' files lie in the current directory.
#include <string>
#include <string_view>

namespace platform {

// The process's current directory, without a trailing separator (except for "/").
std::string CurrentDir();

// dir + "/" + name, with no second separator when dir already ends in one.
std::string JoinPath(std::string_view dir, std::string_view name);

// "~" or "~/..." at the start becomes $HOME; anything else is returned unchanged.
std::string ExpandHome(std::string_view path);

// Folder of the running executable (for programs that look beside themselves).
std::string ExecutableDir();

}  // namespace platform
