#include "kelvara_ide/exporters/builtin/laid_out.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/renderer/layout.hpp"

namespace kelvara_ide::exporters::builtin {

std::string lay_out_document(const kelvara::pipeline::TranslationResult& result,
                             const kelvara::renderer::LayoutOptions& options,
                             std::string_view format) {
    kelvara::renderer::LayoutOptions used = options;
    if (used.line_width <= 0) used.line_width = 1;
    const kelvara::renderer::LayoutRenderer renderer(std::move(used), std::string(format));
    auto output = renderer.render(kelvara::core::Renderer::Input{&result.braille_ir});
    const bool want_bytes = format == "brf";
    if (want_bytes) {
        auto* bytes = std::get_if<kelvara::core::RenderedBytes>(&output);
        if (bytes == nullptr)
            throw kelvara::core::AssertionFailure("the layout renderer gave no bytes for BRF");
        return std::move(bytes->bytes);
    }
    auto* text = std::get_if<kelvara::core::RenderedText>(&output);
    if (text == nullptr)
        throw kelvara::core::AssertionFailure("the layout renderer gave no text for Unicode");
    return std::move(text->text);
}

LaidOutCounts count_laid_out(std::string_view output, std::string_view separator) {
    if (output.empty()) return {};
    LaidOutCounts counts;
    for (std::size_t at = output.find(separator); at != std::string_view::npos;
         at = output.find(separator, at + separator.size())) {
        ++counts.lines;
    }
    if (!output.ends_with(separator)) ++counts.lines;
    counts.pages = static_cast<std::int64_t>(std::count(output.begin(), output.end(), '\f')) + 1;
    return counts;
}

}  // namespace kelvara_ide::exporters::builtin
