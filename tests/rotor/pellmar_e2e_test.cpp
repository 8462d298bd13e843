// pellmar as the station runs it: headless, the tracking publisher serving positions, the
// simulated rotor on a pseudo-terminal; SIGTERM ends it.
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The processor time a process has used so far (user and system), from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k >= 14) ticks += std::stoull(field);  // utime, stime
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "1234 MOVE 039 128" -> "MOVE 039 128"
std::string command(const std::string& logLine) { return logLine.substr(logLine.find(' ') + 1); }

const char* const kSettingsKey = "[\\Software\\Brask\\Orbitron\\Pellmar]\n";
const char* const kSetpriv = "/usr/bin/setpriv";
constexpr size_t kMaxBytes = 1 << 20;  // the largest settings file read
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
        pid_t pid = 0;  // a tracking program that pellmar started
        std::ifstream(trackingPidFile()) >> pid;
        if (pid > 0) ::kill(pid, SIGKILL);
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
    void startTracking(bool asNobody = false) {
        std::ofstream(positions()).flush();
        const std::vector<std::string> args = {TRACKING_PUBLISHER, "--follow", positions()};
        if (asNobody) spawnAsNobody(args, dir_ + "/pass.err");
        else spawn(args, dir_ + "/pass.err");
        const std::string tmp = std::getenv("TMPDIR");
        EXPECT_TRUE(waitUntil([&] { return fs::exists(tmp + "/dde.orbitron.tracking"); }, 5000));
    }
    void publish(const std::string& line) { std::ofstream(positions(), std::ios::app) << line << "\n"; }
    // A tracking program that pellmar may start: these shell lines, run after it notes its
    // pid. Returns the settings' lines that point pellmar to it.
    // It lies where only root may write (not in /tmp), so pellmar may start it.
    std::string trackingProgram(const std::string& lines, const std::string& folder = {}) {
        const std::string track = folder.empty() ? programs_.path() + "/track" : folder;
        fs::create_directories(track);
        std::ofstream(track + "/orbitron") << "#!/bin/sh\necho $$ > " << trackingPidFile() << "\n" << lines;
        ::chmod((track + "/orbitron").c_str(), 0755);
        return "\n[\\Software\\Brask\\Orbitron]\n\"Path\"=\"" + track + "/\"\n";
    }
    std::string trackingPidFile() const { return dir_ + "/tracking.pid"; }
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

    // A process of another, unprivileged user running program: the empty text when the
    // machine allows it (a build in a private folder does not).
    static std::string whyNoOtherUser(const std::string& program) {
        if (::geteuid() != 0) return "only root can start a process as another user";
        if (::access(kSetpriv, X_OK) != 0) return std::string("no ") + kSetpriv;
        const char* argv[] = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                              "/usr/bin/test", "-x", program.c_str(), nullptr};
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, kSetpriv, nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "user nobody cannot run " + program + " here";
        return {};
    }
    pid_t spawnAsNobody(std::vector<std::string> args, const std::string& errPath) {
        args.insert(args.begin(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return spawn(std::move(args), errPath);
    }
    // The terminals a process holds open past its standard streams: the ports it opened.
    static std::vector<std::string> openTerminals(pid_t pid) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            if (std::stoi(fd.path().filename().string()) <= 2) continue;
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            if (target.starts_with("/dev/tty") || target.starts_with("/dev/pts/")) out.push_back(target);
        }
        return out;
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
    TempDir programs_{"pellmar-e2e", ProgramBase()};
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

TEST_F(PellmarStation, WithTheRotorGoneItIdlesAndOneSigtermEndsItAndTheSettingsAreWritten) {
    seedSettings();
    const pid_t rotor = startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));  // the port is open and in use
    stop(rotor);                                // the rotor's port goes away: its line hangs up

    // A hung-up line must not keep the program busy while no command is due: a second of
    // waiting costs next to no processor time (a loop on the line would take most of it,
    // even sharing one busy core).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = CpuSeconds(pellmar);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds(pellmar) - before, 0.2);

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

// A file-size limit (`ulimit -f`) fails the save with its reason instead of killing the
// program by its signal, and the settings stay as they were, with nothing beside them.
TEST_F(PellmarStation, UnderAFileSizeLimitTheSaveFailsWithItsReasonAndLeavesNothing) {
    seedSettings();
    const std::string before = readText(settingsPath());
    startRotor();
    startTracking();
    // Room for the one line of standard error, not for the nine values.
    const pid_t pellmar = spawn({"/usr/bin/prlimit", "--fsize=200", PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"),
              "Pellmar v.1.6: Cannot save the settings to " + settingsPath() + ": File too large\n");
    EXPECT_EQ(readText(settingsPath()), before);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir_ + "/cfg/pellmar")) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"registry.reg"});
}

