#pragma once
// Markup-compatibility alternate content (mc:AlternateContent) and display
// equations (m:oMathPara).
#include <memory>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/fields.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

// One item of a branch's content and, when the item is a display equation,
// its block (the content is then empty).
struct AltPair {
    RunItem content;
    std::shared_ptr<const ir::MathBlock> display;
};

// The content of the chosen branch (or branches) of one mc:AlternateContent:
// the fallback's when it yields any content (text, an island, a picture, a
// note or a display equation), else every choice's in document order.
std::vector<AltPair> walk_alternate_content(const core::Element& alt, const WalkSettings& settings);

// The content of one branch (or any element inside one), descending through
// every element it does not read itself, so that text boxes and shapes at any
// depth give their text. Without a field state the walk owns a fresh one and
// hands out a field left open at its end; a given state is shared.
std::vector<AltPair> walk_alt_subtree(const core::Element& node, const WalkSettings& settings,
                                      FieldState* field_state = nullptr);

// A MathBlock with source "omml" holding the serialized m:oMathPara.
std::shared_ptr<ir::MathBlock> math_block_from_omath_para(const core::Element& node);

// The content of every text box (w:txbxContent) of a VML picture (w:pict), as
// older Word and Word 97-2003 compatible saving write a box with no
// mc:AlternateContent around it: each paragraph of a box that yields content
// is set off by a line break before it, and the box's last by one after it.
std::vector<AltPair> walk_vml_text_boxes(const core::Element& pict, const WalkSettings& settings);

}  // namespace kelvara::input::docx
