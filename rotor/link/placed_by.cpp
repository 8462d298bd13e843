/*
 * Walks a path one name at a time and stops at the first owner, mode or failed call that speaks
 * against it, returning that as text. Names still to visit wait in a queue, while the folders
 * reached are kept in a list with their status. A link puts its target's names back into the
 * queue, so the folders they lead through meet the same checks as those of the path itself.
 */
#include "rotor/link/placed_by.h"

#include "platform/write_links.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <unistd.h>
#include <vector>

namespace pellmar {

namespace {
using platform::OwnedByUserOrRoot;

// Empty names are dropped: "/a//b/" gives a, b. With front, the names go ahead of those waiting,
// in their own order.
void splitInto(const std::string& path, std::deque<std::string>& parts, bool front) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) names.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    if (front) parts.insert(parts.begin(), names.begin(), names.end());
    else parts.insert(parts.end(), names.begin(), names.end());
}

std::string shown(const std::string& folder) { return folder.empty() ? "/" : folder; }
}  // namespace

std::string OthersCouldPlace(const std::string& path, bool stickyShields, struct stat* found) {
    if (path.empty()) return "no path";
    std::string start = path;
    if (start[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return std::string("the current folder: ") + std::strerror(errno);
        start = std::string(cwd) + "/" + start;
    }
    std::deque<std::string> todo;
    splitInto(start, todo, false);
    // The folders reached, root first ("" is the root), with their status.
    std::vector<std::pair<std::string, struct stat>> folders(1);
    if (::lstat("/", &folders[0].second) != 0) return std::string("/: ") + std::strerror(errno);
    std::string at = "/";  // what the path leads to so far
    struct stat st = folders[0].second;
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == "." || name == "..") {
            // Links are resolved before a folder joins the list, so the entry before it is its
            // real parent; at the root ".." stays put.
            if (name == ".." && folders.size() > 1) folders.pop_back();
            at = shown(folders.back().first);
            st = folders.back().second;
            continue;
        }
        const auto& [folder, dir] = folders.back();
        if (!OwnedByUserOrRoot(dir.st_uid)) return shown(folder) + " belongs to uid " + std::to_string(dir.st_uid);
        const std::string full = folder + "/" + name;
        if (::lstat(full.c_str(), &st) != 0) return full + ": " + std::strerror(errno);
        if (dir.st_mode & (S_IWGRP | S_IWOTH)) {
            if (!stickyShields || !(dir.st_mode & S_ISVTX)) return shown(folder) + " is writable by other users";
            // Others may add names here, but not rename or remove this user's or root's.
            if (!OwnedByUserOrRoot(st.st_uid)) return full + " belongs to uid " + std::to_string(st.st_uid);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!OwnedByUserOrRoot(st.st_uid)) return full + " is a link of uid " + std::to_string(st.st_uid);
            // Ends a cycle of links: the 41st one fails.
            if (++links > 40) return full + ": " + std::strerror(ELOOP);
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n < 0) return full + ": " + std::strerror(errno);
            target.resize(static_cast<size_t>(n));
            // A relative target goes on from the folder holding the link, which is still last in
            // the list.
            if (!target.empty() && target[0] == '/') folders.resize(1);
            // With b linking to c/d, the path a/b/e now has c, d, e to visit.
            splitInto(target, todo, true);
            at = shown(folders.back().first);  // a link to "/" or "." leads to this folder
            st = folders.back().second;
            continue;
        }
        at = full;
        // The last name may be any kind of file; one with names after it must be a folder.
        if (todo.empty()) break;
        if (!S_ISDIR(st.st_mode)) return full + ": " + std::strerror(ENOTDIR);
        folders.emplace_back(full, st);
    }
    // For what the path ends at, stickyShields excuses nothing: a write bit for group or others is
    // enough to refuse it.
    if (!OwnedByUserOrRoot(st.st_uid)) return at + " belongs to uid " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return at + " is writable by other users";
    if (found) *found = st;
    return {};
}

}  // namespace pellmar