// The settings folder read-only, as a station may keep it. The file is the README's own
// example: the close has values and the tracking program's key to make, nothing of its own
// to save, and that is no failure.
TEST_F(PellmarStation, InAReadOnlySettingsFolderACloseWithNothingChangedIsNoFailure) {
    const std::string folder = dir_ + "/cfg/pellmar";
    fs::create_directories(folder);
    const std::string example = std::string(kSettingsKey) + "\"ComPort\"=\"" + port() + "\"\n";
    std::ofstream(settingsPath()) << example;
    const ReadOnlyFolder readOnly(folder);
    if (!readOnly.why().empty()) GTEST_SKIP() << readOnly.why();
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");
    EXPECT_EQ(readText(settingsPath()), example);
    EXPECT_EQ(command(readLines(rotorLog()).back()), "STOP");
}

// Another session saves while this one runs (it moved the rotor's port and set an azimuth
// offset, and the operator left a comment): this session changed nothing, so its close
// keeps all of that and only makes the values the file lacks.
TEST_F(PellmarStation, ASessionThatChangedNothingKeepsWhatAnotherSessionSavedMeanwhile) {
    seedSettings();
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));  // started, on the port it read
    const std::string other = std::string(kSettingsKey) +
                              "; moved to the mast adapter\n"
                              "\"ComPort\"=\"ttyUSB1\"\n"
                              "\"AzOffset\"=hex:00,00,00,00,00,00,e0,3f\n"  // 0.5
                              "\n[\\Software\\Brask\\Orbitron]\n";
    std::ofstream(settingsPath()) << other;
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");
    EXPECT_EQ(readText(settingsPath()), std::string(kSettingsKey) +
                                            "; moved to the mast adapter\n"
                                            "\"ComPort\"=\"ttyUSB1\"\n"
                                            "\"AzOffset\"=hex:00,00,00,00,00,00,e0,3f\n"
                                            "\"ElOffset\"=hex:00,00,00,00,00,00,00,00\n"
                                            "\"XOffset\"=hex:00,00,00,00,00,00,00,00\n"
                                            "\"YOffset\"=hex:00,00,00,00,00,00,00,00\n"
                                            "\"TypeAltAz\"=dword:00000000\n"
                                            "\"TypeXY\"=dword:00000001\n"
                                            "\"FlipMode\"=dword:00000000\n"
                                            "\"Donate\"=dword:00000000\n"
                                            "\n[\\Software\\Brask\\Orbitron]\n");
}

TEST_F(PellmarStation, AWrongTypedValueCostsOnlyItselfAndTheRotorFollows) {
    // AzOffset of the wrong type and a Donate typed by hand: both are reported, every other
    // value is read, the port opened and the tracking link followed.
    const std::string stored = std::string(kSettingsKey) + "\"ComPort\"=\"" + port() + "\"\n" +
                               "\"AzOffset\"=dword:00000005\n"
                               "\"ElOffset\"=hex:00,00,00,00,00,00,f8,3f\n"  // 1.5
                               "\"XOffset\"=hex:00,00,00,00,00,00,00,00\n"
                               "\"YOffset\"=hex:00,00,00,00,00,00,00,00\n"
                               "\"TypeAltAz\"=dword:00000001\n"
                               "\"TypeXY\"=dword:00000000\n"
                               "\"FlipMode\"=dword:00000000\n"
                               "\"Donate\"=dword:1\n"
                               "\n[\\Software\\Brask\\Orbitron]\n";
    fs::create_directories(dir_ + "/cfg/pellmar");
    std::ofstream(settingsPath()) << stored;
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ123.4 EL45.6");
    // Alt-Az, the elevation offset read after the bad value: 45.6 + 1.5.
    EXPECT_TRUE(waitForMove("MOVE 123 047")) << (moves().empty() ? "no move" : moves().back());
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the settings could not all be read
    EXPECT_EQ(readText(dir_ + "/pellmar.err"),
              "Pellmar v.1.6: Invalid data type for 'AzOffset'\nPellmar v.1.6: Invalid data type for 'Donate'\n");
    EXPECT_EQ(readText(settingsPath()), stored);  // nothing changed, nothing written
}

TEST_F(PellmarStation, ALinkedSettingsFileStaysALinkAndItsHandWrittenLinesStay) {
    // The station keeps its file elsewhere; the operator wrote it by hand. An earlier
    // session's copy of a file it did not understand is there already.
    const std::string station = dir_ + "/station.reg";
    const std::string handWritten = std::string(kSettingsKey) +
                                    "; rotor adapter on the mast\n"
                                    "\"ComPort\" = \"" + port() + "\"\n"
                                    "XOffset 7\n";
    std::ofstream(station) << handWritten;
    fs::create_directories(dir_ + "/cfg/pellmar");
    fs::create_symlink(station, settingsPath());
    std::ofstream(station + ".bad") << "an earlier copy\n";
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_TRUE(waitForMove("MOVE 039 128"));  // the port read from the line with blanks
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // a line was not understood: said, and the run says so
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Lines not understood were kept: 1\n");

    EXPECT_TRUE(fs::is_symlink(settingsPath()));
    const std::vector<std::string> after = readLines(station);
    ASSERT_GE(after.size(), 4u) << readText(station);
    EXPECT_EQ(after[0] + "\n" + after[1] + "\n" + after[2] + "\n", std::string(kSettingsKey) +
                                                                        "; rotor adapter on the mast\n"
                                                                        "\"ComPort\" = \"" + port() + "\"\n");
    EXPECT_NE(std::find(after.begin(), after.end(), "XOffset 7"), after.end());
    for (const char* name : kNineValues) {  // the values missing from it were added
        if (std::string(name) == "ComPort") continue;
        EXPECT_NE(readText(station).find(std::string("\"") + name + "\"="), std::string::npos) << name;
    }
    // Every line was kept in the file itself: no copy is made, and the old one stays.
    EXPECT_EQ(readText(station + ".bad"), "an earlier copy\n");
    EXPECT_FALSE(fs::exists(station + ".bad.1"));
}

