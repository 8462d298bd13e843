/*
 * Runs the tracking link and the serial port against real local peers: a tracking server or a bare
 * local socket on one side, pseudo-terminals on the other. OpenLink connects to a socket in the
 * temporary folder, or starts a tracking program and waits for it to serve; updates then come in
 * through the event loop and reach OnChange, and the end of the conversation reaches OnClose. A
 * link opens once in its life, so each scenario builds a new one. Further tests cover how the
 * program is found and who else could have placed a file on its path.
 */
#include "pty_pair.h"
#include "test_support.h"
#include "rotor/link/com_port.h"
#include "rotor/link/placed_by.h"
#include "rotor/link/tracking_link.h"
#include "tracking_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSerialPortInfo>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The link's socket lives in the temporary folder: each test has its own.
        savedTmp_ = qEnvironmentVariable("TMPDIR");
        qputenv("TMPDIR", dir_.c_str());
    }
    // Runs after a failed ASSERT as well, so the changed TMPDIR does not leak into the next test.
    void TearDown() override { qputenv("TMPDIR", savedTmp_.toLocal8Bit()); }
    TempDir tmp_{"pellmar-link"};
    // Must stay below tmp_: members are initialised in the order of declaration, and this one
    // reads the path of the folder.
    const std::string dir_ = tmp_.path();
    QString savedTmp_;
};

// Records what a link reports. The handlers capture the address of this object, so it must not be
// copied or moved after attach.
struct Events {
    int opened = 0, closed = 0;
    std::vector<std::string> changes;
    void attach(TrackingLink& link) {
        link.OnOpen = [this] { ++opened; };
        link.OnClose = [this] { ++closed; };
        link.OnChange = [this](const std::string& s) { changes.push_back(s); };
    }
};
}  // namespace

using TrackingLinkTest = TempDirTest;

TEST_F(TrackingLinkTest, OpensTakesTheFirstLineOfEachUpdateAndNeverReopens) {
    tools::TrackingServer server("Orbitron", "Tracking", "TrackingData");
    ASSERT_TRUE(server.Listen());
    server.Publish("SN\"NOAA 19\" AZ10");  // already there when the client asks

    TrackingLink link("Orbitron", "Tracking", "TrackingData");
    Events ev;
    ev.attach(link);
    ASSERT_TRUE(link.OpenLink());
    // Checked without waiting: OnOpen has run by the time OpenLink returns, while the first update
    // may still need the event loop.
    EXPECT_EQ(ev.opened, 1);
    ASSERT_TRUE(waitFor([&] { return ev.changes.size() == 1; }));
    EXPECT_EQ(ev.changes[0], "SN\"NOAA 19\" AZ10");

    // The next updates may go out only once the server counts this client as advised; otherwise
    // they could be published before anyone is listening.
    ASSERT_TRUE(waitFor([&] { return server.AdvisedClients() == 1; }));
    server.Publish("AZ11 EL2\r\nsecond line\n");
    // An empty update is still a change, with empty text, so the four updates published give four
    // entries.
    server.Publish("");
    server.Publish(std::string(5000, 'x'));  // an update larger than one socket read
    ASSERT_TRUE(waitFor([&] { return ev.changes.size() == 4; }));
    EXPECT_EQ(ev.changes[1], "AZ11 EL2");
    EXPECT_EQ(ev.changes[2], "");
    EXPECT_EQ(ev.changes[3].size(), 5000u);

    server.EndConversations();
    ASSERT_TRUE(waitFor([&] { return ev.closed == 1; }));
    EXPECT_FALSE(link.Connected());
    // Never again, even with the server still there.
    EXPECT_FALSE(link.OpenLink());
    // Gives a connection made by mistake the chance to reach the server before its clients are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.AdvisedClients(), 0);
    EXPECT_EQ(ev.opened, 1);
}

