#include "rotor/link/registry.h"

#include "platform/replace_file.h"
#include "platform/write_links.h"
#include "rotor/link/placed_by.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellmar {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "Software\X\" and "\software\x" name the same key.
std::string normaliseKey(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '/') c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return "\\" + out;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text at s[i] (on the opening quote); false when it is not well formed.
bool unquote(std::string_view s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            if (++i >= s.size()) return false;
            c = s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i];
        }
        out += c;
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseHexBytes(std::string_view s, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (i + 1 >= s.size()) return false;
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        if (i < s.size()) {
            if (s[i] != ',') return false;
            ++i;
        }
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// "Name"=data, blanks allowed around the '=' (as typed by hand); false when the line is
// not a value. Data of a type the store does not know is kept as found (Unknown).
bool parseValue(std::string_view line, RegistryValue& v) {
    size_t i = 0;
    if (!unquote(line, i, v.name)) return false;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return false;
    const std::string_view data = trimBlanks(line.substr(i + 1));
    v.type = RegType::Unknown;
    v.data = std::string(data);
    v.dword = 0;
    std::string text;
    size_t j = 0;
    if (data.starts_with("\"")) {
        if (unquote(data, j, text) && j == data.size()) v.type = RegType::String, v.data = text;
    } else if (data.starts_with("expand:")) {
        j = 7;
        if (unquote(data, j, text) && j == data.size()) v.type = RegType::ExpandString, v.data = text;
    } else if (data.starts_with("hex:")) {
        if (parseHexBytes(data.substr(4), text)) v.type = RegType::Binary, v.data = text;
    } else if (data.starts_with("dword:") && data.size() == 14) {
        uint32_t n = 0;
        bool ok = true;
        for (char c : data.substr(6)) {
            const int d = hexDigit(c);
            ok = ok && d >= 0;
            n = n * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        if (ok) v.type = RegType::DWord, v.dword = n, v.data.clear();
    }
    return true;
}

std::string valueText(const RegistryValue& v) {
    char buf[16];
    switch (v.type) {
        case RegType::String: return quote(v.data);
        case RegType::ExpandString: return "expand:" + quote(v.data);
        case RegType::DWord: std::snprintf(buf, sizeof buf, "dword:%08x", v.dword); return buf;
        case RegType::Binary: {
            std::string out = "hex:";
            for (size_t i = 0; i < v.data.size(); ++i) {
                std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
                out += buf;
            }
            return out;
        }
        case RegType::Unknown: break;
    }
    return v.data;
}

bool sameValue(const RegistryValue& a, const RegistryValue& b) {
    if (a.type != b.type) return false;
    return a.type == RegType::DWord ? a.dword == b.dword : a.data == b.data;
}

bool isBlankLine(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return trimBlanks(text).empty();
}

// Into the key's lines, after its last value when it is new: true when that changed them.
bool putInto(RegistryKey& key, const RegistryValue& value, bool onlyWhereMissing) {
    auto& lines = key.lines;
    size_t afterLastValue = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        RegistryLine& line = lines[i];
        if (!line.isValue) continue;
        afterLastValue = i + 1;
        if (!SameRegistryName(line.value.name, value.name)) continue;
        if (onlyWhereMissing || sameValue(line.value, value)) return false;
        line.value.type = value.type;  // the name keeps its letter case as stored
        line.value.data = value.data;
        line.value.dword = value.dword;
        line.edited = true;
        return true;
    }
    RegistryLine line;
    line.isValue = line.edited = true;
    line.value = value;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(afterLastValue), std::move(line));
    return true;
}

}  // namespace

RegistryValue StringValue(std::string_view name, std::string_view text) {
    return {std::string(name), RegType::String, std::string(text), 0};
}

RegistryValue FloatValue(std::string_view name, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string bytes(8, '\0');
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i) & 0xFF);  // little-endian
    return {std::string(name), RegType::Binary, bytes, 0};
}

RegistryValue BoolValue(std::string_view name, bool value) { return {std::string(name), RegType::DWord, {}, value ? 1u : 0u}; }

