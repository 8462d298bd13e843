// pellmar as the station runs it: headless, the tracking publisher serving a pass, the
// simulated rotor on a pseudo-terminal; SIGTERM ends it.
#include "rotor/core/axes.h"
#include "rotor/core/tracking_text.h"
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
using namespace pellmar;
namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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
    // SIGTERM and wait (SIGKILL if it does not end): no process is left behind.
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

TEST_F(PellmarStation, FollowsASimulatedPassAndStopsTheRotorOnSigterm) {
    fs::create_directories(dir_ + "/cfg/pellmar");
    std::ofstream(dir_ + "/cfg/pellmar/registry.reg")
        << "[\\Software\\Brask\\Orbitron\\Pellmar]\n\"ComPort\"=\"" << port() << "\"\n";
    const std::string rotorLog = dir_ + "/rotor.log", passLog = dir_ + "/pass.log";

    spawn({ROTOR_SIM, "--pty", port(), "--log", rotorLog}, dir_ + "/rotor.err");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(port()); }, 5000));
    spawn({TRACKING_PUBLISHER, "--pass", "40", "--interval", "250", "--log", passLog}, dir_ + "/pass.err");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ + "/dde.orbitron.tracking"); }, 5000));

    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    const auto moves = [&] {
        int n = 0;
        for (const auto& l : readLines(rotorLog)) n += l.find(" MOVE ") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return moves() >= 4; }, 20000)) << "moves received: " << moves();
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Every move is the X-Y command of a position that the tracking program published,
    // in the order published, at most one per 1.5 s; the last command is the stop.
    std::vector<std::string> published;
    for (const auto& line : readLines(passLog)) {
        TSatData sat;
        ParseTrackingData(line.substr(line.find(' ') + 1), sat);
        const XYAngles a = ComputeXYAngles(sat.Azimuth, sat.Elevation, 0, 0);
        const MoveAxes m = ComputeMoveAxes(sat.Azimuth, MoveElevation(sat.Elevation), RotorSetup{}, a, kNoAxisSent, 0);
        const MoveCommandBytes bytes = MakeMoveCommand(m, false);
        published.push_back("MOVE " + std::string(bytes.begin() + 1, bytes.begin() + 4) + " " +
                            std::string(bytes.begin() + 5, bytes.begin() + 8));
    }
    const std::vector<std::string> log = readLines(rotorLog);
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.back().substr(log.back().find(' ') + 1), "STOP");
    size_t from = 0;
    long long lastMs = -1;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        const long long ms = std::stoll(log[i]);
        const std::string what = log[i].substr(log[i].find(' ') + 1);
        ASSERT_EQ(what.rfind("MOVE ", 0), 0u) << log[i];
        size_t at = from;
        while (at < published.size() && published[at] != what) ++at;
        EXPECT_LT(at, published.size()) << what << " was never published from update " << from << " on";
        from = std::min(at, published.size());
        if (lastMs >= 0) {
            EXPECT_GE(ms - lastMs, 1300) << log[i];
            EXPECT_LE(ms - lastMs, 4000) << log[i];
        }
        lastMs = ms;
    }

    // The settings were written at the close.
    std::ifstream reg(dir_ + "/cfg/pellmar/registry.reg");
    const std::string text((std::istreambuf_iterator<char>(reg)), {});
    for (const char* name : {"ComPort", "AzOffset", "ElOffset", "XOffset", "YOffset", "TypeAltAz", "TypeXY",
                             "FlipMode", "Donate"})
        EXPECT_NE(text.find(std::string("\"") + name + "\"="), std::string::npos) << name;
    EXPECT_NE(text.find("\"ComPort\"=\"" + port() + "\""), std::string::npos);

    // Headless: no box text, nothing but silence on standard error.
    std::ifstream err(dir_ + "/pellmar.err");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(err)), {}), "");
}

TEST_F(PellmarStation, WithoutTrackingDataTheRotorOnlyGetsTheStop) {
    // No publisher, and no tracking program to start.
    fs::create_directories(dir_ + "/cfg/pellmar");
    std::ofstream(dir_ + "/cfg/pellmar/registry.reg")
        << "[\\Software\\Brask\\Orbitron\\Pellmar]\n\"ComPort\"=\"" << port() << "\"\n";
    const std::string rotorLog = dir_ + "/rotor.log";
    spawn({ROTOR_SIM, "--pty", port(), "--log", rotorLog}, dir_ + "/rotor.err");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(port()); }, 5000));
    const pid_t pellmar = spawn({PELLMAR}, dir_ + "/pellmar.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // two checks of the rotor timer
    const int status = stop(pellmar);
    ASSERT_TRUE(WIFEXITED(status));
    const std::vector<std::string> log = readLines(rotorLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(log[0].find(' ') + 1), "STOP");
}
