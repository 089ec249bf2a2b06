#include "kelvara_ide/domain/document_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::EditableText;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::DocumentLoad;
using kelvara_ide::domain::DocumentModel;
using kelvara_ide::domain::SharedText;
using kelvara_ide::domain::SourceChange;
using kelvara_ide::domain::SourceSplice;

const DateTime CREATED{.year = 2026,
                       .month = 5,
                       .day = 26,
                       .hour = 8,
                       .minute = 30,
                       .second = 0,
                       .microsecond = 0,
                       .offset_minutes = 0};

// Checks every property against the state of a model that was just built
// or reset, apart from the parser name.
void expect_untitled_and_empty(const DocumentModel& model) {
    EXPECT_EQ(model.source_text(), "");
    EXPECT_EQ(model.cursor_offset(), 0);
    EXPECT_EQ(model.current_path(), std::nullopt);
    EXPECT_EQ(model.current_format(), "none");
    EXPECT_TRUE(model.source_editable());
    EXPECT_TRUE(model.save_in_place());
    EXPECT_EQ(model.created_at(), std::nullopt);
}

TEST(DocumentModelState, NewModelIsUntitledPlainAndEmpty) {
    DocumentModel model;
    expect_untitled_and_empty(model);
    EXPECT_EQ(model.parser_name(), "plain");
}

TEST(DocumentModelState, SetSourceReportsOnlyTextChangesButAlwaysMovesTheCursor) {
    DocumentModel model;
    EXPECT_TRUE(model.set_source("行走", 2));
    EXPECT_EQ(model.source_text(), "行走");
    EXPECT_EQ(model.cursor_offset(), 2);
    // Same text, another cursor: no change reported, cursor stored.
    EXPECT_FALSE(model.set_source("行走", 1));
    EXPECT_EQ(model.cursor_offset(), 1);
    // One character different, even one that looks alike after normalising.
    EXPECT_TRUE(model.set_source("行赱", 1));
    EXPECT_TRUE(model.set_source("e\u0301", 0));
    EXPECT_TRUE(model.set_source("\u00e9", 0));
    // The cursor is a hint, not limited to the text.
    EXPECT_FALSE(model.set_source("\u00e9", 500));
    EXPECT_EQ(model.cursor_offset(), 500);
    model.set_cursor(7);
    EXPECT_EQ(model.cursor_offset(), 7);
    EXPECT_EQ(model.source_text(), "\u00e9");
}

// An editor's changes are followed splice by splice only from the state the
// last change left; every other change takes the whole text. The whole text
// given below differs from what the splices make (same length, other
// letters), so the result tells which way was taken.
struct SpliceStep {
    const char* what;
    SourceChange change;
    std::string whole;
    bool reported;
    std::string expected;
};

// From the text "abc": changes that follow a stream, skip a state, change
// streams and take the whole text.
std::vector<SpliceStep> splice_steps() {
    using Step = SpliceStep;
    const auto splice = [](std::size_t at, std::size_t removed, std::string inserted) {
        return SourceSplice{.at = at, .removed = removed, .inserted = std::move(inserted)};
    };
    const std::vector<Step> steps = {
        {"first change of a stream: the whole text",
         {7, 0, 1, {splice(0, 0, "x")}},
         "abcd",
         true,
         "abcd"},
        {"the next state: the splices", {7, 1, 2, {splice(1, 2, "行")}}, "wxyzz", true, "a行d"},
        {"two splices in order",
         {7, 2, 4, {splice(0, 1, ""), splice(4, 0, "e")}},
         "vwxyz",
         true,
         "行de"},
        {"a splice by itself: no change", {7, 4, 5, {splice(0, 3, "行")}}, "vwxyz", false, "行de"},
        {"a state skipped: the whole text", {7, 6, 7, {splice(0, 0, "q")}}, "12345", true, "12345"},
        {"the state that left: splices again",
         {7, 7, 8, {splice(5, 0, "6")}},
         "??????",
         true,
         "123456"},
        {"another stream: the whole text", {8, 8, 9, {splice(0, 0, "z")}}, "abc", true, "abc"},
        {"a splice past the end: the whole text", {8, 9, 10, {splice(2, 5, "")}}, "ab", true, "ab"},
        {"the whole text again", {8, 10, 11, {}}, "ab", false, "ab"},
        {"no stream: the whole text", {0, 0, 0, {}}, "kl", true, "kl"},
        {"after no stream nothing follows", {8, 11, 12, {splice(0, 0, "m")}}, "nop", true, "nop"},
    };
    return steps;
}

