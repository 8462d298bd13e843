#pragma once
// Server end of the tracking link: serves one service's topic with one hot-linked item
// over a local socket, in the line protocol the README describes.
#include <QObject>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tools {

// Must match the rotor controller's naming: "dde.<service>.<topic>", lower case.
std::string TrackingSocketNameFor(const std::string& service, const std::string& topic);

class TrackingServer : public QObject {
    Q_OBJECT
public:
    TrackingServer(std::string service, std::string topic, std::string item, QObject* parent = nullptr);
    ~TrackingServer() override;

    // Starts serving (a stale socket of an earlier run is removed first), on a socket
    // that only this user can connect to.
    bool Listen();
    // Sends the item's new text to every client with a hot link; a client that asks
    // later gets it at once.
    void Publish(const std::string& text);
    // Ends every conversation, as the tracking program does when it quits.
    void EndConversations();
    int AdvisedClients() const;

signals:
    void clientAdvised();

private:
    struct Client {
        QLocalSocket* socket;
        std::string inbox;
        bool advised = false;
    };
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void send(QLocalSocket* socket);

    std::string service_, topic_, item_;
    QLocalServer* server_;
    std::vector<Client> clients_;
    std::string text_;
    bool published_ = false;
};

}  // namespace tools
