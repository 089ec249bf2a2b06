// The source pane in its tab: snapshots, selections and heading navigation.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"

namespace {

using kelvara::core::Span;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;
using kelvara_ide::ui::controllers::Selection;
using kelvara_ide::ui::controllers::SelectionBus;
using kelvara_ide::ui::controllers::TranslationBus;
using kelvara_ide::ui::panes::builtin::is_heading_line;
using kelvara_ide::ui::panes::builtin::SourcePane;
namespace i18n = kelvara_ide::i18n;

const std::string GRIN = "\xF0\x9F\x98\x80";  // U+1F600

// The display text as the leaves a compile would give: one per line.
std::vector<kelvara_ide::ui::mapping::LeafBlock> leaves_of(const std::string& doc) {
    std::vector<kelvara_ide::ui::mapping::LeafBlock> leaves;
    std::int64_t offset = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = doc.find('\n', from);
        std::string line = doc.substr(from, end == std::string::npos ? end : end - from);
        const std::int64_t length = kelvara_ide::ui::mapping::text_length(line);
        leaves.push_back({.block = nullptr,
                          .source_text = std::move(line),
                          .doc_offset = offset,
                          .braille_block_idx = static_cast<std::int64_t>(leaves.size()),
                          .parent = nullptr,
                          .parent_index = static_cast<std::int32_t>(leaves.size()),
                          .top_index = static_cast<std::int32_t>(leaves.size())});
        offset += length + 1;
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return leaves;
}

SnapshotPtr editable(std::string source, const std::string& doc) {
    return std::make_shared<const TranslationSnapshot>(
        TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                            .leaves = leaves_of(doc),
                            .source_text = std::move(source)});
}

SnapshotPtr not_editable(std::string source) {
    return std::make_shared<const TranslationSnapshot>(
        TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                            .leaves = leaves_of(source),
                            .source_text = source,
                            .source_editable = false});
}

SnapshotPtr cleared() { return std::make_shared<const TranslationSnapshot>(); }

std::shared_ptr<const Selection> selecting(std::optional<Span> span) {
    return std::make_shared<const Selection>(Selection{.source_span = span});
}

// The highlighted UTF-16 range, or (-1, -1) without a highlight.
std::pair<int, int> highlighted(const SourcePane& pane) {
    const auto shown = pane.extraSelections();
    if (shown.isEmpty()) return {-1, -1};
    EXPECT_EQ(shown.size(), 1);
    return {shown[0].cursor.selectionStart(), shown[0].cursor.selectionEnd()};
}

std::pair<int, int> selected(const SourcePane& pane) {
    return {pane.textCursor().selectionStart(), pane.textCursor().selectionEnd()};
}