TEST(DocumentModelState, ApplyChangeFollowsSplicesOnlyFromTheStateTheLastChangeLeft) {
    DocumentModel model;
    model.set_source("abc", 0);
    std::int64_t cursor = 0;
    for (const SpliceStep& step : splice_steps()) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(model.apply_change(step.change, step.whole, ++cursor), step.reported);
        EXPECT_EQ(model.source_text(), step.expected);
        EXPECT_EQ(model.cursor_offset(), cursor);
    }
}

// A text handed out stays the text of its moment whatever the model does
// next: held all at once (every change copies) or each dropped before the
// next change (the model works in place or in the buffer it retired).
TEST(DocumentModelState, SharedSourceKeepsTheTextOfItsMomentAcrossEveryChange) {
    for (const bool hold_all : {true, false}) {
        SCOPED_TRACE(hold_all ? "every text held" : "only the latest text held");
        DocumentModel model;
        model.set_source("abc", 0);
        std::vector<std::pair<SharedText, std::string>> held;
        held.emplace_back(model.shared_source(), "abc");
        std::string previous = "abc";
        for (const SpliceStep& step : splice_steps()) {
            SCOPED_TRACE(step.what);
            if (!hold_all) held.clear();
            const SharedText before = model.shared_source();
            EXPECT_EQ(model.apply_change(step.change, step.whole, 0), step.reported);
            EXPECT_EQ(model.source_text(), step.expected);
            EXPECT_EQ(model.shared_source().str(), step.expected);
            // Handing out twice without a change in between is one object.
            EXPECT_TRUE(model.shared_source().same_object(model.shared_source()));
            held.emplace_back(model.shared_source(), step.expected);
            for (const auto& [text, expected] : held) EXPECT_EQ(text.str(), expected);
            EXPECT_EQ(before.str(), previous);
            previous = step.expected;
        }
        const SharedText last = model.shared_source();
        model.set_source("whole", 0);
        EXPECT_EQ(last.str(), "nop");
        model.load(DocumentLoad{.path = std::nullopt,
                                .text = "loaded",
                                .parser_name = "plain",
                                .editable = true,
                                .save_in_place = true,
                                .cursor_offset = 0,
                                .created_at = std::nullopt});
        EXPECT_EQ(model.shared_source().str(), "loaded");
        const SharedText loaded = model.shared_source();
        model.reset();
        EXPECT_EQ(loaded.str(), "loaded");
        EXPECT_EQ(last.str(), "nop");
        EXPECT_TRUE(model.shared_source().empty());
    }
}

TEST(DocumentModelState, EveryOtherWayOfSettingTheTextEndsTheStream) {
    const SourceChange first{.stream = 3, .from = 0, .to = 1, .splices = {}};
    const SourceChange next{.stream = 3,
                            .from = 1,
                            .to = 2,
                            .splices = {SourceSplice{.at = 0, .removed = 0, .inserted = "a"}}};
    const std::vector<std::pair<const char*, void (*)(DocumentModel&)>> interruptions = {
        {"set_source", [](DocumentModel& m) { m.set_source("zz", 0); }},
        {"load",
         [](DocumentModel& m) {
             m.load(DocumentLoad{.path = std::nullopt,
                                 .text = "zz",
                                 .parser_name = "plain",
                                 .editable = true,
                                 .save_in_place = true,
                                 .cursor_offset = 0,
                                 .created_at = std::nullopt});
         }},
        {"reset", [](DocumentModel& m) { m.reset(); }},
    };
    for (const auto& [what, interrupt] : interruptions) {
        SCOPED_TRACE(what);
        DocumentModel model;
        model.apply_change(first, "xy", 0);
        interrupt(model);
        // The splice would make "a" + the text; the whole text is taken.
        EXPECT_TRUE(model.apply_change(next, "bxy", 0));
        EXPECT_EQ(model.source_text(), "bxy");
    }
}