TEST_F(TrackingLinkTest, StrayBytesCostOnlyWhatTheyTouch) {
    QLocalServer server;
    // The socket name is built from the service and topic names in lower case.
    ASSERT_TRUE(server.listen("dde.orbitron.tracking"));
    TrackingLink link("Orbitron", "Tracking", "TrackingData");
    Events ev;
    ev.attach(link);
    ASSERT_TRUE(link.OpenLink());
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    QLocalSocket* peer = server.nextPendingConnection();
    // Builds one update as it goes over the wire: update("Other", "AZ1") is "DATA Other 3", a
    // newline and "AZ1". Nothing follows the text, so its end is known from the length alone and
    // the next header comes straight after it.
    const auto update = [](const std::string& item, const std::string& text) {
        return "DATA " + item + " " + std::to_string(text.size()) + "\n" + text;
    };
    const std::string ours = "TrackingData";
    // The reader has to find its place again after damage. A header is recognised even behind
    // stray bytes on the same line, as in "xyzDATA ...", and one without a length costs only its
    // own line. An update that is not wanted is skipped by its announced length, so a header
    // inside its text must not count. Item names match in any letter case.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> changes;
        bool inPieces = true;  // also a few bytes at a time
    } rows[] = {
        {"three bytes before the first header", "xyz" + update(ours, "AZ1") + update(ours, "AZ2"), {"AZ1", "AZ2"}},
        {"a stray line between updates", update(ours, "AZ3") + "garbage\n" + update(ours, "AZ4"), {"AZ3", "AZ4"}},
        {"a header cut short", "DATA TrackingData\n" + update(ours, "AZ5"), {"AZ5"}},
        {"another item's update, a header inside", update("Other", "x DATA TrackingData 3\nAZ0") + update(ours, "AZ6"),
         {"AZ6"}},
        // Skipped whole as announced: a header inside is no update.
        {"an update past a megabyte, a header inside",
         update(ours, update(ours, "AZ0") + std::string(1 << 20, 'x')) + update(ours, "AZ7"), {"AZ7"}},
        {"a kilobyte of noise without a newline", std::string(1000, 'n') + update(ours, "AZ8"), {"AZ8"}},
        {"a header ending in CR LF", "DATA trackingdata 3\r\nAZ9", {"AZ9"}},
        // However many digits the length has, it counts by its value.
        {"an update past a megabyte, announced in nine digits, a header inside",
         "DATA TrackingData 001048577\n" + update(ours, "AZ0") + std::string(1048577 - 18, 'x') + update(ours, "AZ10"),
         {"AZ10"}, false},
        {"a short update announced in twelve digits", "DATA TrackingData 000000000004\nAZ11" + update(ours, "AZ12"),
         {"AZ11", "AZ12"}},
    };
    // Each row in one write, then the same bytes a few at a time.
    for (const size_t piece : {size_t(1) << 20, size_t(7)}) {
        for (const auto& row : rows) {
            // At seven bytes each, a megabyte takes about 150,000 writes, each with a pass of the
            // event loop; a row with inPieces false is sent in one write only.
            if (piece < 100 && !row.inPieces) continue;
            SCOPED_TRACE(std::string(row.what) + (piece < 100 ? ", in pieces" : ""));
            // All rows share one connection, so each must end with a complete update: bytes left
            // over would be read as part of the next row.
            ev.changes.clear();
            for (size_t at = 0; at < row.bytes.size(); at += piece) {
                // The last piece is cut to what remains of the row.
                peer->write(row.bytes.data() + at, static_cast<qint64>(std::min(piece, row.bytes.size() - at)));
                peer->flush();
                QCoreApplication::processEvents();
            }
            EXPECT_TRUE(waitFor([&] { return ev.changes.size() >= row.changes.size(); }));
            // The wait ends as soon as enough changes are in; this further pass lets a surplus one
            // arrive, so that the comparison can catch it.
            QCoreApplication::processEvents();
            EXPECT_EQ(ev.changes, row.changes);
        }
    }
    // A length past what a number holds is skipped as any past a megabyte, for good here.
    ev.changes.clear();
    // The length is 2^64 + 5. If it wrapped round to 5, the "DATA " of the following header would
    // be reported as an update.
    const std::string endless = "DATA TrackingData 18446744073709551621\n" + update(ours, "AZ0");
    peer->write(endless.data(), static_cast<qint64>(endless.size()));
    peer->flush();
    // The condition never holds, so the whole timeout is spent handling events; only then does an
    // empty list mean anything.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(ev.changes, std::vector<std::string>{});
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(ev.closed, 0);
}