RegistryDocument ParseRegistryText(std::string_view text) {
    RegistryDocument doc;
    doc.empty = text.empty();
    std::vector<RegistryLine>* lines = &doc.preamble;
    bool first = true;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        RegistryLine line;
        line.text = std::string(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        std::string_view view = line.text;
        if (!view.empty() && view.back() == '\r') {
            view.remove_suffix(1);
            if (first) doc.eol = "\r\n";
        }
        if (first && view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);  // a byte-order mark
        first = false;
        view = trimBlanks(view);
        if (view.size() >= 2 && view.front() == '[' && view.back() == ']') {
            doc.keys.push_back({normaliseKey(view.substr(1, view.size() - 2)), std::move(line.text), {}});
            lines = &doc.keys.back().lines;
            continue;
        }
        const bool understood = view.empty() || view.starts_with(";") ||
                                view == "Windows Registry Editor Version 5.00" || view == "REGEDIT4";
        if (!understood) {
            line.isValue = lines != &doc.preamble && view.starts_with("\"") && parseValue(view, line.value);
            if (!line.isValue) ++doc.notUnderstood;
        }
        lines->push_back(std::move(line));
    }
    return doc;
}

std::string RegistryText(const RegistryDocument& doc) {
    std::string out;
    bool lastBlank = true;
    const auto emit = [&](const RegistryLine& line) {
        if (line.isValue && line.edited) {
            out += quote(line.value.name) + "=" + valueText(line.value) + doc.eol;
            lastBlank = false;
        } else {
            out += line.text + "\n";
            lastBlank = isBlankLine(line.text);
        }
    };
    if (doc.empty) {
        out += "; The current user's registry of the rotor controller." + doc.eol;
        lastBlank = false;
    }
    for (const auto& line : doc.preamble) emit(line);
    for (const auto& key : doc.keys) {
        if (key.header.empty()) {
            if (!lastBlank) out += doc.eol;
            out += "[" + key.name + "]" + doc.eol;
        } else {
            out += key.header + "\n";
        }
        lastBlank = false;
        for (const auto& line : key.lines) emit(line);
    }
    return out;
}

bool SameRegistryName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string DefaultRegistryPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/pellmar/registry.reg";
}

Registry::Registry(std::string path) : path_(std::move(path)) {}

Registry::~Registry() { CloseKey(); }

bool Registry::readFailure(const std::string& why) {
    readFailed_ = true;
    error_ = why;
    doc_ = {};
    return false;
}

bool Registry::load() {
    doc_ = {};
    readFailed_ = false;
    writtenByOthers_.clear();
    // Non-blocking: a pipe at the name is refused below instead of waiting for a writer.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // No store yet: it is made at the first write.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        return readFailure(std::strerror(errno));
    }
    struct stat st {};
    std::string why, text;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_size > kMaxRegistryFileBytes) {
        why = "larger than 1 MiB (" + std::to_string(st.st_size) + " bytes)";
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (static_cast<long long>(text.size()) > kMaxRegistryFileBytes) {  // grew while read
                why = "larger than 1 MiB";
                break;
            }
        }
    }
    ::close(fd);
    if (!why.empty()) return readFailure(why);
    // The file may name a program to start: who else could have written it is told.
    struct stat reached {};
    writtenByOthers_ = OthersCouldPlace(path_, true, &reached);
    if (writtenByOthers_.empty() && (reached.st_dev != st.st_dev || reached.st_ino != st.st_ino))
        writtenByOthers_ = path_ + " was replaced while it was read";
    doc_ = ParseRegistryText(text);
    return true;
}

