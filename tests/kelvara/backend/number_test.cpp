// Numbers and the numeric skeleton of dates.
#include "kelvara/backend/number.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

// A language backend double: the marker as one cell of dots 1-2-3 with the
// marker's span, or without a span when asked to misbehave.
class MarkerBackend final : public kelvara::core::LanguageBackend {
  public:
    explicit MarkerBackend(bool traceable) : traceable_(traceable) {}
    std::vector<BrailleCell> translate_word(const ir::Word&, const kelvara::core::BackendContext&,
                                            const cfg::BrailleProfile&) const override {
        return {};
    }
    std::vector<BrailleCell> translate_date_marker(const ir::DateComponent& c,
                                                   const kelvara::core::BackendContext&,
                                                   const cfg::BrailleProfile&) const override {
        if (!c.marker) return {};
        return {BrailleCell({1, 2, 3}, std::string("marker"),
                            traceable_ ? c.marker_span : std::nullopt, *c.marker)};
    }

  private:
    bool traceable_;
};

ir::Date date_2026_5_17() {
    return ir::Date("2026年5月17日", Span(0, 10),
                    {{.digits = "2026",
                      .digits_span = Span(0, 4),
                      .marker = "年",
                      .marker_span = Span(4, 5),
                      .reading = "nian2"},
                     {.digits = "5",
                      .digits_span = Span(5, 6),
                      .marker = "月",
                      .marker_span = Span(6, 7),
                      .reading = "yue4"},
                     {.digits = "17",
                      .digits_span = Span(7, 9),
                      .marker = "日",
                      .marker_span = Span(9, 10),
                      .reading = "ri4"}});
}

TEST(TranslateNumber, CellsOfTheNumbersOfThePart) {
    const auto profile = make_profile(small_fields());
    struct Case {
        const char* surface;
        const char* trace;
    } cases[] = {
        {"3.14", "number_sign@5,5: digit@5,6:3 decimal_point@6,7:. digit@7,8:1 digit@8,9:4"},
        {".5", "number_sign@5,5: decimal_point@5,6:. digit@6,7:5"},
        {",5", "thousands_sep@5,6:, digit@6,7:5"},
        {"２０２６", "number_sign@5,5: digit@5,6:２ digit@6,7:０ digit@7,8:２ digit@8,9:６"},
        {"²", "unknown@5,6:²"},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        const ir::Number node(
            c.surface, Span(5, 5 + static_cast<std::int64_t>(kelvara::core::cp_length(c.surface))));
        EXPECT_EQ(trace_text(kb::translate_number(node, ctx, *profile)), c.trace) << c.surface;
    }
}

TEST(TranslateNumber, NumberSignFeatureAndSpanlessNodes) {
    auto fields = small_fields();
    fields.features = kelvara::core::Json::parse(R"({"number": {"sign": false}})");
    const auto no_sign = make_profile(fields);
    auto ctx = make_ctx();
    EXPECT_EQ(dots_text(kb::translate_number(ir::Number(",5"), ctx, *no_sign)), "2-15");
    EXPECT_TRUE(ctx.warnings->empty());

    const auto profile = make_profile(small_fields());
    const auto cells = kb::translate_number(ir::Number("42"), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "3456-145-12");
    for (const auto& cell : cells) EXPECT_FALSE(cell.source_span());
}

TEST(TranslateNumber, NumberSignSwitchReadByItsTruth) {
    // false, null, zero and the empty text switch the sign off; true, a
    // number other than zero and any other text keep it.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"false", "145-12"},  {"null", "145-12"},        {"0", "145-12"},
        {"0.0", "145-12"},    {"\"\"", "145-12"},        {"true", "3456-145-12"},
        {"1", "3456-145-12"}, {"\"no\"", "3456-145-12"}, {"-2", "3456-145-12"},
    };
    for (const auto& [value, dots] : cases) {
        auto fields = small_fields();
        fields.features = kelvara::core::Json{
            {"number", kelvara::core::Json{{"sign", kelvara::core::Json::parse(value)}}}};
        const auto profile = make_profile(fields);
        auto ctx = make_ctx();
        EXPECT_EQ(dots_text(kb::translate_number(ir::Number("42"), ctx, *profile)), dots) << value;
        EXPECT_TRUE(ctx.warnings->empty()) << value;
    }
}

