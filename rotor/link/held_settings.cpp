#include "rotor/link/held_settings.h"

#include <algorithm>

namespace pellmar {

void HeldSettings::Hold(std::string_view name) {
    if (!Holds(name)) held_.emplace_back(name);
}

bool HeldSettings::Holds(std::string_view name) const {
    return std::any_of(held_.begin(), held_.end(), [&](const std::string& h) { return SameRegistryName(h, name); });
}

void HeldSettings::Save(Registry& key, std::string_view name, const std::function<void()>& write) const {
    if (Holds(name) || !key.ValueExists(name)) write();
}

}  // namespace pellmar
