#include "recorder/usb/simulated.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace fennick::usb {

namespace {
constexpr uint64_t kPacket = 512;
constexpr size_t kMaxRecordedLengths = 4096;
}  // namespace

// The receiver's side of the bulk IN stream: its own thread produces packets on time and
// hands them to the queued reads in order.
class SimStreamEngine {
public:
    SimStreamEngine(std::shared_ptr<StreamSource> source, double rate, uint64_t fifo)
        : source_(std::move(source)), rate_(rate), fifo_(fifo), thread_([this] { Run(); }) {}

    ~SimStreamEngine() {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        CompleteAll();
    }

    bool Queue(uint8_t* buf, int32_t len, QueuedRead& read) {
        {
            std::lock_guard lk(m_);
            if (count_ == kSlots || len <= 0) return false;
            if (!started_) {
                started_ = true;
                t0_ = Clock::now();
            }
            ring_[(head_ + count_) % kSlots] = {buf, len, 0, &read};
            ++count_;
            ++readsBegun_;
            if (lengths_.size() < kMaxRecordedLengths) lengths_.push_back(len);
        }
        cv_.notify_all();
        return true;
    }

    void Abort() {
        {
            std::lock_guard lk(m_);
            ++aborts_;
        }
        CompleteAll();
        cv_.notify_all();
    }

    void AddStats(SimStats& s) {
        std::lock_guard lk(m_);
        s.readsBegun = readsBegun_;
        s.readLengths = lengths_;
        s.aborts = aborts_;
        s.delivered = delivered_;
        s.dropped = dropped_;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSlots = 8;
    struct Slot {
        uint8_t* buf;
        int32_t len;
        int32_t filled;
        QueuedRead* read;
    };

    // Aborted reads give what they hold so far.
    void CompleteAll() {
        std::lock_guard lk(m_);
        while (count_ > 0) {
            Slot& s = ring_[head_];
            s.read->Complete(s.filled, false);
            head_ = (head_ + 1) % kSlots;
            --count_;
        }
    }

    uint64_t Produced(Clock::time_point now) const {
        const uint64_t size = source_->Size();
        if (rate_ <= 0) return size;
        const double seconds = std::chrono::duration<double>(now - t0_).count();
        const double packets = std::floor(seconds * rate_ / kPacket);
        const double bytes = packets * kPacket;
        return bytes >= static_cast<double>(size) ? size : static_cast<uint64_t>(bytes);
    }

    Clock::time_point TimeFor(uint64_t bytes) const {
        const uint64_t packets = (bytes + kPacket - 1) / kPacket;
        return t0_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(packets * kPacket) / rate_));
    }

    // Moves produced bytes into the queued reads; with none queued, lets the FIFO overflow.
    void Pump(uint64_t produced) {
        if (count_ == 0) {
            if (rate_ > 0 && !losing_ && !gapPending_ && produced > pos_ + fifo_) {
                losing_ = true;
                gapFrom_ = pos_ + fifo_;
            }
            return;
        }
        if (losing_) {  // a read is queued again: the bytes made meanwhile are gone
            losing_ = false;
            gapPending_ = true;
            gapTo_ = produced;
        }
        while (count_ > 0) {
            if (gapPending_ && pos_ >= gapFrom_) {
                dropped_ += gapTo_ - gapFrom_;
                pos_ = gapTo_;
                gapPending_ = false;
            }
            const uint64_t limit = gapPending_ ? gapFrom_ : produced;
            if (pos_ >= limit) break;
            Slot& s = ring_[head_];
            const auto n = static_cast<int32_t>(std::min<uint64_t>(limit - pos_, uint64_t(s.len - s.filled)));
            source_->Read(pos_, s.buf + s.filled, static_cast<size_t>(n));
            s.filled += n;
            pos_ += static_cast<uint64_t>(n);
            delivered_ += static_cast<uint64_t>(n);
            if (s.filled == s.len) {
                s.read->Complete(s.len, true);
                head_ = (head_ + 1) % kSlots;
                --count_;
            }
        }
    }

    void Run() {
        std::unique_lock lk(m_);
        while (!stop_) {
            if (!started_) {
                cv_.wait(lk);
                continue;
            }
            const auto now = Clock::now();
            const uint64_t produced = Produced(now);
            Pump(produced);
            // Next moment worth waking for: the head read full, or the FIFO overflowing.
            std::optional<uint64_t> target;
            if (count_ > 0) target = pos_ + uint64_t(ring_[head_].len - ring_[head_].filled);
            else if (rate_ > 0 && !losing_ && !gapPending_) target = pos_ + fifo_ + 1;
            const uint64_t size = source_->Size();
            if (target && *target > size) target = size > pos_ ? std::optional(size) : std::nullopt;
            if (!target || *target <= produced || rate_ <= 0) {
                cv_.wait(lk);  // nothing changes until a read is queued or aborted
                continue;
            }
            const auto wake = std::min(TimeFor(*target), now + std::chrono::milliseconds(200));
            cv_.wait_until(lk, wake);
        }
    }

    std::shared_ptr<StreamSource> source_;
    const double rate_;
    const uint64_t fifo_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool started_ = false;
    Clock::time_point t0_;
    Slot ring_[kSlots]{};
    int head_ = 0;
    int count_ = 0;
    uint64_t pos_ = 0;
    bool losing_ = false;      // FIFO full, no read queued: bytes are being lost
    bool gapPending_ = false;  // deliver up to gapFrom_, then carry on at gapTo_
    uint64_t gapFrom_ = 0;
    uint64_t gapTo_ = 0;
    int64_t readsBegun_ = 0;
    std::vector<int32_t> lengths_;
    int aborts_ = 0;
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
    std::thread thread_;  // last: starts once everything above exists
};

