#include "rotor/link/registry.h"
#include "rotor/link/held_settings.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {
class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = dir_ + "/pellmar/registry.reg"; }
    void writeFile(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream(path_) << text;
    }
    std::string readFile() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir tmp_{"pellmar-reg"};
    const std::string dir_ = tmp_.path();
    std::string path_;
};
}  // namespace

TEST_F(RegistryFile, KeyIsCreatedAtOnceAndValuesKeepTheirTypes) {
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        EXPECT_TRUE(fs::exists(path_));  // created when opened, not when closed
        EXPECT_FALSE(reg.ValueExists("ComPort"));
        EXPECT_EQ(reg.ReadString("ComPort"), "");  // a missing string reads empty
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

    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("software\\brask\\orbitron\\pellmar\\", false));  // any case, any slashes
    EXPECT_EQ(reg.ReadString("comport"), "/dev/pts/7 \"x\\y\"");
    EXPECT_EQ(reg.ReadFloat("AzOffset"), -2.25);
    EXPECT_EQ(reg.ReadFloat("ElOffset"), 0.1);  // exact: eight bytes, not a text
    EXPECT_TRUE(reg.ReadBool("TypeXY"));
    EXPECT_FALSE(reg.ReadBool("FlipMode"));
}

TEST_F(RegistryFile, AValueOfTheWrongTypeRaisesTheRegistryError) {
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
    const struct { const char* name; int kind; } cases[] = {
        {"ComPort", 0}, {"AzOffset", 1}, {"ElOffset", 1}, {"XOffset", 1}, {"TypeXY", 2}, {"YOffset", 1}, {"Donate", 1},
    };
    for (const auto& c : cases) {
        try {
            if (c.kind == 0) reg.ReadString(c.name);
            if (c.kind == 1) reg.ReadFloat(c.name);
            if (c.kind == 2) reg.ReadBool(c.name);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data type for '" + std::string(c.name) + "'");
        }
    }
    EXPECT_EQ(reg.ReadString("Path"), "/opt/track/");  // an expandable string reads as a string
}

TEST_F(RegistryFile, WritingKeepsOtherKeysAndValuesItDoesNotKnow) {
    writeFile(
        "[\\Software\\Brask\\Orbitron]\n"
        "\"Path\"=\"/opt/track/\"\n"
        "\"Odd\"=hex(7):41,00\n"
        "[\\Software\\Brask\\Orbitron\\Pellmar]\n"
        "\"ComPort\"=\"COM1\"\n");
    {
        Registry reg(path_);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
        reg.WriteString("ComPort", "ttyUSB0");
        reg.WriteBool("Donate", true);
    }  // closing writes
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron", false));
    EXPECT_EQ(reg.ReadString("Path"), "/opt/track/");
    EXPECT_NE(readFile().find("\"Odd\"=hex(7):41,00"), std::string::npos);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", false));
    EXPECT_EQ(reg.ReadString("ComPort"), "ttyUSB0");
    EXPECT_TRUE(reg.ReadBool("Donate"));
    EXPECT_FALSE(reg.OpenKey("\\Software\\Nobody", false));
}

TEST_F(RegistryFile, AStoreThatCannotBeWrittenOpensNoNewKey) {
    // The config folder is a file: nothing can be created below it.
    std::ofstream(dir_ + "/pellmar") << "not a folder";
    Registry reg(path_);
    EXPECT_FALSE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", true));
    EXPECT_THROW(reg.WriteString("ComPort", "x"), ERegistryException);
}

TEST(RegistryText, TellsAFileThatWouldLoseLinesWhenRewritten) {
    const struct { const char* what; std::string text; bool whole; } rows[] = {
        {"our own file", "; comment\n\n[\\A]\n\"N\"=dword:00000001\r\n", true},
        {"an export", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[\\A]\n\"N\"=hex(7):41,00\n", true},
        {"empty", "", true},
        {"a stray line", "[\\A]\n\"N\"=dword:00000001\nN=1\n", false},
        {"a value outside any key", "\"N\"=dword:00000001\n[\\A]\n", false},
        {"a value name never closed", "[\\A]\n\"N=dword:00000001\n", false},
        {"binary", std::string("\0\x01\x02", 3), false},
    };
    for (const auto& row : rows) {
        bool whole = !row.whole;
        ParseRegistryText(row.text, &whole);
        EXPECT_EQ(whole, row.whole) << row.what;
    }
}

TEST_F(RegistryFile, HeldSettingsWriteOnlyWhatTheSessionHoldsOrTheStoreLacks) {
    writeFile(
        "[\\K]\n"
        "\"Port\"=\"ttyUSB3\"\n"
        "\"Offset\"=dword:00000005\n"
        "\"Flag\"=dword:00000001\n");
    HeldSettings held;
    held.Hold("flag");  // names ignore letter case
    EXPECT_TRUE(held.Holds("FLAG"));
    EXPECT_FALSE(held.Holds("Port"));
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    held.Save(reg, "Port", [&] { reg.WriteString("Port", "session"); });
    held.Save(reg, "Offset", [&] { reg.WriteFloat("Offset", 0.0); });
    held.Save(reg, "Flag", [&] { reg.WriteBool("Flag", false); });
    held.Save(reg, "New", [&] { reg.WriteBool("New", true); });
    ASSERT_TRUE(reg.CloseKey());
    EXPECT_EQ(readFile().substr(readFile().find('[')),
              "[\\K]\n\"Port\"=\"ttyUSB3\"\n\"Offset\"=dword:00000005\n\"Flag\"=dword:00000000\n"
              "\"New\"=dword:00000001\n");
}

TEST_F(RegistryFile, AFailedWriteSaysWhyAndKeepsTheOldFile) {
    writeFile("[\\K]\n\"Flag\"=dword:00000001\n");
    fs::create_symlink("/dev/full", path_ + ".new");
    Registry reg(path_);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    reg.WriteBool("Flag", false);
    EXPECT_FALSE(reg.CloseKey());
    EXPECT_EQ(reg.LastError(), "No space left on device");
    EXPECT_EQ(readFile(), "[\\K]\n\"Flag\"=dword:00000001\n");
    EXPECT_FALSE(fs::exists(path_ + ".new"));
}

TEST(RegistryPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/srv/cfg/pellmar/registry.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/home/op/.config/pellmar/registry.reg");
    if (saved) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}