TEST_F(PellmarStation, AStoredPortThatIsMissingOpensNoPort) {
    // The adapter is unplugged; the simulated rotor is another port in the list.
    seedSettings();
    std::string text = readText(settingsPath());
    text.replace(text.find(port()), port().size(), "ttyUSB7");
    std::ofstream(settingsPath()) << text;
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    ASSERT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the window has been activated
    EXPECT_EQ(openTerminals(pellmar), std::vector<std::string>{});
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Port ttyUSB7 not found: no port opened\n");
    EXPECT_EQ(readText(rotorLog()), "");  // not even a stop
    EXPECT_NE(readText(settingsPath()).find("\"ComPort\"=\"ttyUSB7\""), std::string::npos);
}

TEST_F(PellmarStation, ASettingsFileThatCannotBeReadIsReportedAndNeverWrittenOver) {
    const struct { const char* what; bool asNobody; std::string extra; std::string reason; } rows[] = {
        // Readable to root only, in a folder where pellmar's user could write.
        {"unreadable", true, "", "Permission denied"},
        {"300 MB of comments, in short", false, std::string(kMaxBytes, ';') + "\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (const std::string why = whyNoOtherUser(PELLMAR); row.asNobody && !why.empty()) {
            std::printf("skipped \"%s\": %s\n", row.what, why.c_str());
            continue;
        }
        fs::remove_all(dir_ + "/cfg");
        seedSettings(row.extra);
        std::string reason = row.reason;
        if (reason.empty()) reason = "larger than 1 MiB (" + std::to_string(fs::file_size(settingsPath())) + " bytes)";
        if (row.asNobody) {
            ::chmod(dir_.c_str(), 0755);
            ::chmod(settingsPath().c_str(), 0600);
            ::chown((dir_ + "/cfg/pellmar").c_str(), 65534, 65534);
            fs::create_directories(dir_ + "/run");  // the user's own runtime folder, as a session has
            ::chown((dir_ + "/run").c_str(), 65534, 65534);
            ::chmod((dir_ + "/run").c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        }
        struct Unset {  // also when the row fails: the later tests run as root
            ~Unset() { ::unsetenv("XDG_RUNTIME_DIR"); }
        } unset;
        const std::string before = readText(settingsPath());
        const auto modified = fs::last_write_time(settingsPath());
        const pid_t pellmar = row.asNobody ? spawnAsNobody({PELLMAR}, dir_ + "/pellmar.err")
                                           : spawn({PELLMAR}, dir_ + "/pellmar.err");
        ASSERT_TRUE(waitUntil([&] { return readLines(dir_ + "/pellmar.err").size() >= 3; }, 5000));
        const int status = stop(pellmar);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Cannot read the settings from " + settingsPath() +
                                                       ": " + reason + "\nPellmar v.1.6: Stored port not read: no port opened\n"
                                                       "Pellmar v.1.6: No tracking server at " + dir_ +
                                                       "/dde.orbitron.tracking, and no tracking program orbitron to start: not linked\n");
        EXPECT_EQ(readText(settingsPath()), before);
        EXPECT_EQ(fs::last_write_time(settingsPath()), modified);
        const auto beside = fs::directory_iterator(dir_ + "/cfg/pellmar");
        EXPECT_EQ(std::distance(fs::begin(beside), fs::end(beside)), 1);  // nothing new beside it
    }
}

TEST_F(PellmarStation, AnAzimuthThatCannotBeReadSendsNoNewPosition) {
    seedSettings("\"TypeAltAz\"=dword:00000001\n\"TypeXY\"=dword:00000000\n");
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ123.4 EL45.6");
    ASSERT_TRUE(waitForMove("MOVE 123 046"));
    publish("SN\"NOAA 19\" AZNAN EL45.6");
    publish("SN\"NOAA 19\" AZ1E400 EL45.6");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // a check of the rotor timer at least
    EXPECT_EQ(moves(), std::vector<std::string>{"MOVE 123 046"});
    publish("SN\"NOAA 19\" AZ200 EL10");  // the link and the rotor still follow
    EXPECT_TRUE(waitForMove("MOVE 200 010"));
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(moves(), (std::vector<std::string>{"MOVE 123 046", "MOVE 200 010"}));
}

