// The delete-space handler: no dialog, an override anchored on the Space
// that records the surfaces either side of it, kept on a re-edit.
#include "kelvara_ide/ui/plugins/overrides/builtin/delete_space.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "support/ir_builders.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace build = kelvara_test::ir_build;
using kelvara::core::Json;
using kelvara_ide::ui::plugins::overrides::builtin::DeleteSpaceOverrideHandler;

core::OverrideContext space_context(std::optional<core::EditorExtras> extras,
                                    std::optional<kelvara::core::Span> span = std::nullopt,
                                    core::OverridePtr existing = nullptr) {
    return {.payload = build::space(),
            .warning = std::nullopt,
            .block_path = {2, 5},
            .surface = "",
            .source_span = span,
            .existing_override = std::move(existing),
            .extras = std::move(extras)};
}

TEST(DeleteSpaceHandler, IsNeverOfferedForANodeOrAWarning) {
    DeleteSpaceOverrideHandler handler;
    kelvara::core::Warning warning;
    warning.code = "X";
    const core::OverridePayload payloads[] = {
        {}, build::space(), build::word("中国"), build::para({build::space()})};
    for (const auto& payload : payloads) {
        EXPECT_FALSE(handler.can_handle(payload, std::nullopt));
        EXPECT_FALSE(handler.can_handle(payload, warning));
    }
}

TEST(DeleteSpaceHandler, RecordsTheNeighboursOfTheExtrasAndNothingElse) {
    struct Case {
        const char* name;
        std::optional<core::EditorExtras> extras;
        Json payload;
    };
    const Case cases[] = {
        {"no extras", std::nullopt, {{"left", ""}, {"right", ""}}},
        {"empty extras", core::EditorExtras{}, {{"left", ""}, {"right", ""}}},
        {"both",
         core::EditorExtras{{"right", "行"}, {"left", "银"}},
         {{"left", "银"}, {"right", "行"}}},
        {"one", core::EditorExtras{{"left", "银"}}, {{"left", "银"}, {"right", ""}}},
        {"more keys",
         core::EditorExtras{{"left", "a"}, {"right", "b"}, {"merge_count", 3}},
         {{"left", "a"}, {"right", "b"}}},
    };
    DeleteSpaceOverrideHandler handler;
    for (const Case& c : cases) {
        const core::OverridePtr made = handler.open_editor(nullptr, space_context(c.extras));
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->payload, c.payload) << c.name;
        // Keys in the stored order: left, then right.
        EXPECT_EQ(made->payload.dump(), c.payload.dump()) << c.name;
    }
}

TEST(DeleteSpaceHandler, MintsAFreshActiveOverrideOnTheSpace) {
    DeleteSpaceOverrideHandler handler;
    const core::OverridePtr bare = handler.open_editor(nullptr, space_context(std::nullopt));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->kind, "delete_space");
    EXPECT_EQ(bare->block_path, (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(bare->surface, "");
    EXPECT_FALSE(bare->source_span);
    EXPECT_EQ(bare->status, domain::OverrideStatus::active);
    EXPECT_EQ(bare->anchor_state, domain::AnchorState::active);
    EXPECT_EQ(bare->note, "");
    EXPECT_FALSE(bare->author);
    EXPECT_EQ(bare->override_id.rfind("ovr_", 0), 0u);
    ASSERT_TRUE(bare->created_at);
    EXPECT_EQ(bare->created_at, bare->modified_at);

    const core::OverridePtr spanned =
        handler.open_editor(nullptr, space_context(std::nullopt, kelvara::core::Span(12, 13)));
    EXPECT_EQ(spanned->source_span, (domain::SourceSpan{12, 13}));
    EXPECT_NE(spanned->override_id, bare->override_id);
}

// The overrides pane passes no extras on a re-edit; the neighbours of the
// override being edited stay, else the new version could only ever be
// placed between two empty surfaces.
TEST(DeleteSpaceHandler, AReEditKeepsTheEditedOverridesNeighbours) {
    DeleteSpaceOverrideHandler handler;
    auto existing = std::make_shared<const core::Override>(
        domain::new_override({.kind = "delete_space",
                              .payload = {{"left", "银"}, {"right", "行"}},
                              .block_path = {2, 5},
                              .surface = "",
                              .source_span = std::nullopt,
                              .author = std::nullopt,
                              .note = "typo"}));
    const core::OverridePtr kept =
        handler.open_editor(nullptr, space_context(std::nullopt, std::nullopt, existing));
    EXPECT_EQ(kept->payload, (Json{{"left", "银"}, {"right", "行"}}));
    EXPECT_NE(kept->override_id, existing->override_id);
    // Fresh neighbours from the caller win over the stored ones.
    const core::OverridePtr moved = handler.open_editor(
        nullptr, space_context(core::EditorExtras{{"left", "我"}}, std::nullopt, existing));
    EXPECT_EQ(moved->payload, (Json{{"left", "我"}, {"right", "行"}}));
}

}  // namespace
