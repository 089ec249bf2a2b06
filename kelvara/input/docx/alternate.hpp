#pragma once
// Markup-compatibility alternate content (mc:AlternateContent) and display
// equations (m:oMathPara).
#include <memory>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

// One piece of a branch and, when the piece is a display equation, its block
// (the piece is then empty).
struct AltPair {
    RunPiece piece;
    std::shared_ptr<const ir::MathBlock> display;
};

// The pieces of the chosen branch (or branches) of one mc:AlternateContent.
std::vector<AltPair> walk_alternate_content(const core::Element& alt, const WalkSettings& settings);

// A MathBlock with source "omml" holding the serialized m:oMathPara.
std::shared_ptr<ir::MathBlock> math_block_from_omath_para(const core::Element& node);

}  // namespace kelvara::input::docx