TEST_F(PellmarStation, ATrackingServerOfAnotherUserMovesNothing) {
    if (const std::string why = whyNoOtherUser(TRACKING_PUBLISHER); !why.empty()) GTEST_SKIP() << why;
    // The shared temporary folder, as /tmp is: anyone may make a socket there.
    const std::string shared = dir_ + "/shared";
    fs::create_directories(shared);
    ::chmod(dir_.c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    ::setenv("TMPDIR", shared.c_str(), 1);
    // A tracking program pellmar could start, were the name not taken.
    const std::string started = dir_ + "/started";
    seedSettings(trackingProgram("touch " + started + "\nexec " TRACKING_PUBLISHER " --follow " + positions() + "\n"));
    startRotor();
    startTracking(true);  // served by nobody
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a move would have come by now
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Tracking server " + shared +
                                                   "/dde.orbitron.tracking runs as another user (uid 65534): not linked\n");
    EXPECT_EQ(moves(), std::vector<std::string>{});
    EXPECT_EQ(command(readLines(rotorLog()).back()), "STOP");  // the port was in use all along
    EXPECT_FALSE(fs::exists(started));
    EXPECT_FALSE(fs::exists(trackingPidFile()));
}

TEST_F(PellmarStation, WithoutATrackingLinkTheRotorOnlyGetsTheStopAndTheRunFails) {
    // No publisher, and no tracking program to start.
    seedSettings();
    startRotor();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // two checks of the rotor timer
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: No tracking server at " + dir_ +
                                                   "/dde.orbitron.tracking, and no tracking program orbitron to "
                                                   "start: not linked\n");
    const std::vector<std::string> log = readLines(rotorLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(log[0].find(' ') + 1), "STOP");
}

TEST_F(PellmarStation, ASocketLeftBehindAtTheLinksNameDoesNotStopTheStartedTrackingProgram) {
    // A crashed tracking program's socket; the program pellmar starts takes a moment, then
    // serves in its place.
    const std::string name = dir_ + "/dde.orbitron.tracking";
    ASSERT_TRUE(MakeStaleSocket(name));
    std::ofstream(positions()).flush();
    seedSettings(trackingProgram("sleep 1\nrm -f " + name + "\nexec " TRACKING_PUBLISHER " --follow " + positions() +
                                 "\n"));
    startRotor();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_TRUE(waitForMove("MOVE 039 128", 15000)) << readText(dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ200 EL-3");
    EXPECT_TRUE(waitForMove("MOVE 180 070"));
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");
}

TEST_F(PellmarStation, NamesPlacedBesideLinkedSettingsAreNeverWrittenThrough) {
    // The settings are a link into a station folder that other users may write. Another
    // user placed a name where the settings' new text used to be written first.
    const std::string station = dir_ + "/station", target = station + "/station.reg";
    const std::string outside = dir_ + "/outside.txt", plant = target + ".new";
    fs::create_directories(dir_ + "/cfg/pellmar");
    fs::create_symlink(target, settingsPath());
    const struct { const char* what; std::function<void()> place; } rows[] = {
        {"a symbolic link", [&] {
             fs::create_symlink(outside, plant);
             ::lchown(plant.c_str(), 65534, 65534);
         }},
        {"a hard link", [&] { fs::create_hard_link(outside, plant); }},
    };
    startRotor();
    startTracking();
    publish("SN\"NOAA 19\" AZ45 EL30");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(station);
        fs::create_directories(station);
        ::chmod(station.c_str(), 0777);
        std::ofstream(target) << kSettingsKey << "\"ComPort\"=\"" << port() << "\"\n";
        std::ofstream(outside) << "not the settings\n";
        ::chmod(outside.c_str(), 0604);
        row.place();
        const size_t movesBefore = moves().size();
        const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
        EXPECT_TRUE(waitUntil([&] { return moves().size() > movesBefore; }, 8000));  // the session runs
        const int status = stop(pellmar);  // and writes the values it lacks
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");

        EXPECT_EQ(readText(outside), "not the settings\n");
        EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        EXPECT_TRUE(fs::is_symlink(settingsPath()));
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_FALSE(fs::equivalent(target, outside));
        for (const char* name : kNineValues)
            EXPECT_NE(readText(target).find(std::string("\"") + name + "\"="), std::string::npos) << name;
        // The placed name is left as it was, and nothing else is left beside the settings.
        EXPECT_TRUE(fs::equivalent(plant, outside));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(station)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"station.reg", "station.reg.new"}));
    }
}

