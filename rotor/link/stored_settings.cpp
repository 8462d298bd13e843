/*
 * Chooses, name by name at save time, between the session's value and the one found at start.
 * Remember or RememberNothing sets that snapshot, Hold collects names, and Save looks at the names
 * first.
 */
#include "rotor/link/stored_settings.h"

#include <algorithm>

namespace pellmar {

void StoredSettings::Remember(const Registry& key) {
    found_ = key.Values();
    known_ = true;
}

void StoredSettings::RememberNothing() {
    found_.clear();
    known_ = false;
}

void StoredSettings::Hold(std::string_view name) {
    if (!Holds(name)) held_.emplace_back(name);
}

bool StoredSettings::Holds(std::string_view name) const {
    return std::any_of(held_.begin(), held_.end(), [&](const std::string& h) { return SameRegistryName(h, name); });
}

void StoredSettings::Save(Registry& key, std::string_view name, const std::function<void()>& write) const {
    if (Holds(name)) {
        write();
        return;
    }
    // Must come before the search: with found_ empty, write() would otherwise replace a stored
    // value nobody read.
    if (!known_) return;
    const auto found = std::find_if(found_.begin(), found_.end(),
                                    [&](const Registry::Value& v) { return SameRegistryName(v.name, name); });
    if (found == found_.end())
        write();
    else
        key.WriteValue(*found);
}

}  // namespace pellmar
