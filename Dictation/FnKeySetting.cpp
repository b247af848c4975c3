/*
 * Classifies the globe-key setting by early returns that fall to `other`, the result that lets
 * `showsWarning` warn; absent defaults give `other` too, but `showsWarning` tests for them first.
 */
#include "Dictation/FnKeySetting.h"

namespace corvane {

FnKeyUsage FnKeySetting::usage(const std::optional<nlohmann::json>& defaults)
{
    if (!defaults || !defaults->is_object()) {
        return FnKeyUsage::other;
    }
    const auto it = defaults->find(std::string(usageKey));
    if (it == defaults->end() || !it->is_number_integer()) {
        return FnKeyUsage::other;
    }
    return it->get<std::int64_t>() == 0 ? FnKeyUsage::doNothing : FnKeyUsage::other;
}

} // namespace corvane
