#include "rotor/link/tracking_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace pellmar {

namespace {
// Far above any tracking line; a peer that sends more is not speaking the protocol.
constexpr long long kMaxUpdate = 1 << 20;
constexpr size_t kMaxHeader = 512;

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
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

bool TrackingLink::connectOnce(int timeoutMs) {
    if (!socket_) socket_ = new QLocalSocket(this);
    socket_->connectToServer(QString::fromStdString(TrackingSocketName(service_, topic_)));
    if (socket_->waitForConnected(timeoutMs)) return true;
    socket_->abort();
    return false;
}

bool TrackingLink::OpenLink() {
    if (tried_) return open_;
    tried_ = true;
    bool connected = connectOnce(1000);
    if (!connected && !ServiceApplication.empty()) {
        const std::string program = FindServiceProgram(ServiceApplication);
        qint64 pid = 0;
        if (!program.empty() && QProcess::startDetached(QString::fromStdString(program), {}, QString(), &pid)) {
            // The started program needs a moment before it serves; then connect once more.
            const QString socketPath =
                QDir(QDir::tempPath()).filePath(QString::fromStdString(TrackingSocketName(service_, topic_)));
            QElapsedTimer waited;
            waited.start();
            // ...unless it ends first (a program that does not serve).
            while (!QFileInfo::exists(socketPath) && waited.elapsed() < StartWaitMs &&
                   !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
                QThread::msleep(50);
            connected = connectOnce(std::max<int>(1000, StartWaitMs - static_cast<int>(waited.elapsed())));
        }
    }
    if (!connected) return false;

    open_ = true;
    connect(socket_, &QLocalSocket::readyRead, this, &TrackingLink::onReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, &TrackingLink::onDisconnected);
    socket_->write(QByteArray::fromStdString("ADVISE " + item_ + "\n"));
    socket_->flush();
    if (OnOpen) OnOpen();
    if (socket_->bytesAvailable() > 0) onReadyRead();
    return true;
}

void TrackingLink::onReadyRead() {
    const QByteArray bytes = socket_->readAll();
    inbox_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (;;) {
        if (pending_ < 0) {
            const size_t eol = inbox_.find('\n');
            if (eol == std::string::npos) {
                if (inbox_.size() > kMaxHeader) socket_->abort();
                return;
            }
            // "DATA <item> <length>"
            const std::string header = inbox_.substr(0, eol);
            inbox_.erase(0, eol + 1);
            const size_t sp1 = header.find(' '), sp2 = header.rfind(' ');
            if (header.rfind("DATA ", 0) != 0 || sp2 == sp1) continue;  // not ours to read
            char* end = nullptr;
            const long long length = std::strtoll(header.c_str() + sp2 + 1, &end, 10);
            if (*end != '\0' || length < 0 || length > kMaxUpdate) {
                socket_->abort();
                return;
            }
            if (lowerAscii(header.substr(sp1 + 1, sp2 - sp1 - 1)) != lowerAscii(item_)) {
                skipping_ = true;  // another item's data
            }
            pending_ = length;
        }
        const size_t need = static_cast<size_t>(pending_);
        if (inbox_.size() < need) return;
        const bool skip = skipping_;
        skipping_ = false;
        if (!skip) {
            const size_t lineEnd = inbox_.find_first_of("\r\n");
            text_ = inbox_.substr(0, std::min(need, lineEnd));
        }
        inbox_.erase(0, need);
        pending_ = -1;
        if (!skip && OnChange) OnChange(text_);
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
