// Figure and primitives descriptions from outside through the graphics entry:
// the lenient JSON reader, the number checks, every generator and the
// primitives writer on hostile JSON. Every input must give a tree (a drawing
// or an error tree); a failure of our own code escapes and is reported as a
// crash.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/entry.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace graphics = kelvara::frontend::graphics;
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    for (const char* source : {"figure", "primitives"}) {
        const kelvara::core::GraphicsContext ctx({.source = source});
        const auto tree = graphics::parse_graphic_tree(graphics::GraphicBytes{input}, ctx);
        if (!tree || tree->tag != "svg") std::abort();
        if (kelvara::core::tree_depth_exceeds(*tree, graphics::MAX_SVG_DEPTH)) std::abort();
    }
    return 0;
}
