#include "kelvara/input/docx/alternate.hpp"

#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

// Alternate content is not read yet: its branches contribute nothing.
std::vector<AltPair> walk_alternate_content(const core::Element&, const WalkSettings&) {
    return {};
}

std::shared_ptr<ir::MathBlock> math_block_from_omath_para(const core::Element& node) {
    return std::make_shared<ir::MathBlock>(ir::BlockFields{.text = serialize(node)},
                                           ir::EmbeddedFields{.source = "omml"});
}

}  // namespace kelvara::input::docx