// The new text goes to a file made here under a fresh name beside the target, then is
// renamed over it: the old file stays whole until the new one is, and the new one keeps its
// owner, group, mode and ACL (a link's target may be shared on purpose). The target's folder
// may be shared with other users, so no name found there is ever opened for writing: a link
// or a file another user placed is never written through, nor renamed over the settings.
// All of it happens in the folder held, the one whose way was checked.
bool Registry::replaceFile(int folder, const std::string& name, std::string_view bytes) {
    platform::ReplacingFile file;
    if (file.create(folder, name, name + ".tmp-", O_NONBLOCK | O_NOCTTY) < 0) return writeFailure(errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.fd(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return writeFailure(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (const int error = file.commit()) return writeFailure(error);
    return true;
}

bool Registry::writeFailure(int error) {
    error_ = platform::ErrorText(error);
    // This process may not write here at all (a read-only folder or file system, another
    // user's folder), as opposed to a write that failed or a link that was refused.
    notPermitted_ = error == EACCES || error == EPERM || error == EROFS;
    return false;
}

bool Registry::save() {
    // A store that is a symbolic link stays one: the file written is the link's final
    // target, its missing folders made. Each link on the way is followed only when no other
    // user could have placed it; reading went through them all the same, as whoever placed
    // one could as well have written the settings themselves.
    notPermitted_ = false;
    platform::WritePlace target;
    if (const int error = platform::ResolveForWriting(path_, target, true)) return writeFailure(error);
    const std::string text = RegistryText(doc_);
    // Never a file that the next start would refuse to read.
    if (static_cast<long long>(text.size()) > kMaxRegistryFileBytes) {
        error_ = "it would be larger than 1 MiB (" + std::to_string(text.size()) + " bytes)";
        return false;
    }
    return replaceFile(target.folder, target.name, text);
}

bool Registry::OpenKey(std::string_view key, bool canCreate) {
    current_ = nullptr;
    error_.clear();
    if (changes_.empty() && !load()) return false;
    const std::string name = normaliseKey(key);
    for (auto& k : doc_.keys)
        if (SameRegistryName(k.name, name)) {
            current_ = &k;
            return true;
        }
    if (!canCreate) {
        error_ = "no key " + name;
        return false;
    }
    doc_.keys.push_back({name, {}, {}});
    current_ = &doc_.keys.back();
    changes_.push_back({name, true, false, {}});
    return true;
}

bool Registry::CloseKey() {
    current_ = nullptr;
    nothingLost_ = false;
    if (changes_.empty()) return true;
    const std::vector<Change> changes = std::move(changes_);
    changes_.clear();
    // The file as it is now, with this session's changes made on it again: what another
    // session saved since it was read stays, unless this one changed the same value.
    if (!load()) return false;
    bool changed = false, needed = false;
    for (const Change& c : changes) {
        auto key = std::find_if(doc_.keys.begin(), doc_.keys.end(),
                                [&](const RegistryKey& k) { return SameRegistryName(k.name, c.key); });
        if (key == doc_.keys.end()) {
            doc_.keys.push_back({c.key, {}, {}});
            key = doc_.keys.end() - 1;
            changed = true;
            needed = needed || !c.onlyWhereMissing;
        }
        if (c.isValue && putInto(*key, c.value, c.onlyWhereMissing)) {
            changed = true;
            needed = needed || !c.onlyWhereMissing;
        }
    }
    if (!changed || save()) return true;
    nothingLost_ = !needed && notPermitted_;
    return false;
}

const RegistryValue* Registry::find(std::string_view name) const {
    if (!current_) return nullptr;
    for (const auto& line : current_->lines)
        if (line.isValue && SameRegistryName(line.value.name, name)) return &line.value;
    return nullptr;
}

const RegistryValue& Registry::get(std::string_view name) const {
    const RegistryValue* v = find(name);
    if (!v) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
    return *v;
}

bool Registry::ValueExists(std::string_view name) const { return find(name) != nullptr; }

std::string Registry::ReadString(std::string_view name) const {
    const RegistryValue* v = find(name);
    if (!v) return {};
    if (v->type != RegType::String && v->type != RegType::ExpandString)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v->data;
}

double Registry::ReadFloat(std::string_view name) const {
    const RegistryValue& v = get(name);
    if (v.type != RegType::Binary || v.data.size() != sizeof(double))
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // No angle is NaN or infinite: such a value is as unusable as one of the wrong type.
    if (!std::isfinite(value)) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return value;
}

uint32_t Registry::ReadInteger(std::string_view name) const {
    const RegistryValue& v = get(name);
    if (v.type != RegType::DWord) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v.dword;
}

bool Registry::ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }

void Registry::put(const RegistryValue& value, bool onlyWhereMissing) {
    if (!current_) throw ERegistryException("Failed to set data for '" + value.name + "'");
    changes_.push_back({current_->name, onlyWhereMissing, true, value});
    putInto(*current_, value, onlyWhereMissing);  // read back as written until the close
}

void Registry::WriteValue(const RegistryValue& value) { put(value, false); }

void Registry::MakeValue(const RegistryValue& value) { put(value, true); }

void Registry::WriteString(std::string_view name, std::string_view value) { put(StringValue(name, value), false); }

void Registry::WriteExpandString(std::string_view name, std::string_view value) {
    put({std::string(name), RegType::ExpandString, std::string(value), 0}, false);
}

void Registry::WriteBinary(std::string_view name, std::string_view bytes) {
    put({std::string(name), RegType::Binary, std::string(bytes), 0}, false);
}

void Registry::WriteFloat(std::string_view name, double value) { put(FloatValue(name, value), false); }

void Registry::WriteInteger(std::string_view name, uint32_t value) {
    put({std::string(name), RegType::DWord, {}, value}, false);
}

void Registry::WriteBool(std::string_view name, bool value) {
    const RegistryValue* v = find(name);
    if (v && v->type == RegType::DWord && (v->dword != 0) == value) return;
    put(BoolValue(name, value), false);
}

}  // namespace pellmar