namespace {

class SimEndpointImpl : public Endpoint {
public:
    SimEndpointImpl(const SimEndpoint& d, SimulatedBus& bus)
        : Endpoint(d.address, d.attributes, d.wMaxPacketSize), bus_(bus) {}

    bool XferData(uint8_t* buf, int32_t& len) override {
        const SimDevice* dev = bus_.OpenDevice();
        if (!dev || IsIn() || len != 1) return false;
        switch (dev->commandReply) {
            case CommandReply::Accept: bus_.RecordCommand(buf[0]); return true;
            case CommandReply::Refuse: return false;
            case CommandReply::NoAnswer:
                std::this_thread::sleep_for(std::chrono::milliseconds(TimeOut));
                return false;
        }
        return false;
    }

    void SetXferSize(int32_t bytes) override {
        xferSize_ = RoundToPackets(bytes, MaxPacketSize());
        bus_.RecordXferSize(xferSize_);
    }
    int32_t XferSize() const override { return xferSize_; }

    void Abort() override {
        if (auto* engine = bus_.Engine(); engine && IsIn()) engine->Abort();
    }

protected:
    bool SubmitRead(uint8_t* buf, int32_t len, QueuedRead& read) override {
        auto* engine = bus_.Engine();
        if (!engine || !IsIn() || Attributes() != kAttrBulk) return false;
        return engine->Queue(buf, len, read);
    }

private:
    SimulatedBus& bus_;
    int32_t xferSize_ = 0;
};

}  // namespace

SimDevice SimReceiver(std::shared_ptr<StreamSource> stream, double bytesPerSecond) {
    SimDevice d;
    d.settings = {{{0x86, kAttrBulk, 512}, {0x02, kAttrBulk, 512}}};
    d.stream = std::move(stream);
    d.bytesPerSecond = bytesPerSecond;
    return d;
}

SimDevice SimOtherDevice(uint16_t vendor, uint16_t product) {
    SimDevice d;
    d.vendor = vendor;
    d.product = product;
    d.settings = {{{0x81, kAttrInterrupt, 8}}};
    return d;
}

SimulatedBus::SimulatedBus(std::vector<SimDevice> devices) : devices_(std::move(devices)) {
    if (!devices_.empty()) Open(0);
}

