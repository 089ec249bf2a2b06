#include "kelvara/renderer/braille_input.hpp"

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::renderer {

void refuse_non_braille_input(const std::string& renderer_name) {
    throw core::TypeError("renderer " + core::repr(renderer_name) +
                          " reads a BrailleDocument or a BrailleSequence");
}

}  // namespace kelvara::renderer
