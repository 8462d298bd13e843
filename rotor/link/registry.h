#pragma once
// The current user's registry, kept as one text file (regedit's export style) under the
// user's config folder. Keys and value names ignore letter case, as on Windows. Plain C++.
//
// The file may be written by hand: every line is kept where it stood (comments, blank
// lines, lines the store does not understand), and a value's line is rewritten only when
// its value changes. Nothing is written when nothing changed, and what changed is written
// once, when the key is closed.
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

// A settings file is a few hundred bytes; one past this is refused, and left as it is.
inline constexpr long long kMaxRegistryFileBytes = 1 << 20;

enum class RegType { String, ExpandString, Binary, DWord, Unknown };

struct RegistryValue {
    std::string name;
    RegType type = RegType::Unknown;
    std::string data;  // bytes (strings, binary) or, for Unknown, the text as found
    uint32_t dword = 0;

    bool operator==(const RegistryValue&) const = default;
};

// Values as WriteString, WriteFloat and WriteBool store them.
RegistryValue StringValue(std::string_view name, std::string_view text);
RegistryValue FloatValue(std::string_view name, double value);
RegistryValue BoolValue(std::string_view name, bool value);

// One line of the file: as read, or a value written since.
struct RegistryLine {
    std::string text;     // as read, without its newline; a '\r' before the newline kept
    bool isValue = false;
    bool edited = false;  // a value written since: its line is made anew
    RegistryValue value;
};

struct RegistryKey {
    std::string name;    // "\Software\..." as first written
    std::string header;  // the "[...]" line as read; empty for a key made here
    std::vector<RegistryLine> lines;  // in file order, up to the next key
};

struct RegistryDocument {
    std::vector<RegistryLine> preamble;  // before the first key
    std::vector<RegistryKey> keys;
    int notUnderstood = 0;  // lines neither blank, comment, header, key nor value of a key
    std::string eol = "\n"; // for lines made here: the file's own line end
    bool empty = true;      // nothing was read
};

class Registry {
public:
    explicit Registry(std::string path = DefaultRegistryPath());
    ~Registry();  // closes the key
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens key ("\A\B" from the root); with canCreate a missing key is made, to be
    // written at CloseKey. The file is read afresh unless changes wait to be written, so
    // several keys can be changed and written together. False when the store cannot be
    // read (ReadFailed), or the key is missing (LastError says why). A store that could
    // not be read is never written.
    bool OpenKey(std::string_view key, bool canCreate);
    // Writes what changed, in one go, into the file as it is now: it is read afresh and the
    // changes are made on that, so what was written to it since it was read (by another
    // session, or by hand) stays. False when the store could not be written: it keeps its
    // old content, and LastError says why.
    bool CloseKey();
    // The last CloseKey failed only because the store may not be written here (a read-only
    // folder or file system, no permission), and it had nothing to write but keys and values
    // the store lacked (MakeValue, a key made by OpenKey): nothing written to it was lost.
    bool NothingLost() const { return nothingLost_; }
    const std::string& LastError() const { return error_; }
    // The last OpenKey failed because the file could not be read (or is too large).
    bool ReadFailed() const { return readFailed_; }
    // Lines of the file as last read that the store does not understand (kept as they are).
    int LinesNotUnderstood() const { return doc_.notUnderstood; }
    // Why a user other than this one or root could have written the file as last read
    // (its owner, its mode, a folder on its way); empty when none could, or none was read.
    const std::string& WrittenByOthers() const { return writtenByOthers_; }

    bool ValueExists(std::string_view name) const;
    // A missing value reads as "". Wrong type: "Invalid data type for '<name>'".
    std::string ReadString(std::string_view name) const;
    double ReadFloat(std::string_view name) const;  // 8 bytes of binary data, a finite number
    bool ReadBool(std::string_view name) const;     // a DWORD, non-zero is true
    uint32_t ReadInteger(std::string_view name) const;

    // Each changes the store only when the value differs from what it holds.
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteFloat(std::string_view name, double value);
    void WriteBool(std::string_view name, bool value);  // any non-zero DWORD already holds true
    void WriteInteger(std::string_view name, uint32_t value);
    void WriteBinary(std::string_view name, std::string_view bytes);
    void WriteValue(const RegistryValue& value);
    // The value, only where the key lacks one of its name (of any type) when it is closed.
    void MakeValue(const RegistryValue& value);

    const std::string& Path() const { return path_; }

private:
    const RegistryValue* find(std::string_view name) const;
    const RegistryValue& get(std::string_view name) const;  // raises when missing
    void put(const RegistryValue& value, bool onlyWhereMissing);
    bool load();
    bool readFailure(const std::string& why);
    bool save();
    bool writeFailure(int error);  // false, LastError and notPermitted_ set
    bool replaceFile(int folder, const std::string& name, std::string_view bytes);

    std::string path_;
    RegistryDocument doc_;
    RegistryKey* current_ = nullptr;  // into doc_.keys
    // What was written since the file was read, made again on the file as it is at the close.
    struct Change {
        std::string key;
        bool onlyWhereMissing = false;  // a key or value made only where the store lacks it
        bool isValue = false;           // else the key alone
        RegistryValue value;
    };
    std::vector<Change> changes_;
    bool readFailed_ = false;
    bool notPermitted_ = false;  // the last save failed as the store may not be written here
    bool nothingLost_ = false;
    std::string error_;
    std::string writtenByOthers_;
};

// Value and key names ignore letter case.
bool SameRegistryName(std::string_view a, std::string_view b);

// The file's text form, exposed for tests of the format. RegistryText of a parsed file
// gives the file back as it was, a missing last newline aside.
RegistryDocument ParseRegistryText(std::string_view text);
std::string RegistryText(const RegistryDocument& doc);

}  // namespace pellmar
