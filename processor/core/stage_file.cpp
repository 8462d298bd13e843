#include "processor/core/stage_file.h"

#include "platform/paths.h"

namespace corvana {

namespace {
constexpr size_t kStreamBuffer = 1 << 18;
}

std::string StagePath(const std::string& fileName) {
    return platform::JoinPath(platform::CurrentDir(), fileName);
}

bool StageFile::open(const std::string& path, const char* mode) {
    close();
    f_ = std::fopen(path.c_str(), mode);
    if (!f_) return false;
    if (!buffer_) buffer_.reset(new char[kStreamBuffer]);
    std::setvbuf(f_, buffer_.get(), _IOFBF, kStreamBuffer);
    return true;
}

void StageFile::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

int64_t StageFile::size() {
    const auto here = ::ftello(f_);
    ::fseeko(f_, 0, SEEK_END);
    const int64_t end = ::ftello(f_);
    ::fseeko(f_, here, SEEK_SET);
    return end;
}

bool OpenStageFiles(StageHost& host, const std::string& inputPath, StageFile& input,
                    const std::string& outputPath, StageFile& output) {
    if (!input.openRead(inputPath)) {
        host.log(kOpenInputFailed);
        return false;
    }
    if (!output.openWrite(outputPath)) {
        input.close();
        host.log(kOpenOutputFailed);
        return false;
    }
    return true;
}

bool MeasureInput(StageHost& host, const std::string& path, int64_t& size) {
    StageFile probe;
    if (!probe.openRead(path)) {
        host.log(kOpenInputFailed);
        return false;
    }
    size = probe.size();
    return true;
}

}  // namespace corvana
