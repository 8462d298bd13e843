#pragma once
// A file replaced whole and durably: the new text goes to a fresh file beside the older one,
// which takes the older file's owner, group, mode and extended attributes, is flushed, and is
// renamed over it; the folder is flushed after. A crash or power cut leaves the older file or
// the new one, never a mix nor an empty file, and a file shared on purpose (a restricted mode,
// an ACL entry for a station user) stays shared as it was.
#include <string>
#include <sys/types.h>

namespace platform {

// A file that takes `name` in a folder held open only whole and durable.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // abandon()

    // A new file "<stem>XXXXXX" (CreateUniqueFile: exclusive, random, never through a name
    // that is there) in `folder` (borrowed: must outlive this object; AT_FDCWD not allowed),
    // to replace `name` there. O_WRONLY|O_CLOEXEC added to `flags`. Made 0600 when something
    // is at `name` (its attributes are taken at commit), else with `mode` (umask applies).
    // The file descriptor, or -1 with errno.
    int create(int folder, const std::string& name, const std::string& stem, int flags = 0, mode_t mode = 0666);
    int fd() const { return fd_; }
    const std::string& temporaryName() const { return temporary_; }

    // Takes the older file's owner, group, mode and extended attributes (ACLs among them)
    // where the process may (EPERM/ENOTSUP on one of them is no failure: a user's own process
    // cannot give a file away; a failure of anything the process may do is), flushes the file,
    // closes it (checked), renames it over `name` and flushes the folder. 0, or an error
    // number; on failure before the rename the temporary file is removed and the older file
    // is untouched. A failed flush of the folder after the rename leaves the new file in place.
    int commit();

    // Closes and removes the temporary file; the older file is untouched.
    void abandon();

private:
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temporary_;
    mode_t mode_ = 0666;
    bool replacing_ = false;
};

// Takes `from`'s owner, group, mode and extended attributes onto `to` where the process may
// (`from` open for reading): 0 or an error number.
int CopyFileAttributes(int from, int to);

// fsync of a folder held open, O_PATH or not (EINTR retried): 0 or an error number.
int SyncFolder(int folder);

}  // namespace platform
