#include "kelvara/backend/zh/tone/basic.hpp"

#include "kelvara/backend/zh/tone/flags.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend::zh {

bool BasicTonePolicy::should_emit_tone(const ToneQuery& query) const {
    if (!feature_flag(profile_, "zh.tone", true)) return false;
    if (query.parsed.tone.empty()) return false;
    if (query.parsed.tone != "5") return true;
    return !feature_flag(profile_, "zh.tone_omit_neutral", true);
}

}  // namespace kelvara::backend::zh
