#include "kelvara_ide/ui/features/layout_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace {

using kelvara_ide::domain::Preferences;
using kelvara_ide::domain::project::LayoutSnapshot;
using kelvara_ide::ui::features::BraillePaneLayout;
using kelvara_ide::ui::features::LayoutNumber;
using kelvara_ide::ui::features::LayoutState;

// Records every `changed`, with the adoption flag and the full layout as the
// subscriber saw them during the emit.
struct Recorder {
    struct Seen {
        bool adopting;
        BraillePaneLayout layout;
    };
    std::vector<Seen> seen;

    explicit Recorder(LayoutState& state) {
        QObject::connect(&state, &LayoutState::changed, &state, [this, &state] {
            seen.push_back({state.adopting_from_file(), state.to_pane_layout()});
        });
    }
};

const BraillePaneLayout DEFAULTS{};

TEST(LayoutStateBuild, WithoutArgumentsHoldsTheDefaultsAndEmitsNothing) {
    LayoutState state;
    EXPECT_EQ(state.line_width(), 40);
    EXPECT_EQ(state.page_height(), 0);
    EXPECT_FALSE(state.show_page_numbers());
    EXPECT_TRUE(state.show_page_break_marker());
    EXPECT_EQ(state.page_number_position(), "top-right");
    EXPECT_EQ(state.paragraph_indent(), 2);
    EXPECT_EQ(state.music_scheme(), "single_line");
    EXPECT_FALSE(state.adopting_from_file());
    EXPECT_EQ(state.parent(), nullptr);
}

TEST(LayoutStateBuild, ConstructorMakesEveryValueValid) {
    QObject owner;
    auto* state = new LayoutState({.line_width = 3,
                                   .page_height = 900,
                                   .show_page_numbers = true,
                                   .show_page_break_marker = false,
                                   .page_number_position = "Top-Left",
                                   .paragraph_indent = -4,
                                   .music_scheme = "bar_over_bar"},
                                  &owner);
    EXPECT_EQ(state->parent(), &owner);
    EXPECT_EQ(state->to_pane_layout(), (BraillePaneLayout{.line_width = 8,
                                                          .page_height = 200,
                                                          .show_page_numbers = true,
                                                          .show_page_break_marker = false,
                                                          .page_number_position = "top-right",
                                                          .paragraph_indent = 0,
                                                          .music_scheme = "bar_over_bar"}));
}

TEST(LayoutStateBuild, FromPreferencesReadsTheSevenLayoutFields) {
    Preferences prefs;
    prefs.braille_line_width = 32;
    prefs.braille_page_height = 25;
    prefs.braille_show_page_numbers = true;
    prefs.braille_show_page_break_marker = false;
    prefs.braille_page_number_position = "bottom-left";
    prefs.braille_paragraph_indent = 25;  // out of range: a hand-edited file
    prefs.braille_music_scheme = "nonsense";
    QObject owner;
    LayoutState* state = LayoutState::from_preferences(prefs, &owner);
    EXPECT_EQ(state->parent(), &owner);
    EXPECT_EQ(state->to_pane_layout(), (BraillePaneLayout{.line_width = 32,
                                                          .page_height = 25,
                                                          .show_page_numbers = true,
                                                          .show_page_break_marker = false,
                                                          .page_number_position = "bottom-left",
                                                          .paragraph_indent = 20,
                                                          .music_scheme = "single_line"}));
    std::unique_ptr<LayoutState> orphan(LayoutState::from_preferences(Preferences{}));
    EXPECT_EQ(orphan->parent(), nullptr);
    EXPECT_EQ(orphan->to_pane_layout(), DEFAULTS);
}

// A setter call, the field it changes, and the value it must store.
struct NumberCase {
    const char* name;
    std::function<void(LayoutState&)> call;
    std::function<std::int64_t(const LayoutState&)> read;
    std::int64_t expected;
};

