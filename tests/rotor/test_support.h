#pragma once
// Helpers shared by the rotor controller's tests.
#include <filesystem>
#include <stdlib.h>
#include <string>

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    explicit TempDir(const char* prefix = "pellmar-test") {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QDeadlineTimer>

// Runs the event loop until the condition holds or the time is up.
template <class F>
bool waitFor(F condition, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}
#endif
