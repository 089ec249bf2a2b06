// The insert-space handler: the side and note its editor starts from (the
// menu's side over the edited override's over "before"), and the override
// an accepted editor becomes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/insert_space_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/insert_space.hpp"
#include "support/handler_editor.hpp"
#include "support/ir_builders.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace build = kelvara_test::ir_build;
using kelvara::core::Json;
using kelvara_ide::ui::dialogs::InsertSpaceEditorDialog;
using kelvara_ide::ui::dialogs::SpacePosition;
using kelvara_ide::ui::plugins::overrides::builtin::InsertSpaceOverrideHandler;

core::OverridePtr stored(Json payload, std::string note) {
    return std::make_shared<const core::Override>(
        domain::new_override({.kind = "insert_space",
                              .payload = std::move(payload),
                              .block_path = {0, 2},
                              .surface = "中",
                              .source_span = std::nullopt,
                              .author = std::nullopt,
                              .note = std::move(note)}));
}

core::OverrideContext context(std::optional<core::EditorExtras> extras,
                              core::OverridePtr existing = nullptr,
                              std::optional<kelvara::core::Span> span = std::nullopt) {
    return {.payload = build::word("中"),
            .warning = std::nullopt,
            .block_path = {0, 2},
            .surface = "中",
            .source_span = span,
            .existing_override = std::move(existing),
            .extras = std::move(extras)};
}

struct Seen {
    SpacePosition side = SpacePosition::before;
    std::string note;
    std::string anchor;
};

// Runs the handler with an editor answered by `act` (which may change the
// fields) and records what the editor showed at first.
core::OverridePtr run(const core::OverrideContext& ctx, Seen& seen,
                      const std::function<int(InsertSpaceEditorDialog&)>& act) {
    InsertSpaceOverrideHandler handler;
    return kelvara_test::open_editor_answered<InsertSpaceEditorDialog>(
        handler, ctx, [&](InsertSpaceEditorDialog& editor) {
            seen = {editor.result_position(), editor.note_field()->text().toStdString(), ""};
            return act(editor);
        });
}

int accept(InsertSpaceEditorDialog&) { return QDialog::Accepted; }

TEST(InsertSpaceHandler, IsReachedByKindOnly) {
    InsertSpaceOverrideHandler handler;
    kelvara::core::Warning warning;
    warning.code = "X";
    for (const core::OverridePayload& payload :
         {core::OverridePayload{}, core::OverridePayload{build::word("中")},
          core::OverridePayload{build::space()}}) {
        EXPECT_FALSE(handler.can_handle(payload, std::nullopt));
        EXPECT_FALSE(handler.can_handle(payload, warning));
    }
}

TEST(InsertSpaceHandler, TheEditorStartsOnTheMenusSideElseTheStoredOneElseBefore) {
    kelvara_test::ScopedLocale locale{"en_US"};
    struct Case {
        const char* name;
        std::optional<core::EditorExtras> extras;
        core::OverridePtr existing;
        SpacePosition side;
        std::string note;
    };
    const Case cases[] = {
        {"menu after", core::EditorExtras{{"insert_position", "after"}}, nullptr,
         SpacePosition::after, ""},
        {"menu before", core::EditorExtras{{"insert_position", "before"}}, nullptr,
         SpacePosition::before, ""},
        {"stored after", std::nullopt, stored({{"position", "after"}}, "tone group"),
         SpacePosition::after, "tone group"},
        {"menu over stored", core::EditorExtras{{"insert_position", "before"}},
         stored({{"position", "after"}}, "tone group"), SpacePosition::before, "tone group"},
        {"odd menu value", core::EditorExtras{{"insert_position", "middle"}},
         stored({{"position", "after"}}, ""), SpacePosition::after, ""},
        {"odd menu value alone", core::EditorExtras{{"insert_position", "middle"}}, nullptr,
         SpacePosition::before, ""},
        {"menu value not text", core::EditorExtras{{"insert_position", 1}}, nullptr,
         SpacePosition::before, ""},
        {"stored without position", std::nullopt, stored(Json::object(), ""), SpacePosition::before,
         ""},
        {"stored odd position", std::nullopt, stored({{"position", "AFTER"}}, ""),
         SpacePosition::before, ""},
        {"nothing", std::nullopt, nullptr, SpacePosition::before, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const core::OverridePtr made = run(context(c.extras, c.existing), seen, accept);
        EXPECT_EQ(seen.side, c.side);
        EXPECT_EQ(seen.note, c.note);
        ASSERT_NE(made, nullptr);
        // Accepted unchanged: the payload is the side it started on.
        EXPECT_EQ(made->payload, (Json{{"position", std::string(to_string(c.side))}}));
        EXPECT_EQ(made->note, c.note);
    }
}

TEST(InsertSpaceHandler, TheOverrideCarriesTheSideAndNoteLeftInTheEditor) {
    kelvara_test::ScopedLocale locale{"en_US"};
    Seen seen;
    const core::OverridePtr made = run(context(core::EditorExtras{{"insert_position", "before"}},
                                               nullptr, kelvara::core::Span(7, 8)),
                                       seen, [](InsertSpaceEditorDialog& editor) {
                                           editor.after_button()->click();
                                           editor.note_field()->setText("  for the rhythm\u3000");
                                           return int(QDialog::Accepted);
                                       });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, "insert_space");
    EXPECT_EQ(made->payload.dump(), Json({{"position", "after"}}).dump());
    EXPECT_EQ(made->note, "for the rhythm");
    EXPECT_EQ(made->block_path, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(made->surface, "中");
    EXPECT_EQ(made->source_span, (domain::SourceSpan{7, 8}));
    EXPECT_EQ(made->status, domain::OverrideStatus::active);
    EXPECT_FALSE(made->author);
}

TEST(InsertSpaceHandler, ACancelledEditorMintsNothing) {
    kelvara_test::ScopedLocale locale{"en_US"};
    for (const core::OverridePtr& existing :
         {core::OverridePtr(), stored({{"position", "after"}}, "n")}) {
        Seen seen;
        EXPECT_EQ(run(context(std::nullopt, existing), seen,
                      [](InsertSpaceEditorDialog& editor) {
                          editor.after_button()->click();
                          return int(QDialog::Rejected);
                      }),
                  nullptr);
    }
}

}  // namespace
