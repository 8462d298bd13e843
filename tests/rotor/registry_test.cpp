/*
 * These tests check a text-file registry store from opening a key to writing the file back at the
 * close. The fixture gives each of its tests a store path in a fresh temporary folder; a test
 * seeds the file as raw text, works on it through Registry, then compares the raw text again.
 * Changes stay in memory until CloseKey or the destructor, so sessions that must be finished
 * before the file is read are closed or scoped in braces. Two plain tests need no store file: one
 * takes text through the parser and back, the other derives the default path from the environment.
 */
#include "rotor/link/registry.h"
#include "rotor/link/held_settings.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <algorithm>
#include <vector>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {
// Holds the temporary folder for as long as the test runs. Registry objects are locals of the test
// bodies, so they close, and may write, before the folder is removed.
class RegistryFile : public ::testing::Test {
protected:
    // The pellmar folder is named here but not made, so a test that never calls writeFile also
    // checks that the store makes its own folder.
    void SetUp() override { path_ = dir_ + "/pellmar/registry.reg"; }
    // Replaces the whole file, also while a Registry has it open. The stream is a temporary, so
    // the text is flushed and the file closed before the call returns.
    void writeFile(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream(path_) << text;
    }
    // A missing file reads as an empty string, the same as an empty file. The bytes come back
    // unchanged, so CRLF line ends can be compared.
    std::string readFile() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Must stay declared above dir_, which is initialised from it; members are built in the order
    // of their declaration.
    TempDir tmp_{"pellmar-reg"};
    const std::string dir_ = tmp_.path();
    std::string path_;
};
}  // namespace

TEST_F(RegistryFile, AKeyIsMadeWhenClosedAndValuesKeepTheirTypes) {
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        EXPECT_FALSE(fs::exists(path_));  // written once, when closed
        EXPECT_FALSE(reg.ValueExists("ComPort"));
        EXPECT_EQ(reg.ReadString("ComPort"), "");  // a missing string reads empty
        // The quotes and the backslash in this value would break a quoted line if written as they
        // are, so reading it back below proves the escaping in both directions.
        reg.WriteString("ComPort", "/dev/pts/7 \"x\\y\"");
        reg.WriteFloat("AzOffset", -2.25);
        reg.WriteFloat("ElOffset", 0.1);
        reg.WriteBool("TypeXY", true);
        reg.WriteBool("FlipMode", false);
        reg.CloseKey();
    }
    const std::string text = readFile();
    EXPECT_NE(text.find("[\\Software\\Brask\\Orbitron\\Pellmar]"), std::string::npos) << text;
    // -2.25 is 0xC002000000000000, stored little-endian.
    EXPECT_NE(text.find("\"AzOffset\"=hex:00,00,00,00,00,00,02,c0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TypeXY\"=dword:00000001"), std::string::npos) << text;

    // A second object has to take the values from the file, so nothing can be answered from the
    // first one's memory.
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("software\\brask\\orbitron\\pellmar\\", false));  // any case, any slashes
    EXPECT_EQ(reg.ReadString("comport"), "/dev/pts/7 \"x\\y\"");
    EXPECT_EQ(reg.ReadFloat("AzOffset"), -2.25);
    EXPECT_EQ(reg.ReadFloat("ElOffset"), 0.1);  // exact: eight bytes, not a text
    EXPECT_TRUE(reg.ReadBool("TypeXY"));
    EXPECT_FALSE(reg.ReadBool("FlipMode"));
}

TEST_F(RegistryFile, AValueOfTheWrongTypeRaisesTheRegistryError) {
    // Each of the first seven values fails in its own way: a number where text is read, text or
    // four bytes where a float needs eight, digits that are not hex, or bytes where a flag is
    // read.
    writeFile(
        "[\\Software\\Brask\\Orbitron\\Pellmar]\n"
        "\"ComPort\"=dword:00000001\n"
        "\"AzOffset\"=\"1.5\"\n"
        "\"ElOffset\"=hex:00,00,00,00\n"
        "\"XOffset\"=dword:zz\n"
        "\"TypeXY\"=hex:01,00,00,00\n"
        "\"YOffset\"=hex:00,00,00,00,00,00,f8,7f\n"  // NaN: eight bytes, but no angle
        "\"Donate\"=hex:00,00,00,00,00,00,f0,ff\n"   // -infinity
        "\"Path\"=expand:\"/opt/track/\"\n");
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", false));
    // kind picks the reader that must refuse the value: 0 is ReadString, 1 is ReadFloat, 2 is
    // ReadBool.
    const struct { const char* name; int kind; } cases[] = {
        {"ComPort", 0}, {"AzOffset", 1}, {"ElOffset", 1}, {"XOffset", 1}, {"TypeXY", 2}, {"YOffset", 1}, {"Donate", 1},
    };
    for (const auto& c : cases) {
        try {
            if (c.kind == 0) reg.ReadString(c.name);
            if (c.kind == 1) reg.ReadFloat(c.name);
            if (c.kind == 2) reg.ReadBool(c.name);
            // Reached only when the reader returned instead of throwing, which would otherwise let
            // the case pass unnoticed.
            ADD_FAILURE() << c.name << " was read";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data type for '" + std::string(c.name) + "'");
        }
    }
    EXPECT_EQ(reg.ReadString("Path"), "/opt/track/");  // an expandable string reads as a string
}

