#include "platform/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// An access ACL in the kernel's own form (version 2, then tag, permissions and id per entry,
// little-endian, in the order the kernel keeps): the owner rw, `user` rw, the group r, the
// mask rw, others nothing.
std::string AclWithUser(uint32_t user) {
    std::string acl;
    const auto put = [&](uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) acl += static_cast<char>(value >> (8 * k));
    };
    const uint32_t none = 0xFFFFFFFF;
    put(2, 4);
    const uint32_t entries[][3] = {{0x01, 6, none}, {0x02, 6, user}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return acl;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none: " + std::string(std::strerror(errno)) + ")" : std::string(value, static_cast<size_t>(n));
}

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = "/tmp/replace-file-XXXXXX";
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
        // Held as the write rule's walk holds a folder: to look up names by, not to read.
        folder_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override {
        ::close(folder_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Replaces `name` with `text` through a ReplacingFile: 0 or the commit's error.
    int replace(const std::string& name, const std::string& text) {
        platform::ReplacingFile file;
        if (file.create(folder_, name, name + ".tmp-") < 0) return errno;
        if (::write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return errno;
        return file.commit();
    }
    std::string dir_;
    int folder_ = -1;
};

}  // namespace

// The replaced file is shared as the older one was: a restricted mode, another owner and
// group, a setuid bit, a user attribute and an ACL entry for a station user stay.
TEST_F(ReplacingFileTest, TheNewFileKeepsTheOlderFilesOwnerGroupModeAndAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
    const std::string acl = AclWithUser(65534);
    const struct {
        const char* what;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        const char* userAttribute;  // user.station, or none
        bool withAcl;
    } rows[] = {
        {"restricted, of another user and group, with a user attribute", 0600, 65534, 50, "pass 42", false},
        {"setuid, of another user: the change of owner does not drop the bit", 04750, 65534, 50, nullptr, false},
        {"an ACL entry for a station user", 0660, 0, 0, "x", true},  // the group bits show the ACL's mask
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string older = path("settings");
        fs::remove(older);
        std::ofstream(older) << "older";
        ASSERT_EQ(::chown(older.c_str(), row.uid, row.gid), 0);
        ASSERT_EQ(::chmod(older.c_str(), row.mode), 0);
        if (row.userAttribute) {
            ASSERT_EQ(::setxattr(older.c_str(), "user.station", row.userAttribute, std::strlen(row.userAttribute), 0),
                      0)
                << std::strerror(errno);
        }
        if (row.withAcl) {
            ASSERT_EQ(::setxattr(older.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
                << std::strerror(errno);
        }

        {
            platform::ReplacingFile file;
            const int fd = file.create(folder_, "settings", "settings.tmp-");
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << "readable by others before it has the older file's attributes";
            ASSERT_EQ(::write(fd, "new", 3), 3);
            ASSERT_EQ(file.commit(), 0);
        }
        EXPECT_EQ(ReadText(older), "new");
        struct stat st {};
        ASSERT_EQ(::stat(older.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, row.uid);
        EXPECT_EQ(st.st_gid, row.gid);
        if (row.userAttribute) {
            EXPECT_EQ(Attribute(older, "user.station"), row.userAttribute);
        }
        if (row.withAcl) {
            EXPECT_EQ(Attribute(older, "system.posix_acl_access"), acl);
        }
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"settings"});
    }
}

// A name nothing is at gets a file as any new file is made: the mode asked, less the umask.
TEST_F(ReplacingFileTest, ANewNameGetsTheModeAskedLessTheUmask) {
    const mode_t was = ::umask(027);
    const int error = replace("fresh", "text");
    ::umask(was);
    ASSERT_EQ(error, 0) << std::strerror(error);
    struct stat st {};
    ASSERT_EQ(::stat(path("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadText(path("fresh")), "text");
}

// Whatever ends the new file short of its rename leaves the older file as it was and nothing
// beside it: an abandon, the object's end, a commit that fails.
TEST_F(ReplacingFileTest, AnAbandonedOrFailedReplacementLeavesTheOlderFileWholeAndNoTemporary) {
    std::ofstream(path("settings")) << "older";
    struct stat before {};
    ASSERT_EQ(::stat(path("settings").c_str(), &before), 0);
    {
        platform::ReplacingFile file;
        ASSERT_GE(file.create(folder_, "settings", "settings.tmp-"), 0);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        EXPECT_TRUE(fs::exists(path(file.temporaryName())));
        file.abandon();
        EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"settings"});
    {
        platform::ReplacingFile file;  // ended without a commit
        ASSERT_GE(file.create(folder_, "settings", "settings.tmp-"), 0);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    }
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"settings"});
    struct stat after {};
    ASSERT_EQ(::stat(path("settings").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadText(path("settings")), "older");

    // A folder at the name: the rename fails, and nothing is left of the attempt.
    fs::create_directories(path("folder/inside"));
    EXPECT_EQ(replace("folder", "new"), EISDIR);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"folder", "settings"}));
    EXPECT_TRUE(fs::exists(path("folder/inside")));
}

// Two replacements in a row never use the same temporary name, and none is made at a name
// that is there: another user's link at a name that was used is left as it is.
TEST_F(ReplacingFileTest, EachTemporaryFileIsFreshAndNeverMadeThroughANameThatIsThere) {
    std::ofstream(path("outside")) << "not ours";
    std::vector<std::string> used;
    for (int k = 0; k < 2; ++k) {
        platform::ReplacingFile file;
        ASSERT_GE(file.create(folder_, "settings", "settings.tmp-"), 0);
        const std::string name = file.temporaryName();
        EXPECT_EQ(name.rfind("settings.tmp-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("settings.tmp-").size() + 6) << name;
        used.push_back(name);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        ASSERT_EQ(file.commit(), 0);
        fs::create_symlink(path("outside"), path(name));  // planted where the last one was made
    }
    EXPECT_NE(used[0], used[1]);
    EXPECT_EQ(ReadText(path("outside")), "not ours");
    EXPECT_EQ(ReadText(path("settings")), "new");
}
