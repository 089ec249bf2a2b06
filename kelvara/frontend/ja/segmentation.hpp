#pragma once
// Japanese segmentation: the built-in segmentation with kana and kanji in one
// class (ja_text), so that 私は reaches the analyzer whole. Protected regions,
// digit runs, Latin and Greek runs, white space, punctuation and operators
// come out exactly as the built-in segmentation makes them.
#include <vector>

#include "kelvara/core/segment.hpp"
#include "kelvara/ir/fwd.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::ja {

// The block's text (absent reads as empty) cut into segments, spans shifted by
// the start of the block's span (0 without one). `ctx` is accepted for the
// frontend's call shape and not read.
std::vector<core::Segment> ja_segment(const ir::Block& block,
                                      const core::FrontendContext* ctx = nullptr);

}  // namespace kelvara::frontend::ja