TEST_F(RegistryFile, WritingKeepsOtherKeysAndValuesItDoesNotKnow) {
    // The hex(7) value is of a type none of these tests reads, so it can survive only if the store
    // carries its line along as text.
    writeFile(
        "[\\Software\\Brask\\Orbitron]\n"
        "\"Path\"=\"/opt/track/\"\n"
        "\"Odd\"=hex(7):41,00\n"
        "[\\Software\\Brask\\Orbitron\\Pellmar]\n"
        "\"ComPort\"=\"COM1\"\n");
    {
        // There is no CloseKey call in this block: the destructor has to do the writing.
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        reg.WriteString("ComPort", "ttyUSB0");
        reg.WriteBool("Donate", true);
    }  // closing writes
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron", false));
    EXPECT_EQ(reg.ReadString("Path"), "/opt/track/");
    EXPECT_NE(readFile().find("\"Odd\"=hex(7):41,00"), std::string::npos);
    // Opening another key on the same object moves it there; no close is needed in between.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", false));
    EXPECT_EQ(reg.ReadString("ComPort"), "ttyUSB0");
    EXPECT_TRUE(reg.ReadBool("Donate"));
    EXPECT_FALSE(reg.OpenKey("\\Software\\Nobody", false));
}

TEST_F(RegistryFile, AStoreThatCannotBeWrittenSaysWhyWhenClosed) {
    // The config folder is a file: nothing can be made below it.
    std::ofstream(dir_ + "/pellmar") << "not a folder";
    Registry reg(path_);
    // The open succeeds although the path runs through a plain file, because a store that does not
    // exist counts as empty. The trouble shows only when the close tries to make the folder.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
    reg.WriteString("ComPort", "x");
    EXPECT_FALSE(reg.CloseKey());
    EXPECT_EQ(reg.LastError(), "Not a directory");
    // The failed close must not have replaced the file that stands in the way with a folder.
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/pellmar"));
}

TEST_F(RegistryFile, KeysChangedTogetherAreWrittenTogether) {
    writeFile("[\\A]\n\"N\"=dword:00000001\n");
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\A", false));
    reg.WriteInteger("N", 2);
    ASSERT_TRUE(reg.OpenKey("\\B", true));  // another key: nothing written yet
    EXPECT_EQ(readFile(), "[\\A]\n\"N\"=dword:00000001\n");
    // An open that fails without creating must neither drop the changes still waiting for the
    // close nor leave a key behind: the final text has no \C.
    EXPECT_FALSE(reg.OpenKey("\\C", false));
    ASSERT_TRUE(reg.CloseKey());
    // A new key goes to the end after a blank line, and is written even though it holds no values.
    EXPECT_EQ(readFile(), "[\\A]\n\"N\"=dword:00000002\n\n[\\B]\n");
}

