#include "kelvara/backend/zh/tone/basic.hpp"

#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend::zh {

BasicTonePolicy::BasicTonePolicy(const core::config::BrailleProfile& profile)
    : tone_(profile.typed_features().zh.tone),
      omit_neutral_(profile.typed_features().zh.tone_omit_neutral) {}

bool BasicTonePolicy::should_emit_tone(const ToneQuery& query) const {
    if (!tone_) return false;
    if (query.parsed.tone.empty()) return false;
    if (query.parsed.tone != "5") return true;
    return !omit_neutral_;
}

}  // namespace kelvara::backend::zh
