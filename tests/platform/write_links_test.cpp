#include "platform/write_links.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The file an open reached, or the error it failed with: the same for two opens that went
// the same way.
struct Reached {
    dev_t dev = 0;
    ino_t ino = 0;
    int error = 0;
    bool operator==(const Reached&) const = default;
};

void PrintTo(const Reached& r, std::ostream* os) {
    if (r.error) *os << "error " << r.error << " (" << platform::ErrorText(r.error) << ")";
    else *os << "file " << r.dev << ":" << r.ino;
}

Reached Of(int fd) {
    Reached r;
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        r.dev = st.st_dev;
        r.ino = st.st_ino;
    }
    ::close(fd);
    return r;
}

class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = "/tmp/write-links-XXXXXX";
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
        ASSERT_EQ(::getcwd(was_, sizeof was_), was_);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        (void)!::chdir(was_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
    char was_[4096] = {};
};

}  // namespace

// The operator's own links are followed as the system follows them: a write reaches the file
// the kernel's open reaches, or fails as it fails, whatever links, folders, "." and ".."
// the path and the links' texts hold.
TEST_F(InFolder, OwnLinksLeadWhereTheSystemsOpenLeads) {
    fs::create_directories("a/b");
    fs::create_directory("c");
    std::ofstream("a/f") << "x";
    std::ofstream("a/b/g") << "x";
    std::ofstream("c/h") << "x";
    fs::create_symlink("a", "toA");                    // relative, to a folder
    fs::create_symlink(dir_ + "/a/b", "absToB");       // absolute, to a folder
    fs::create_symlink("../c/h", "a/b/up");            // relative to its own folder, with ".."
    fs::create_symlink("absToB/up", "chain");          // through a folder link to a link
    fs::create_symlink("a/", "toAWithSlash");          // a text that ends at a folder
    fs::create_symlink("a/f/", "toFWithSlash");        // and one that names a file as a folder
    fs::create_symlink("a/new", "dangling");           // to a file not made yet
    fs::create_symlink("toA/b/madeThrough", "a/b/rel"); // relative, from a/b: no such folder there
    fs::create_symlink("loop/f", "loop");
    fs::create_symlink("/", "root");
    // Forty links in a row may be followed, not forty-one.
    std::ofstream("end") << "x";
    std::string to = "end";
    for (int k = 1; k <= 41; ++k) {
        const std::string name = "l" + std::to_string(k);
        fs::create_symlink(to, name);
        to = name;
    }

    const std::string here = dir_;
    const std::pair<std::string, int> rows[] = {
        {"a/f", O_WRONLY},
        {here + "/a/f", O_WRONLY},
        {"./a/./b/../f", O_WRONLY},
        {"a//b///g", O_WRONLY},
        {"toA/f", O_WRONLY},
        {"toA/../c/h", O_WRONLY},  // ".." after a link: the folder above the link's target
        {"absToB/g", O_WRONLY},
        {"absToB/up", O_WRONLY},
        {"chain", O_WRONLY},
        {"toAWithSlash/f", O_WRONLY},
        {"root" + here + "/a/f", O_WRONLY},
        {"dangling", O_WRONLY | O_CREAT},
        {"dangling", O_WRONLY | O_CREAT | O_EXCL},  // a link at the name: never made through
        {"a/b/rel", O_WRONLY | O_CREAT},
        {"fresh", O_WRONLY | O_CREAT},
        {"l40", O_WRONLY},
        {"l41", O_WRONLY},
        {"loop", O_WRONLY},
        {"a/f/x", O_WRONLY | O_CREAT},
        {"missing/f", O_WRONLY | O_CREAT},
        {"a", O_WRONLY},
        {"toA/", O_WRONLY | O_CREAT},
        {"toA/.", O_WRONLY},
        {"a/f/", O_WRONLY},
        {"toFWithSlash", O_WRONLY},
        {"", O_WRONLY | O_CREAT},
        {std::string(PATH_MAX, 'n'), O_WRONLY | O_CREAT},
    };
    for (const auto& [path, flags] : rows) {
        SCOPED_TRACE(path.size() > 200 ? "a path past the system's limit" : path);
        // Ours first: a file it makes must be the one the system's open then finds.
        const Reached ours = Of(platform::OpenForWriting(path, flags | O_CLOEXEC, 0644));
        const Reached systems = Of(::open(path.c_str(), flags | O_CLOEXEC, 0644));
        EXPECT_EQ(ours, systems);
        if (systems.error) continue;
        platform::WritePlace place;
        ASSERT_EQ(platform::ResolveForWriting(path, place, false), 0);
        struct stat st {};
        ASSERT_EQ(::fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << place.name;
        EXPECT_EQ((Reached{st.st_dev, st.st_ino, 0}), systems);
    }
}

namespace {

// The kernel's own guards for names in sticky folders, off while a test runs, so that what
// is refused is refused by the programs' rule and not by the kernel (many machines run with
// them off). fs.protected_hardlinks limits only who may make a hard link, which the tests do
// as root.
class KernelGuardsOff {
public:
    KernelGuardsOff() {
        for (const char* name : {"protected_symlinks", "protected_fifos", "protected_regular"}) {
            const std::string path = std::string("/proc/sys/fs/") + name;
            std::string was;
            if (!(std::ifstream(path) >> was) || was == "0") continue;
            std::ofstream out(path);
            if (!(out << "0\n" << std::flush)) {
                why_ = "cannot turn off fs." + std::string(name);
                return;
            }
            restore_.emplace_back(path, was);
        }
    }
    ~KernelGuardsOff() {
        for (const auto& [path, was] : restore_) std::ofstream(path) << was << "\n";
    }
    const std::string& why() const { return why_; }

private:
    std::vector<std::pair<std::string, std::string>> restore_;
    std::string why_;
};

// This process acting as another user while it lives: the user the rule calls its own.
class ActingAs {
public:
    explicit ActingAs(uid_t uid) : ok_(::seteuid(uid) == 0) {}
    ~ActingAs() {
        if (ok_) (void)!::seteuid(0);
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace

// The rule once for every program: a link on the way is followed only when the program's own
// user's or root's; a file, FIFO or device at the name is written only when theirs, and a
// regular file only when it has no other name; what is refused is left as it was. The
// program runs as `nobody` here, so that its own user and root are told apart.
TEST_F(InFolder, OnlyTheProgramsOwnUsersOrRootsNamesAreWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can place names of other users";
    const KernelGuardsOff guards;
    if (!guards.why().empty()) GTEST_SKIP() << guards.why();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const uid_t self = 65534, other = 12345;
    const auto file = [](const std::string& path, uid_t owner) {
        std::ofstream(path) << "keep";
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    };
    const auto link = [](const std::string& to, const std::string& at, uid_t owner) {
        fs::create_symlink(to, at);
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
    };
    const auto fifo = [](const std::string& at, uid_t owner) {
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
        ASSERT_EQ(::chown(at.c_str(), owner, owner), 0);
    };
    int reader = -1;  // an own FIFO's reader
    const struct {
        const char* what;
        const char* path;
        std::function<void()> place;  // in a sticky folder "d" that anyone may write
        const char* reaches;          // the file reached, or nullptr when refused
        int refusal;
        bool viaLink;                 // a refusal ResolveForWriting shares
    } rows[] = {
        {"the program's own link", "d/out", [&] { file("target", self); link("../target", "d/out", self); },
         "target", 0, false},
        {"root's link", "d/out", [&] { file("target", self); link("../target", "d/out", 0); }, "target", 0, false},
        {"another user's link", "d/out", [&] { file("target", self); link("../target", "d/out", other); }, nullptr,
         platform::kForeignLink, true},
        {"the link of the folder's owner", "d/out",
         [&] {
             ASSERT_EQ(::chown("d", other, other), 0);
             file("target", self);
             link("../target", "d/out", other);
         },
         nullptr, platform::kForeignLink, true},
        {"another user's link at a folder on the way", "d/sub/out",
         [&] {
             fs::create_directory("vault");
             file("vault/out", self);
             link("../vault", "d/sub", other);
         },
         nullptr, platform::kForeignLink, true},
        {"another user's FIFO", "d/out", [&] { fifo("d/out", other); }, nullptr, platform::kForeignFile, false},
        {"another user's file", "d/out", [&] { file("d/out", other); }, nullptr, platform::kForeignFile, false},
        {"another user's file through the program's own link", "d/out",
         [&] { file("target", other); link("../target", "d/out", self); }, nullptr, platform::kForeignFile, false},
        {"the program's own file with a second name", "d/out",
         [&] {
             file("d/out", self);
             fs::create_hard_link("d/out", "elsewhere");
         },
         nullptr, platform::kOtherNames, false},
        {"the program's own file", "d/out", [&] { file("d/out", self); }, "d/out", 0, false},
        {"root's file", "d/out", [&] { file("d/out", 0); }, "d/out", 0, false},
        {"the program's own FIFO", "d/out",
         [&] {
             fifo("d/out", self);
             reader = ::open("d/out", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         },
         "d/out", 0, false},
        {"/dev/null through the program's own link", "d/out", [&] { link("/dev/null", "d/out", self); }, "/dev/null",
         0, false},
        {"a file this open makes", "d/out", [] {}, "d/out", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* name : {"d", "vault", "target", "elsewhere"}) fs::remove_all(name);
        fs::create_directory("d");
        ASSERT_EQ(::chmod("d", 01777), 0);
        row.place();
        struct stat before {};
        const bool planted = ::stat(row.path, &before) == 0;
        Reached reached;
        int resolved;
        {
            const ActingAs program(self);
            ASSERT_TRUE(program.ok());
            reached = Of(platform::OpenForWriting(row.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            platform::WritePlace place;
            resolved = platform::ResolveForWriting(row.path, place, false);
        }
        if (reader >= 0) ::close(reader);
        reader = -1;
        EXPECT_EQ(resolved, row.viaLink ? row.refusal : 0) << platform::ErrorText(resolved);
        if (!row.reaches) {
            EXPECT_EQ(reached, (Reached{0, 0, row.refusal}));
            // Nothing was done to what was there.
            struct stat after {};
            ASSERT_TRUE(planted);
            ASSERT_EQ(::stat(row.path, &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(after.st_size, 4);
            }
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::stat(row.reaches, &st), 0);
        EXPECT_EQ(reached, (Reached{st.st_dev, st.st_ino, 0}));
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_size, 0) << "not emptied";
        }
        if (!planted) {
            EXPECT_EQ(st.st_uid, self);
        }
    }
    EXPECT_EQ(platform::ErrorText(platform::kForeignFile), "Permission denied (it is another user's file)");
    EXPECT_EQ(platform::ErrorText(platform::kOtherNames),
              "Permission denied (it is a file with other names, a hard link)");
}
