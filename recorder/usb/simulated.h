#pragma once
// A simulated USB bus for tests, benchmarks and demonstrations without hardware: a list of
// devices with their ids and alternate settings; a receiver among them streams a source at
// a chosen byte rate from its bulk IN endpoint and takes command bytes on an OUT endpoint.
//
// Stream timing: the receiver produces whole 512-byte packets at the given rate from the
// moment the first read is queued. Queued reads take the bytes in order and complete when
// full. While no read is queued the receiver's own FIFO fills; once it is full, newer bytes
// are lost (counted as dropped), as a real receiver loses them. What is produced, lost and
// delivered follows from the clock alone (when each read was queued, when it filled), never
// from when the simulator's own thread happens to run. Rate 0 means "as fast as reads are
// queued": nothing is ever dropped.
#include "recorder/usb/device.h"
#include "recorder/usb/stream_source.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fennick::usb {

class SimStreamEngine;

// A clock that moves only when told, for tests: the receiver then produces, loses and
// completes reads exactly as the moved time says, on the thread that moves it.
class ManualClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    time_point Now() const { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void Advance(std::chrono::nanoseconds d);
    // Moves the time without waking the receiver's thread: what a thread that runs late
    // sees. Reads the clock says are full are completed only when the receiver is next
    // asked (a read queued, an abort) or the clock moves again.
    void AdvanceUnnoticed(std::chrono::nanoseconds d);

private:
    friend class SimStreamEngine;
    void Subscribe(SimStreamEngine* e);
    void Unsubscribe(SimStreamEngine* e);

    std::atomic<int64_t> ns_{0};
    std::mutex m_;
    std::vector<SimStreamEngine*> engines_;
};

struct SimEndpoint {
    uint8_t address;
    uint8_t attributes;
    uint16_t wMaxPacketSize;
};

enum class CommandReply { Accept, Refuse, NoAnswer };

struct SimDevice {
    uint16_t vendor = kReceiverVendor;
    uint16_t product = kReceiverProduct;
    bool openable = true;
    // Per alternate setting, its endpoint entries 1, 2, ... (entry 0 is implied).
    std::vector<std::vector<SimEndpoint>> settings;
    CommandReply commandReply = CommandReply::Accept;
    std::shared_ptr<StreamSource> stream;  // nullptr: the bulk IN endpoint never delivers
    double bytesPerSecond = 0;
    uint64_t fifoBytes = 64 * 1024;
    std::shared_ptr<ManualClock> clock;  // nullptr: real time
};

// The station's receiver: one setting, bulk IN 0x86 (512) as entry 1, bulk OUT 0x02 (512)
// as entry 2, the command endpoint.
SimDevice SimReceiver(std::shared_ptr<StreamSource> stream = nullptr, double bytesPerSecond = 0);
// Any other device (a mouse, a hub) with an interrupt endpoint.
SimDevice SimOtherDevice(uint16_t vendor, uint16_t product);

// What the bus saw, for tests and the bench.
struct SimStats {
    std::vector<int> opens;           // indices opened, creation included
    std::vector<int> altSelects;      // settings switched to (requests actually made)
    std::vector<uint8_t> commands;    // command bytes taken
    int64_t readsBegun = 0;
    std::vector<int32_t> readLengths; // of the first reads only (bounded)
    int aborts = 0;
    int32_t xferSize = 0;             // last transfer size set on the bulk IN endpoint
    int xferSizeSets = 0;
    uint64_t delivered = 0;           // stream bytes placed into reads
    // Stream bytes lost while no read was queued, counted when the next read is queued
    // (a loss after the last read belongs to no capture).
    uint64_t dropped = 0;
    int queued = 0;                   // reads queued now, not yet complete
};

class SimulatedBus : public Device {
public:
    // Like the device object's creation: device 0, if there is one, is opened.
    explicit SimulatedBus(std::vector<SimDevice> devices);
    ~SimulatedBus() override;

    int DeviceCount() override;
    bool Open(int index) override;
    bool IsOpen() const override { return open_ >= 0; }
    uint16_t VendorID() const override;
    uint16_t ProductID() const override;
    int AltIntfcCount() const override;
    int AltIntfc() const override { return alt_; }
    bool SetAltIntfc(int a) override;
    int EndPointCount() const override;
    Endpoint* EndPoint(int i) override;

    SimStats Stats() const;
    // The receiver pulled out: every read queued from now on fails at once.
    void Unplug() { unplugged_ = true; }
    bool Unplugged() const { return unplugged_; }

    // Internal, for the endpoints.
    void RecordCommand(uint8_t byte);
    void RecordXferSize(int32_t size);
    const SimDevice* OpenDevice() const { return open_ >= 0 ? &devices_[open_] : nullptr; }
    SimStreamEngine* Engine() { return engine_.get(); }

private:
    void Close();

    std::vector<SimDevice> devices_;
    int open_ = -1;
    int alt_ = 0;
    std::vector<std::vector<std::unique_ptr<Endpoint>>> endpoints_;  // per setting
    std::unique_ptr<SimStreamEngine> engine_;
    mutable std::mutex statsMutex_;
    SimStats stats_;
    std::atomic<bool> unplugged_{false};
};

// "pattern" or a capture file path, then optionally "," and a rate in bytes per second
// with an optional k/K (1e3) or M (1e6) suffix (default 1 MB/s), then optionally ",refuse":
// the receiver refuses every decoder command. nullopt when the rate does not parse or the
// file cannot be opened.
struct SimulateSetting {
    std::shared_ptr<StreamSource> stream;
    double bytesPerSecond = 1e6;
    CommandReply commandReply = CommandReply::Accept;
};
std::optional<SimulateSetting> ParseSimulateSetting(const std::string& text, std::string& error);

}  // namespace fennick::usb
