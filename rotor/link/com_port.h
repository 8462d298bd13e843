#pragma once
// The rotor's serial port: open, close, write, with after-open and after-close events.
// Failures raise EComPort; nothing is read from the line.
#include <QObject>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class QSerialPort;

namespace pellmar {

class EComPort : public std::runtime_error {
public:
    explicit EComPort(const std::string& message) : std::runtime_error(message) {}
};

// The names the port list offers: the system's serial ports by name, then every name in
// PELLMAR_EXTRA_PORTS (colon-separated; pseudo-terminals and other virtual ports).
std::vector<std::string> EnumComPorts();

class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;

    const std::string& Port() const { return port_; }
    // A new name for an open port closes it and opens the new one.
    void SetPort(const std::string& name);

    // 9600 baud, 8N1, no flow control, DTR and RTS off. Nothing happens when already open.
    void Open();
    void Close();  // nothing happens when closed
    bool Connected() const;
    // Why the last Open failed, as the system says it.
    const std::string& OpenError() const { return openError_; }

    // Returns once the bytes are handed to the line.
    void WriteStr(const char* data, size_t size);

private:
    QSerialPort* serial_;
    std::string port_ = "COM1";
    std::string openError_;
};

}  // namespace pellmar
