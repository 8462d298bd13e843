// pellmar as the station runs it: headless, the tracking publisher serving positions, the
// simulated rotor on a pseudo-terminal; SIGTERM ends it.
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "1234 MOVE 039 128" -> "MOVE 039 128"
std::string command(const std::string& logLine) { return logLine.substr(logLine.find(' ') + 1); }

const char* const kSettingsKey = "[\\Software\\Brask\\Orbitron\\Pellmar]\n";
const char* const kNineValues[] = {"ComPort", "AzOffset", "ElOffset", "XOffset", "YOffset",
                                   "TypeAltAz", "TypeXY", "FlipMode", "Donate"};

template <class F>
bool waitUntil(F condition, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
}

class PellmarStation : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMPDIR", dir_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
        ::setenv("PELLMAR_EXTRA_PORTS", port().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");  // pellmar finds out by itself that there is no screen
    }
    void TearDown() override {
        while (!children_.empty()) stop(children_.back());  // by value: stop() erases it
    }
    std::string port() const { return dir_ + "/rotor"; }
    std::string settingsPath() const { return dir_ + "/cfg/pellmar/registry.reg"; }
    std::string rotorLog() const { return dir_ + "/rotor.log"; }
    std::string positions() const { return dir_ + "/positions.txt"; }

    // The settings key with ComPort naming the simulated rotor, then these value lines.
    void seedSettings(const std::string& values = {}) {
        fs::create_directories(dir_ + "/cfg/pellmar");
        std::ofstream(settingsPath()) << kSettingsKey << "\"ComPort\"=\"" << port() << "\"\n" << values;
    }
    pid_t startRotor() {
        const pid_t pid = spawn({ROTOR_SIM, "--pty", port(), "--log", rotorLog()}, dir_ + "/rotor.err");
        EXPECT_TRUE(waitUntil([&] { return fs::exists(port()); }, 5000));
        return pid;
    }
    // The tracking program, publishing each line the test adds to positions().
    void startTracking() {
        std::ofstream(positions()).flush();
        spawn({TRACKING_PUBLISHER, "--follow", positions()}, dir_ + "/pass.err");
        EXPECT_TRUE(waitUntil([&] { return fs::exists(dir_ + "/dde.orbitron.tracking"); }, 5000));
    }
    void publish(const std::string& line) { std::ofstream(positions(), std::ios::app) << line << "\n"; }
    std::vector<std::string> moves() const {
        std::vector<std::string> out;
        for (const auto& l : readLines(rotorLog()))
            if (command(l).starts_with("MOVE ")) out.push_back(command(l));
        return out;
    }
    // Waits for the rotor to get this move; false when it does not come.
    bool waitForMove(const std::string& expected, int ms = 8000) {
        return waitUntil([&] { return !moves().empty() && moves().back() == expected; }, ms);
    }

    pid_t spawn(std::vector<std::string> args, const std::string& errPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << args[0];
        if (rc == 0) children_.push_back(pid);
        return rc == 0 ? pid : -1;
    }
    // One SIGTERM and wait (SIGKILL and -1 if it does not end): no process is left behind.
    int stop(pid_t pid, int graceMs = 10000) {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(graceMs);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::erase(children_, pid);
        return status;
    }

    TempDir tmp_{"pellmar-e2e"};
    const std::string dir_ = tmp_.path();
    std::vector<pid_t> children_;
};
}  // namespace

// The rows worked out by hand for each mount: the tracking text as the tracking program
// sends it, and the command the rotor must receive.
struct WorkedRow {
    const char* tracking;
    const char* rotorGets;
};
struct MountCase {
    const char* name;
    const char* settings;  // value lines after ComPort
    std::vector<WorkedRow> rows;
};

void PrintTo(const MountCase& mount, std::ostream* os) { *os << mount.name; }

class PellmarWorkedRows : public PellmarStation, public ::testing::WithParamInterface<MountCase> {};

