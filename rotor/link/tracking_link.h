#pragma once
// Client end of the tracking link: a conversation with a service on a topic, and one
// hot-linked text item. The link speaks a small line protocol over a local socket (see
// the README). A conversation is opened once at start; one the server ended may be linked
// again, without blocking, by Relink.
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <string>

class QLocalSocket;
class QTimer;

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
    // Why ServiceApplication must not be started (another user could have chosen it);
    // empty: nothing against it. The program found is checked as well: it is started only
    // when it and every folder above it are this user's or root's, and nobody else's to write.
    std::string NotToStart;
    // How long a started service application may take to come up.
    int StartWaitMs = 10000;
    // Time between tries while linking again.
    int RetryMs = 500;

    std::function<void()> OnOpen;
    std::function<void()> OnClose;             // the server ended the conversation
    std::function<void(const std::string&)> OnChange;  // the item's first line
    // While linking again: why no link was made, each time the reason changes.
    std::function<void(const std::string&)> OnNotLinked;

    // Connects; on failure starts ServiceApplication and, when that started, tries to
    // connect until it succeeds, the program ends or StartWaitMs have passed. True when
    // the conversation is open. Only the first call does anything.
    // A server that runs as another user is not followed: it could steer the rotor.
    bool OpenLink();
    // After the server ended the conversation: links again as OpenLink does (connect; with
    // no server, start ServiceApplication, at most once per StartWaitMs), one try every
    // RetryMs from the event loop, the first after RetryMs, until linked (OnOpen) or
    // StopRelinking.
    void Relink();
    void StopRelinking();
    bool Relinking() const { return relinking_; }
    bool Connected() const { return open_; }
    const std::string& Text() const { return text_; }
    // Where the service's topic is served (the temporary folder's socket).
    std::string SocketPath() const { return socketPath(); }
    // Why OpenLink made no link, as one line ending in ": not linked"; empty otherwise.
    const std::string& NotLinked() const { return notLinked_; }
    // Why a server that was there was not linked (another user's); empty otherwise.
    const std::string& Refused() const { return refused_; }

private:
    bool connectOnce(int timeoutMs);
    std::string firstFailure() const;
    // Starts the service application; the reason it was not started otherwise.
    std::string startService(const std::string& firstFailure, qint64& pid, std::string& program);
    std::string notServedWithin(const std::string& program) const;
    bool startAndConnect(const std::string& firstFailure);
    void linked();
    void relinkTry();
    void relinkFailed(const std::string& why);
    bool peerIsThisUser();
    std::string socketPath() const;
    void onReadyRead();
    void onDisconnected();

    std::string service_, topic_, item_;
    QLocalSocket* socket_ = nullptr;
    QTimer* retry_ = nullptr;
    bool relinking_ = false;
    qint64 startedPid_ = 0;      // the service application started while linking again
    QElapsedTimer startedAt_;
    std::string startedProgram_;
    std::string lastWhy_;        // the reason last given to OnNotLinked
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
