#pragma once
// Runs the corvana program as an unattended station would: no display, a command line,
// a working folder. For end-to-end tests.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

struct CorvanaResult {
    int exitCode = -1;
    bool finished = false;  // false: it did not end by itself within the time allowed
    std::string out;        // standard output: the log lines
    std::string err;
};

inline CorvanaResult RunCorvana(const QStringList& args, const QString& workDir, int timeoutMs = 120000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(CORVANA_BINARY, args);
    CorvanaResult r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}
