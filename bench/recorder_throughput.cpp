// The recorder's write thread against the simulated receiver at rising byte rates, for a
// fixed time each: the capture must equal the stream byte for byte (nothing lost, reordered
// or repeated). Reports the highest rate held, the CPU share of the write thread and its file
// thread, and each rate as a share of plain sequential writes of 2 MiB blocks to the same
// directory (the baseline, measured in the same run).
//
//   recorder_throughput [--dir DIR] [--seconds S] [--rates 1,10,40,100,200,400]   (MB/s)
#include "recorder/core/write_thread.h"
#include "recorder/usb/simulated.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fennick;
using namespace fennick::usb;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Plain writes of 2 MiB blocks for the given time: what the directory takes at most.
double BaselineMBps(const std::string& path, double seconds) {
    std::vector<uint8_t> block(kBufferSize);
    CountingPattern::Fill(0, block.data(), block.size());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    uint64_t written = 0;
    const auto t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < seconds) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) break;
        written += static_cast<uint64_t>(n);
    }
    const double elapsed = Seconds(Clock::now() - t0);
    ::close(fd);
    std::filesystem::remove(path);
    return written / elapsed / 1e6;
}

// Offset of the first byte that is not the stream's, or the file's size.
uint64_t VerifyCapture(const std::string& path, uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> chunk(4 << 20);
    uint64_t pos = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0) break;
        const size_t bad = CountingPattern::Mismatch(pos, chunk.data(), static_cast<size_t>(n));
        if (bad != static_cast<size_t>(n)) {
            ::close(fd);
            size = pos + static_cast<uint64_t>(n);
            return pos + bad;
        }
        pos += static_cast<uint64_t>(n);
    }
    ::close(fd);
    size = pos;
    return pos;
}

struct Result {
    double rate, receivedMBps, cpuShare, unqueuedMs;
    uint64_t bytes, dropped;
    bool equal;
    std::string priority;
};

Result Record(const std::string& dir, double rateMBps, double seconds) {
    SimDevice receiver = SimReceiver(std::make_shared<CountingPattern>(), rateMBps * 1e6);
    SimulatedBus bus({receiver});
    TransferParams params;  // MaxRate: 2 MiB reads, 20 s waits
    params.XferSize = kBufferSize;
    params.XferTimeout = 20000;
    const std::string path = dir + "/throughput_" + std::to_string(static_cast<int>(rateMBps)) + ".bin";
    Result r{rateMBps, 0, 0, 0, 0, 0, false, {}};
    {
        TWriteThread thread(true, params, [&] { return bus.BulkInEndPoint(); });
        int error = 0;
        if (!thread.FileHandle.Create(path, error)) {
            std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(error));
            std::exit(1);
        }
        const auto cpu0 = thread.CpuTime();
        const auto t0 = Clock::now();
        thread.Resume();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        thread.Suspend();
        const double elapsed = Seconds(Clock::now() - t0);
        r.cpuShare = std::chrono::duration<double>(thread.CpuTime() - cpu0).count() / elapsed;
        thread.FileHandle.Close();
        r.priority = thread.PriorityText();
        r.receivedMBps = thread.TotalBytes.load() / elapsed / 1e6;
        // The writes fell behind the whole queue: the receiver had no read meanwhile.
        r.unqueuedMs = std::chrono::duration<double, std::milli>(thread.TakeUnqueuedTime()).count();
        if (thread.TakeWriteError()) std::fprintf(stderr, "write failed at %.0f MB/s\n", rateMBps);
    }
    r.dropped = bus.Stats().dropped;
    uint64_t size = 0;
    const uint64_t good = VerifyCapture(path, size);
    r.bytes = size;
    // Equal: every byte is the stream's, in order, and the receiver lost nothing. The hold
    // stores the two reads still queued when the time is up; the margin is for the time
    // the hold takes.
    const double expected = rateMBps * 1e6 * seconds;
    r.equal = good == size && r.dropped == 0 && size > 0 && static_cast<double>(size) + 3.0 * kBufferSize >= expected * 0.97;
    std::filesystem::remove(path);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    double seconds = 3;
    std::vector<double> rates = {1, 10, 40, 100, 200, 400};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--dir") dir = argv[i + 1];
        else if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (flag == "--rates") {
            rates.clear();
            for (char* p = argv[i + 1]; *p;) {
                rates.push_back(std::strtod(p, &p));
                if (*p == ',') ++p;
                else if (*p) break;
            }
        }
    }
    const double baseline = BaselineMBps(dir + "/throughput_baseline.bin", seconds);
    std::printf("baseline: plain 2 MiB writes to %s: %.0f MB/s\n", dir.c_str(), baseline);
    std::printf("%10s %12s %12s %10s %12s %10s %8s %12s\n", "rate MB/s", "received", "capture MB", "dropped",
                "unqueued ms", "equal", "CPU", "of baseline");
    double held = 0;
    bool failed = false;
    std::string priority;
    for (double rate : rates) {
        const Result r = Record(dir, rate, seconds);
        priority = r.priority;
        std::printf("%10.0f %12.1f %12.1f %10llu %12.0f %10s %7.1f%% %11.3f\n", r.rate, r.receivedMBps,
                    r.bytes / 1e6, static_cast<unsigned long long>(r.dropped), r.unqueuedMs, r.equal ? "yes" : "NO",
                    100 * r.cpuShare, r.receivedMBps / baseline);
        if (r.equal && !failed) held = rate;
        failed |= !r.equal;
    }
    std::printf("write thread priority: %s\n", priority.c_str());
    std::printf("highest rate held with no loss: %.0f MB/s (%.3f of the baseline)\n", held, held / baseline);
    return held >= 40 ? 0 : 1;
}