TEST(LayoutStateSetters, CountsAreTruncatedThenClamped) {
    const auto width = [](const LayoutState& s) { return s.line_width(); };
    const auto height = [](const LayoutState& s) { return s.page_height(); };
    const auto indent = [](const LayoutState& s) { return s.paragraph_indent(); };
    const std::vector<NumberCase> cases = {
        {"width 5", [](LayoutState& s) { s.set_line_width(5); }, width, 8},
        {"width 500", [](LayoutState& s) { s.set_line_width(500); }, width, 200},
        {"width 7.9", [](LayoutState& s) { s.set_line_width(7.9); }, width, 8},
        {"width 200.9", [](LayoutState& s) { s.set_line_width(200.9); }, width, 200},
        {"width 32.99", [](LayoutState& s) { s.set_line_width(32.99); }, width, 32},
        {"width -1e300", [](LayoutState& s) { s.set_line_width(-1e300); }, width, 8},
        {"width 1e300", [](LayoutState& s) { s.set_line_width(1e300); }, width, 200},
        {"width max u64",
         [](LayoutState& s) { s.set_line_width(std::numeric_limits<std::uint64_t>::max()); }, width,
         200},
        {"width min i64",
         [](LayoutState& s) { s.set_line_width(std::numeric_limits<std::int64_t>::min()); }, width,
         8},
        {"height -3", [](LayoutState& s) { s.set_page_height(-3); }, height, 0},
        {"height true", [](LayoutState& s) { s.set_page_height(true); }, height, 1},
        {"height 25", [](LayoutState& s) { s.set_page_height(25); }, height, 25},
        {"height -0.5", [](LayoutState& s) { s.set_page_height(-0.5); }, height, 0},
        {"height 201", [](LayoutState& s) { s.set_page_height(201); }, height, 200},
        {"indent 25", [](LayoutState& s) { s.set_paragraph_indent(25); }, indent, 20},
        {"indent 4.5f", [](LayoutState& s) { s.set_paragraph_indent(4.5f); }, indent, 4},
        {"indent false", [](LayoutState& s) { s.set_paragraph_indent(false); }, indent, 0},
    };
    for (const auto& c : cases) {
        LayoutState state;
        c.call(state);
        EXPECT_EQ(c.read(state), c.expected) << c.name;
    }
}

TEST(LayoutStateSetters, EachRealChangeEmitsOnceOutsideAdoption) {
    LayoutState state;
    Recorder rec(state);
    state.set_line_width(32);
    state.set_page_height(25);
    state.set_show_page_numbers(true);
    state.set_show_page_break_marker(false);
    state.set_page_number_position("bottom-left");
    state.set_paragraph_indent(4);
    state.set_music_scheme("bar_over_bar");
    ASSERT_EQ(rec.seen.size(), 7u);
    for (const auto& seen : rec.seen) EXPECT_FALSE(seen.adopting);
    // Each subscriber already reads the new value during its emit.
    EXPECT_EQ(rec.seen[0].layout.line_width, 32);
    EXPECT_EQ(rec.seen[6].layout, (BraillePaneLayout{.line_width = 32,
                                                     .page_height = 25,
                                                     .show_page_numbers = true,
                                                     .show_page_break_marker = false,
                                                     .page_number_position = "bottom-left",
                                                     .paragraph_indent = 4,
                                                     .music_scheme = "bar_over_bar"}));
}

TEST(LayoutStateSetters, AValueThatCoercesToTheHeldOneEmitsNothing) {
    LayoutState state({.line_width = 200, .show_page_numbers = true});
    Recorder rec(state);
    state.set_line_width(250);
    state.set_line_width(200.5);
    state.set_show_page_numbers(1);
    state.set_page_number_position("nowhere");
    state.set_page_number_position("top-right");
    state.set_music_scheme("");
    state.set_page_height(0);
    state.set_paragraph_indent(2.9);
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(state.to_pane_layout(),
              (BraillePaneLayout{.line_width = 200, .show_page_numbers = true}));
}