TEST_F(PellmarStation, APipeOrALinkToAnEndlessDeviceBesideTheSettingsIsNeverOpened) {
    // Names where earlier versions kept copies of a file with lines they did not understand.
    seedSettings("XOffset 7\n");
    const std::string folder = dir_ + "/cfg/pellmar";
    ASSERT_EQ(::mkfifo((folder + "/registry.reg.bad").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder + "/registry.reg.bad.1");
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_TRUE(waitForMove("MOVE 039 128"));  // the start did not hang
    long long peakKb = -1;
    std::ifstream statusFile("/proc/" + std::to_string(pellmar) + "/status");
    for (std::string line; std::getline(statusFile, line);)
        if (line.starts_with("VmHWM:")) peakKb = std::stoll(line.substr(6));
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 1 << 20) << "kB";  // a copy of the endless device would pass a GiB within seconds
    const int status = stop(pellmar, 3000);  // nor does the close
    ASSERT_NE(status, -1) << "still running 3 s after one SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the line not understood
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: Lines not understood were kept: 1\n");
    EXPECT_EQ(command(readLines(rotorLog()).back()), "STOP");
    const std::string text = readText(settingsPath());
    EXPECT_NE(text.find("XOffset 7\n"), std::string::npos);
    for (const char* name : kNineValues)
        EXPECT_NE(text.find(std::string("\"") + name + "\"="), std::string::npos) << name;
    EXPECT_TRUE(fs::is_fifo(folder + "/registry.reg.bad"));
    EXPECT_EQ(fs::read_symlink(folder + "/registry.reg.bad.1"), "/dev/zero");
    const auto beside = fs::directory_iterator(folder);
    EXPECT_EQ(std::distance(fs::begin(beside), fs::end(beside)), 3);
}

// The rule for what is written through is tested on the shared code; through the program,
// the operator's link to the settings is followed, and the link of the station folder's
// owner, another user, is refused: the settings it leads to, which only root may write, stay.
TEST_F(PellmarStation, LinkedSettingsAreWrittenThroughOnlyTheOperatorsOwnLink) {
    const std::string station = dir_ + "/station", vault = dir_ + "/vault", file = vault + "/registry.reg";
    const std::string link = station + "/station.reg";
    ::chmod(dir_.c_str(), 0755);  // nobody places links below it
    const std::string whyNot = whyNoOtherUser("/bin/ln");
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const struct {
        const char* what;
        fs::perms stationMode;
        bool linkOfNobody, followed;
    } rows[] = {
        {"the operator's link in another user's sticky folder", fs::perms::all | fs::perms::sticky_bit, false, true},
        {"the link of the folder's owner",
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
             fs::perms::others_exec,
         true, false},
    };
    startRotor();
    startTracking();
    publish("SN\"NOAA 19\" AZ45 EL30");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        fs::remove_all(station);
        fs::remove_all(vault);
        fs::create_directories(station);
        fs::permissions(station, row.stationMode);
        ASSERT_EQ(::chown(station.c_str(), 65534, 65534), 0);
        fs::create_directories(vault);
        fs::permissions(vault, fs::perms::owner_all);
        // Settings that the session reads through the links, and lacks values of.
        const std::string before = std::string(kSettingsKey) + "\"ComPort\"=\"" + port() + "\"\n";
        std::ofstream(file) << before;
        ::chmod(file.c_str(), 0600);
        if (row.linkOfNobody) {
            const pid_t ln = spawnAsNobody({"/bin/ln", "-s", file, link}, dir_ + "/ln.err");
            int status = -1;
            ASSERT_EQ(::waitpid(ln, &status, 0), ln);
            std::erase(children_, ln);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir_ + "/ln.err");
        } else {
            fs::create_symlink(file, link);
        }
        fs::create_directories(dir_ + "/cfg/pellmar");
        fs::create_symlink(link, settingsPath());

        const size_t movesBefore = moves().size();
        const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
        EXPECT_TRUE(waitUntil([&] { return moves().size() > movesBefore; }, 8000));  // the settings were read
        const int status = stop(pellmar);  // and the values they lack are to be written
        ASSERT_TRUE(WIFEXITED(status)) << status;

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_symlink(settingsPath()));
        if (row.followed) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");
            for (const char* name : kNineValues)
                EXPECT_NE(readText(file).find(std::string("\"") + name + "\"="), std::string::npos) << name;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(readText(dir_ + "/pellmar.err"),
                      "Pellmar v.1.6: Cannot save the settings to " + settingsPath() +
                          ": Permission denied (it leads through a symbolic link that another user placed)\n");
            EXPECT_EQ(readText(file), before);
        }
        // Nothing was left beside the link or the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(station), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(vault), fs::directory_iterator()), 1);
    }
}

namespace {
// What a command prints on standard output, and whether it succeeded.
std::pair<std::string, bool> Output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {out, false};
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return {out, ::pclose(p) == 0};
}
}  // namespace

// The settings shared with the station user through an ACL entry stay readable by that user
// after root's save, which rewrites them: the entry and the mask are kept.
TEST_F(PellmarStation, ASaveKeepsTheSettingsAclEntryForTheStationUser) {
    if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "no setfacl (package acl)";
    seedSettings();
    ASSERT_TRUE(Output("/usr/bin/setfacl -m u:nobody:rw '" + settingsPath() + "'").second);
    struct stat before {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &before), 0);
    startRotor();
    startTracking();
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    publish("SN\"NOAA 19\" AZ45 EL30");
    ASSERT_TRUE(waitForMove("MOVE 039 128"));
    const int status = stop(pellmar);  // writes the values the file lacks
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(dir_ + "/pellmar.err"), "");

    struct stat after {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not saved";
    EXPECT_EQ(Output("/usr/bin/getfacl --omit-header '" + settingsPath() + "'").first,
              "user::rw-\nuser:nobody:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n");
}

