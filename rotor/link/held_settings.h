#pragma once
// Which stored settings this session changed. The start notes, for each setting it took
// from the store, the session's value once the start is over; at the close a setting is
// written when the session's value differs from that, or when the operator changed one the
// start did not take (a value of the wrong type, the port of an adapter not plugged in).
// Every other setting is only made where the store lacks it, so what another session saved
// meanwhile, and what could not be read, stays in the store as it is. Plain C++.
#include "rotor/link/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class HeldSettings {
public:
    // The start took the stored value, or the operator changed it. Names ignore letter
    // case, as in the store.
    void Hold(std::string_view name);
    bool Holds(std::string_view name) const;
    // The end of the start: the session's values, as the close would write them. Those of
    // the settings held now are what the close compares with.
    void Started(const std::vector<RegistryValue>& values);

    // Into the open key, in the order given: each value the session changed, and every
    // other one only where the store lacks it at the close.
    void Save(Registry& key, const std::vector<RegistryValue>& values) const;

private:
    const RegistryValue* atStart(std::string_view name) const;

    std::vector<std::string> held_;
    std::vector<RegistryValue> started_;
};

}  // namespace pellmar