TEST(DocumentModelFormat, SuffixRuleOfTheBoundPath) {
    struct Case {
        const char* path;
        const char* format;
    };
    const Case cases[] = {
        {"book.kvr", "kvr"},      {"/tmp/BOOK.KVR", "kvr"},
        {"a.b.c.kvr", "kvr"},     {"dir.kvr/notes", "text"},
        {"notes.kvr.md", "text"}, {"README", "text"},
        {".kvr", "text"},                            // a leading dot starts no suffix
        {"dir/.kvr", "text"},     {"..kvr", "kvr"},  // the last dot is not the first character
        {"book.kvr/", "kvr"},                        // trailing separators do not count
        {"book.kvr/.", "kvr"},    {"book.", "text"},
        {"book.\u212avr", "kvr"},  // KELVIN SIGN lower-cases to "k"
    };
    for (const Case& c : cases) {
        DocumentModel model;
        model.record_save(c.path, "plain");
        EXPECT_EQ(model.current_format(), c.format) << c.path;
    }
}

TEST(DocumentModelLifecycle, LoadAdoptsEveryFieldIncludingAnAbsentCreationTime) {
    DocumentModel model;
    model.load(DocumentLoad{.path = fs::path("score.kvr"),
                            .text = "<score/>",
                            .parser_name = "musicxml",
                            .editable = false,
                            .save_in_place = true,
                            .cursor_offset = 12,
                            .created_at = CREATED});
    EXPECT_EQ(model.current_path(), fs::path("score.kvr"));
    EXPECT_EQ(model.current_format(), "kvr");
    EXPECT_EQ(model.source_text(), "<score/>");
    EXPECT_EQ(model.parser_name(), "musicxml");
    EXPECT_FALSE(model.source_editable());
    EXPECT_TRUE(model.save_in_place());
    EXPECT_EQ(model.cursor_offset(), 12);
    EXPECT_EQ(model.created_at(), CREATED);

    // A project handed over from memory: untitled, and the earlier creation
    // time does not survive.
    model.load(DocumentLoad{.path = std::nullopt,
                            .text = "x",
                            .parser_name = "plain",
                            .editable = true,
                            .save_in_place = false,
                            .cursor_offset = 0,
                            .created_at = std::nullopt});
    EXPECT_EQ(model.current_format(), "none");
    EXPECT_EQ(model.created_at(), std::nullopt);
    EXPECT_FALSE(model.save_in_place());
}

