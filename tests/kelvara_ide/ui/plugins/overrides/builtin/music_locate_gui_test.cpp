// The measure jump of music warnings: offered for a warning that names a
// measure, asks the host window to select it, and never mints an override;
// and the music units register in the table's order.
#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/ui/features/editor_host.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_locate.hpp"

namespace {

using kelvara::core::Anchor;
using kelvara::core::Warning;
using kelvara_ide::core::OverrideContext;
using kelvara_ide::ui::plugins::overrides::builtin::MusicLocateHandler;

class LocateHost : public QWidget, public kelvara_ide::ui::features::MusicLocateHost {
  public:
    bool locate_music_measure(const std::string& part_id,
                              const std::string& measure_number) override {
        asked.emplace_back(part_id, measure_number);
        if (fail) throw std::runtime_error("no IR pane");
        return found;
    }
    std::vector<std::pair<std::string, std::string>> asked;
    bool found = true;
    bool fail = false;
};

std::optional<Warning> warning_with(std::optional<Anchor> anchor) {
    Warning warning;
    warning.code = "MUSIC_MEASURE_DURATION";
    warning.anchor = std::move(anchor);
    return warning;
}

OverrideContext context(std::optional<Warning> warning) {
    return OverrideContext{.payload = {},
                           .warning = std::move(warning),
                           .block_path = {},
                           .surface = "",
                           .source_span = std::nullopt};
}

TEST(MusicLocateHandler, OfferedOnlyForAWarningThatNamesAMeasure) {
    const MusicLocateHandler handler;
    struct Case {
        const char* name;
        std::optional<Warning> warning;
        bool offered;
    };
    const Case cases[] = {
        {"no warning", std::nullopt, false},
        {"no anchor", warning_with(std::nullopt), false},
        {"empty anchor", warning_with(Anchor()), false},
        {"empty measure", warning_with(Anchor{{"part_id", "P1"}, {"measure_number", ""}}), false},
        {"part only", warning_with(Anchor{{"part_id", "P1"}}), false},
        {"measure 0", warning_with(Anchor{{"measure_number", "0"}}), true},
        {"part and measure", warning_with(Anchor{{"part_id", "P1"}, {"measure_number", "3"}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler.can_handle({}, c.warning), c.offered);
    }
    EXPECT_EQ(handler.kind(), "music_locate");
    EXPECT_EQ(handler.label_key(), "quickfix.music.locate");
}

TEST(MusicLocateHandler, TheHostIsAskedForTheMeasureAndNothingIsMinted) {
    MusicLocateHandler handler;
    LocateHost host;
    EXPECT_EQ(handler.open_editor(
                  &host, context(warning_with(Anchor{{"part_id", "P2"}, {"measure_number", "7"}}))),
              nullptr);
    // No part in the anchor: the part is asked as empty text.
    host.found = false;
    EXPECT_EQ(handler.open_editor(&host, context(warning_with(Anchor{{"measure_number", "12"}}))),
              nullptr);
    // Only the parent itself is asked, never its ancestors.
    QWidget child(&host);
    EXPECT_EQ(handler.open_editor(&child, context(warning_with(Anchor{{"measure_number", "1"}}))),
              nullptr);
    const std::vector<std::pair<std::string, std::string>> expected = {{"P2", "7"}, {"", "12"}};
    EXPECT_EQ(host.asked, expected);
}

TEST(MusicLocateHandler, WithoutAMeasureOrAHostNothingHappens) {
    MusicLocateHandler handler;
    LocateHost host;
    EXPECT_EQ(handler.open_editor(&host, context(std::nullopt)), nullptr);
    EXPECT_EQ(handler.open_editor(&host, context(warning_with(Anchor{{"part_id", "P1"}}))),
              nullptr);
    EXPECT_TRUE(host.asked.empty());
    QObject plain;
    const auto named = context(warning_with(Anchor{{"measure_number", "2"}}));
    EXPECT_EQ(handler.open_editor(&plain, named), nullptr);
    EXPECT_EQ(handler.open_editor(nullptr, named), nullptr);
    // The host's failure reaches the calling flow, which reports it.
    host.fail = true;
    EXPECT_THROW(handler.open_editor(&host, named), std::runtime_error);
}

TEST(BuiltinHandlerUnits, TheMusicUnitsRegisterInTheTablesOrder) {
    namespace core = kelvara_ide::core;
    const auto saved = core::override_registry().snapshot();
    core::override_registry().clear();
    core::discover_builtin_override_handlers(
        kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table());
    const std::vector<std::string> kinds = core::override_registry().kinds();
    core::override_registry().restore(saved);
    // Whatever other units the table holds, registration follows the fixed
    // order of the unit names.
    std::vector<std::string> ordered;
    for (std::string_view name : core::BUILTIN_HANDLER_MODULES) {
        if (std::find(kinds.begin(), kinds.end(), name) != kinds.end()) ordered.emplace_back(name);
    }
    EXPECT_EQ(kinds, ordered);
    for (const char* kind : {"music_element", "music_annotate", "music_locate"}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    }
}

}  // namespace
