#include "kelvara_ide/domain/document_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::DocumentLoad;
using kelvara_ide::domain::DocumentModel;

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

}  // namespace
