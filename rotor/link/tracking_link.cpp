#include "rotor/link/tracking_link.h"

#include "platform/stop_signal.h"
#include "rotor/link/placed_by.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar {

namespace {
// Far above any tracking line. A larger update is skipped whole as it comes, never held.
constexpr long long kMaxUpdate = 1 << 20;
constexpr size_t kMaxHeader = 512;

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "DATA <item> <length>", a '\r' before the newline allowed; the item has no blanks.
bool parseHeader(std::string_view line, std::string& item, long long& length) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("DATA ")) return false;
    line.remove_prefix(5);
    const size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, blank), digits = line.substr(blank + 1);
    if (digits.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ') return false;
    // However many digits: a length past the largest update stays past it (skipped whole).
    long long n = 0;
    for (char c : digits) {
        if (!isDigit(c)) return false;
        n = std::min(n * 10 + (c - '0'), kMaxUpdate + 1);
    }
    item.assign(name);
    length = n;
    return true;
}

std::string findInDir(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    const std::string want = lowerAscii(name);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string have = lowerAscii(entry.path().filename().string());
        if ((have == want || have == want + ".exe") && entry.is_regular_file(ec) &&
            ::access(entry.path().c_str(), X_OK) == 0)
            return entry.path().string();
    }
    return {};
}
}  // namespace

std::string TrackingSocketName(const std::string& service, const std::string& topic) {
    return "dde." + lowerAscii(service) + "." + lowerAscii(topic);
}

std::string FindServiceProgram(const std::string& command) {
    if (command.empty()) return {};
    const std::filesystem::path path(command);
    if (command.find('/') != std::string::npos)
        return findInDir(path.parent_path().empty() ? "/" : path.parent_path(), path.filename().string());
    if (std::string found = findInDir(".", command); !found.empty())
        return std::filesystem::absolute(found).lexically_normal().string();
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string dir = dirs.substr(from, colon - from);
        if (!dir.empty())
            if (std::string found = findInDir(dir, command); !found.empty()) return found;
        from = colon + 1;
    }
    return {};
}

TrackingLink::TrackingLink(std::string service, std::string topic, std::string item, QObject* parent)
    : QObject(parent), service_(std::move(service)), topic_(std::move(topic)), item_(std::move(item)) {}

TrackingLink::~TrackingLink() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

std::string TrackingLink::socketPath() const {
    return QDir(QDir::tempPath()).filePath(QString::fromStdString(TrackingSocketName(service_, topic_))).toStdString();
}

bool TrackingLink::connectOnce(int timeoutMs) {
    // A fresh socket for every try: a socket that was linked before may still report the
    // end of that conversation, which must not end a new one.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QLocalSocket(this);
    socket_->connectToServer(QString::fromStdString(TrackingSocketName(service_, topic_)));
    if (socket_->waitForConnected(timeoutMs)) {
        if (peerIsThisUser()) return true;
    } else if (socket_->error() == QLocalSocket::SocketAccessError) {
        refused_ = "Tracking server " + socketPath() + " is not open to this user: not linked";
    }
    socket_->abort();
    return false;
}

bool TrackingLink::peerIsThisUser() {
    ucred peer{};
    socklen_t size = sizeof peer;
    const int fd = static_cast<int>(socket_->socketDescriptor());
    const std::string where = "Tracking server " + socketPath();
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        refused_ = where + ": its user cannot be told (" + std::strerror(errno) + "): not linked";
        return false;
    }
    if (peer.uid == ::geteuid()) return true;
    refused_ = where + " runs as another user (uid " + std::to_string(peer.uid) + "): not linked";
    return false;
}

namespace {
// A detached program that has ended; one left unreaped (a zombie, where the system's
// first process does not reap) has ended too.
bool processEnded(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'Z';
}
}  // namespace

std::string TrackingLink::startService(const std::string& firstFailure, qint64& pid, std::string& program) {
    program = FindServiceProgram(ServiceApplication);
    if (program.empty())
        return firstFailure + ", and no tracking program " + ServiceApplication + " to start: not linked";
    // Started with this process's rights: only a program that nobody else chose or could
    // have replaced.
    std::string against;
    if (!NotToStart.empty()) against = NotToStart;
    else if (const std::string why = OthersCouldPlace(program, false); !why.empty())
        against = "another user could have put it there (" + why + ")";
    if (!against.empty())
        return firstFailure + ", and tracking program " + program + " is not started: " + against + ": not linked";
    if (!QProcess::startDetached(QString::fromStdString(program), {}, QString(), &pid))
        return "Tracking program " + program + " could not be started: not linked";
    return {};
}

std::string TrackingLink::notServedWithin(const std::string& program) const {
    const std::string within = StartWaitMs % 1000 == 0 ? std::to_string(StartWaitMs / 1000) + " s"
                                                       : std::to_string(StartWaitMs) + " ms";
    return "Tracking program " + program + " did not serve at " + socketPath() + " within " + within + ": not linked";
}

bool TrackingLink::startAndConnect(const std::string& firstFailure) {
    qint64 pid = 0;
    std::string program;
    notLinked_ = startService(firstFailure, pid, program);
    if (!notLinked_.empty()) return false;
    // The started program needs a moment before it serves. A name that is there already
    // may be the socket of one that crashed, so only a connection counts.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const bool ended = processEnded(pid);  // it may have left a server behind: one last try
        const int left = StartWaitMs - static_cast<int>(waited.elapsed());
        if (connectOnce(std::clamp(left, 50, 1000))) return true;
        if (!refused_.empty()) {  // another user's server took the name meanwhile
            notLinked_ = refused_;
            return false;
        }
        const std::string started = "Tracking program " + program;
        if (ended) {
            notLinked_ = started + " ended without serving at " + socketPath() + ": not linked";
            return false;
        }
        if (platform::StopSignalled()) {  // the station wants the program to end
            notLinked_ = started + " was not serving yet at " + socketPath() + ": not linked";
            return false;
        }
        if (waited.elapsed() >= StartWaitMs) {
            notLinked_ = notServedWithin(program);
            return false;
        }
        QThread::msleep(50);
    }
}

