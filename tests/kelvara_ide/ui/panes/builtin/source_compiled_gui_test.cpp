// The source pane fed by a real compile: what the IR pane emits on the
// selection bus lands on the right stretch of the raw Markdown source.
#include <gtest/gtest.h>

#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
using kelvara_ide::ui::panes::builtin::SourcePane;
using namespace kelvara_ide::ui::controllers;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;

using kelvara_test::compiled_snapshot;

// The highlighted UTF-16 range, or (-1, -1) without a highlight.
std::pair<int, int> highlighted(const SourcePane& pane) {
    const auto shown = pane.extraSelections();
    if (shown.isEmpty()) return {-1, -1};
    return {shown[0].cursor.selectionStart(), shown[0].cursor.selectionEnd()};
}

TEST(SourcePaneCompiled, ARowPickedInTheTreeHighlightsItsRawSourceWithoutMarkup) {
    const std::string markdown = "# Title\n\nSome *body* text.\n";
    const SnapshotPtr snap = compiled_snapshot(markdown);
    ASSERT_EQ(snap->ir_roots.size(), 2U);

    TranslationBus translations;
    SelectionBus selections;
    SourcePane pane;
    pane.attach_translation_bus(translations);
    pane.attach_bus(selections);
    translations.publish(snap);
    selections.update_state(LeavesPtr(snap, &snap->leaves), snap->layout);
    EXPECT_EQ(pane.plain_text(), markdown);

    // The heading: its text, without the "# " marker.
    const auto& heading = snap->ir_roots[0];
    selections.emit_from_ir(heading.payload, heading.leaf_index);
    const int title = static_cast<int>(markdown.find("Title"));
    EXPECT_EQ(highlighted(pane), std::make_pair(title, title + 5));

    // The paragraph: from its first to its last character, emphasis inside.
    const auto& paragraph = snap->ir_roots[1];
    selections.emit_from_ir(paragraph.payload, paragraph.leaf_index);
    const int some = static_cast<int>(markdown.find("Some"));
    const int end = static_cast<int>(markdown.find("text.") + 5);
    EXPECT_EQ(highlighted(pane), std::make_pair(some, end));
    // Painted, with the caret at its start and nothing selected (a screen
    // reader read a selection found on coming here as "selected").
    EXPECT_EQ(pane.extraSelections().front().cursor.selectedText().toStdString(),
              "Some *body* text.");
    EXPECT_FALSE(pane.textCursor().hasSelection());
    EXPECT_EQ(pane.textCursor().position(), some);

    // Republishing the same compile keeps the highlight; clearing drops it.
    translations.publish(snap);
    EXPECT_EQ(highlighted(pane), std::make_pair(some, end));
    selections.clear();
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
}

}  // namespace
