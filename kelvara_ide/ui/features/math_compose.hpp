#pragma once
// The formula editor's live braille preview: one formula, written in a math
// source dialect, translated with the active document's pipeline.
#include <string>
#include <string_view>

namespace kelvara::pipeline {
class Pipeline;
}

namespace kelvara_ide::ui::features {

// The Unicode braille of `source_text` as `pipeline` writes it for an inline
// formula of dialect `source_format` ("latex", ...). Empty when the text is
// empty or only white space (the pipeline is then not touched, and may be
// null), when `pipeline` is null, and when the translation fails in any way:
// a formula being typed is often incomplete, so a failure is no error here.
// The text goes to the pipeline as it stands, untrimmed. GUI thread; the
// translation runs synchronously.
std::string render_math_braille(std::string_view source_format, std::string_view source_text,
                                const kelvara::pipeline::Pipeline* pipeline);

}  // namespace kelvara_ide::ui::features