// What makes a save safe in a folder that others may write and across a power cut, seen at
// the system calls of two real saves: each new file is made exclusively (never through a
// name that is there) under a fresh random name, flushed before its rename over the
// settings, and the folder flushed after it.
TEST_F(PellmarStation, EachSaveMakesAFreshFileExclusivelyAndFlushesItAndTheFolder) {
    const char* const strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) GTEST_SKIP() << "no strace";
    if (!Output(std::string(strace) + " -o /dev/null /bin/true 2>&1").second) GTEST_SKIP() << "strace cannot trace here";
    startRotor();
    startTracking();
    std::vector<std::string> names;
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session + 1));
        seedSettings();  // values to make at every close
        const std::string log = dir_ + "/strace.log";
        const size_t movesBefore = moves().size();
        // A sanitized build's leak check cannot run under a tracer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
        const pid_t tracer = spawn({strace, "-y", "-E", noLeakCheck, "-o", log, "-e",
                                    "trace=openat,fsync,fdatasync,rename,renameat,renameat2", PELLMAR},
                                   dir_ + "/pellmar.err");
        // pellmar, traced: ended by its own SIGTERM, so that the trace holds its close (strace
        // may have a child of its own first).
        pid_t traced = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                                       "/children");
                for (pid_t child; !traced && children >> child;) {
                    std::error_code ec;
                    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == PELLMAR) traced = child;
                }
                return traced > 0;
            },
            5000));
        children_.push_back(traced);  // stopped first should the test fail
        publish(session == 0 ? "SN\"NOAA 19\" AZ45 EL30" : "SN\"NOAA 19\" AZ200 EL-3");
        ASSERT_TRUE(waitUntil([&] { return moves().size() > movesBefore; }, 15000)) << readText(dir_ + "/pellmar.err");
        ::kill(traced, SIGTERM);
        int status = -1;
        bool ended = false;
        ASSERT_TRUE(waitUntil([&] { return ended = ended || ::waitpid(tracer, &status, WNOHANG) == tracer; }, 15000));
        std::erase(children_, tracer);
        std::erase(children_, traced);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << readText(dir_ + "/pellmar.err");

        // With the files' paths (-y): openat(3</F>, "registry.reg.tmp-AbC123", O_WRONLY|O_CREAT|
        // O_EXCL|..., 0600) = 7</F/registry.reg.tmp-AbC123>, fsync(7</F/registry.reg.tmp-AbC123>) = 0,
        // renameat(3</F>, "registry.reg.tmp-AbC123", 3</F>, "registry.reg") = 0, fsync(8</F>) = 0.
        const std::regex open(R"re(^openat\(\d+<[^>]*>, "(registry\.reg\.tmp-[A-Za-z0-9]{6})", ([A-Z_|]+), 0\d+\) = \d+)re");
        const std::regex fsync(R"re(^f(?:data)?sync\(\d+<([^>]*)>\) += 0)re");
        const std::regex rename(R"re(^rename(?:at2?)?\(.*"(registry\.reg\.tmp-[A-Za-z0-9]{6})", .*"registry\.reg"(?:, 0)?\) += 0)re");
        const std::string folder = dir_ + "/cfg/pellmar";
        std::string name, flags;
        bool flushedBefore = false, renamed = false, flushedAfter = false;
        for (const std::string& line : readLines(log)) {
            std::smatch m;
            if (std::regex_search(line, m, open)) {
                name = m[1];
                flags = m[2];
            } else if (std::regex_search(line, m, fsync)) {
                if (!renamed && m[1] == folder + "/" + name) flushedBefore = true;
                if (renamed && m[1] == folder) flushedAfter = true;
            } else if (std::regex_search(line, m, rename)) {
                EXPECT_EQ(m[1], name);
                renamed = true;
            }
        }
        ASSERT_FALSE(name.empty()) << readText(log);
        EXPECT_NE(flags.find("O_CREAT"), std::string::npos) << flags;
        EXPECT_NE(flags.find("O_EXCL"), std::string::npos) << flags;
        EXPECT_TRUE(flushedBefore) << "no flush of the new file before its rename\n" << readText(log);
        EXPECT_TRUE(renamed) << readText(log);
        EXPECT_TRUE(flushedAfter) << "no flush of the folder after the rename\n" << readText(log);
        names.push_back(name);
        for (const char* value : kNineValues)
            EXPECT_NE(readText(settingsPath()).find(std::string("\"") + value + "\"="), std::string::npos) << value;
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]) << "the same temporary name twice";
}

