#pragma once
// The part the BRF and Unicode braille exporters share: the braille of a
// compiled document laid out under the window's layout options, and the
// line and page counts of that output for the summary.
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvara/pipeline/results.hpp"
#include "kelvara/renderer/layout_options.hpp"

namespace kelvara_ide::exporters::builtin {

struct LaidOutCounts {
    std::int64_t lines = 0;
    std::int64_t pages = 0;
};

// The document's braille through the engine's layout renderer in `format`
// ("brf": bytes, "unicode": text), the very renderer the command line uses
// for the same options. A width of 0 or less is laid out at width 1, on a
// copy: the caller's options stay as they are.
std::string lay_out_document(const kelvara::pipeline::TranslationResult& result,
                             const kelvara::renderer::LayoutOptions& options,
                             std::string_view format);

// Lines: the separators, plus one when the output is not empty and does not
// end with one (a form feed parts pages, not lines). Pages: the form feeds
// plus one. Both 0 for an empty output.
LaidOutCounts count_laid_out(std::string_view output, std::string_view separator);

}  // namespace kelvara_ide::exporters::builtin
