// Stand-in for the tracking program: serves the tracking link and publishes the lines of
// a file, or the positions of a simulated pass, at a set rate; or each line appended to a
// file as it comes (a test steps the satellite when it is ready for the next position).
#include "tracking_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {
// Written by the signal handlers and polled by a timer in main.
volatile std::sig_atomic_t stopRequested = 0;

void usage() {
    std::fprintf(stderr,
                 "usage: tracking_publisher [--file PATH | --follow PATH | --pass SECONDS] [options]\n"
                 "  --file PATH      publish the lines of PATH in turn\n"
                 "  --follow PATH    publish each whole line appended to PATH, when it comes\n"
                 "  --pass SECONDS   publish a simulated pass of this length (default 600)\n"
                 "  --name TEXT      satellite name of the pass (NOAA 19)\n"
                 "  --max-el DEG     highest elevation of the pass (60)\n"
                 "  --interval MS    time between updates (1000)\n"
                 "  --loop           start again after the last line or the end of the pass\n"
                 "  --end-after N    end the conversation after N updates, then exit\n"
                 "  --log PATH       append every published line to PATH\n"
                 "  --advised PATH   append a line to PATH for each client that asks for the item\n"
                 "  --service NAME --topic NAME --item NAME   (Orbitron, Tracking, TrackingData)\n");
}

