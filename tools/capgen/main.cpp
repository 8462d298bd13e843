// capgen: writes a capture file like the recorder's, with the impairments of a real pass.
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/meteor_payload.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using capgen::CaptureSpec;

// Holds the command line as typed. The members beside spec depend on other options or on the
// payload, so main settles them after the last argument, and the order of the options does not
// matter.
struct Cli {
    CaptureSpec spec;
    std::string outDir = ".";
    uint64_t size = 0;  // wanted file size; 0: use spec.cadus
    int vcid = -1;       // -1: the payload's default
    int manchester = -1; // -1: the payload's default
};

// Reads a number with an optional binary suffix: stoull stops at the first character it cannot
// use, and whatever follows must be exactly one known suffix. "400M" gives 400 and "M", so 400 *
// 1048576 = 419430400.
uint64_t ParseCount(const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 lets the prefix choose: 0x10 is 16, and a leading zero means octal, so 010 is 8.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw std::invalid_argument("not a number: '" + text + "'");
    }
    const std::string suffix = text.substr(used);
    uint64_t scale = 1;
    if (suffix == "K" || suffix == "k") scale = 1ull << 10;
    else if (suffix == "M") scale = 1ull << 20;
    else if (suffix == "G") scale = 1ull << 30;
    else if (!suffix.empty()) throw std::invalid_argument("not a number: '" + text + "'");
    return value * scale;
}

// Compares in 64 bits before narrowing, so a large number is refused and not cut down to a small
// one. Suffixes work here too: 1K is 1024 and fails against a limit of 255.
int ParseSmall(const std::string& text, int max) {
    const uint64_t v = ParseCount(text);
    if (v > static_cast<uint64_t>(max)) throw std::invalid_argument("too large: '" + text + "'");
    return static_cast<int>(v);
}

// One row per option; payload helpers add their own rows here.
struct Option {
    const char* name;
    const char* arg;  // nullptr: a switch
    const char* help;
    // Stores the value in cli; a switch gets an empty text. A bad value is reported by throwing,
    // which main turns into a message and exit code 2.
    void (*apply)(Cli& cli, const std::string& value);
};

// The one table behind both parsing and the help text, so a new row appears in both. It is static,
// which keeps the row pointer that main takes valid.
const std::vector<Option>& Options() {
    static const std::vector<Option> rows = {
        {"--out", "DIR", "folder to write the capture into (default: current)",
         [](Cli& c, const std::string& v) { c.outDir = v; }},
        {"--prefix", "PREFIX", "satellite prefix of the file name (default MetopA_)",
         [](Cli& c, const std::string& v) { c.spec.prefix = v; }},
        {"--stamp", "STAMP", "date stamp yyyy-mm-dd_hhnnss (default: now)",
         [](Cli& c, const std::string& v) { c.spec.stamp = v; }},
        {"--seed", "N", "seed of every random choice (default 1)",
         [](Cli& c, const std::string& v) { c.spec.seed = ParseCount(v); }},
        {"--payload", "NAME", "what the frames carry (see the list below; default vcdu)",
         [](Cli& c, const std::string& v) { c.spec.payload = v; }},
        {"--scid", "N", "spacecraft id in the frame headers (default 11)",
         [](Cli& c, const std::string& v) { c.spec.spacecraftId = static_cast<uint8_t>(ParseSmall(v, 255)); }},
        {"--vcid", "N", "virtual channel of the frames (default 9; fy3: 5)",
         [](Cli& c, const std::string& v) { c.vcid = ParseSmall(v, 63); }},
        {"--manchester", "on|off", "Manchester line code (default: on for msumr only)",
         [](Cli& c, const std::string& v) {
             if (v != "on" && v != "off") throw std::invalid_argument("--manchester takes on or off");
             // Stores 1 or 0, which main can tell from the -1 of an option not given.
             c.manchester = v == "on";
         }},
        {"--randomise", nullptr, "apply the CCSDS pseudo-random sequence",
         [](Cli& c, const std::string&) { c.spec.randomise = true; }},
        {"--cadus", "N", "CADUs in the pass, dropped ones included (default 1000)",
         [](Cli& c, const std::string& v) { c.spec.cadus = ParseCount(v); }},
        {"--size", "BYTES", "length of the file instead (suffix K, M, G), e.g. 400M",
         [](Cli& c, const std::string& v) { c.size = ParseCount(v); }},
        {"--noise-before", "BYTES", "random bytes before the pass",
         [](Cli& c, const std::string& v) { c.spec.noiseBefore = ParseCount(v); }},
        {"--lead-bits", "N", "random bits before the first CADU: its bit offset",
         [](Cli& c, const std::string& v) { c.spec.leadBits = static_cast<uint32_t>(ParseSmall(v, 1 << 30)); }},
        {"--noise-after", "BYTES", "random bytes after the pass",
         [](Cli& c, const std::string& v) { c.spec.noiseAfter = ParseCount(v); }},
        {"--inverted", nullptr, "inverted polarity from the start",
         [](Cli& c, const std::string&) { c.spec.inverted = true; }},
        {"--flip-at", "N", "polarity flips before CADU N (counted from 0)",
         [](Cli& c, const std::string& v) { c.spec.flipAt = static_cast<int64_t>(ParseCount(v)); }},
        {"--errors", "N", "symbol errors in every codeword (up to 16 are corrected)",
         [](Cli& c, const std::string& v) { c.spec.errors = ParseSmall(v, 255); }},
        {"--bad-every", "N", "every N-th CADU gets a codeword beyond repair",
         [](Cli& c, const std::string& v) { c.spec.badEvery = ParseCount(v); }},
        {"--drop-every", "N", "every N-th CADU is lost",
         [](Cli& c, const std::string& v) { c.spec.dropEvery = ParseCount(v); }},
        {"--marker-errors", "N", "bit errors in every sync marker after the first",
         [](Cli& c, const std::string& v) { c.spec.markerErrors = ParseSmall(v, 32); }},
        {"--sync-bit-error", "LINE:BIT", "invert bit BIT (0: the first sent) of line LINE's sync (fy3, msumr); repeatable",
         [](Cli& c, const std::string& v) {
             const size_t colon = v.find(':');
             if (colon == std::string::npos) throw std::invalid_argument("--sync-bit-error takes LINE:BIT");
             // 63 is only the widest bit number that LineSyncErrorBits can shift by. The payload's
             // own, possibly smaller, limit is applied by CheckCaptureSpec once the payload is
             // known.
             c.spec.lineSyncErrors.push_back({ParseCount(v.substr(0, colon)), ParseSmall(v.substr(colon + 1), 63)});
         }},
    };
    return rows;
}

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: capgen [options]\n"
                 "Writes <prefix><stamp>.bin, a capture like the recorder's, and prints its path.\n\n");
    for (const Option& o : Options()) {
        std::string left = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        // 22 is a minimum width: a longer left column, such as the one for --sync-bit-error, is
        // printed whole and pushes its help text to the right.
        std::fprintf(to, "  %-22s %s\n", left.c_str(), o.help);
    }
    std::fprintf(to, "  %-22s %s\n\npayloads:\n", "--help", "this text");
    for (const capgen::PayloadRow& p : capgen::Payloads()) std::fprintf(to, "  %-22s %s\n", p.name, p.help);
}

}  // namespace

