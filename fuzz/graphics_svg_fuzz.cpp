// SVG from outside through the graphics entry (source "svg"): the adapter's
// decoding and well-formedness check and the normalizer on hostile text and
// bytes. Every input must give a tree no deeper than the normalizer's limit;
// a failure of our own code (a programming error) escapes and is reported as
// a crash.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/entry.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

void check(const kelvara::core::ElementPtr& tree) {
    if (!tree) std::abort();
    if (kelvara::core::tree_depth_exceeds(*tree, kelvara::frontend::graphics::MAX_SVG_DEPTH)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace graphics = kelvara::frontend::graphics;
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    const kelvara::core::GraphicsContext ctx({.source = "svg"});
    check(graphics::parse_graphic_tree(input, ctx));
    check(graphics::parse_graphic_tree(graphics::GraphicBytes{input}, ctx));
    check(graphics::normalize(input));
    return 0;
}