// Azimuth sweeps from 200 deg through north, the elevation rises from just below the
// horizon to its top and sets again.
std::string passLine(const std::string& name, double t, double length, double maxEl) {
    // Clamping holds the satellite at the end position once the pass is over. Halfway through a
    // pass with top 60, u is 0.5, the azimuth 200 + 80 = 280 and the elevation -2 + 62 = 60. At u
    // = 1 they are 0 and -2.
    const double u = std::clamp(t / length, 0.0, 1.0);
    const double az = std::fmod(200.0 + 160.0 * u, 360.0);
    const double el = -2.0 + (maxEl + 2.0) * std::sin(std::numbers::pi * u);
    char buf[256];
    std::snprintf(buf, sizeof buf, "SN\"%s\" AZ%.1f EL%.1f DN137.1000 DM\"FM\"", name.c_str(), az, el);
    return buf;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // This has to follow the QCoreApplication, which on Unix adopts the locale of the environment.
    // It also governs how atof reads the options below.
    std::setlocale(LC_NUMERIC, "C");  // the tracking text always has a point

    std::string service = "Orbitron", topic = "Tracking", item = "TrackingData";
    std::string file, follow, name = "NOAA 19", logPath, advisedPath;
    double passSeconds = 600, maxEl = 60;
    int intervalMs = 1000;
    // Negative means no limit.
    long endAfter = -1;
    bool loop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves `i` past it, so the loop does not
        // read the value as an option. A missing value ends the program with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--file") file = next();
        else if (a == "--follow") follow = next();
        else if (a == "--pass") passSeconds = std::atof(next().c_str());
        else if (a == "--name") name = next();
        else if (a == "--max-el") maxEl = std::atof(next().c_str());
        else if (a == "--interval") intervalMs = std::atoi(next().c_str());
        else if (a == "--loop") loop = true;
        else if (a == "--end-after") endAfter = std::atol(next().c_str());
        else if (a == "--log") logPath = next();
        else if (a == "--advised") advisedPath = next();
        else if (a == "--service") service = next();
        else if (a == "--topic") topic = next();
        else if (a == "--item") item = next();
        else {
            usage();
            return 2;
        }
    }
    // atoi and atof give 0 for text that is no number, so such values are refused here as well.
    // passSeconds must not be zero because the pass position is divided by it.
    if (intervalMs <= 0 || passSeconds <= 0) {
        usage();
        return 2;
    }

    std::vector<std::string> lines;
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "tracking_publisher: cannot read %s\n", file.c_str());
            return 1;
        }
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // An empty file publishes one empty line. With `lines` left empty, publish would switch to
        // the simulated pass.
        if (lines.empty()) lines.push_back("");
    }
    std::FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "a");
    if (!logPath.empty() && !log) {
        std::fprintf(stderr, "tracking_publisher: cannot write %s\n", logPath.c_str());
        return 1;
    }

    std::FILE* advised = advisedPath.empty() ? nullptr : std::fopen(advisedPath.c_str(), "a");
    if (!advisedPath.empty() && !advised) {
        std::fprintf(stderr, "tracking_publisher: cannot write %s\n", advisedPath.c_str());
        return 1;
    }

    tools::TrackingServer server(service, topic, item);
    // A test waits on this: each client linked and asking.
    QObject::connect(&server, &tools::TrackingServer::clientAdvised, &app, [&] {
        if (!advised) return;
        std::fprintf(advised, "ADVISE %s\n", item.c_str());
        std::fflush(advised);
    });
    if (!server.Listen()) {
        std::fprintf(stderr, "tracking_publisher: cannot serve %s/%s\n", service.c_str(), topic.c_str());
        return 1;
    }
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    std::signal(SIGINT, [](int) { stopRequested = 1; });

    // Both the position in the simulated pass and the log times count from here.
    QElapsedTimer clock;
    clock.start();
    long published = 0;
    size_t nextLine = 0;
    // Sends one update. A non-empty `lines` selects text from --file or --follow, otherwise the
    // position is computed from the elapsed time. It runs from a timer, from the follow handler
    // and once directly before the event loop starts.
    auto publish = [&] {
        std::string text;
        if (!lines.empty()) {
            if (nextLine >= lines.size()) {
                // Nothing is counted here either: a file of three lines without --loop stays at
                // three updates.
                if (!loop) return;  // the last line stays published
                nextLine = 0;
            }
            text = lines[nextLine++];
        } else {
            double t = clock.elapsed() / 1000.0;
            // With a pass of 600 seconds, second 605 is second 5 of the next round.
            if (loop) t = std::fmod(t, passSeconds);
            text = passLine(name, t, passSeconds, maxEl);
        }
        server.Publish(text);
        ++published;
        if (log) {
            std::fprintf(log, "%lld %s\n", static_cast<long long>(clock.elapsed()), text.c_str());
            std::fflush(log);
        }
        // The quit is delayed for two reasons. The first update goes out before app.exec, when a
        // direct quit would have no effect, and the event loop gets time to run after
        // EndConversations. A limit of 0 still lets one update out, since the test follows the
        // publishing.
        if (endAfter >= 0 && published >= endAfter) {
            server.EndConversations();
            QTimer::singleShot(100, &app, &QCoreApplication::quit);
        }
    };
    // These three are used by reference in the timer handler, so they have to live in main until
    // the event loop ends.
    QTimer tick;
    std::ifstream followed;
    std::string partial;
    if (follow.empty()) {
        QObject::connect(&tick, &QTimer::timeout, &app, publish);
        tick.start(intervalMs);
        // The timer first fires after a whole interval, so the first update is sent by hand.
        publish();
    } else {
        // Reading starts at the beginning of the file, so lines already there are published on the
        // first tick.
        followed.open(follow, std::ios::binary);
        if (!followed) {
            std::fprintf(stderr, "tracking_publisher: cannot read %s\n", follow.c_str());
            return 1;
        }
        QObject::connect(&tick, &QTimer::timeout, &app, [&] {
            char buf[4096];
            // A read that hits the end fails but may still have delivered bytes, hence the gcount
            // test. 5000 new bytes come as 4096 and then 904, and the second read leaves the loop.
            while (followed.read(buf, sizeof buf) || followed.gcount() > 0) {
                partial.append(buf, static_cast<size_t>(followed.gcount()));
                if (!followed) break;
            }
            followed.clear();  // at the end for now: later appends are read on the next tick
            // Text behind the last newline waits in `partial` for a later tick: "ab\ncd" publishes
            // "ab" and keeps "cd".
            for (size_t eol; (eol = partial.find('\n')) != std::string::npos; partial.erase(0, eol + 1)) {
                lines.assign(1, partial.substr(0, eol));
                // Without the reset, publish would take the one-line list as used up and return
                // without sending, or repeat it only under --loop.
                nextLine = 0;
                publish();
            }
        });
        // The file is checked at this fixed rate; --interval has no effect with --follow.
        tick.start(50);
    }

    // Quitting Qt from inside a signal handler is not allowed, so a timer looks at the flag and
    // quits from the event loop.
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [&] {
        if (stopRequested) app.quit();
    });
    stopCheck.start(50);

    std::printf("serving %s/%s item %s\n", service.c_str(), topic.c_str(), item.c_str());
    // A pipe would otherwise hold the line back, and a program that starts this one may wait for
    // it as the sign that the server is up.
    std::fflush(stdout);
    const int rc = app.exec();
    // The handlers write to both logs while the event loop runs, so they are closed only after it
    // has returned.
    if (log) std::fclose(log);
    if (advised) std::fclose(advised);
    return rc;
}