TEST_F(TrackingLinkTest, ThePublishersSocketIsOpenToItsUserOnly) {
    tools::TrackingServer server("Orbitron", "Tracking", "TrackingData");
    ASSERT_TRUE(server.Listen());
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a socket would not pass for one.
    ASSERT_EQ(::lstat((dir_ + "/dde.orbitron.tracking").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 keeps the bits of group and others: 0700 leaves 0, while 0755 would leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Its own user is linked.
    TrackingLink link("Orbitron", "Tracking", "TrackingData");
    EXPECT_TRUE(link.OpenLink());
    EXPECT_EQ(link.Refused(), "");
}

TEST_F(TrackingLinkTest, NoLinkSaysWhy) {
    const TempDir programs("pellmar-link", ProgramBase());
    const std::string name = dir_ + "/dde.orbitron.tracking", program = programs.path() + "/orbitron";
    const std::string pidFile = dir_ + "/pid";
    // A stale row has a socket file that nobody listens on, which is refused rather than absent
    // and so changes the wording. A null script means that there is no program to start.
    const struct { const char* what; bool stale; const char* script; std::string why; } rows[] = {
        {"nothing at the name, no program", false, nullptr,
         "No tracking server at " + name + ", and no tracking program " + program + " to start: not linked"},
        {"a socket left behind, no program", true, nullptr,
         "Tracking server " + name + " refuses the connection, and no tracking program " + program +
             " to start: not linked"},
        // Told from one that is slow to serve (where the first process leaves it a zombie, too).
        {"a program that ends at once", true, "exit 0",
         "Tracking program " + program + " ended without serving at " + name + ": not linked"},
        {"a program that never serves", true, "exec sleep 30",
         "Tracking program " + program + " did not serve at " + name + " within 1 s: not linked"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share the socket name and the program path, so what the row before left there
        // has to go first.
        fs::remove(name);
        fs::remove(program);
        if (row.stale) {
            ASSERT_TRUE(MakeStaleSocket(name));
        }
        if (row.script) {
            // The shell writes its own process id, and exec keeps that id for sleep, so the kill
            // below hits the right process. The temporary stream closes at the end of the
            // statement; a script still open for writing could not be run.
            std::ofstream(program) << "#!/bin/sh\necho $$ > " << pidFile << "\n" << row.script << "\n";
            ::chmod(program.c_str(), 0755);
        }
        TrackingLink link("Orbitron", "Tracking", "TrackingData");
        Events ev;
        ev.attach(link);
        link.ServiceApplication = program;
        // This limit is also the "within 1 s" of the expected message.
        link.StartWaitMs = 1000;
        EXPECT_FALSE(link.OpenLink());
        EXPECT_EQ(link.NotLinked(), row.why);
        EXPECT_EQ(link.Refused(), "");
        EXPECT_EQ(ev.opened + ev.closed, 0);
        // Stays 0 when no script ran, since a stream that did not open leaves it alone. The test
        // for pid > 0 matters: kill with 0 would signal this process's whole group.
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        if (pid > 0) ::kill(pid, SIGKILL);
        // An id left here would be read again by a row whose program never ran.
        fs::remove(pidFile);
    }
}

TEST_F(TrackingLinkTest, StartsTheServiceApplicationWhenTheFirstConnectFails) {
    const std::string lines = dir_ + "/lines.txt";
    std::ofstream(lines) << "SN\"METEOR-M 2\" AZ100 EL5\n";
    // The socket a crashed tracking program left behind is at the name.
    ASSERT_TRUE(MakeStaleSocket(dir_ + "/dde.orbitron.tracking"));
    // The tracking program as the operator installed it: another letter case, ".exe". It
    // takes a moment before it serves.
    const TempDir programs("pellmar-link", ProgramBase());
    const std::string script = programs.path() + "/Orbitron.exe";
    const std::string pidFile = dir_ + "/pid";
    // With exec the publisher takes over the shell's process id, so the SIGTERM below reaches the
    // publisher itself.
    std::ofstream(script) << "#!/bin/sh\necho $$ > " << pidFile << "\nsleep 0.5\nexec " << TRACKING_PUBLISHER
                          << " --file " << lines << " --interval 100\n";
    ::chmod(script.c_str(), 0755);

    TrackingLink link("Orbitron", "Tracking", "TrackingData");
    Events ev;
    ev.attach(link);
    link.ServiceApplication = programs.path() + "/orbitron";
    // Both results are kept and the program is stopped before the first ASSERT, because a failing
    // ASSERT leaves the test at once and the publisher would go on running.
    const bool opened = link.OpenLink();
    const bool changed = opened && waitFor([&] { return !ev.changes.empty(); });
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    if (pid > 0) ::kill(pid, SIGTERM);
    ASSERT_TRUE(opened);
    EXPECT_EQ(ev.opened, 1);
    ASSERT_TRUE(changed);
    EXPECT_EQ(ev.changes[0], "SN\"METEOR-M 2\" AZ100 EL5");
    // The publisher going away ends the conversation.
    EXPECT_TRUE(waitFor([&] { return ev.closed == 1; }));
}

TEST_F(TrackingLinkTest, ServiceProgramIsFoundAsTheWindowsShellWouldFindIt) {
    const auto touch = [&](const std::string& name, mode_t mode) {
        std::ofstream(dir_ + "/" + name) << "#!/bin/sh\n";
        ::chmod((dir_ + "/" + name).c_str(), mode);
    };
    touch("Orbitron.EXE", 0755);
    touch("tracker", 0644);  // not executable
    EXPECT_EQ(FindServiceProgram(dir_ + "/orbitron"), dir_ + "/Orbitron.EXE");
    // The name matches, but a file without execute permission does not count as a program.
    EXPECT_EQ(FindServiceProgram(dir_ + "/tracker"), "");
    EXPECT_EQ(FindServiceProgram(dir_ + "/missing"), "");
    EXPECT_EQ(FindServiceProgram(""), "");
    // A bare name: the current folder, then PATH.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(FindServiceProgram("orbitron"), dir_ + "/Orbitron.EXE");
    // Has to come before the PATH case: from inside dir_ the current folder would answer first and
    // PATH would not be tried.
    fs::current_path(cwd);
    const std::string path = qEnvironmentVariable("PATH").toStdString();
    qputenv("PATH", ("/nonexistent:" + dir_).c_str());
    EXPECT_EQ(FindServiceProgram("ORBITRON"), dir_ + "/Orbitron.EXE");
    qputenv("PATH", path.c_str());
}

// Who else could have put a file where a path leads: folders, links and the file itself.
TEST(OthersCouldPlace, EveryFolderLinkAndTheFileAreThisUsersOrRootsAndNobodyElsesToWrite) {
    // Giving files to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user are made as root";
    const TempDir tmp("pellmar-placed", ProgramBase());
    const std::string d = tmp.path(), f = d + "/f";
    // Each row changes the folder d or the file f and gives the expected answer twice: with sticky
    // folders accepted and without. In a folder with the sticky bit only the owner of an entry,
    // the owner of the folder or root can replace it, so root's file there may pass although
    // others can write to the folder. A file of another user is named in either case.
    const struct {
        const char* what;
        std::function<void()> make;  // in d, which holds the file f
        std::string path, withSticky, withoutSticky;
    } rows[] = {
        {"root's file", [] {}, f, "", ""},
        {"a file that others may write", [&] { ::chmod(f.c_str(), 0664); }, f, f + " is writable by other users",
         f + " is writable by other users"},
        {"another user's file", [&] { ::chown(f.c_str(), 65534, 65534); }, f, f + " belongs to uid 65534",
         f + " belongs to uid 65534"},
        {"a folder that others may write", [&] { ::chmod(d.c_str(), 0777); }, f, d + " is writable by other users",
         d + " is writable by other users"},
        {"root's file in a folder with the sticky bit", [&] { ::chmod(d.c_str(), 01777); }, f, "",
         d + " is writable by other users"},
        {"another user's file in a folder with the sticky bit",
         [&] {
             ::chmod(d.c_str(), 01777);
             ::chown(f.c_str(), 65534, 65534);
         },
         f, f + " belongs to uid 65534", d + " is writable by other users"},
        {"another user's folder", [&] { ::chown(d.c_str(), 65534, 65534); }, f, d + " belongs to uid 65534",
         d + " belongs to uid 65534"},
        {"another user's link to root's file",
         [&] {
             // The target is relative to d and belongs to root; only the link gets another owner,
             // and that alone is enough for a complaint.
             fs::create_symlink("f", d + "/l");
             ::lchown((d + "/l").c_str(), 65534, 65534);
         },
         d + "/l", d + "/l is a link of uid 65534", d + "/l is a link of uid 65534"},
        {"root's link into a folder that others may write",
         [&] {
             fs::create_directories(d + "/open/in");
             ::chmod((d + "/open").c_str(), 0777);
             std::ofstream(d + "/open/in/g").flush();
             // d/l/g leads to d/open/in/g, so the check has to follow the link and judge the
             // folders behind it: the answer names d/open, which does not appear in the path asked
             // for.
             fs::create_symlink("open/in", d + "/l");
         },
         d + "/l/g", d + "/open is writable by other users", d + "/open is writable by other users"},
        {"a way back out of such a folder", [&] { fs::create_directories(d + "/open"), ::chmod((d + "/open").c_str(), 0777); },
         d + "/open/../f", "", ""},
        {"a name that is not there", [] {}, d + "/none", d + "/none: No such file or directory",
         d + "/none: No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Undoes the row before: d is emptied and given back to root with mode 0700, and f is made
        // anew, so that make starts from the same state each time.
        for (const auto& entry : fs::directory_iterator(d)) fs::remove_all(entry.path());
        ::chmod(d.c_str(), 0700);
        ::chown(d.c_str(), 0, 0);
        std::ofstream(f) << "#!/bin/sh\n";
        ::chmod(f.c_str(), 0755);
        row.make();
        struct stat found {};
        EXPECT_EQ(OthersCouldPlace(row.path, true, &found), row.withSticky);
        EXPECT_EQ(OthersCouldPlace(row.path, false), row.withoutSticky);
        // An empty answer means that no objection was found; found then describes the file at the
        // end of the path, not a link to it.
        if (row.withSticky.empty()) {
            EXPECT_TRUE(S_ISREG(found.st_mode));
        }
    }
    ::chmod(d.c_str(), 0700);
    ::chown(d.c_str(), 0, 0);
}

TEST(ComPortTest, OpensWritesAndClosesWithItsEvents) {
    // The port opens the slave side as its device, and the test reads at the other end what was
    // written.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ComPort port;
    int opened = 0, closed = 0;
    port.OnAfterOpen = [&] { ++opened; };
    port.OnAfterClose = [&] { ++closed; };
    port.SetPort(pty.slavePath());
    port.Open();
    port.Open();  // already open: nothing
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(opened, 1);
    // The caller gives the length: eight characters and the carriage return make 9.
    port.WriteStr("W123 046\r", 9);
    EXPECT_EQ(pty.readAvailable(), "W123 046\r");
    port.Close();
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(closed, 1);
    // Writing to a closed port raises an error instead of dropping the command silently.
    EXPECT_THROW(port.WriteStr("S\r", 2), EComPort);
}

TEST(ComPortTest, RenamingAnOpenPortMovesIt) {
    PtyPair first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    ComPort port;
    std::string events;
    port.OnAfterOpen = [&] { events += 'O'; };
    port.OnAfterClose = [&] { events += 'C'; };
    port.SetPort(first.slavePath());
    port.Open();
    // No Open follows: SetPort closes the first device and opens the second by itself, which gives
    // the events OCO.
    port.SetPort(second.slavePath());
    EXPECT_EQ(events, "OCO");
    port.WriteStr("S\r", 2);
    EXPECT_EQ(second.readAvailable(), "S\r");
    EXPECT_EQ(first.readAvailable(20), "");
}

TEST(ComPortTest, APortThatCannotBeOpenedRaises) {
    for (const std::string name : {"", "/dev/pellmar-no-such-port", "COM1"}) {
        // A new port for each name, so that no state carries over from the name before.
        ComPort port;
        bool opened = false;
        port.OnAfterOpen = [&] { opened = true; };
        port.SetPort(name);
        EXPECT_THROW(port.Open(), EComPort) << name;
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(opened);
    }
}

TEST(ComPortTest, PortListAddsTheExtraPortsAfterTheSystemOnes) {
    // Four fields between colons: the empty one and the repeated /dev/pts/7 are dropped, which
    // leaves two names in the order given.
    qputenv("PELLMAR_EXTRA_PORTS", "/dev/pts/7::/tmp/rotor:/dev/pts/7");
    const std::vector<std::string> names = EnumComPorts();
    // Removed before the checks, since a failing ASSERT would leave the variable set for later
    // tests.
    qunsetenv("PELLMAR_EXTRA_PORTS");
    const size_t system = static_cast<size_t>(QSerialPortInfo::availablePorts().size());
    // Must be an ASSERT: the two lines below index past the system's ports and rely on this size.
    ASSERT_EQ(names.size(), system + 2);
    EXPECT_EQ(names[system], "/dev/pts/7");
    EXPECT_EQ(names[system + 1], "/tmp/rotor");
}
