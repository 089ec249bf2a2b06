// The ignore-warning handler: offered for every warning, no dialog, an
// override that records the warning's code, surface and span.
#include "kelvara_ide/ui/plugins/overrides/builtin/ignore_warning.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "support/ir_builders.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace build = kelvara_test::ir_build;
using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::Warning;
using kelvara_ide::ui::plugins::overrides::builtin::IgnoreWarningHandler;

Warning warning_of(std::string code, std::optional<std::string> surface, std::optional<Span> span) {
    Warning out;
    out.code = std::move(code);
    out.surface = std::move(surface);
    out.span = span;
    return out;
}

TEST(IgnoreWarningHandler, IsOfferedExactlyWhenThereIsAWarning) {
    IgnoreWarningHandler handler;
    const Warning warning = warning_of("X", std::nullopt, std::nullopt);
    EXPECT_TRUE(handler.can_handle({}, warning));
    EXPECT_TRUE(handler.can_handle(build::word("行"), warning));
    EXPECT_FALSE(handler.can_handle(build::word("行"), std::nullopt));
    EXPECT_FALSE(handler.can_handle({}, std::nullopt));
}

TEST(IgnoreWarningHandler, WithoutAWarningNothingIsMinted) {
    IgnoreWarningHandler handler;
    EXPECT_EQ(handler.open_editor(
                  nullptr,
                  {.payload = {}, .warning = std::nullopt, .block_path = {0, 1}, .surface = "行"}),
              nullptr);
}

TEST(IgnoreWarningHandler, RecordsTheWarningAsItCarriesItself) {
    struct Case {
        const char* name;
        Warning warning;
        std::string context_surface;
        std::optional<Span> context_span;
        Json payload;
        std::string surface;
        std::optional<domain::SourceSpan> span;
    };
    const Case cases[] = {
        {"full",
         warning_of("LOW_CONFIDENCE_PINYIN", "行", Span(4, 5)),
         "",
         Span(10, 11),
         {{"code", "LOW_CONFIDENCE_PINYIN"}, {"surface", "行"}, {"span", {4, 5}}},
         "行",
         domain::SourceSpan{10, 11}},
        {"no span",
         warning_of("A", "行", std::nullopt),
         "银行",
         std::nullopt,
         {{"code", "A"}, {"surface", "行"}},
         "银行",
         std::nullopt},
        {"no surface",
         warning_of("A", std::nullopt, Span(0, 0)),
         "银行",
         std::nullopt,
         {{"code", "A"}, {"surface", ""}, {"span", {0, 0}}},
         "银行",
         std::nullopt},
        {"no surface anywhere",
         warning_of("A", std::nullopt, std::nullopt),
         "",
         std::nullopt,
         {{"code", "A"}, {"surface", ""}},
         "",
         std::nullopt},
        {"empty surface",
         warning_of("A", "", std::nullopt),
         "",
         std::nullopt,
         {{"code", "A"}, {"surface", ""}},
         "",
         std::nullopt},
    };
    IgnoreWarningHandler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::OverridePtr made =
            handler.open_editor(nullptr, {.payload = build::word("x"),
                                          .warning = c.warning,
                                          .block_path = {0, 3},
                                          .surface = c.context_surface,
                                          .source_span = c.context_span,
                                          .existing_override = nullptr,
                                          .extras = core::EditorExtras{{"left", "ignored"}}});
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, "ignore_warning");
        EXPECT_EQ(made->payload.dump(), c.payload.dump());
        EXPECT_EQ(made->surface, c.surface);
        EXPECT_EQ(made->source_span, c.span);
        EXPECT_EQ(made->block_path, (std::vector<std::int64_t>{0, 3}));
        EXPECT_EQ(made->status, domain::OverrideStatus::active);
        EXPECT_EQ(made->anchor_state, domain::AnchorState::active);
        EXPECT_EQ(made->note, "");
        EXPECT_FALSE(made->author);
    }
}

}  // namespace
