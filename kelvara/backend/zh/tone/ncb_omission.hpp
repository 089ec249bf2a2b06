#pragma once
// National Common Braille (GF0019-2018): tones omitted by initial, a rule for
// zero-initial syllables and the boundary rule (a syllable written with its
// initial alone keeps its tone before a zero-initial syllable of the same
// word), all read from the profile's tone_omission table.
#include <memory>

#include "kelvara/backend/zh/tone.hpp"

namespace kelvara::core::config {
struct NcbToneOmission;
}

namespace kelvara::backend::zh {

class NcbOmissionPolicy final : public TonePolicy {
  public:
    explicit NcbOmissionPolicy(const core::config::NcbToneOmission& table) : table_(table) {}
    bool should_emit_tone(const ToneQuery& query) const override;

  private:
    const core::config::NcbToneOmission& table_;
};

// The builder registered as "ncb_omission": ConfigurationError when the
// profile has no exceptions record with a tone_omission section.
std::unique_ptr<const TonePolicy> build_ncb_omission(const core::config::BrailleProfile& profile);

}  // namespace kelvara::backend::zh
