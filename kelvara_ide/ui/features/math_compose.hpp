#pragma once
// The formula editor's two aids, both taken from the host window: the live
// braille preview (one formula, written in a math source dialect, translated
// with the active document's pipeline) and the assistant that writes LaTeX
// from a description in words. The editor itself is built by
// dialogs::build_math_editor_dialog, which asks these.
#include <memory>
#include <string>
#include <string_view>

class QObject;

namespace kelvara::pipeline {
class Pipeline;
}

namespace kelvara_ide::ui::features {

class LLMAssist;

// The Unicode braille of `source_text` as `pipeline` writes it for an inline
// formula of dialect `source_format` ("latex", ...). Empty when the text is
// empty or only white space (the pipeline is then not touched, and may be
// null), when `pipeline` is null, and when the translation fails in any way:
// a formula being typed is often incomplete, so a failure is no error here.
// The text goes to the pipeline as it stands, untrimmed. GUI thread; the
// translation runs synchronously.
std::string render_math_braille(std::string_view source_format, std::string_view source_text,
                                const kelvara::pipeline::Pipeline* pipeline);

// The host's current compile pipeline when `parent` is an EditorHost whose
// active document has one with a profile; null otherwise. Only `parent`
// itself is asked.
std::shared_ptr<const kelvara::pipeline::Pipeline> pipeline_from_parent(QObject* parent);

// An assist that turns a description into LaTeX, or null (the assistant is
// then not offered): without the host's settings, or when they offer no
// provider. Its run() takes {"description", "current_source"} (anything else
// counts as both empty); an empty current source asks for a new formula, a
// non-empty one for a change of it. A usable reply succeeds with the bare
// formula, anything else gives no_result. The model, time-out and
// temperature are read once, here.
std::unique_ptr<LLMAssist> build_formula_assist(QObject* parent, bool synchronous = false);

}  // namespace kelvara_ide::ui::features