TEST(DocumentModelLifecycle, LoadSharesTheGivenTextUntilTheFirstChange) {
    const std::string words(4096, 'a');
    struct Case {
        const char* what;
        bool splice;  // the change as an editor's splice, else a whole text
    };
    for (const Case& c : {Case{"splice", true}, Case{"whole text", false}}) {
        SCOPED_TRACE(c.what);
        const SharedText given(words);
        DocumentModel model;
        model.load(DocumentLoad{.path = std::nullopt,
                                .text = given,
                                .parser_name = "plain",
                                .editable = true,
                                .save_in_place = true,
                                .cursor_offset = 0,
                                .created_at = std::nullopt});
        // One text, held by the giver and the model.
        EXPECT_TRUE(model.shared_source().same_object(given));
        EXPECT_EQ(given.pointer().use_count(), 2);
        if (c.splice) {
            // The first change takes the whole text; the next follows it.
            EXPECT_TRUE(model.apply_change(
                SourceChange{.stream = 7, .from = 0, .to = 1, .splices = {}}, words + "b", 0));
            EXPECT_TRUE(model.apply_change(
                SourceChange{.stream = 7,
                             .from = 1,
                             .to = 2,
                             .splices = {SourceSplice{.at = 0, .removed = 1, .inserted = "c"}}},
                'c' + words.substr(1) + "b", 0));
            EXPECT_EQ(model.source_text(), 'c' + words.substr(1) + "b");
        } else {
            EXPECT_TRUE(model.set_source("other", 0));
            EXPECT_EQ(model.source_text(), "other");
        }
        // The given text is as it was, and the model let go of it.
        EXPECT_EQ(given.str(), words);
        EXPECT_FALSE(model.shared_source().same_object(given));
        EXPECT_EQ(given.pointer().use_count(), 1);
    }
}

TEST(DocumentModelLifecycle, LoadTakesAMovedTextWithoutCopyingIt) {
    std::string text(1u << 16, 'x');
    const char* buffer = text.data();
    DocumentModel model;
    model.load(DocumentLoad{.path = std::nullopt,
                            .text = std::move(text),
                            .parser_name = "plain",
                            .editable = true,
                            .save_in_place = true,
                            .cursor_offset = 0,
                            .created_at = std::nullopt});
    EXPECT_EQ(model.source_text().data(), buffer);
    EXPECT_EQ(model.source_text().size(), std::size_t{1} << 16);
}

TEST(DocumentModelLifecycle, RecordSaveAfterAConvertedOpenMakesSavingInPlaceLossless) {
    DocumentModel model;
    model.load(DocumentLoad{.path = fs::path("/docs/report.docx"),
                            .text = "# Report",
                            .parser_name = "markdown",
                            .editable = false,
                            .save_in_place = false,
                            .cursor_offset = 3,
                            .created_at = CREATED});
    model.record_save("/docs/report.md", "markdown");
    EXPECT_EQ(model.current_path(), fs::path("/docs/report.md"));
    EXPECT_EQ(model.current_format(), "text");
    EXPECT_TRUE(model.save_in_place());
    // Untouched by a save.
    EXPECT_FALSE(model.source_editable());
    EXPECT_EQ(model.source_text(), "# Report");
    EXPECT_EQ(model.cursor_offset(), 3);
    EXPECT_EQ(model.created_at(), CREATED);

    model.set_created_at(std::nullopt);
    EXPECT_EQ(model.created_at(), std::nullopt);
    model.set_created_at(CREATED);
    EXPECT_EQ(model.created_at(), CREATED);
}

TEST(DocumentModelLifecycle, ResetClearsAllButTheParserChoice) {
    DocumentModel model;
    model.load(DocumentLoad{.path = fs::path("/docs/notes.md"),
                            .text = "text",
                            .parser_name = "markdown",
                            .editable = false,
                            .save_in_place = false,
                            .cursor_offset = 4,
                            .created_at = CREATED});
    model.reset();
    expect_untitled_and_empty(model);
    EXPECT_EQ(model.parser_name(), "markdown");
}