TEST(LayoutStateSetters, NamesCompareExactly) {
    LayoutState state;
    state.set_page_number_position("bottom-left");
    EXPECT_EQ(state.page_number_position(), "bottom-left");
    state.set_page_number_position("BOTTOM-LEFT");
    EXPECT_EQ(state.page_number_position(), "top-right");
    state.set_page_number_position("bottom-left ");
    EXPECT_EQ(state.page_number_position(), "top-right");
    state.set_music_scheme("bar_over_bar");
    EXPECT_EQ(state.music_scheme(), "bar_over_bar");
    state.set_music_scheme("Bar_Over_Bar");
    EXPECT_EQ(state.music_scheme(), "single_line");
}

TEST(LayoutStateSetters, ANumberNamingNoIntegerIsRefusedAndChangesNothing) {
    LayoutState state({.line_width = 30, .page_height = 10, .paragraph_indent = 3});
    Recorder rec(state);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(state.set_line_width(nan), kelvara::core::ValueError);
    EXPECT_THROW(state.set_page_height(inf), kelvara::core::ValueError);
    EXPECT_THROW(state.set_paragraph_indent(-inf), kelvara::core::ValueError);
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(state.line_width(), 30);
    EXPECT_EQ(state.page_height(), 10);
    EXPECT_EQ(state.paragraph_indent(), 3);
    EXPECT_EQ(LayoutNumber(-7.9).to_integer(), -7);
}

TEST(LayoutStateSync, PreferencesEqualToTheStateEmitNothing) {
    Preferences prefs;
    prefs.braille_line_width = 30;
    LayoutState state({.line_width = 30});
    Recorder rec(state);
    state.sync_from_preferences(prefs);
    EXPECT_TRUE(rec.seen.empty());
    // Out-of-range preferences that clamp to the held values are equal too.
    prefs.braille_page_height = -9;
    prefs.braille_music_scheme = "unknown";
    state.sync_from_preferences(prefs);
    EXPECT_TRUE(rec.seen.empty());
}

TEST(LayoutStateSync, PreferencesWithThreeChangesEmitOnceWithAllStored) {
    Preferences prefs;
    prefs.braille_line_width = 28;
    prefs.braille_show_page_numbers = true;
    prefs.braille_music_scheme = "bar_over_bar";
    LayoutState state;
    Recorder rec(state);
    state.sync_from_preferences(prefs);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_FALSE(rec.seen[0].adopting);
    EXPECT_EQ(rec.seen[0].layout,
              (BraillePaneLayout{
                  .line_width = 28, .show_page_numbers = true, .music_scheme = "bar_over_bar"}));
}

TEST(LayoutStateSync, PaneLayoutIsCoercedAndEmittedOnceWhileAdopting) {
    LayoutState state;
    Recorder rec(state);
    state.sync_from_pane_layout({.line_width = 1000,
                                 .page_height = -5,
                                 .show_page_break_marker = false,
                                 .page_number_position = "middle",
                                 .paragraph_indent = 99});
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_TRUE(rec.seen[0].adopting);
    EXPECT_EQ(rec.seen[0].layout, (BraillePaneLayout{.line_width = 200,
                                                     .page_height = 0,
                                                     .show_page_break_marker = false,
                                                     .paragraph_indent = 20}));
    EXPECT_FALSE(state.adopting_from_file());
    // The same layout again is silent.
    state.sync_from_pane_layout(state.to_pane_layout());
    EXPECT_EQ(rec.seen.size(), 1u);
    EXPECT_FALSE(state.adopting_from_file());
}