TEST(RegistryText, EveryLineComesBackAsItStoodAndTheOnesNotUnderstoodAreCounted) {
    // The length 5 in the binary row is needed because the text starts with a NUL, which would
    // otherwise end it at once. Its line break splits it into two lines, neither understood, hence
    // the count of 2.
    const struct { const char* what; std::string text; int notUnderstood; } rows[] = {
        {"our own file", "; comment\n\n[\\A]\n\"N\"=dword:00000001\r\n", 0},
        {"an export", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[\\A]\r\n\"N\"=hex(7):41,00\r\n", 0},
        {"empty", "", 0},
        {"written by hand", "[\\A]\n  ; rotor adapter on the mast\n\"ComPort\" = \"ttyUSB0\"  \n\t\n", 0},
        {"a stray line", "[\\A]\n\"N\"=dword:00000001\nN=1\n", 1},
        {"a value outside any key", "\"N\"=dword:00000001\n[\\A]\n", 1},
        {"a value name never closed", "[\\A]\n\"N=dword:00000001\n", 1},
        {"binary", std::string("\0\x01\x02\n\xff", 5), 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const RegistryDocument doc = ParseRegistryText(row.text);
        EXPECT_EQ(doc.notUnderstood, row.notUnderstood);
        // Two inputs do not come back exactly as they were: empty text gains a header comment, and
        // a last line without a line end gains one. In these rows that is the binary one, whose
        // final byte FF is followed by a newline.
        std::string expected = row.text;
        if (row.text.empty()) expected = "; The current user's registry of the rotor controller.\n";
        else if (!row.text.ends_with('\n')) expected += '\n';
        EXPECT_EQ(RegistryText(doc), expected);
    }
}

TEST_F(RegistryFile, AValueWrittenByHandIsReadAndOnlyAChangedValueIsRewritten) {
    // Comments, blanks around '=', a line not understood and CRLF line ends, as an
    // operator's editor may leave them.
    const std::string before =
        "; station settings\r\n"
        "[\\Software\\Brask\\Orbitron\\Pellmar]\r\n"
        "; rotor adapter on the mast\r\n"
        "\"ComPort\" = \"ttyUSB0\"\r\n"
        "XOffset 7\r\n"
        "\"FlipMode\"\t=\tdword:00000005\r\n"
        "\r\n"
        "[\\Other]\r\n"
        "\"Kept\"=\"as it was\"\r\n";
    // The counter expects 1 because only the XOffset line has no quoted name and no '='; the
    // comments, the blank line and the spaced values are all understood.
    writeFile(before);
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        EXPECT_EQ(reg.LinesNotUnderstood(), 1);
        EXPECT_EQ(reg.ReadString("ComPort"), "ttyUSB0");
        EXPECT_TRUE(reg.ReadBool("FlipMode"));
        reg.WriteString("ComPort", "ttyUSB0");  // as held: nothing to write
        reg.WriteBool("FlipMode", true);        // 5 already reads as true
        ASSERT_TRUE(reg.CloseKey());
    }
    // Compared byte for byte: writing values equal to those held must not even tidy the blanks
    // around '=' or turn dword 5 into 1.
    EXPECT_EQ(readFile(), before);

    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        reg.WriteString("ComPort", "ttyUSB1");
        // 0.5 is 0x3FE0000000000000, so its little-endian bytes end in e0,3f.
        reg.WriteFloat("AzOffset", 0.5);
        ASSERT_TRUE(reg.CloseKey());
    }
    // The changed line loses its blanks around '=' but keeps its place and CRLF end. The new value
    // follows the key's last value, ahead of the blank line, and takes the CRLF of the file too.
    EXPECT_EQ(readFile(),
              "; station settings\r\n"
              "[\\Software\\Brask\\Orbitron\\Pellmar]\r\n"
              "; rotor adapter on the mast\r\n"
              "\"ComPort\"=\"ttyUSB1\"\r\n"
              "XOffset 7\r\n"
              "\"FlipMode\"\t=\tdword:00000005\r\n"
              "\"AzOffset\"=hex:00,00,00,00,00,00,e0,3f\r\n"
              "\r\n"
              "[\\Other]\r\n"
              "\"Kept\"=\"as it was\"\r\n");
}

