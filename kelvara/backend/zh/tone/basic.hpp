#pragma once
// Current Chinese braille: a tone cell after every toned syllable while
// "zh.tone" is on; the neutral tone only when "zh.tone_omit_neutral" is off.
// The features are read at every call.
#include "kelvara/backend/zh/tone.hpp"

namespace kelvara::backend::zh {

class BasicTonePolicy final : public TonePolicy {
  public:
    explicit BasicTonePolicy(const core::config::BrailleProfile& profile) : profile_(profile) {}
    bool should_emit_tone(const ToneQuery& query) const override;

  private:
    const core::config::BrailleProfile& profile_;
};

}  // namespace kelvara::backend::zh
