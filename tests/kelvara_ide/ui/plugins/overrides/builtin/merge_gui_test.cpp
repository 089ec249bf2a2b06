// The merge handler: the count it settles on, the editor seeded from the
// merge being edited, and the payload of an accepted editor, with the
// dictionary pieces on request.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/merge_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/merge.hpp"
#include "support/handler_editor.hpp"
#include "support/ir_builders.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace build = kelvara_test::ir_build;
using kelvara::core::Json;
using kelvara_ide::ui::dialogs::MergeEditorDialog;
using kelvara_ide::ui::plugins::overrides::builtin::MergeOverrideHandler;

core::OverridePtr stored(Json payload, std::string note = "") {
    return std::make_shared<const core::Override>(
        domain::new_override({.kind = "merge",
                              .payload = std::move(payload),
                              .block_path = {2, 4},
                              .surface = "银行",
                              .source_span = std::nullopt,
                              .author = std::nullopt,
                              .note = std::move(note)}));
}

core::OverrideContext context(std::optional<core::EditorExtras> extras,
                              core::OverridePtr existing = nullptr,
                              std::optional<kelvara::core::Span> span = std::nullopt) {
    return {.payload = {},
            .warning = std::nullopt,
            .block_path = {2, 4},
            .surface = "银行",
            .source_span = span,
            .existing_override = std::move(existing),
            .extras = std::move(extras)};
}

struct Seen {
    std::string anchor;
    std::string reading;
    std::string note;
};

core::OverridePtr run(const core::OverrideContext& ctx, Seen& seen,
                      const std::function<int(MergeEditorDialog&)>& act) {
    MergeOverrideHandler handler;
    return kelvara_test::open_editor_answered<MergeEditorDialog>(
        handler, ctx, [&](MergeEditorDialog& editor) {
            seen = {editor.findChildren<QLabel*>().value(0)->text().toStdString(),
                    editor.pinyin_field()->text().toStdString(),
                    editor.note_field()->text().toStdString()};
            return act(editor);
        });
}

int accept(MergeEditorDialog&) { return QDialog::Accepted; }

TEST(MergeHandler, IsReachedByKindOnly) {
    MergeOverrideHandler handler;
    kelvara::core::Warning warning;
    warning.code = "X";
    for (const core::OverridePayload& payload :
         {core::OverridePayload{}, core::OverridePayload{build::word("银")},
          core::OverridePayload{build::space()},
          core::OverridePayload{build::para({build::word("银")})}}) {
        EXPECT_FALSE(handler.can_handle(payload, std::nullopt));
        EXPECT_FALSE(handler.can_handle(payload, warning));
    }
}

TEST(MergeHandler, TheCountIsTheStoredOneElseTheSelectionsAndNeverBelowTwo) {
    kelvara_test::ScopedLocale locale{"en_US"};
    struct Case {
        const char* name;
        std::optional<core::EditorExtras> extras;
        core::OverridePtr existing;
        std::int64_t count;
    };
    const Case cases[] = {
        {"selection of three", core::EditorExtras{{"merge_count", 3}}, nullptr, 3},
        {"zero", core::EditorExtras{{"merge_count", 0}}, nullptr, 2},
        {"one", core::EditorExtras{{"merge_count", 1}}, nullptr, 2},
        {"negative", core::EditorExtras{{"merge_count", -4}}, nullptr, 2},
        {"text", core::EditorExtras{{"merge_count", "three"}}, nullptr, 2},
        {"fraction", core::EditorExtras{{"merge_count", 3.5}}, nullptr, 2},
        {"nothing", std::nullopt, nullptr, 2},
        {"stored over selection", core::EditorExtras{{"merge_count", 3}},
         stored({{"count", 5}, {"merged_surface", "银行"}}), 5},
        {"stored too small", core::EditorExtras{{"merge_count", 3}},
         stored({{"count", 1}, {"merged_surface", "银行"}}), 2},
        {"stored missing", core::EditorExtras{{"merge_count", 4}},
         stored({{"merged_surface", "银行"}}), 4},
        {"stored not an integer", core::EditorExtras{{"merge_count", 4}}, stored({{"count", true}}),
         4},
        {"stored missing, no extras", std::nullopt, stored(Json::object()), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const core::OverridePtr made = run(context(c.extras, c.existing), seen, accept);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->payload.at("count"), c.count);
    }
}

TEST(MergeHandler, AnAcceptedMergeRecordsTheRangeTheReadingAndOnRequestThePieces) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    struct Case {
        const char* name;
        std::string reading;
        bool dictionary;
        Json payload;
    };
    const Case cases[] = {
        {"reading",
         "  yin2 hang2  ",
         false,
         {{"count", 3}, {"merged_surface", "银行"}, {"merged_pinyin", "yin2 hang2"}}},
        {"no reading", "", false, {{"count", 3}, {"merged_surface", "银行"}}},
        {"blank reading", " \u3000 ", false, {{"count", 3}, {"merged_surface", "银行"}}},
        {"dictionary",
         "yin2 hang2",
         true,
         {{"count", 3},
          {"merged_surface", "银行"},
          {"merged_pinyin", "yin2 hang2"},
          {"add_to_dictionary", {"银行"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const core::OverridePtr made = run(
            context(core::EditorExtras{{"merge_count", 3}}), seen, [&](MergeEditorDialog& editor) {
                editor.pinyin_field()->setText(QString::fromStdString(c.reading));
                if (c.dictionary) editor.dictionary_box()->click();
                return int(QDialog::Accepted);
            });
        EXPECT_EQ(seen.anchor, "合并后：「银行」");
        EXPECT_EQ(seen.reading, "");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, "merge");
        EXPECT_EQ(made->payload.dump(), c.payload.dump());
        EXPECT_EQ(made->block_path, (std::vector<std::int64_t>{2, 4}));
        EXPECT_EQ(made->surface, "银行");
        EXPECT_FALSE(made->source_span);
        EXPECT_EQ(made->note, "");
    }
}

TEST(MergeHandler, AReEditStartsFromTheStoredReadingAndNote) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const core::OverridePtr existing =
        stored({{"count", 3}, {"merged_surface", "银行"}, {"merged_pinyin", "yin2 hang2"}}, "N");
    Seen seen;
    const core::OverridePtr made =
        run(context(std::nullopt, existing, kelvara::core::Span(3, 5)), seen, accept);
    EXPECT_EQ(seen.reading, "yin2 hang2");
    EXPECT_EQ(seen.note, "N");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->payload, existing->payload);
    EXPECT_EQ(made->note, "N");
    EXPECT_EQ(made->source_span, (domain::SourceSpan{3, 5}));
    EXPECT_NE(made->override_id, existing->override_id);
}

TEST(MergeHandler, ACancelMintsNothing) {
    kelvara_test::ScopedLocale locale{"en_US"};
    Seen seen;
    EXPECT_EQ(run(context(core::EditorExtras{{"merge_count", 3}}), seen,
                  [](MergeEditorDialog& editor) {
                      editor.dictionary_box()->click();
                      return int(QDialog::Rejected);
                  }),
              nullptr);
}

}  // namespace
