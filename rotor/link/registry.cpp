#include "rotor/link/registry.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <fcntl.h>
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

Registry::Value parseValue(std::string_view line) {
    Registry::Value v;
    size_t i = 0;
    if (!unquote(line, i, v.name) || i >= line.size() || line[i] != '=') {
        v.name.clear();
        return v;
    }
    const std::string_view data = line.substr(i + 1);
    v.data = std::string(data);  // kept as found unless it parses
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
    return v;
}

std::string valueText(const Registry::Value& v) {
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
}  // namespace

std::vector<Registry::Key> ParseRegistryText(std::string_view text, bool* whole) {
    std::vector<Registry::Key> keys;
    Registry::Key* key = nullptr;
    bool allRead = true;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("[") && line.ends_with("]")) {
            keys.push_back({normaliseKey(line.substr(1, line.size() - 2)), {}});
            key = &keys.back();
        } else if (key && line.starts_with("\"")) {
            Registry::Value v = parseValue(line);
            if (!v.name.empty()) key->values.push_back(std::move(v));
            else allRead = false;
        } else if (line.find_first_not_of(" \t") != std::string_view::npos && !line.starts_with(";") &&
                   line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") {
            allRead = false;
        }
    }
    if (whole) *whole = allRead;
    return keys;
}

std::string RegistryText(const std::vector<Registry::Key>& keys) {
    std::string out = "; The current user's registry of the rotor controller.\n";
    for (const auto& k : keys) {
        out += "\n[" + k.name + "]\n";
        for (const auto& v : k.values) out += quote(v.name) + "=" + valueText(v) + "\n";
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

bool Registry::load() {
    keys_.clear();
    damaged_ = false;
    unparsed_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        if (ec) error_ = ec.message();
        return !ec;
    }
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        error_ = std::strerror(errno);
        return false;
    }
    bool whole = true;
    keys_ = ParseRegistryText(text.str(), &whole);
    if (!whole) {
        damaged_ = true;
        unparsed_ = text.str();
    }
    return true;
}

bool Registry::writeFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) bytes.remove_prefix(static_cast<size_t>(n));
    }
    // On the disk before the rename makes it the store: a crash leaves the old or the new.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error_ = std::strerror(errno);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (!ok && fd >= 0) ::unlink(path.c_str());
    return ok;
}

bool Registry::save() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path_);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // What could not be parsed would be gone with the rewrite: it goes aside first.
    if (damaged_ && !writeFile(path_ + ".bad", unparsed_)) return false;
    const std::string tmp = path_ + ".new";
    if (!writeFile(tmp, RegistryText(keys_))) return false;
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {  // the old file stays whole until the new one is
        error_ = std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    damaged_ = false;
    unparsed_.clear();
    return true;
}

bool Registry::OpenKey(std::string_view key, bool canCreate) {
    CloseKey();
    error_.clear();
    if (!load()) return false;
    const std::string name = normaliseKey(key);
    for (auto& k : keys_)
        if (SameRegistryName(k.name, name)) {
            current_ = &k;
            return true;
        }
    if (!canCreate) {
        error_ = "no key " + name;
        return false;
    }
    keys_.push_back({name, {}});
    if (!save()) {
        keys_.pop_back();
        return false;
    }
    current_ = &keys_.back();
    return true;
}

bool Registry::CloseKey() {
    const bool ok = !(current_ && dirty_) || save();
    current_ = nullptr;
    dirty_ = false;
    return ok;
}

const Registry::Value* Registry::find(std::string_view name) const {
    if (!current_) return nullptr;
    for (const auto& v : current_->values)
        if (SameRegistryName(v.name, name)) return &v;
    return nullptr;
}

const Registry::Value& Registry::get(std::string_view name) const {
    const Value* v = find(name);
    if (!v) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
    return *v;
}

bool Registry::ValueExists(std::string_view name) const { return find(name) != nullptr; }

std::string Registry::ReadString(std::string_view name) const {
    const Value* v = find(name);
    if (!v) return {};
    if (v->type != RegType::String && v->type != RegType::ExpandString)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v->data;
}

double Registry::ReadFloat(std::string_view name) const {
    const Value& v = get(name);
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
    const Value& v = get(name);
    if (v.type != RegType::DWord) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v.dword;
}

bool Registry::ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }

Registry::Value& Registry::put(std::string_view name) {
    if (!current_) throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
    dirty_ = true;
    for (auto& v : current_->values)
        if (SameRegistryName(v.name, name)) return v;
    current_->values.push_back({std::string(name), RegType::Unknown, {}, 0});
    return current_->values.back();
}

void Registry::WriteString(std::string_view name, std::string_view value) {
    Value& v = put(name);
    v.type = RegType::String;
    v.data = value;
}

void Registry::WriteExpandString(std::string_view name, std::string_view value) {
    Value& v = put(name);
    v.type = RegType::ExpandString;
    v.data = value;
}

void Registry::WriteBinary(std::string_view name, std::string_view bytes) {
    Value& v = put(name);
    v.type = RegType::Binary;
    v.data = bytes;
}

void Registry::WriteFloat(std::string_view name, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string bytes(8, '\0');
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i) & 0xFF);  // little-endian
    WriteBinary(name, bytes);
}

void Registry::WriteInteger(std::string_view name, uint32_t value) {
    Value& v = put(name);
    v.type = RegType::DWord;
    v.data.clear();
    v.dword = value;
}

void Registry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

}  // namespace pellmar
