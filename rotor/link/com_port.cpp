#include "rotor/link/com_port.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <cstdlib>

namespace pellmar {

std::vector<std::string> EnumComPorts() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.portName().toStdString());
    std::sort(names.begin(), names.end());
    if (const char* extra = std::getenv("PELLMAR_EXTRA_PORTS")) {
        std::string list(extra);
        size_t from = 0;
        while (from <= list.size()) {
            const size_t colon = std::min(list.find(':', from), list.size());
            std::string name = list.substr(from, colon - from);
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
            from = colon + 1;
        }
    }
    return names;
}

ComPort::ComPort(QObject* parent) : QObject(parent), serial_(new QSerialPort(this)) {}

ComPort::~ComPort() {
    if (serial_->isOpen()) serial_->close();
}

void ComPort::SetPort(const std::string& name) {
    if (name == port_) return;
    port_ = name;
    if (Connected()) {
        Close();
        Open();
    }
}

bool ComPort::Connected() const { return serial_->isOpen(); }

void ComPort::Open() {
    if (Connected()) return;
    openError_ = "no port name";
    if (port_.empty()) throw EComPort("Unable to open com port: no port name");
    serial_->setPortName(QString::fromStdString(port_));
    serial_->setBaudRate(QSerialPort::Baud9600);
    serial_->setDataBits(QSerialPort::Data8);
    serial_->setParity(QSerialPort::NoParity);
    serial_->setStopBits(QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    // Write-only: nothing is read from the rotor, and a line that hangs up (an adapter
    // unplugged) would otherwise wake the event loop for ever with reads of nothing. What
    // the rotor sends is dropped by the line itself; a hang-up fails the next write.
    if (!serial_->open(QIODevice::WriteOnly)) {
        openError_ = serial_->errorString().toStdString();
        throw EComPort("Unable to open com port " + port_ + ": " + openError_);
    }
    // Virtual ports have no modem lines; failing to clear them is no failure to open.
    serial_->setDataTerminalReady(false);
    serial_->setRequestToSend(false);
    serial_->clearError();
    if (OnAfterOpen) OnAfterOpen();
}

void ComPort::Close() {
    if (!Connected()) return;
    serial_->close();
    if (OnAfterClose) OnAfterClose();
}

void ComPort::WriteStr(const char* data, size_t size) {
    if (!Connected()) throw EComPort("Unable to write to com port: port not open");
    const qint64 n = serial_->write(data, static_cast<qint64>(size));
    bool ok = n == static_cast<qint64>(size);
    while (ok && serial_->bytesToWrite() > 0) ok = serial_->waitForBytesWritten(1000);
    if (!ok) {
        // The port's error text can be left over from an earlier call (a modem line that a
        // virtual port does not have); the kind of error is what this write met.
        std::string why;
        switch (serial_->error()) {
            case QSerialPort::ResourceError: why = "the device is no longer available"; break;
            case QSerialPort::ReadError: why = "the line failed (the device may be gone)"; break;
            case QSerialPort::TimeoutError: why = "the bytes were not taken within a second"; break;
            default: why = serial_->errorString().toStdString();
        }
        serial_->clear(QSerialPort::Output);  // a failed command must not go out later
        serial_->clearError();
        throw EComPort("Unable to write to com port " + port_ + ": " + why);
    }
}

}  // namespace pellmar
