#pragma once
// Where a profile keeps its Chinese exceptions record (National Common
// Braille tone omission, character and word overrides): the one place that
// knows the slot name and the record's type.
#include <string_view>

namespace kelvara::core::config {
class BrailleProfile;
struct NcbExceptions;
}  // namespace kelvara::core::config

namespace kelvara::backend::zh {

// The record's name in the profile's per-language record slot.
inline constexpr std::string_view NCB_EXCEPTIONS_SLOT = "ncb_exceptions";

// The profile's exceptions record, or nullptr when it has none (or the slot
// holds something else). Never throws; the record lives as long as the
// profile.
const core::config::NcbExceptions* ncb_exceptions(const core::config::BrailleProfile& profile);

}  // namespace kelvara::backend::zh
