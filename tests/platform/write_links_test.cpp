#include "platform/write_links.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