std::string TrackingLink::firstFailure() const {
    const std::string where = socketPath();
    if (socket_->error() == QLocalSocket::ServerNotFoundError) return "No tracking server at " + where;
    if (socket_->error() == QLocalSocket::ConnectionRefusedError)  // a socket left behind, as a rule
        return "Tracking server " + where + " refuses the connection";
    return "Tracking server " + where + ": " + socket_->errorString().toStdString();
}

bool TrackingLink::OpenLink() {
    if (tried_) return open_;
    tried_ = true;
    bool connected = connectOnce(1000);
    if (!connected && !refused_.empty()) {
        // The name is taken by another user's server: a tracking program started now could
        // not serve under it.
        notLinked_ = refused_;
    } else if (!connected) {
        if (ServiceApplication.empty()) notLinked_ = firstFailure() + ": not linked";
        else connected = startAndConnect(firstFailure());
    }
    if (!connected) return false;
    linked();
    return true;
}

void TrackingLink::linked() {
    open_ = true;
    notLinked_.clear();
    connect(socket_, &QLocalSocket::readyRead, this, &TrackingLink::onReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, &TrackingLink::onDisconnected);
    socket_->write(QByteArray::fromStdString("ADVISE " + item_ + "\n"));
    socket_->flush();
    if (OnOpen) OnOpen();
    if (socket_->bytesAvailable() > 0) onReadyRead();
}

void TrackingLink::Relink() {
    if (open_ || relinking_) return;
    relinking_ = true;
    lastWhy_.clear();
    startedPid_ = 0;
    if (!retry_) {
        retry_ = new QTimer(this);
        connect(retry_, &QTimer::timeout, this, &TrackingLink::relinkTry);
    }
    // Not at once: a server whose program is being killed may still take a connection
    // while its end of the last one closes.
    retry_->start(RetryMs);
}

void TrackingLink::StopRelinking() {
    relinking_ = false;
    if (retry_) retry_->stop();
}

void TrackingLink::relinkFailed(const std::string& why) {
    notLinked_ = why;
    if (why == lastWhy_) return;
    lastWhy_ = why;
    if (OnNotLinked) OnNotLinked(why);
}

// One try: never waits for more than a connection on the local machine.
void TrackingLink::relinkTry() {
    if (!relinking_ || open_) return;
    refused_.clear();
    if (connectOnce(100)) {
        StopRelinking();
        linked();
        return;
    }
    if (!refused_.empty()) return relinkFailed(refused_);
    if (startedPid_ > 0) {
        // The program started last is given its time to serve, and not started again before.
        const bool ended = processEnded(startedPid_);
        const bool waited = startedAt_.elapsed() >= StartWaitMs;
        if (!ended && !waited) return;
        relinkFailed(ended ? "Tracking program " + startedProgram_ + " ended without serving at " + socketPath() +
                                 ": not linked"
                           : notServedWithin(startedProgram_));
        if (!waited) return;
        startedPid_ = 0;
    }
    const std::string failure = firstFailure();
    if (ServiceApplication.empty()) return relinkFailed(failure + ": not linked");
    qint64 pid = 0;
    if (const std::string why = startService(failure, pid, startedProgram_); !why.empty()) return relinkFailed(why);
    startedPid_ = pid;
    startedAt_.start();
}

void TrackingLink::onReadyRead() {
    const QByteArray bytes = socket_->readAll();
    inbox_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (;;) {
        if (pending_ < 0) {
            const size_t eol = inbox_.find('\n');
            if (eol == std::string::npos) {
                // Stray bytes and no header in sight: keep only what could still begin one.
                if (inbox_.size() > kMaxHeader) inbox_.erase(0, inbox_.size() - kMaxHeader);
                return;
            }
            // Stray bytes glued to a header: it begins at the first "DATA " from which
            // the rest of the line reads as one, so the link picks up at the next update.
            const std::string_view line(inbox_.data(), eol);
            std::string item;
            long long length = -1;
            for (size_t at = line.find("DATA "); at != std::string_view::npos; at = line.find("DATA ", at + 1))
                if (parseHeader(line.substr(at), item, length)) break;
            inbox_.erase(0, eol + 1);
            if (length < 0) continue;
            pending_ = length;
            // Another item's data, or more than any tracking line: dropped as it comes, so
            // nothing inside it is taken for a header.
            skipping_ = length > kMaxUpdate || lowerAscii(item) != lowerAscii(item_);
        }
        if (skipping_) {
            const size_t drop = std::min(inbox_.size(), static_cast<size_t>(pending_));
            inbox_.erase(0, drop);
            pending_ -= static_cast<long long>(drop);
            if (pending_ > 0) return;
            pending_ = -1;
            skipping_ = false;
            continue;
        }
        const size_t need = static_cast<size_t>(pending_);
        if (inbox_.size() < need) return;
        const std::string_view update(inbox_.data(), need);
        text_ = update.substr(0, update.find_first_of("\r\n"));  // the first line
        inbox_.erase(0, need);
        pending_ = -1;
        if (OnChange) OnChange(text_);
    }
}

void TrackingLink::onDisconnected() {
    if (!open_) return;
    open_ = false;
    inbox_.clear();
    pending_ = -1;
    skipping_ = false;
    if (OnClose) OnClose();
}

}  // namespace pellmar
