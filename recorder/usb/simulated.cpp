#include "recorder/usb/simulated.h"

#include "recorder/usb/thread_priority.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>

namespace fennick::usb {

namespace {
constexpr uint64_t kPacket = 512;
constexpr size_t kMaxRecordedLengths = 4096;
}  // namespace

// The receiver's side of the bulk IN stream. The clock decides everything: bytes exist once
// their packet is made; a queued read takes them in order and is full at the moment its last
// byte is made; a stretch with no read queued is judged when the next read is queued (or
// the reads are aborted), by how much the clock says was made meanwhile. The engine's own
// thread only signals completions on time; running late changes no byte.
class SimStreamEngine {
public:
    SimStreamEngine(std::shared_ptr<StreamSource> source, double rate, uint64_t fifo,
                    std::shared_ptr<ManualClock> clock)
        : source_(std::move(source)), rate_(rate), fifo_(fifo), clock_(std::move(clock)),
          thread_([this] { Run(); }) {
        if (clock_) clock_->Subscribe(this);
    }

    ~SimStreamEngine() {
        if (clock_) clock_->Unsubscribe(this);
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
            const auto now = Now();
            if (!started_) {
                started_ = true;
                t0_ = now;
            } else if (rate_ > 0) {
                const uint64_t produced = Produced(now);
                Pump(produced);  // reads that the clock says are full are full
                if (count_ == 0) Overflow(produced);
            }
            ring_[(head_ + count_) % kSlots] = {buf, len, 0, &read};
            ++count_;
            ++readsBegun_;
            if (lengths_.size() < kMaxRecordedLengths) lengths_.push_back(len);
            if (rate_ > 0) Pump(Produced(now));  // the FIFO's content goes at once
        }
        cv_.notify_all();
        return true;
    }

    void Abort() {
        {
            std::lock_guard lk(m_);
            ++aborts_;
            if (started_) Pump(Produced(Now()));  // an aborted read keeps what it got by now
        }
        CompleteAll();
        cv_.notify_all();
    }

    // The manual clock moved.
    void ClockMoved() {
        {
            std::lock_guard lk(m_);
            if (started_) Pump(Produced(Now()));
        }
        cv_.notify_all();
    }

    void AddStats(SimStats& s) {
        std::lock_guard lk(m_);
        s.readsBegun = readsBegun_;
        s.readLengths = lengths_;
        s.aborts = aborts_;
        s.delivered = delivered_;
        s.dropped = dropped_;
        s.queued = count_;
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
    // Stream bytes [from, to) that the receiver lost.
    struct Gap {
        uint64_t from, to;
    };

    Clock::time_point Now() const { return clock_ ? clock_->Now() : Clock::now(); }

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

    // Stream position reached after taking n more kept bytes from pos_ on.
    uint64_t PositionAfter(uint64_t n) const {
        uint64_t at = pos_;
        for (const Gap& g : gaps_) {
            if (g.from > at) {
                if (g.from - at >= n) return at + n;
                n -= g.from - at;
            }
            at = std::max(at, g.to);
        }
        return at + n;
    }

    // No read was queued since the last one filled: the FIFO kept the first fifo_ bytes
    // from pos_ on (past earlier losses), and everything made after those up to now is gone.
    // Nothing left the FIFO meanwhile, so this follows from positions alone, whenever it
    // is worked out.
    void Overflow(uint64_t produced) {
        const uint64_t keptTo = PositionAfter(fifo_);
        if (produced <= keptTo) return;
        gaps_.push_back({keptTo, produced});
        dropped_ += produced - keptTo;
    }

    // Moves the bytes made by now into the queued reads, in order, past what was lost.
    void Pump(uint64_t produced) {
        while (count_ > 0) {
            while (!gaps_.empty() && pos_ >= gaps_.front().from) {
                pos_ = std::max(pos_, gaps_.front().to);
                gaps_.pop_front();
            }
            const uint64_t limit = gaps_.empty() ? produced : std::min(produced, gaps_.front().from);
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
        KeepTerminationSignalsOff();
        RaiseThreadPriority();  // stands in for hardware and the kernel: never late for load
        NameThread("fennick-sim");
        std::unique_lock lk(m_);
        while (!stop_) {
            if (!started_ || count_ == 0) {
                cv_.wait(lk);
                continue;
            }
            const auto now = Now();
            const uint64_t produced = Produced(now);
            Pump(produced);
            // The moment the head read is full; a manual clock says when itself.
            if (count_ == 0 || clock_ || rate_ <= 0) {
                cv_.wait(lk);
                continue;
            }
            const uint64_t target = std::min(PositionAfter(uint64_t(ring_[head_].len - ring_[head_].filled)),
                                             source_->Size());
            if (target <= produced) {  // the source has ended: nothing more comes
                cv_.wait(lk);
                continue;
            }
            cv_.wait_until(lk, std::min(TimeFor(target), now + std::chrono::milliseconds(200)));
        }
    }

    std::shared_ptr<StreamSource> source_;
    const double rate_;
    const uint64_t fifo_;
    const std::shared_ptr<ManualClock> clock_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool started_ = false;
    Clock::time_point t0_;
    Slot ring_[kSlots]{};
    int head_ = 0;
    int count_ = 0;
    uint64_t pos_ = 0;        // next stream byte to deliver
    std::deque<Gap> gaps_;    // losses not yet passed, in stream order
    int64_t readsBegun_ = 0;
    std::vector<int32_t> lengths_;
    int aborts_ = 0;
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
    std::thread thread_;  // last: starts once everything above exists
};

void ManualClock::Advance(std::chrono::nanoseconds d) {
    ns_ += d.count();
    std::lock_guard lk(m_);
    for (SimStreamEngine* e : engines_) e->ClockMoved();
}

void ManualClock::AdvanceUnnoticed(std::chrono::nanoseconds d) { ns_ += d.count(); }

void ManualClock::Subscribe(SimStreamEngine* e) {
    std::lock_guard lk(m_);
    engines_.push_back(e);
}

void ManualClock::Unsubscribe(SimStreamEngine* e) {
    std::lock_guard lk(m_);
    std::erase(engines_, e);
}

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
        if (!engine || !IsIn() || Attributes() != kAttrBulk || bus_.Unplugged()) return false;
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
    if (d.stream) engine_ = std::make_unique<SimStreamEngine>(d.stream, d.bytesPerSecond, d.fifoBytes, d.clock);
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
    constexpr std::string_view kRefuse = ",refuse";
    if (source.ends_with(kRefuse)) {
        source.resize(source.size() - kRefuse.size());
        setting.commandReply = CommandReply::Refuse;
    }
    if (const auto comma = source.rfind(','); comma != std::string::npos) {
        const std::string rate = source.substr(comma + 1);
        source.resize(comma);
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
