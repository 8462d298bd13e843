#pragma once
// Which stored settings this session holds: those it loaded at start and those the
// operator changed. A save writes only these (and any the store lacks), so a value of the
// wrong type or the port of an adapter that is not plugged in stays in the store as it is.
// Plain C++.
#include "rotor/link/registry.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class HeldSettings {
public:
    void Hold(std::string_view name);  // names ignore letter case, as in the store
    bool Holds(std::string_view name) const;

    // Into the open key: the session's value, through write, when the session holds it or
    // the key has no such value; otherwise the key keeps what it has.
    void Save(Registry& key, std::string_view name, const std::function<void()>& write) const;

private:
    std::vector<std::string> held_;
};

}  // namespace pellmar