TEST_F(RegistryFile, ALinkedStoreIsWrittenThroughAndStaysALink) {
    // The station's file elsewhere, reached through a chain of two links, one relative.
    const std::string station = dir_ + "/station/pellmar.reg";
    fs::create_directories(dir_ + "/station");
    std::ofstream(station) << "[\\K]\n; kept\n\"N\"=dword:00000001\n";
    ::chmod(station.c_str(), 0640);
    // Another user's file, as a station account may keep it: root gives the new one to it.
    const bool root = ::geteuid() == 0;
    // Only root may give a file away, so other users run the test with their own ids and expect
    // those below.
    if (root) {
        ASSERT_EQ(::chown(station.c_str(), 65534, 65534), 0);
    }
    fs::create_symlink(station, dir_ + "/station/current.reg");
    fs::create_directories(fs::path(path_).parent_path());
    // A relative link is resolved from the folder that holds it, here pellmar, not from the
    // working directory: ../station/current.reg leads to station/current.reg, and from there to
    // station/pellmar.reg.
    fs::create_symlink("../station/current.reg", path_);
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\K", false));
        EXPECT_EQ(reg.ReadInteger("N"), 1u);
        reg.WriteInteger("N", 2);
        ASSERT_TRUE(reg.CloseKey());
    }
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/station/current.reg"));
    EXPECT_EQ(readFile(), "[\\K]\n; kept\n\"N\"=dword:00000002\n");
    // Mode 0640 must survive. A file newly made in its place would have its own mode and owner
    // unless these were carried over.
    EXPECT_EQ(fs::status(station).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat st {};
    ASSERT_EQ(::stat(station.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? 65534u : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? 65534u : ::getegid());
    // Nothing else was left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ + "/station")) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted before comparing. A temporary file
    // left behind would show up as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"current.reg", "pellmar.reg"}));

    // A link to a file not made yet: the file is made where the link points.
    const std::string later = dir_ + "/station/later.reg";
    // Removes the link itself, not the file it points to.
    fs::remove(path_);
    fs::create_symlink(later, path_);
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
    }
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(fs::is_regular_file(later));
}

