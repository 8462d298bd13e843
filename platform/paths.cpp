/*
 * Finds the current, home and executable folders and joins paths as plain text, without checking
 * that the result exists.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::string CurrentDir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string(".") : p.string();
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string ExpandHome(std::string_view path) {
    // "~name/x" stays as it is: only the user's own home is expanded.
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/'))
        return std::string(path);
    const char* home = std::getenv("HOME");
    // Without HOME the tilde just drops out: "~/x" becomes "/x".
    return std::string(home ? home : "") + std::string(path.substr(1));
}

std::string ExecutableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? CurrentDir() : exe.parent_path().string();
}

}  // namespace platform