int main(int argc, char** argv) {
    Cli cli;
    try {
        for (int k = 1; k < argc; ++k) {
            const std::string name = argv[k];
            // Help wins as soon as it is reached, but a bad argument before it has already ended
            // the loop with an error.
            if (name == "--help" || name == "-h") {
                Usage(stdout);
                return 0;
            }
            const Option* option = nullptr;
            for (const Option& o : Options())
                if (name == o.name) option = &o;
            if (!option) throw std::invalid_argument("unknown option '" + name + "'");
            std::string value;
            if (option->arg) {
                if (k + 1 >= argc) throw std::invalid_argument(name + " needs " + option->arg);
                // The next argument is taken whatever it looks like, even if it starts with
                // dashes.
                value = argv[++k];
            }
            option->apply(cli, value);
        }
        // Done before the output file is created, so an unknown payload or sync bit ends with the
        // usage text and leaves no file behind. It also has to wait for the whole loop, as
        // --payload may come after --sync-bit-error.
        capgen::CheckCaptureSpec(cli.spec);
        // An explicit --vcid wins for every payload, 0 included; otherwise fy3 gets 5 and the
        // others keep the default of the spec.
        if (cli.vcid >= 0) cli.spec.vcid = static_cast<uint8_t>(cli.vcid);
        else if (cli.spec.payload == "fy3") cli.spec.vcid = 5;  // the processor's FY-3 default
        const bool manchester = cli.manchester >= 0 ? cli.manchester == 1 : cli.spec.payload == "msumr";
        if (manchester) cli.spec.lineCode = capgen::ManchesterCode;
        if (cli.size) {
            // Lead bits are rounded up to whole bytes, so 3 bits count as one byte.
            const uint64_t overhead = cli.spec.noiseBefore + cli.spec.noiseAfter + (cli.spec.leadBits + 7) / 8;
            // Manchester sends two channel bits for each frame bit, so a CADU takes 2048 bytes of
            // the file instead of 1024.
            const uint64_t caduBytes = capgen::kCaduSize * (manchester ? 2 : 1);
            // Rounds down to whole CADUs: 400M without noise gives 409600, or 204800 with
            // Manchester. If the noise alone fills the size, no CADU is left. This replaces any
            // count from --cadus.
            cli.spec.cadus = cli.size > overhead ? (cli.size - overhead) / caduBytes : 0;
            // Dropped CADUs count in cadus but take no room, so the count is raised to make up for
            // them. With dropEvery 10, 409600 becomes 455111, of which 45511 are dropped and
            // 409600 sent. A value of 1 drops every CADU, so no count could help, and the division
            // would be by zero.
            if (cli.spec.dropEvery > 1)  // keep the file near the size asked for
                cli.spec.cadus = cli.spec.cadus * cli.spec.dropEvery / (cli.spec.dropEvery - 1);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capgen: %s\n", e.what());
        Usage(stderr);
        return 2;
    }

    // Named once and kept for the messages and the final output, because an empty stamp is filled
    // from the clock on every call.
    const std::string path = (cli.outDir.empty() ? std::string(".") : cli.outDir) + "/" + capgen::CaptureFileName(cli.spec);
    capgen::FileOutput file(path);
    if (!file.isOpen()) {
        std::fprintf(stderr, "capgen: cannot create '%s'\n", path.c_str());
        return 1;
    }
    const capgen::CaptureSummary summary = capgen::GenerateCapture(cli.spec, file);
    // Close before reporting: data still buffered may fail to reach the disk only now, and close
    // also returns false for any earlier failed write.
    if (!file.close()) {
        std::fprintf(stderr, "capgen: writing '%s' failed\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr, "capgen: %llu bytes, %llu CADUs sent, %llu dropped, %llu with a codeword beyond repair\n",
                 static_cast<unsigned long long>(summary.bytes), static_cast<unsigned long long>(summary.caduSent),
                 static_cast<unsigned long long>(summary.caduDropped), static_cast<unsigned long long>(summary.caduBad));
    // Only the path goes to standard output, while the summary and the errors go to stderr, so a
    // script can read the path directly.
    std::printf("%s\n", path.c_str());
    return 0;
}