// Root's pellmar starts the tracking program with root's rights: only one that nobody but
// root could have chosen, through the settings, or placed, beside pellmar or at the path.
TEST_F(PellmarStation, TheTrackingProgramIsStartedOnlyWhenNoOtherUserCouldHaveChosenIt) {
    const std::string socket = dir_ + "/dde.orbitron.tracking", marker = dir_ + "/started";
    const std::string settings = settingsPath(), folder = dir_ + "/cfg/pellmar";
    const std::string safe = programs_.path() + "/track", sticky = programs_.path() + "/shared";
    // pellmar installed in a folder under /tmp, the tracking program beside it.
    const std::string beside = dir_ + "/app";
    fs::create_directories(beside);
    fs::copy_file(PELLMAR, beside + "/pellmar");
    const std::string program = "touch " + marker + "\nexec " TRACKING_PUBLISHER " --follow " + positions() + "\n";
    const std::string fromSettings = "its path comes from settings that another user could have written (";
    const std::string placed = "another user could have put it there (";
    const struct {
        const char* what;
        std::function<std::string()> setUp;  // the settings' tracking-program lines
        std::string pellmar, started, against;  // against: empty when the program runs
    } rows[] = {
        {"settings another user wrote, in a shared folder with the sticky bit",
         [&] {
             ::chmod(folder.c_str(), 01777);
             ::chown(settings.c_str(), 65534, 65534);
             return trackingProgram(program);
         },
         PELLMAR, safe + "/orbitron", fromSettings + settings + " belongs to uid 65534)"},
        {"root's settings that others may write",
         [&] {
             ::chmod(settings.c_str(), 0666);
             return trackingProgram(program);
         },
         PELLMAR, safe + "/orbitron", fromSettings + settings + " is writable by other users)"},
        {"root's settings in a folder that others may write",
         [&] {
             ::chmod(folder.c_str(), 0777);
             return trackingProgram(program);
         },
         PELLMAR, safe + "/orbitron", fromSettings + folder + " is writable by other users)"},
        {"a program in a shared folder with the sticky bit",
         [&] {
             const std::string lines = trackingProgram(program, sticky);
             ::chmod(sticky.c_str(), 01777);
             return lines;
         },
         PELLMAR, sticky + "/orbitron", placed + sticky + " is writable by other users)"},
        {"a program beside pellmar, under /tmp",
         [&] {
             trackingProgram(program, beside);
             return std::string();
         },
         beside + "/pellmar", beside + "/orbitron", placed + "/tmp is writable by other users)"},
        {"root's program and settings", [&] { return trackingProgram(program); }, PELLMAR, safe + "/orbitron", ""},
    };
    startRotor();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        fs::remove(beside + "/orbitron");
        fs::remove_all(safe);
        fs::remove_all(sticky);
        seedSettings();
        std::ofstream(settings, std::ios::app) << row.setUp();
        std::ofstream(positions()).flush();
        const pid_t pellmar = spawn({row.pellmar}, dir_ + "/pellmar.err");
        if (row.against.empty()) {
            publish("SN\"NOAA 19\" AZ45 EL30");
            EXPECT_TRUE(waitForMove("MOVE 039 128")) << readText(dir_ + "/pellmar.err");
        } else {
            EXPECT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
        }
        const int status = stop(pellmar);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), row.against.empty() ? 0 : 1);
        EXPECT_EQ(fs::exists(marker), row.against.empty());
        EXPECT_EQ(readText(dir_ + "/pellmar.err"),
                  row.against.empty() ? "" : "Pellmar v.1.6: No tracking server at " + socket + ", and tracking program " +
                                                 row.started + " is not started: " + row.against + ": not linked\n");
    }
}

// A port that the list holds but that cannot be opened is said, as a missing one is.
TEST_F(PellmarStation, APortThatCannotBeOpenedIsSaidAndTheRunFails) {
    seedSettings();
    startTracking();
    const struct { const char* what; bool held; std::string why; } rows[] = {
        {"no device behind the listed name", false, "No such file or directory"},
        {"held by another session", true, "Permission error while locking the device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pid_t holder = -1;
        if (row.held) {
            startRotor();
            holder = spawn({PELLMAR}, dir_ + "/holder.err");
            ASSERT_TRUE(waitUntil([&] { return !openTerminals(holder).empty(); }, 5000));
        }
        const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
        EXPECT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
        EXPECT_EQ(openTerminals(pellmar), std::vector<std::string>{});
        const int status = stop(pellmar);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readText(dir_ + "/pellmar.err"),
                  "Pellmar v.1.6: Port " + port() + " cannot be opened (" + row.why + "): no port opened\n");
        if (holder > 0) {
            const int held = stop(holder);  // the session that has the port is not disturbed
            EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == 0) << held << readText(dir_ + "/holder.err");
        }
    }
}

