#pragma once
// The settings values as the store held them at start. A session writes back, as found,
// every value that it neither loaded nor had changed by the operator: a value of the
// wrong type, one skipped after it, or the port of an adapter that is not plugged in
// survives the session unchanged. Plain C++.
#include "rotor/link/registry.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class StoredSettings {
public:
    // What the open key holds now, as found.
    void Remember(const Registry& key);
    // The store could not be read: nothing is known of what it holds.
    void RememberNothing();
    // The session holds this value: loaded at start, or changed by the operator.
    void Hold(std::string_view name);
    bool Holds(std::string_view name) const;

    // Into the open key: the session's value through write when the session holds it or
    // the store held no such value at start; otherwise the value as it was found. When
    // the store could not be read at start, a value the session does not hold is left as
    // the store has it now.
    void Save(Registry& key, std::string_view name, const std::function<void()>& write) const;

private:
    std::vector<Registry::Value> found_;
    std::vector<std::string> held_;
    bool known_ = true;
};

}  // namespace pellmar