TEST_P(PellmarWorkedRows, TheRotorGetsTheCommandsWorkedOutByHand) {
    const MountCase& mount = GetParam();
    seedSettings(mount.settings);
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    std::vector<std::string> expected;
    for (const WorkedRow& row : mount.rows) {
        publish(row.tracking);
        expected.push_back(row.rotorGets);
        ASSERT_TRUE(waitForMove(row.rotorGets)) << row.tracking << " -> " << (moves().empty() ? "" : moves().back());
    }
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Nothing but the worked commands (a repeat of the current one aside), at most one
    // every 1.5 s, and the stop last.
    const std::vector<std::string> log = readLines(rotorLog());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(command(log.back()), "STOP");
    std::vector<std::string> distinct;
    long long lastMs = -1;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        const std::string what = command(log[i]);
        if (distinct.empty() || distinct.back() != what) distinct.push_back(what);
        const long long ms = std::stoll(log[i]);
        if (lastMs >= 0) {
            EXPECT_GE(ms - lastMs, 1300) << log[i];
        }
        lastMs = ms;
    }
    EXPECT_EQ(distinct, expected);

    // The settings were written at the close; headless, standard error stayed silent.
    const std::string text = readText(settingsPath());
    for (const char* name : kNineValues)
        EXPECT_NE(text.find(std::string("\"") + name + "\"="), std::string::npos) << name;
    EXPECT_NE(text.find("\"ComPort\"=\"" + port() + "\""), std::string::npos);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, PellmarWorkedRows,
    ::testing::Values(
        MountCase{"XY", "", {{"SN\"NOAA 19\" AZ45 EL30", "MOVE 039 128"}, {"SN\"NOAA 19\" AZ200 EL-3", "MOVE 180 070"}}},
        // The first text is the tracking text's own example: lower-case tag, decimal
        // comma, below the horizon (the rotor gets elevation 0).
        MountCase{"AltAz",
                  "\"TypeAltAz\"=dword:00000001\n\"TypeXY\"=dword:00000000\n",
                  {{"SN\"NOAA 19\" az123,4 EL-2.5 DN137.5 DM\"fm\"", "MOVE 123 000"},
                   {"SN\"NOAA 19\" AZ123.4 EL45.6", "MOVE 123 046"},
                   {"SN\"NOAA 19\" AZ200.0 EL-3.0", "MOVE 200 000"}}},
        MountCase{"AltAzFlip",
                  "\"TypeAltAz\"=dword:00000001\n\"TypeXY\"=dword:00000000\n\"FlipMode\"=dword:00000001\n",
                  {{"SN\"NOAA 19\" AZ200.0 EL30.0", "MOVE 020 150"}, {"SN\"NOAA 19\" AZ90.0 EL30.0", "MOVE 270 150"}}},
        // AzOffset 0.5: the double 3FE0000000000000, little-endian.
        MountCase{"AltAzOffset",
                  "\"AzOffset\"=hex:00,00,00,00,00,00,e0,3f\n\"TypeAltAz\"=dword:00000001\n\"TypeXY\"=dword:00000000\n",
                  {{"SN\"NOAA 19\" AZ359.7 EL10.0", "MOVE 000 010"}}}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

TEST_F(PellmarStation, WithTheRotorGoneOneSigtermEndsItAndTheSettingsAreWritten) {
    seedSettings();
    const pid_t rotor = startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));  // the port is open and in use
    stop(rotor);                                // the rotor's port goes away

    const int status = stop(pellmar, 3000);  // one SIGTERM
    ASSERT_NE(status, -1) << "still running 3 s after one SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the rotor could not be stopped
    EXPECT_NE(readText(dir_ + "/pellmar.err").find("Unable to write to com port " + port()), std::string::npos)
        << readText(dir_ + "/pellmar.err");
    const std::string text = readText(settingsPath());
    for (const char* name : kNineValues)
        EXPECT_NE(text.find(std::string("\"") + name + "\"="), std::string::npos) << name << "\n" << text;
}

TEST_F(PellmarStation, AWrongTypedOffsetLeavesEveryStoredValueAsItWas) {
    // AzOffset of the wrong type: the start reads ComPort, stops at AzOffset and skips the
    // rest, so the port list keeps its COM1, which cannot be opened here.
    ::setenv("PELLMAR_EXTRA_PORTS", ("COM1:" + port()).c_str(), 1);
    const std::vector<std::string> stored = {
        "\"ComPort\"=\"" + port() + "\"",
        "\"AzOffset\"=dword:00000005",
        "\"ElOffset\"=hex:00,00,00,00,00,00,f8,3f",
        "\"XOffset\"=hex:00,00,00,00,00,00,02,c0",
        "\"YOffset\"=hex:00,00,00,00,00,00,e8,3f",
        "\"TypeAltAz\"=dword:00000001",
        "\"TypeXY\"=dword:00000000",
        "\"FlipMode\"=dword:00000001",
        "\"Donate\"=dword:00000001",
    };
    fs::create_directories(dir_ + "/cfg/pellmar");
    {
        std::ofstream out(settingsPath());
        out << kSettingsKey;
        for (const auto& line : stored) out << line << "\n";
    }
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    ASSERT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the settings could not all be read
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Invalid data type for 'AzOffset'\n");
    const std::vector<std::string> after = readLines(settingsPath());
    for (const auto& line : stored)
        EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line << "\n" << readText(settingsPath());
}

TEST_F(PellmarStation, WithoutTrackingDataTheRotorOnlyGetsTheStop) {
    // No publisher, and no tracking program to start.
    seedSettings();
    startRotor();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // two checks of the rotor timer
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status));
    const std::vector<std::string> log = readLines(rotorLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(log[0].find(' ') + 1), "STOP");
}
