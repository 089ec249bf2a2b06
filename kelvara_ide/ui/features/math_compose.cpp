#include "kelvara_ide/ui/features/math_compose.hpp"

#include <exception>

#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace kelvara_ide::ui::features {

std::string render_math_braille(std::string_view source_format, std::string_view source_text,
                                const kelvara::pipeline::Pipeline* pipeline) {
    if (kelvara::core::strip_white_space(source_text).empty()) return {};
    if (pipeline == nullptr) return {};
    try {
        return pipeline->translate_math_inline(std::string(source_text),
                                               std::string(source_format));
    } catch (const std::exception&) {
        // An unfinished or unknown formula shows no preview; the proofreader
        // sees the parse state of a committed formula in the IR pane.
        return {};
    }
}

}  // namespace kelvara_ide::ui::features
