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
#include <string>

#include <sys/types.h>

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

inline CorvanaResult RunCorvana(const QStringList& args, const QString& workDir, int timeoutMs = 120000,
                                const CorvanaSignal* interrupt = nullptr) {
    QProcess p;
    p.setProcessEnvironment(UnattendedEnvironment());
    p.setWorkingDirectory(workDir);
    p.start(CORVANA_BINARY, args);
    CorvanaResult r;
    if (interrupt) {
        QElapsedTimer waited;
        waited.start();
        while (r.out.find(interrupt->afterLine) == std::string::npos && waited.elapsed() < timeoutMs &&
               p.state() != QProcess::NotRunning)
            if (p.waitForReadyRead(100)) r.out += p.readAllStandardOutput().toStdString();
        QThread::msleep(static_cast<unsigned long>(interrupt->delayMs));
        // Only the program itself: a pid of 0 would be the whole process group.
        if (const qint64 pid = p.processId(); pid > 0 && p.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(pid), interrupt->signal);
        waited.restart();
        r.finished = p.waitForFinished(timeoutMs);
        r.msAfterSignal = waited.elapsed();
    } else {
        r.finished = p.waitForFinished(timeoutMs);
    }
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out += p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}
