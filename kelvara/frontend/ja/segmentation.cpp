#include "kelvara/frontend/ja/segmentation.hpp"

#include <cstdint>

#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::frontend::ja {

std::vector<core::Segment> ja_segment(const ir::Block& block, const core::FrontendContext*) {
    if (!block.text || block.text->empty()) return {};
    const std::int64_t base = block.span ? block.span->start() : 0;
    return segment_text(*block.text, base, ja_category);
}

}  // namespace kelvara::frontend::ja