TEST_F(RegistryFile, AStoreThatCannotBeReadIsNeverWritten) {
    // The first row's size is 5 bytes for the key line, 1048576 semicolons and a newline, 1048582
    // in all, which is the number in the reason.
    const struct { const char* what; std::function<void()> make; const char* reason; } rows[] = {
        {"too large", [&] { writeFile("[\\K]\n" + std::string(kMaxRegistryFileBytes, ';') + "\n"); },
         "larger than 1 MiB (1048582 bytes)"},
        {"a folder", [&] { fs::create_directories(path_); }, "not a regular file"},
        {"a pipe", [&] { fs::create_directories(fs::path(path_).parent_path()); ::mkfifo(path_.c_str(), 0600); },
         "not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(fs::path(path_).parent_path());
        row.make();
        // For the folder row this is the time of the directory, which changes when something is
        // made inside it.
        const auto before = fs::last_write_time(path_);
        Registry reg(path_);
        // Even with create set the open must fail, or the close would replace a store whose
        // contents were never seen. In the pipe row an ordinary blocking open for reading would
        // wait for a writer that never comes, and the test would hang.
        EXPECT_FALSE(reg.OpenKey("\\K", true));
        EXPECT_TRUE(reg.ReadFailed());
        EXPECT_EQ(reg.LastError(), row.reason);
        EXPECT_THROW(reg.WriteBool("N", true), ERegistryException);
        // The refused write left nothing pending, so the close has nothing to do and succeeds.
        EXPECT_TRUE(reg.CloseKey());
        EXPECT_EQ(fs::last_write_time(path_), before);
        const auto beside = fs::directory_iterator(fs::path(path_).parent_path());
        EXPECT_EQ(std::distance(fs::begin(beside), fs::end(beside)), 1);  // nothing made beside it
    }
}

TEST_F(RegistryFile, AtTheCloseOnlyWhatTheSessionChangedIsWrittenIntoTheFileAsItIsThen) {
    // A session's start took the readable values of this store; another session (or the
    // operator's editor) then left the store as `meanwhile`, after this session opened the
    // key to save and before it closed it.
    const std::string atStart =
        "[\\K]\n\"Port\"=\"ttyUSB0\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000001\n";
    const std::string two = "hex:00,00,00,00,00,00,00,40";  // 2.0, little-endian
    const struct {
        const char* what;
        // Names held again after the start, as an operator's change would do. One row spells
        // "offset" in lower case, and it must still match "Offset".
        std::vector<const char*> operatorChanged;
        double offset;  // the session's values at the close
        bool flag;
        std::string meanwhile, after;
    } rows[] = {
        {"nothing changed: another session's port and comment stay", {}, 0.0, true,
         "[\\K]\n; moved to the mast\n\"Port\"=\"ttyUSB1\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000001\n",
         "[\\K]\n; moved to the mast\n\"Port\"=\"ttyUSB1\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000001\n"},
        {"the flag changed: written beside another session's port", {"Flag"}, 0.0, false,
         "[\\K]\n\"Port\"=\"ttyUSB1\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000001\n",
         "[\\K]\n\"Port\"=\"ttyUSB1\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000000\n"},
        {"the flag changed and changed back: another session's flag stays", {"Flag"}, 0.0, true,
         "[\\K]\n\"Port\"=\"ttyUSB0\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000000\n",
         "[\\K]\n\"Port\"=\"ttyUSB0\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000000\n"},
        {"the offset the start could not read, changed", {"offset"}, 2.0, true, atStart,
         "[\\K]\n\"Port\"=\"ttyUSB0\"\n\"Offset\"=" + two + "\n\"Flag\"=dword:00000001\n"},
        {"values missing at the close are made, as the session has them", {}, 0.0, true, "[\\K]\n\"Port\"=\"ttyUSB1\"\n",
         "[\\K]\n\"Port\"=\"ttyUSB1\"\n\"Offset\"=hex:00,00,00,00,00,00,00,00\n\"Flag\"=dword:00000001\n"},
        {"a changed value missing at the close is made with the change", {"Flag"}, 0.0, false, "; emptied\n",
         "; emptied\n\n[\\K]\n\"Port\"=\"ttyUSB0\"\n\"Offset\"=hex:00,00,00,00,00,00,00,00\n\"Flag\"=dword:00000000\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(atStart);
        // The order matters: hold what the start could read, record the starting values, hold what
        // the operator changed, then save. Offset is left out of the first step because the file
        // has a dword where a float is wanted.
        HeldSettings held;
        held.Hold("Port");  // what the start took: the offset is of the wrong type
        held.Hold("Flag");
        held.Started({StringValue("Port", "ttyUSB0"), FloatValue("Offset", 0.0), BoolValue("Flag", true)});
        for (const char* name : row.operatorChanged) held.Hold(name);
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        held.Save(reg, {StringValue("Port", "ttyUSB0"), FloatValue("Offset", row.offset), BoolValue("Flag", row.flag)});
        // Rewriting the file between Save and CloseKey is the point of the test: the close must
        // merge into this text, not into what OpenKey read. In the second row the port stays
        // ttyUSB1 though the session still has ttyUSB0, and only Flag turns to 0.
        writeFile(row.meanwhile);
        EXPECT_TRUE(reg.CloseKey()) << reg.LastError();
        EXPECT_EQ(readFile(), row.after);
    }
}

TEST_F(RegistryFile, AFailedWriteSaysWhyAndKeepsTheOldFile) {
    const std::string flag = "[\\K]\n\"Flag\"=dword:00000001\n";
    // A file at the bound: one more value would make a file the next start refuses.
    const std::string atTheBound = flag + std::string(kMaxRegistryFileBytes - flag.size() - 1, ';') + "\n";
    // This line is 110 bytes: 9 up to the opening quote of the value, counting it after the name
    // and '=', 100 letters, the closing quote and the newline, minus nothing for Flag, whose new
    // text is as long as the old.
    const std::string longLine = "\"Long\"=\"" + std::string(100, 'x') + "\"\n";
    const struct { const char* what; std::string before; bool fillDisk; std::string reason; } rows[] = {
        {"disk full", flag, true, "No space left on device"},
        {"past 1 MiB", atTheBound, false,
         "it would be larger than 1 MiB (" + std::to_string(kMaxRegistryFileBytes + longLine.size()) + " bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(row.before);
        // Lives for one row only, so the mount is gone before the next row writes its file.
        // Declared ahead of reg, it also outlasts the store that works inside it.
        std::unique_ptr<FullFolder> full;
        if (row.fillDisk) {
            full = std::make_unique<FullFolder>(fs::path(path_).parent_path());
            // Mounting needs rights an ordinary user often lacks, so this row is skipped with a
            // message rather than failed.
            if (!full->why().empty()) {
                std::printf("skipped \"%s\": %s\n", row.what, full->why().c_str());
                continue;
            }
        }
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\K", false));
        reg.WriteBool("Flag", false);
        reg.WriteString("Long", std::string(100, 'x'));
        EXPECT_FALSE(reg.CloseKey());
        EXPECT_EQ(reg.LastError(), row.reason);
        // A plain comparison keeps a failure from printing two texts of about 1 MiB each.
        EXPECT_TRUE(readFile() == row.before);
        std::vector<std::string> names;  // nothing left beside it
        // .filler is the file FullFolder uses to take up the space, not something the store left.
        for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
            if (entry.path().filename() != ".filler") names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});
    }
}

TEST(RegistryPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer hold the old text after
    // setenv.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/srv/cfg/pellmar/registry.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", "/home/op", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
    // The two results differ within one process, so the path must be worked out anew on each call.
    EXPECT_EQ(DefaultRegistryPath(), "/home/op/.config/pellmar/registry.reg");
    // A variable that was not set is removed again rather than left empty.
    if (saved) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}
