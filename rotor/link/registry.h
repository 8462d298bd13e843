#pragma once
// The current user's registry, kept as one text file (regedit's export style) under the
// user's config folder. Keys and value names ignore letter case, as on Windows. Plain C++.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
};

// $XDG_CONFIG_HOME/pellmar/registry.reg, or ~/.config/pellmar/registry.reg.
std::string DefaultRegistryPath();

enum class RegType { String, ExpandString, Binary, DWord, Unknown };

class Registry {
public:
    explicit Registry(std::string path = DefaultRegistryPath());
    ~Registry();  // closes the open key
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens key ("\A\B" from the root); with canCreate a missing key is created at once.
    // False when the store cannot be read, or the key is missing and cannot be created
    // (LastError says why).
    bool OpenKey(std::string_view key, bool canCreate);
    // Writes what changed. False when the store could not be written: it keeps its old
    // content, and LastError says why.
    bool CloseKey();
    const std::string& LastError() const { return error_; }

    bool ValueExists(std::string_view name) const;
    // A missing value reads as "". Wrong type: "Invalid data type for '<name>'".
    std::string ReadString(std::string_view name) const;
    double ReadFloat(std::string_view name) const;  // 8 bytes of binary data, a finite number
    bool ReadBool(std::string_view name) const;     // a DWORD, non-zero is true
    uint32_t ReadInteger(std::string_view name) const;

    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteFloat(std::string_view name, double value);
    void WriteBool(std::string_view name, bool value);
    void WriteInteger(std::string_view name, uint32_t value);
    void WriteBinary(std::string_view name, std::string_view bytes);

    const std::string& Path() const { return path_; }

    struct Value {
        std::string name;
        RegType type = RegType::Unknown;
        std::string data;  // bytes (strings, binary) or, for Unknown, the text as found
        uint32_t dword = 0;
    };
    struct Key {
        std::string name;  // "\Software\..." as first written
        std::vector<Value> values;
    };

private:
    const Value* find(std::string_view name) const;
    const Value& get(std::string_view name) const;  // raises when missing
    Value& put(std::string_view name);
    bool load();
    bool save();
    bool writeFile(const std::string& path, std::string_view bytes);

    std::string path_;
    std::vector<Key> keys_;
    Key* current_ = nullptr;
    bool dirty_ = false;
    // The file as read when some of it could not be parsed: kept beside the store
    // (".bad") before the first write replaces it.
    std::string unparsed_;
    bool damaged_ = false;
    std::string error_;
};

// Value and key names ignore letter case.
bool SameRegistryName(std::string_view a, std::string_view b);

// The file's text form, exposed for tests of the format. whole: false when a line was
// neither blank, a comment, a header, a key nor a value of a key (it would be lost).
std::vector<Registry::Key> ParseRegistryText(std::string_view text, bool* whole = nullptr);
std::string RegistryText(const std::vector<Registry::Key>& keys);

}  // namespace pellmar
