#pragma once
// A profile feature read as a truth value (JSON truthiness: false, null, 0,
// "" and empty containers are false), with a default when unset.
#include <string_view>

namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend::zh {

bool feature_flag(const core::config::BrailleProfile& profile, std::string_view key, bool fallback);

}  // namespace kelvara::backend::zh