TEST(LayoutStateSync, ASetterAfterAnAdoptionIsNoAdoption) {
    // A setter called on a plain change never reads as adoption, even right
    // after an adoption finished.
    LayoutState state;
    Recorder rec(state);
    state.sync_from_pane_layout({.line_width = 20});
    state.set_line_width(21);
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_TRUE(rec.seen[0].adopting);
    EXPECT_FALSE(rec.seen[1].adopting);
}

TEST(BraillePaneLayoutConvert, LayoutOptionsDropTheMarkerAndZeroHeight) {
    struct Case {
        std::int64_t page_height;
        std::optional<std::int64_t> expected;
    };
    for (const Case c : {Case{0, std::nullopt}, Case{25, 25}, Case{-1, std::nullopt}, Case{1, 1}}) {
        const BraillePaneLayout layout{.line_width = 30,
                                       .page_height = c.page_height,
                                       .show_page_numbers = true,
                                       .show_page_break_marker = false,
                                       .page_number_position = "bottom-right",
                                       .paragraph_indent = 5,
                                       .music_scheme = "bar_over_bar"};
        const auto options = layout.to_layout_options();
        EXPECT_EQ(options.page_height, c.expected) << c.page_height;
        EXPECT_EQ(options.line_width, 30);
        EXPECT_TRUE(options.show_page_numbers);
        EXPECT_EQ(options.page_number_position, "bottom-right");
        EXPECT_EQ(options.paragraph_indent, 5);
        EXPECT_EQ(options.music_scheme, "bar_over_bar");
        // Every other option keeps the renderer's own default.
        const kelvara::renderer::LayoutOptions defaults;
        EXPECT_EQ(options.quote_indent, defaults.quote_indent);
        EXPECT_EQ(options.list_hanging_indent, defaults.list_hanging_indent);
        EXPECT_EQ(options.continuation_hyphen, defaults.continuation_hyphen);
        EXPECT_EQ(options.heading_blank_before, defaults.heading_blank_before);
    }
}

TEST(BraillePaneLayoutConvert, StateOptionsMatchTheRecordsOptions) {
    LayoutState state({.page_height = 25, .show_page_break_marker = false});
    const auto options = state.to_layout_options();
    EXPECT_EQ(options.page_height, std::optional<std::int64_t>(25));
    EXPECT_EQ(options.line_width, 40);
}

TEST(BraillePaneLayoutConvert, SnapshotRoundTripKeepsMarkerAndZeroHeight) {
    LayoutState state({.line_width = 33,
                       .page_height = 0,
                       .show_page_numbers = true,
                       .show_page_break_marker = false,
                       .page_number_position = "top-left",
                       .paragraph_indent = 0,
                       .music_scheme = "bar_over_bar"});
    const BraillePaneLayout first = state.to_pane_layout();
    const LayoutSnapshot snap = first.to_snapshot();
    EXPECT_EQ(snap, (LayoutSnapshot{.line_width = 33,
                                    .page_height = 0,
                                    .show_page_numbers = true,
                                    .show_page_break_marker = false,
                                    .page_number_position = "top-left",
                                    .paragraph_indent = 0,
                                    .music_scheme = "bar_over_bar"}));
    EXPECT_EQ(BraillePaneLayout::from_snapshot(snap), first);
    // Through the file form too: the reader keeps valid values as they are.
    EXPECT_EQ(BraillePaneLayout::from_snapshot(LayoutSnapshot::from_dict(snap.to_dict())), first);
}

TEST(BraillePaneLayoutConvert, RecordAndSnapshotStoreWhatTheyAreGiven) {
    const LayoutSnapshot odd{.line_width = 1, .page_height = -1, .page_number_position = "x"};
    const auto layout = BraillePaneLayout::from_snapshot(odd);
    EXPECT_EQ(layout.line_width, 1);
    EXPECT_EQ(layout.page_height, -1);
    EXPECT_EQ(layout.page_number_position, "x");
    EXPECT_EQ(layout.to_snapshot(), odd);
    EXPECT_NE(layout, DEFAULTS);
}

}  // namespace
