#pragma once
// Dispatch of a renderer's input to the braille document or sequence it
// reads. A braille renderer handed a tactile raster (or a null pointer) is
// a caller error: TypeError naming the renderer.
#include <string>
#include <variant>

#include "kelvara/core/protocols.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::renderer {

[[noreturn]] void refuse_non_braille_input(const std::string& renderer_name);

// Calls `f` with the document or sequence behind `ir`.
template <class F>
auto visit_braille(const std::string& renderer_name, const core::Renderer::Input& ir, F&& f) {
    if (const auto* document = std::get_if<const ir::BrailleDocument*>(&ir);
        document && *document) {
        return f(**document);
    }
    if (const auto* sequence = std::get_if<const ir::BrailleSequence*>(&ir);
        sequence && *sequence) {
        return f(**sequence);
    }
    refuse_non_braille_input(renderer_name);
}

}  // namespace kelvara::renderer
