#pragma once
// Runs the corvana program as an unattended station would: no display, a command line,
// a working folder. For end-to-end tests.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

struct CorvanaResult {
    int exitCode = -1;
    bool finished = false;  // false: it did not end by itself within the time allowed
    std::string out;        // standard output: the log lines
    std::string err;
    int64_t msAfterSignal = -1;  // how long the program took to end after the signal
};

// A signal sent to the program once a log line has appeared, a moment after it.
struct CorvanaSignal {
    std::string afterLine;
    int delayMs = 0;
    int signal = SIGTERM;
};

// No display and no platform named: the program must find the offscreen one by itself.
inline QProcessEnvironment UnattendedEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// One run of the program, driven step by step; killed if a test leaves it running.
class CorvanaRun {
public:
    // `inChild`: called in the child before the program starts (async-signal-safe calls only).
    CorvanaRun(const QStringList& args, const QString& workDir, std::function<void()> inChild = {}) {
        p_.setProcessEnvironment(UnattendedEnvironment());
        p_.setWorkingDirectory(workDir);
        if (inChild) p_.setChildProcessModifier(inChild);
        p_.start(CORVANA_BINARY, args);
        p_.waitForStarted();
    }
    ~CorvanaRun() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished();
        }
    }
    CorvanaRun(const CorvanaRun&) = delete;
    CorvanaRun& operator=(const CorvanaRun&) = delete;

    bool running() const { return p_.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(p_.processId()); }

    // Until the log holds `line`; false if the program ended first or the time ran out.
    bool waitForLine(const std::string& line, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (out_.find(line) == std::string::npos) {
            if (!running() || waited.elapsed() >= timeoutMs) return false;
            if (p_.waitForReadyRead(100)) out_ += p_.readAllStandardOutput().toStdString();
        }
        return true;
    }

    // True once the program has ended (within `ms`).
    bool waitForEnd(int ms) { return p_.waitForFinished(ms) || !running(); }

    // To the program itself only: a pid of 0 would be the whole process group.
    void signal(int signal) {
        if (const pid_t id = pid(); id > 0 && running()) ::kill(id, signal);
        if (signal != SIGSTOP && signal != SIGCONT) sinceSignal_.start();
    }

    // To one thread of the program only.
    void signalThread(pid_t tid, int signal) {
        if (const pid_t id = pid(); id > 0 && running()) ::syscall(SYS_tgkill, id, tid, signal);
        sinceSignal_.start();
    }

    CorvanaResult finish(int timeoutMs) {
        CorvanaResult r;
        r.finished = !running() || p_.waitForFinished(timeoutMs);
        if (sinceSignal_.isValid()) r.msAfterSignal = sinceSignal_.elapsed();
        if (!r.finished) {
            p_.kill();
            p_.waitForFinished();
        }
        r.exitCode = p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
        r.out = out_ + p_.readAllStandardOutput().toStdString();
        r.err = p_.readAllStandardError().toStdString();
        return r;
    }

private:
    QProcess p_;
    std::string out_;
    QElapsedTimer sinceSignal_;
};

inline CorvanaResult RunCorvana(const QStringList& args, const QString& workDir, int timeoutMs = 120000,
                                const CorvanaSignal* interrupt = nullptr) {
    CorvanaRun run(args, workDir);
    if (interrupt) {
        run.waitForLine(interrupt->afterLine, timeoutMs);
        QThread::msleep(static_cast<unsigned long>(interrupt->delayMs));
        run.signal(interrupt->signal);
    }
    return run.finish(timeoutMs);
}
