/*
 * Two lists do the work: the held names, and copies of their values taken by Started. Hold has to
 * come before Started for a name to get a starting value; one held later has none, so Save passes
 * it to WriteValue whatever its value.
 */
#include "rotor/link/held_settings.h"

#include <algorithm>

namespace pellmar {

void HeldSettings::Hold(std::string_view name) {
    if (!Holds(name)) held_.emplace_back(name);
}

bool HeldSettings::Holds(std::string_view name) const {
    return std::any_of(held_.begin(), held_.end(), [&](const std::string& h) { return SameRegistryName(h, name); });
}

void HeldSettings::Started(const std::vector<RegistryValue>& values) {
    started_.clear();
    for (const RegistryValue& v : values)
        if (Holds(v.name)) started_.push_back(v);
}

const RegistryValue* HeldSettings::atStart(std::string_view name) const {
    const auto v = std::find_if(started_.begin(), started_.end(),
                                [&](const RegistryValue& s) { return SameRegistryName(s.name, name); });
    // Points into started_, so it holds only until the next Started.
    return v == started_.end() ? nullptr : &*v;
}

void HeldSettings::Save(Registry& key, const std::vector<RegistryValue>& values) const {
    for (const RegistryValue& v : values) {
        // Started at 5, a value of 5 goes to MakeValue and one of 7 to WriteValue.
        const RegistryValue* start = atStart(v.name);
        // Set back to what the start read, a value is no change of this session's.
        const bool changed = start ? !(*start == v) : Holds(v.name);
        if (changed) key.WriteValue(v);
        else key.MakeValue(v);
    }
}

}  // namespace pellmar
