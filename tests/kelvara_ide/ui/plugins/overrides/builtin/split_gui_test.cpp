// The split handler: the editor seeded from the split being edited, the
// offsets and dictionary pieces of an accepted editor, and nothing for a
// cancel or an empty choice.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/split_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/split.hpp"
#include "support/handler_editor.hpp"
#include "support/ir_builders.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace build = kelvara_test::ir_build;
using kelvara::core::Json;
using kelvara_ide::ui::dialogs::SplitEditorDialog;
using kelvara_ide::ui::plugins::overrides::builtin::SplitOverrideHandler;
using Offsets = std::vector<std::int64_t>;

core::OverridePtr stored(Json payload, std::string note) {
    return std::make_shared<const core::Override>(
        domain::new_override({.kind = "split",
                              .payload = std::move(payload),
                              .block_path = {1, 0},
                              .surface = "中国队",
                              .source_span = std::nullopt,
                              .author = std::nullopt,
                              .note = std::move(note)}));
}

core::OverrideContext context(core::OverridePtr existing = nullptr,
                              std::optional<kelvara::core::Span> span = std::nullopt) {
    return {.payload = build::word("中国队"),
            .warning = std::nullopt,
            .block_path = {1, 0},
            .surface = "中国队",
            .source_span = span,
            .existing_override = std::move(existing),
            .extras = std::nullopt};
}

struct Seen {
    Offsets offsets;
    std::string note;
};

core::OverridePtr run(const core::OverrideContext& ctx, Seen& seen,
                      const std::function<int(SplitEditorDialog&)>& act) {
    SplitOverrideHandler handler;
    return kelvara_test::open_editor_answered<SplitEditorDialog>(
        handler, ctx, [&](SplitEditorDialog& editor) {
            seen = {editor.result_offsets(), editor.note_field()->text().toStdString()};
            return act(editor);
        });
}

std::function<int(SplitEditorDialog&)> tick(Offsets gaps, bool dictionary, int answer,
                                            std::string note = "") {
    return [=](SplitEditorDialog& editor) {
        for (std::size_t i = 0; i < editor.gap_boxes().size(); ++i) {
            const bool wanted =
                std::find(gaps.begin(), gaps.end(), std::int64_t(i) + 1) != gaps.end();
            if (editor.gap_boxes()[i]->isChecked() != wanted) editor.gap_boxes()[i]->click();
        }
        if (dictionary) editor.dictionary_box()->click();
        if (!note.empty()) editor.note_field()->setText(QString::fromStdString(note));
        return answer;
    };
}

TEST(SplitHandler, TheEditorIsSeededWithTheStoredIntegerOffsetsAndNote) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    struct Case {
        const char* name;
        core::OverridePtr existing;
        Offsets ticked;
        std::string note;
    };
    const Case cases[] = {
        {"none", nullptr, {}, ""},
        {"stored [2]", stored({{"split_offsets", {2}}}, "team name"), {2}, "team name"},
        {"unusable entries",
         stored({{"split_offsets", Json::array({true, "2", 1, 1.5})}}, ""),
         {1},
         ""},
        {"out of range", stored({{"split_offsets", {0, 3, 9}}}, "n"), {}, "n"},
        {"no list", stored({{"split_offsets", 2}}, "n"), {}, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        run(context(c.existing), seen, tick({}, false, QDialog::Rejected));
        EXPECT_EQ(seen.offsets, c.ticked);
        EXPECT_EQ(seen.note, c.note);
    }
}

TEST(SplitHandler, AnAcceptedSplitBecomesAnOverrideWithItsPiecesOnRequest) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    struct Case {
        const char* name;
        Offsets gaps;
        bool dictionary;
        Json payload;
    };
    const Case cases[] = {
        {"two cuts, dictionary",
         {1, 2},
         true,
         {{"split_offsets", {1, 2}}, {"add_to_dictionary", {"中", "国", "队"}}}},
        {"one cut", {2}, false, {{"split_offsets", {2}}}},
        {"one cut, dictionary",
         {2},
         true,
         {{"split_offsets", {2}}, {"add_to_dictionary", {"中国", "队"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const core::OverridePtr made =
            run(context(nullptr, kelvara::core::Span(3, 6)), seen,
                tick(c.gaps, c.dictionary, QDialog::Accepted, "  why  "));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, "split");
        EXPECT_EQ(made->payload.dump(), c.payload.dump());
        EXPECT_EQ(made->block_path, (std::vector<std::int64_t>{1, 0}));
        EXPECT_EQ(made->surface, "中国队");
        EXPECT_EQ(made->source_span, (domain::SourceSpan{3, 6}));
        EXPECT_EQ(made->note, "why");
        EXPECT_EQ(made->status, domain::OverrideStatus::active);
    }
    Seen seen;
    const core::OverridePtr spanless = run(context(), seen, tick({1}, false, QDialog::Accepted));
    ASSERT_NE(spanless, nullptr);
    EXPECT_FALSE(spanless->source_span);
}

TEST(SplitHandler, ACancelOrNoTickedGapMintsNothing) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    const core::OverridePtr existing = stored({{"split_offsets", {2}}}, "");
    Seen seen;
    EXPECT_EQ(run(context(existing), seen, tick({1}, true, QDialog::Rejected)), nullptr);
    EXPECT_EQ(run(context(existing), seen, tick({}, true, QDialog::Accepted)), nullptr);
    EXPECT_EQ(run(context(), seen, tick({}, false, QDialog::Accepted)), nullptr);
}

}  // namespace