// The tracking program ends or crashes mid-session: the loss is said at once, and pellmar
// follows it again when it serves, restarting it where it may. A session that ends while
// unlinked fails; one that linked again does not, the rotor having followed to the end.
TEST_F(PellmarStation, ALostTrackingLinkIsSaidAndFollowedAgainOnceItServes) {
    const std::string socket = dir_ + "/dde.orbitron.tracking";
    const std::string lost = "Pellmar v.1.6: Tracking link to " + socket + " lost: linking again\n";
    const std::string noServer = "Pellmar v.1.6: No tracking server at " + socket +
                                 ", and no tracking program orbitron to start: not linked\n";
    const std::string again = "Pellmar v.1.6: Tracking link to " + socket + " opened again\n";
    enum Then { kEndUnlinked, kRestartedByTheStation, kCrashedAndStartedByPellmar };
    const struct { const char* what; Then then; int status; std::string err; } rows[] = {
        {"ended, and the session ends without a link", kEndUnlinked, 1, lost + noServer},
        {"ended, and started again by the station", kRestartedByTheStation, 0, lost + noServer + again},
        {"crashed, and started again by pellmar", kCrashedAndStartedByPellmar, 0, lost + again},
    };
    startRotor();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        fs::remove(trackingPidFile());
        std::ofstream(positions()).flush();
        std::ofstream(rotorLog()).flush();  // the rotor appends: this row's moves alone
        pid_t tracker = -1;
        if (row.then == kCrashedAndStartedByPellmar) {
            seedSettings(trackingProgram("exec " TRACKING_PUBLISHER " --follow " + positions() + "\n"));
        } else {
            seedSettings();
            startTracking();
            tracker = children_.back();
        }
        const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
        publish("SN\"NOAA 19\" AZ45 EL30");
        ASSERT_TRUE(waitForMove("MOVE 039 128")) << readText(dir_ + "/pellmar.err");
        if (tracker > 0) {
            stop(tracker);
        } else {
            pid_t started = 0;
            std::ifstream(trackingPidFile()) >> started;
            ASSERT_GT(started, 0);
            ::kill(started, SIGKILL);
            fs::remove(trackingPidFile());
        }
        ASSERT_TRUE(waitUntil([&] { return readText(dir_ + "/pellmar.err").starts_with(lost); }, 5000))
            << readText(dir_ + "/pellmar.err");
        if (row.then == kRestartedByTheStation) {
            ASSERT_TRUE(waitUntil([&] { return readText(dir_ + "/pellmar.err") == lost + noServer; }, 5000));
            startTracking();  // publishes its file from the start, now with one line more
        }
        if (row.then != kEndUnlinked) {
            publish("SN\"NOAA 19\" AZ200 EL-3");
            EXPECT_TRUE(waitForMove("MOVE 180 070")) << readText(dir_ + "/pellmar.err");
            EXPECT_TRUE(waitUntil([&] { return readText(dir_ + "/pellmar.err").ends_with(again); }, 5000));
        } else {
            EXPECT_TRUE(waitUntil([&] { return readText(dir_ + "/pellmar.err") == lost + noServer; }, 5000));
        }
        const int status = stop(pellmar);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), row.status);
        EXPECT_EQ(readText(dir_ + "/pellmar.err"), row.err);
        while (children_.size() > 1) stop(children_.back());  // the rotor stays
        pid_t started = 0;
        std::ifstream(trackingPidFile()) >> started;
        if (started > 0) ::kill(started, SIGKILL);
    }
}

// While pellmar waits for the tracking program it started to serve, a stop signal ends the
// wait, and another user's server taking the name is refused at once.
TEST_F(PellmarStation, TheWaitForAStartedTrackingProgramEndsWhenAskedOrWhenTheNameIsTaken) {
    const std::string whyNot = whyNoOtherUser(TRACKING_PUBLISHER);
    const std::string shared = dir_ + "/shared";  // anyone may make a socket there, as in /tmp
    fs::create_directories(shared);
    ::chmod(dir_.c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    ::setenv("TMPDIR", shared.c_str(), 1);
    const std::string socket = shared + "/dde.orbitron.tracking";
    const std::string program = programs_.path() + "/track/orbitron";
    const struct { const char* what; std::string script; bool signal; std::string err; } rows[] = {
        {"a stop signal", "exec sleep 30\n", true,
         "Tracking program " + program + " was not serving yet at " + socket + ": not linked"},
        {"another user's server", std::string("exec ") + kSetpriv + " --reuid=65534 --regid=65534 --clear-groups -- " +
                                      TRACKING_PUBLISHER " --follow " + positions() + "\n",
         false, "Tracking server " + socket + " runs as another user (uid 65534): not linked"},
    };
    startRotor();
    std::ofstream(positions()).flush();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.signal && !whyNot.empty()) {
            std::printf("skipped \"%s\": %s\n", row.what, whyNot.c_str());
            continue;
        }
        fs::remove_all(dir_ + "/cfg");
        fs::remove(trackingPidFile());
        seedSettings(trackingProgram(row.script));
        const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
        // Both well within the 10 s that a started program has to serve.
        if (row.signal) {
            ASSERT_TRUE(waitUntil([&] { return fs::exists(trackingPidFile()); }, 5000));
        } else {
            EXPECT_TRUE(waitUntil([&] { return !readText(dir_ + "/pellmar.err").empty(); }, 5000));
        }
        const int status = stop(pellmar, 3000);
        ASSERT_NE(status, -1) << "still running 3 s after one SIGTERM";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readText(dir_ + "/pellmar.err"), "Pellmar v.1.6: " + row.err + "\n");
        EXPECT_EQ(moves(), std::vector<std::string>{});
        pid_t started = 0;
        std::ifstream(trackingPidFile()) >> started;
        if (started > 0) ::kill(started, SIGKILL);
    }
}
