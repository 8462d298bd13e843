#pragma once
// Client end of the tracking link: a conversation with a service on a topic, and one
// hot-linked text item. The link speaks a small line protocol over a local socket (see
// the README); a conversation is opened once and never re-opened.
#include <QObject>
#include <functional>
#include <string>

class QLocalSocket;

namespace pellmar {

// The local socket name of a service's topic.
std::string TrackingSocketName(const std::string& service, const std::string& topic);

// The program a command names, found as the Windows shell would find it: letter case
// ignored, ".exe" optional; a bare name is looked for in the current directory, then
// along PATH. Empty when there is none.
std::string FindServiceProgram(const std::string& command);

class TrackingLink : public QObject {
    Q_OBJECT
public:
    TrackingLink(std::string service, std::string topic, std::string item, QObject* parent = nullptr);
    ~TrackingLink() override;

    // Started when the first connection fails; empty: none.
    std::string ServiceApplication;
    // How long a started service application may take to come up.
    int StartWaitMs = 10000;

    std::function<void()> OnOpen;
    std::function<void()> OnClose;             // the server ended the conversation
    std::function<void(const std::string&)> OnChange;  // the item's first line

    // Connects; on failure starts ServiceApplication and, when that started, tries to
    // connect until it succeeds, the program ends or StartWaitMs have passed. True when
    // the conversation is open. Only the first call does anything.
    // A server that runs as another user is not followed: it could steer the rotor.
    bool OpenLink();
    bool Connected() const { return open_; }
    const std::string& Text() const { return text_; }
    // Why OpenLink made no link, as one line ending in ": not linked"; empty otherwise.
    const std::string& NotLinked() const { return notLinked_; }
    // Why a server that was there was not linked (another user's); empty otherwise.
    const std::string& Refused() const { return refused_; }

private:
    bool connectOnce(int timeoutMs);
    bool startAndConnect(const std::string& firstFailure);
    bool peerIsThisUser();
    std::string socketPath() const;
    void onReadyRead();
    void onDisconnected();

    std::string service_, topic_, item_;
    QLocalSocket* socket_ = nullptr;
    bool tried_ = false;
    bool open_ = false;
    std::string text_;
    std::string refused_;
    std::string notLinked_;
    std::string inbox_;     // bytes not yet parsed
    long long pending_ = -1;  // data bytes of the current update, or -1 between updates
    bool skipping_ = false;   // the current update is another item's, or too large: dropped as it comes
};

}  // namespace pellmar