// An editor's text held by the model: one object read by both, each step
// an editor's change (or none) and what the model says and reads after it.
TEST(DocumentModelEditor, TheModelReadsTheEditorsOwnTextAndTellsWhetherItChanged) {
    auto editor = std::make_shared<EditableText>(SharedText("abc"));
    DocumentModel model;
    model.set_source("abc", 0);
    struct Step {
        const char* what;
        std::function<void(EditableText&)> edit;
        bool reported;
        const char* expected;
    };
    const std::vector<Step> steps = {
        {"the same text, held at once", [](EditableText&) {}, false, "abc"},
        {"an insertion", [](EditableText& e) { e.replace(3, 0, "d"); }, true, "abcd"},
        {"no edit since", [](EditableText&) {}, false, "abcd"},
        {"a stretch replaced by itself", [](EditableText& e) { e.replace(0, 2, "ab"); }, false,
         "abcd"},
        {"two edits at once",
         [](EditableText& e) {
             e.replace(0, 1, "行");
             e.replace(0, 0, "z");
         },
         true, "z行bcd"},
        // Counted as a change, as splices that undo each other are.
        {"an edit and its undo",
         [](EditableText& e) {
             e.replace(0, 1, "");
             e.replace(0, 0, "z");
         },
         true, "z行bcd"},
    };
    std::int64_t cursor = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit(*editor);
        EXPECT_EQ(model.hold_edited_text(editor, ++cursor), step.reported);
        EXPECT_EQ(model.cursor_offset(), cursor);
        EXPECT_EQ(model.source_text(), step.expected);
        // The editor's text itself, not a copy of it.
        EXPECT_EQ(model.source_text().data(), editor->str().data());
        EXPECT_TRUE(editor->holds(model.shared_source()));
    }
    // A text handed out (to a compile) keeps its moment; the editor's next
    // change is the model's at once.
    const SharedText compiled = model.shared_source();
    editor->replace(0, 0, ">");
    EXPECT_EQ(compiled.str(), "z行bcd");
    EXPECT_EQ(model.source_text(), ">z行bcd");
    EXPECT_TRUE(model.hold_edited_text(editor, 0));
    // Another editor's text is compared with the one held.
    auto other = std::make_shared<EditableText>(SharedText(">z行bcd"));
    EXPECT_FALSE(model.hold_edited_text(other, 0));
    EXPECT_EQ(model.source_text().data(), other->str().data());
    auto changed = std::make_shared<EditableText>(SharedText("new"));
    EXPECT_TRUE(model.hold_edited_text(changed, 0));
    EXPECT_EQ(model.source_text(), "new");
    // Nothing to hold: only the cursor is stored.
    EXPECT_FALSE(model.hold_edited_text(nullptr, 9));
    EXPECT_EQ(model.cursor_offset(), 9);
    EXPECT_EQ(model.source_text(), "new");
}

TEST(DocumentModelEditor, EveryOtherWayOfSettingTheTextLetsGoOfTheEditorsText) {
    const SourceChange splices{.stream = 2,
                               .from = 0,
                               .to = 1,
                               .splices = {SourceSplice{.at = 0, .removed = 0, .inserted = "a"}}};
    const std::vector<std::pair<const char*, std::function<void(DocumentModel&)>>> ways = {
        {"set_source", [](DocumentModel& m) { EXPECT_TRUE(m.set_source("mine", 0)); }},
        {"load",
         [](DocumentModel& m) {
             m.load(DocumentLoad{.path = std::nullopt,
                                 .text = "mine",
                                 .parser_name = "plain",
                                 .editable = true,
                                 .save_in_place = true,
                                 .cursor_offset = 0,
                                 .created_at = std::nullopt});
         }},
        {"reset", [](DocumentModel& m) { m.reset(); }},
        // Splices alone never follow a held text (it has them already): the
        // whole text is taken.
        {"splices",
         [&splices](DocumentModel& m) { EXPECT_TRUE(m.apply_change(splices, "mine", 0)); }},
    };
    for (const auto& [what, way] : ways) {
        SCOPED_TRACE(what);
        auto editor = std::make_shared<EditableText>(SharedText("editor"));
        DocumentModel model;
        model.hold_edited_text(editor, 0);
        way(model);
        const std::string after = model.source_text();
        EXPECT_NE(after, "editor");
        // The editor goes on alone.
        editor->replace(0, 0, "more ");
        EXPECT_EQ(model.source_text(), after);
        EXPECT_EQ(editor->str(), "more editor");
        // And a change of the model's own leaves the editor's text alone.
        model.set_source("changed", 0);
        EXPECT_EQ(editor->str(), "more editor");
    }
}

}  // namespace
