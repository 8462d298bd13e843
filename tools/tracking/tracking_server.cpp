/*
 * Accepts local socket clients, gathers their bytes into lines and pushes one item's latest text
 * to those that asked with an ADVISE line. Each connection has an entry in clients_ with its
 * unparsed input and advised flag, from acceptance until its disconnected signal. Publish keeps
 * the text, so a client that advises later is served from the same copy. Nobody can connect until
 * Listen succeeds.
 */
#include "tracking_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>

namespace tools {

namespace {
// Changes A to Z only, whatever the locale; other bytes, such as those of UTF-8 letters, pass
// through.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
}  // namespace

std::string TrackingSocketNameFor(const std::string& service, const std::string& topic) {
    return "dde." + lowerAscii(service) + "." + lowerAscii(topic);
}

TrackingServer::TrackingServer(std::string service, std::string topic, std::string item, QObject* parent)
    : QObject(parent), service_(std::move(service)), topic_(std::move(topic)), item_(std::move(item)),
      server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &TrackingServer::onNewConnection);
}

TrackingServer::~TrackingServer() { server_->close(); }

bool TrackingServer::Listen() {
    const QString name = QString::fromStdString(TrackingSocketNameFor(service_, topic_));
    // On Unix a socket file left by a crash would make listen fail.
    QLocalServer::removeServer(name);
    // In the shared temporary folder: only this user may connect and publish positions.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    return server_->listen(name);
}

void TrackingServer::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        clients_.push_back({socket, {}, false});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
            // The socket is still emitting this signal, so deletion waits for the event loop.
            socket->deleteLater();
        });
    }
}

void TrackingServer::onReadyRead(QLocalSocket* socket) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (it == clients_.end()) return;
    const QByteArray bytes = socket->readAll();
    it->inbox.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t eol;
    bool advisedNow = false;
    while ((eol = it->inbox.find('\n')) != std::string::npos) {
        const std::string line = it->inbox.substr(0, eol);
        it->inbox.erase(0, eol + 1);
        if (line.rfind("ADVISE ", 0) == 0 && lowerAscii(line.substr(7)) == lowerAscii(item_) && !it->advised) {
            it->advised = advisedNow = true;
        }
    }
    // Complete lines are already gone, so the limit applies to the unfinished tail alone. Aborting
    // can run the disconnected handler, which erases the entry behind it; hence the return.
    if (it->inbox.size() > 512) {  // not a client of ours
        socket->abort();
        return;
    }
    if (advisedNow) {
        if (published_) send(socket);
        emit clientAdvised();
    }
}

void TrackingServer::send(QLocalSocket* socket) {
    // The size counts bytes, so the text may itself contain newlines: item "Pos" with text "a\nb"
    // goes out as "DATA Pos 3", a newline, then those 3 bytes.
    const std::string header = "DATA " + item_ + " " + std::to_string(text_.size()) + "\n";
    socket->write(header.data(), static_cast<qint64>(header.size()));
    socket->write(text_.data(), static_cast<qint64>(text_.size()));
    socket->flush();
}

void TrackingServer::Publish(const std::string& text) {
    text_ = text;
    published_ = true;
    for (const Client& c : clients_)
        if (c.advised) send(c.socket);
}

void TrackingServer::EndConversations() {
    // Iterates over a copy because disconnecting can erase entries from clients_ during the loop.
    const auto clients = clients_;
    for (const Client& c : clients) c.socket->disconnectFromServer();
}

int TrackingServer::AdvisedClients() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.advised; }));
}

}  // namespace tools