TEST(HeadingLine, AtMostThreeBlanksOneToSixHashesAndABlank) {
    struct Case {
        std::string line;
        bool heading;
    };
    const std::vector<Case> cases = {
        {"# Title", true},
        {"###### Six", true},
        {"   ###### Six", true},
        {"#\tTab", true},
        {"#\xE3\x80\x80"
         "Ideographic space",
         true},
        {"# ", true},
        {"\xC2\xA0# No-break space before", true},
        {"\t\t\t## Tabs before", true},
        {"####### Seven", false},
        {"#Title", false},
        {"    # Four blanks", false},
        {"#", false},
        {"", false},
        {"Title #", false},
        {"\xEF\xBC\x83 Full-width number sign", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(is_heading_line(QString::fromStdString(item.line)), item.heading) << item.line;
    }
}

class Headings : public ::testing::Test {
  protected:
    void SetUp() override {
        pane.set_text(
            "# One\n"         // line 0
            "text\n"          // line 1
            "## Two\n"        // line 2
            "#no\n"           // line 3
            "more\n"          // line 4
            "   ### Three");  // line 5
    }
    void caret_on_line(int line, int column = 0) {
        QTextCursor cursor(pane.document()->findBlockByNumber(line));
        cursor.setPosition(cursor.position() + column);
        pane.setTextCursor(cursor);
    }
    int caret_line() const { return pane.textCursor().blockNumber(); }

    SourcePane pane;
};

TEST_F(Headings, ForwardFromAHeadingGoesToTheNextOneNotToItsOwnStart) {
    caret_on_line(0, 3);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_EQ(caret_line(), 2);
    EXPECT_EQ(pane.textCursor().positionInBlock(), 0);
    EXPECT_FALSE(pane.textCursor().hasSelection());
    EXPECT_TRUE(pane.goto_heading(true));  // over "#no" to the indented one
    EXPECT_EQ(caret_line(), 5);
    EXPECT_EQ(pane.textCursor().positionInBlock(), 0);
}

TEST_F(Headings, NoWrapAtEitherEndAndNothingMovesThen) {
    caret_on_line(5, 4);
    EXPECT_FALSE(pane.goto_heading(true));
    EXPECT_EQ(caret_line(), 5);
    EXPECT_EQ(pane.textCursor().positionInBlock(), 4);
    caret_on_line(0, 2);
    EXPECT_FALSE(pane.goto_heading(false));
    EXPECT_EQ(pane.textCursor().positionInBlock(), 2);
    caret_on_line(4, 1);
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(caret_line(), 2);
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(caret_line(), 0);
}

TEST_F(Headings, ASelectionIsDroppedByAMove) {
    QTextCursor cursor = pane.textCursor();
    cursor.setPosition(7);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_FALSE(pane.textCursor().hasSelection());
}

TEST_F(Headings, NoticeModeHasNoHeadings) {
    pane.set_editable(false);
    caret_on_line(1);
    EXPECT_FALSE(pane.goto_heading(true));
    EXPECT_FALSE(pane.goto_heading(false));
    EXPECT_EQ(caret_line(), 1);
}

TEST(SourceSnapshots, AHeadingsTextMapsWithoutItsMarker) {
    SourcePane pane;
    pane.on_translation_changed(editable("# Title", "Title"));
    ASSERT_TRUE(pane.cleaned_to_raw().has_value());
    EXPECT_EQ(*pane.cleaned_to_raw(), (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(pane.to_raw_span(Span(0, 5)), Span(2, 7));
    EXPECT_EQ(pane.to_raw_span(Span(1, 1)), Span(3, 3));
    EXPECT_EQ(pane.to_raw_span(Span(3, 40)), Span(5, 7));  // clamped to the map
    EXPECT_EQ(pane.to_raw_span(Span(30, 40)), Span(7, 7));
    EXPECT_EQ(pane.to_raw_span(std::nullopt), std::nullopt);
    // A pick in another pane paints its span and leaves the caret at the
    // span's start with nothing selected: a screen reader coming here later
    // read a selection found as "selected" over the line.
    pane.on_selection_changed(selecting(Span(0, 5)));
    EXPECT_EQ(highlighted(pane), std::make_pair(2, 7));
    EXPECT_EQ(selected(pane), std::make_pair(2, 2));
    EXPECT_EQ(pane.textCursor().position(), 2);
}

// Long sources have their maps made beside the GUI thread, one at a time:
// snapshots that come while one is made wait, and only the last of them is
// mapped and told of, however the rounds of publishes fall.
TEST(SourceSnapshots, ALongSourcesMapFollowsTheLastOfTheSnapshotsThatCameMeanwhile) {
    // Sources of a heading and many lines, past what is mapped on the GUI
    // thread; the heading's marker moves every later offset.
    const auto long_source = [](int variant) {
        std::string source = "# 第" + std::to_string(variant) + "章\n";
        std::string doc = "第" + std::to_string(variant) + "章\n";
        for (int i = 0; i < 3000; ++i) {
            const std::string line = i % (variant + 2) == 0 ? "**长江**很长。" : "火锅很有名。";
            source += line + "\n";
            doc += (i % (variant + 2) == 0 ? "长江很长。" : line) + "\n";
        }
        return std::make_pair(source, doc);
    };
    // The snapshots published in one round, before the event loop runs.
    const std::vector<std::vector<int>> rounds = {{0}, {1, 2, 3}, {2}, {3, 0}, {1}};
    SourcePane pane;
    QSignalSpy made(&pane, &SourcePane::map_made);
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        for (const int variant : rounds[r]) {
            const auto [source, doc] = long_source(variant);
            pane.on_translation_changed(editable(source, doc));
        }
        QTRY_COMPARE(made.count(), static_cast<int>(r) + 1);
        const auto [source, doc] = long_source(rounds[r].back());
        ASSERT_TRUE(pane.cleaned_to_raw().has_value());
        EXPECT_EQ(*pane.cleaned_to_raw(),
                  kelvara_ide::ui::mapping::align_offsets(leaves_of(doc), source))
            << "round " << r;
    }
    // No map of an older snapshot is told of later: every map job has
    // ended and its completion was delivered (each may start the next).
    for (int i = 0; i < 3; ++i) {
        kelvara_ide::core::wait_for_work_beside();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(made.count(), static_cast<int>(rounds.size()));
}

TEST(SourceSnapshots, WithoutAMapSpansAreUsedAsTheyAre) {
    SourcePane pane;
    pane.set_text("plain text");
    EXPECT_FALSE(pane.cleaned_to_raw().has_value());
    EXPECT_EQ(pane.to_raw_span(Span(2, 4)), Span(2, 4));
    pane.on_selection_changed(selecting(Span(6, 10)));
    EXPECT_EQ(highlighted(pane), std::make_pair(6, 10));
}

TEST(SourceHighlight, SpansAreClampedCountedInCodePointsAndAbsentClears) {
    SourcePane pane;
    pane.set_text(GRIN + "ab" + GRIN + "cd");  // six code points, eight units
    pane.highlight_span(Span(1, 4));           // "ab" and the second U+1F600
    EXPECT_EQ(highlighted(pane), std::make_pair(2, 6));
    EXPECT_EQ(pane.highlight_format().background(), pane.extraSelections()[0].format.background());

    pane.highlight_span(Span(5, 99));  // past the end: up to the end
    EXPECT_EQ(highlighted(pane), std::make_pair(7, 8));

    pane.highlight_span(Span(3, 3));  // empty: the caret there, nothing selected
    EXPECT_EQ(pane.textCursor().position(), 4);
    EXPECT_FALSE(pane.textCursor().hasSelection());

    pane.highlight_span(Span(1, 3));
    pane.highlight_span(std::nullopt);
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    EXPECT_EQ(selected(pane), std::make_pair(2, 4));  // caret and selection stay
}

TEST(SourceSnapshots, TheSameSourceAgainLeavesEverythingAsItWas) {
    SourcePane pane;
    QSignalSpy edits(&pane, &SourcePane::text_edited);
    pane.on_translation_changed(editable("# Title\nbody", "Title\nbody"));
    EXPECT_EQ(pane.plain_text(), "# Title\nbody");
    QTest::keyClicks(&pane, "x");  // typed: the controller keeps the new text
    EXPECT_EQ(edits.count(), 1);
    pane.on_translation_changed(editable("x# Title\nbody", "xTitle\nbody"));
    EXPECT_EQ(*pane.cleaned_to_raw(),
              (std::vector<std::int64_t>{0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    pane.on_selection_changed(selecting(Span(1, 6)));
    const auto highlight = highlighted(pane);
    EXPECT_EQ(highlight, std::make_pair(3, 8));
    const auto selection = selected(pane);

    pane.on_translation_changed(editable("x# Title\nbody", "xTitle\nbody"));
    EXPECT_EQ(highlighted(pane), highlight);
    EXPECT_EQ(selected(pane), selection);
    EXPECT_TRUE(pane.document()->isUndoAvailable());
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "# Title\nbody");
    EXPECT_EQ(edits.count(), 2);  // the undo only
}

TEST(SourceSnapshots, OnlyASnapshotOfTheTextJustTypedKeepsTheEdit) {
    // After a keystroke the pane knows the text it reported; a snapshot of
    // any other text (an older one, or one of the same length) still
    // replaces what is shown.
    struct Case {
        const char* what;
        std::string snapshot;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"the typed text", "x正文 𠀀", true},
        {"the text before the keystroke", "正文 𠀀", false},
        {"another text of the same length", "y正文 𠀀", false},
        {"the typed text with one more line", "x正文 𠀀\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SourcePane pane;
        QSignalSpy edits(&pane, &SourcePane::text_edited);
        pane.on_translation_changed(editable("正文 𠀀", "正文 𠀀"));
        QTest::keyClicks(&pane, "x");
        ASSERT_EQ(edits.count(), 1);
        pane.on_translation_changed(editable(c.snapshot, c.snapshot));
        EXPECT_EQ(pane.plain_text(), c.snapshot);
        // A kept edit keeps its undo step; a replacement starts afresh.
        EXPECT_EQ(pane.document()->isUndoAvailable(), c.kept);
        EXPECT_EQ(edits.count(), 1);
    }
}

TEST(SourceSnapshots, TheVerySnapshotTextAgainIsToldWithoutALookUnlessThePaneWasEdited) {
    // A carriage return becomes a line break of the edit's own, so the shown
    // text never reads back as the snapshot's: only the knowledge that the
    // pane was set from this very text, unedited, keeps it as it is.
    const SnapshotPtr first = editable("ab\rcd", "ab\rcd");
    {
        SCOPED_TRACE("unedited");
        SourcePane pane;
        pane.on_translation_changed(first);
        pane.highlight_span(Span(1, 4));
        const auto highlight = highlighted(pane);
        ASSERT_NE(highlight, std::make_pair(-1, -1));
        pane.on_translation_changed(first);
        EXPECT_EQ(highlighted(pane), highlight);  // not set again: the highlight stays
        EXPECT_EQ(selected(pane), highlight);
        // A text of its own with the same bytes is looked at, as before.
        pane.on_translation_changed(editable("ab\rcd", "ab\rcd"));
        EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    }
    {
        SCOPED_TRACE("edited");
        SourcePane pane;
        QSignalSpy edits(&pane, &SourcePane::text_edited);
        pane.on_translation_changed(first);
        QTest::keyClicks(&pane, "x");
        ASSERT_EQ(edits.count(), 1);
        EXPECT_EQ(pane.plain_text(), "xab\ncd");
        // The same snapshot again is compared, and replaces the edit.
        pane.on_translation_changed(first);
        EXPECT_EQ(pane.plain_text(), "ab\ncd");
        EXPECT_FALSE(pane.document()->isUndoAvailable());
        EXPECT_EQ(edits.count(), 1);
    }
    {
        SCOPED_TRACE("edited and undone");
        SourcePane pane;
        const SnapshotPtr plain = editable("# Title", "Title");
        pane.on_translation_changed(plain);
        QTest::keyClicks(&pane, "x");
        pane.undo();
        pane.on_translation_changed(plain);
        // Equal text: kept, undo history and all.
        EXPECT_EQ(pane.plain_text(), "# Title");
        EXPECT_TRUE(pane.document()->isRedoAvailable());
    }
}

// A Markdown source long enough for its map to be made beside the GUI
// thread: `units` headings with a paragraph each, every number four digits
// wide, so that unit k's heading text starts at display offset 22k and raw
// offset 26k + 2, and its paragraph at 22k + 11 and 26k + 14.
std::pair<std::string, std::string> long_source(int units, char letter) {
    std::string source;
    std::string doc;
    char line[64];
    for (int k = 0; k < units; ++k) {
        std::snprintf(line, sizeof line, "# Title %04d\n\n%cody %04d.\n\n", k, letter, k);
        source += line;
        std::snprintf(line, sizeof line, "Title %04d\n%cody %04d.\n", k, letter, k);
        doc += line;
    }
    return {source, doc};
}

TEST(SourceMap, ALongSourceMapsTheSameBeforeAndAfterItsMapIsMade) {
    constexpr int UNITS = 4000;  // about 100 KB of source
    const auto [source, doc] = long_source(UNITS, 'B');
    const SnapshotPtr snapshot = editable(source, doc);
    const auto reference = kelvara_ide::ui::mapping::align_offsets(doc, source);
    struct Case {
        Span display;
        Span raw;
    };
    const std::vector<Case> cases = {
        {Span(0, 10), Span(2, 12)},
        {Span(22 * 1234, 22 * 1234 + 10), Span(26 * 1234 + 2, 26 * 1234 + 12)},
        {Span(22 * 3999 + 11, 22 * 3999 + 15), Span(26 * 3999 + 14, 26 * 3999 + 18)},
        {Span(22 * 700 + 5, 22 * 700 + 5), Span(26 * 700 + 7, 26 * 700 + 7)},
        // Clamped to the map, whose end stands after the last line break paired.
        {Span(22 * 3999, 22 * UNITS + 50), Span(26 * 3999 + 2, 26 * 3999 + 25)},
    };
    SourcePane early;
    SourcePane late;
    QSignalSpy made(&late, &SourcePane::map_made);
    early.on_translation_changed(snapshot);
    late.on_translation_changed(snapshot);
    // Asked at once: the map is not in hand yet, and the answer waits for it.
    ASSERT_FALSE(early.map_ready());
    ASSERT_FALSE(late.map_ready());
    std::vector<std::pair<int, int>> early_highlights;
    for (const auto& c : cases) {
        EXPECT_EQ(early.to_raw_span(c.display), c.raw) << c.display.start();
        early.on_selection_changed(selecting(c.display));
        early_highlights.push_back(highlighted(early));
    }
    EXPECT_TRUE(early.map_ready());
    ASSERT_TRUE(early.cleaned_to_raw().has_value());
    EXPECT_EQ(*early.cleaned_to_raw(), reference);

    // Asked once the helper has handed it over.
    ASSERT_TRUE(made.wait(10000));
    EXPECT_TRUE(late.map_ready());
    ASSERT_TRUE(late.cleaned_to_raw().has_value());
    EXPECT_EQ(*late.cleaned_to_raw(), reference);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(late.to_raw_span(cases[i].display), cases[i].raw) << i;
        late.on_selection_changed(selecting(cases[i].display));
        EXPECT_EQ(highlighted(late), early_highlights[i]) << i;
    }
}

TEST(SourceMap, ASnapshotWhileAMapIsUnderWayGetsItsOwnMap) {
    const auto [source, doc] = long_source(4000, 'B');
    const auto [next_source, next_doc] = long_source(4000, 'N');
    SourcePane pane;
    QSignalSpy made(&pane, &SourcePane::map_made);
    pane.on_translation_changed(editable(source, doc));
    pane.on_translation_changed(editable(next_source, next_doc));
    ASSERT_TRUE(made.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(pane.map_ready(), 10000);
    EXPECT_EQ(made.count(), 1);  // the older text's map is dropped unused
    ASSERT_TRUE(pane.cleaned_to_raw().has_value());
    EXPECT_EQ(*pane.cleaned_to_raw(),
              kelvara_ide::ui::mapping::align_offsets(next_doc, next_source));
    // The same text again, as its own object, keeps the map it has.
    pane.on_translation_changed(editable(next_source, next_doc));
    EXPECT_FALSE(pane.map_ready());
    EXPECT_EQ(pane.to_raw_span(Span(22 * 10, 22 * 10 + 10)), Span(26 * 10 + 2, 26 * 10 + 12));
}

TEST(SourceSnapshots, ANewSourceReplacesTheTextSilentlyAndDropsTheHighlight) {
    SourcePane pane;
    QSignalSpy edits(&pane, &SourcePane::text_edited);
    pane.on_translation_changed(editable("first", "first"));
    pane.highlight_span(Span(0, 3));
    pane.on_translation_changed(editable("- second", "second"));
    EXPECT_EQ(pane.plain_text(), "- second");
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    EXPECT_EQ(*pane.cleaned_to_raw(), (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(edits.count(), 0);
    EXPECT_FALSE(pane.document()->isUndoAvailable());
}

TEST(SourceSnapshots, NoticeModeComesAndGoesWithTheSnapshots) {
    if (i18n::available_locales().empty()) i18n::discover_builtin_translators();
    const std::string notice = i18n::tr("pane.source.readonly_notice");
    SourcePane pane;
    QSignalSpy edits(&pane, &SourcePane::text_edited);
    QSignalSpy changes(&pane, &QPlainTextEdit::textChanged);
    pane.on_translation_changed(editable("# Title", "Title"));
    pane.highlight_span(Span(2, 4));

    pane.on_translation_changed(not_editable("<score-partwise/>"));
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_EQ(pane.plain_text(), notice);
    EXPECT_FALSE(pane.cleaned_to_raw().has_value());
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    const int after_notice = changes.count();
    pane.on_translation_changed(not_editable("<score-partwise/>"));  // not assigned again
    EXPECT_EQ(changes.count(), after_notice);
    // A selection changes nothing in notice mode.
    pane.on_selection_changed(selecting(Span(0, 4)));
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    EXPECT_FALSE(pane.textCursor().hasSelection());

    pane.on_translation_changed(editable("# Back", "Back"));
    EXPECT_FALSE(pane.isReadOnly());
    EXPECT_EQ(pane.plain_text(), "# Back");
    EXPECT_TRUE(pane.cleaned_to_raw().has_value());

    pane.on_translation_changed(not_editable("x"));
    pane.on_translation_changed(cleared());
    EXPECT_FALSE(pane.isReadOnly());
    EXPECT_EQ(pane.plain_text(), "");
    EXPECT_FALSE(pane.cleaned_to_raw().has_value());
    EXPECT_EQ(edits.count(), 0);
}

TEST(SourceSnapshots, TheNoticeFollowsTheLanguageWithTheNextSnapshot) {
    if (i18n::available_locales().empty()) i18n::discover_builtin_translators();
    const std::string before = i18n::current_locale();
    i18n::set_locale("en_US");
    SourcePane pane;
    pane.on_translation_changed(not_editable("x"));
    EXPECT_EQ(pane.plain_text().rfind("(This document's source is read-only)\n\n", 0), 0U);
    i18n::set_locale("zh_CN");
    pane.retranslate();
    EXPECT_EQ(pane.accessibleName(), i18n::qtr("pane.source.accessible_name"));
    EXPECT_EQ(pane.plain_text().rfind("(This document's source is read-only)", 0), 0U);
    pane.on_translation_changed(not_editable("x"));
    EXPECT_EQ(pane.plain_text(), i18n::tr("pane.source.readonly_notice"));
    i18n::set_locale(before);
}

TEST(SourceBuses, ThePaneFollowsBothBusesAndEmitsOnNeither) {
    SelectionBus selections;
    TranslationBus translations;
    SourcePane pane;
    // As the session feeds its panes; a second feeding changes nothing.
    kelvara_ide::ui::panes::attach_pane_buses(
        &pane, {.selection = &selections, .translation = &translations});
    kelvara_ide::ui::panes::attach_pane_buses(
        &pane, {.selection = &selections, .translation = &translations});
    QSignalSpy emitted(&selections, &SelectionBus::selection_changed);
    QSignalSpy published(&translations, &TranslationBus::translation_changed);

    translations.publish(editable("# Title", "Title"));
    EXPECT_EQ(pane.plain_text(), "# Title");
    pane.highlight_span(Span(2, 7));
    selections.clear();  // an empty selection removes the highlight
    EXPECT_EQ(highlighted(pane), std::make_pair(-1, -1));
    translations.clear();
    EXPECT_EQ(pane.plain_text(), "");
    EXPECT_EQ(emitted.count(), 1);  // the clear above, nothing from the pane
    EXPECT_EQ(published.count(), 2);
}

TEST(SourceBuses, ABusDestroyedFirstLeavesThePaneWorking) {
    SourcePane pane;
    {
        TranslationBus translations;
        pane.attach_translation_bus(translations);
        translations.publish(editable("kept", "kept"));
    }
    EXPECT_EQ(pane.plain_text(), "kept");
    EXPECT_TRUE(pane.replace_span(0, 1, "K"));
}

}  // namespace