TEST(TranslateNumber, WarningsOfThePart) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    kb::translate_number(ir::Number("²", Span(0, 1)), ctx, *profile);
    EXPECT_EQ(codes(*ctx.warnings), "MISSING_NUMBER_PART UNKNOWN_DIGIT");
    for (const auto& w : *ctx.warnings) EXPECT_EQ(w.source, "backend.number");
}

TEST(TranslateDate, DigitsBlanksAndMarkersFromTheLanguageBackend) {
    auto& registry = kb::language_backend_registry();
    auto scope = registry.overriding(
        {.name = "zz", .loader = [] { return std::make_shared<MarkerBackend>(true); }});
    const auto profile = make_profile(small_fields("zz-XX"));
    auto ctx = make_ctx();
    const auto cells = kb::translate_date(date_2026_5_17(), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "3456-12-245-12-124-123-0-3456-15-123-0-3456-1-1245-123");
    EXPECT_EQ(trace_text(cells),
              "number_sign@0,0: digit@0,1:2 digit@1,2:0 digit@2,3:2 digit@3,4:6 marker@4,5:年 "
              "space@5,5: number_sign@5,5: digit@5,6:5 marker@6,7:月 space@7,7: "
              "number_sign@7,7: digit@7,8:1 digit@8,9:7 marker@9,10:日");
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(TranslateDate, WithoutABackendEachMarkerIsAnUnknownCell) {
    const auto profile = make_profile(small_fields("xx-YY"));
    auto ctx = make_ctx();
    const auto cells = kb::translate_date(date_2026_5_17(), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "3456-12-245-12-124-0-0-3456-15-0-0-3456-1-1245-0");
    EXPECT_EQ(codes(*ctx.warnings), "NO_LANGUAGE_BACKEND NO_LANGUAGE_BACKEND NO_LANGUAGE_BACKEND");
    const auto& first = ctx.warnings->warnings()[0];
    EXPECT_EQ(first.message, "no backend registered for language 'xx'");
    EXPECT_EQ(first.surface, "年");
    EXPECT_EQ(first.span, Span(4, 5));
    EXPECT_EQ(first.source, "backend.number");
    EXPECT_EQ(trace_text({cells[5]}), "unknown@4,5:年");
}

TEST(TranslateDate, EdgeShapes) {
    const auto profile = make_profile(small_fields("xx"));
    auto ctx = make_ctx();
    EXPECT_TRUE(kb::translate_date(ir::Date("", std::nullopt, {}), ctx, *profile).empty());
    // One component without a marker: its digits only, no blank.
    const ir::Date bare("12", Span(0, 2), {{.digits = "12", .digits_span = Span(0, 2)}});
    EXPECT_EQ(dots_text(kb::translate_date(bare, ctx, *profile)), "3456-1-12");
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(TranslateDate, UntraceableMarkerCellsRaiseNamingTheComponent) {
    auto& registry = kb::language_backend_registry();
    auto scope = registry.overriding(
        {.name = "zz", .loader = [] { return std::make_shared<MarkerBackend>(false); }});
    const auto profile = make_profile(small_fields("zz"));
    for (const char* mode : {"strict", "normal", "lenient"}) {
        auto ctx = make_ctx(mode);
        try {
            kb::translate_date(date_2026_5_17(), ctx, *profile);
            ADD_FAILURE() << "no error in " << mode;
        } catch (const kelvara::core::BackendContractError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "language backend 'zz' (translate_date_marker) returned cell 0 "
                      "(role='marker') without a source_span for DateComponent '2026年', which "
                      "carries span Span(start=0, end=5); every cell emitted for a span-carrying "
                      "node must be traceable (ARCHITECTURE#arch-traceability) \u2014 use the "
                      "span-carrying factories in kelvara.ir.braille instead of the span-less "
                      "sentinels");
        }
    }
}

}  // namespace
