#pragma once
// IPA transcriptions: a greedy longest-match walk over the profile's phonetic
// table (tʃ before t, eɪ before e); whitespace becomes a blank and a character
// no key matches becomes an unknown cell with a warning.
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend {

std::vector<ir::BrailleCell> translate_phonetic(const ir::PhoneticInline& node,
                                                core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile);

}  // namespace kelvara::backend