SimulatedBus::~SimulatedBus() { Close(); }

void SimulatedBus::Close() {
    engine_.reset();
    endpoints_.clear();
    open_ = -1;
    alt_ = 0;
}

int SimulatedBus::DeviceCount() { return static_cast<int>(std::min<size_t>(devices_.size(), 255)); }

bool SimulatedBus::Open(int index) {
    Close();
    {
        std::lock_guard lk(statsMutex_);
        stats_.opens.push_back(index);
    }
    if (index < 0 || index >= static_cast<int>(devices_.size()) || !devices_[index].openable) return false;
    open_ = index;
    const SimDevice& d = devices_[index];
    for (const auto& setting : d.settings) {
        auto& list = endpoints_.emplace_back();
        for (const SimEndpoint& e : setting) list.push_back(std::make_unique<SimEndpointImpl>(e, *this));
    }
    if (d.stream) engine_ = std::make_unique<SimStreamEngine>(d.stream, d.bytesPerSecond, d.fifoBytes);
    return true;
}

uint16_t SimulatedBus::VendorID() const { return open_ >= 0 ? devices_[open_].vendor : 0; }
uint16_t SimulatedBus::ProductID() const { return open_ >= 0 ? devices_[open_].product : 0; }

int SimulatedBus::AltIntfcCount() const {
    return open_ >= 0 && !endpoints_.empty() ? static_cast<int>(endpoints_.size()) - 1 : 0;
}

bool SimulatedBus::SetAltIntfc(int a) {
    if (open_ < 0 || a < 0 || a >= static_cast<int>(endpoints_.size())) return false;
    if (a == alt_) return true;
    alt_ = a;
    std::lock_guard lk(statsMutex_);
    stats_.altSelects.push_back(a);
    return true;
}

int SimulatedBus::EndPointCount() const {
    if (open_ < 0 || endpoints_.empty()) return 0;
    return static_cast<int>(endpoints_[alt_].size()) + 1;
}

Endpoint* SimulatedBus::EndPoint(int i) {
    if (open_ < 0 || endpoints_.empty() || i < 1 || i > static_cast<int>(endpoints_[alt_].size())) return nullptr;
    return endpoints_[alt_][i - 1].get();
}

SimStats SimulatedBus::Stats() const {
    SimStats s;
    {
        std::lock_guard lk(statsMutex_);
        s = stats_;
    }
    if (engine_) engine_->AddStats(s);
    return s;
}

void SimulatedBus::RecordCommand(uint8_t byte) {
    std::lock_guard lk(statsMutex_);
    stats_.commands.push_back(byte);
}

void SimulatedBus::RecordXferSize(int32_t size) {
    std::lock_guard lk(statsMutex_);
    stats_.xferSize = size;
    ++stats_.xferSizeSets;
}

std::optional<SimulateSetting> ParseSimulateSetting(const std::string& text, std::string& error) {
    SimulateSetting setting;
    std::string source = text;
    if (const auto comma = text.rfind(','); comma != std::string::npos) {
        source = text.substr(0, comma);
        const std::string rate = text.substr(comma + 1);
        char* end = nullptr;
        double value = std::strtod(rate.c_str(), &end);
        if (end && (*end == 'k' || *end == 'K')) value *= 1e3, ++end;
        else if (end && *end == 'M') value *= 1e6, ++end;
        if (rate.empty() || !end || *end != '\0' || !(value > 0)) {
            error = "bad rate '" + rate + "' (bytes per second, e.g. 500k or 40M)";
            return std::nullopt;
        }
        setting.bytesPerSecond = value;
    }
    if (source == "pattern") {
        setting.stream = std::make_shared<CountingPattern>();
    } else {
        auto file = std::make_shared<FileSource>(source);
        if (!file->IsOpen()) {
            error = "cannot open '" + source + "'";
            return std::nullopt;
        }
        setting.stream = std::move(file);
    }
    return setting;
}

}  // namespace fennick::usb
