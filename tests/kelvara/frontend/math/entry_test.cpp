#include "kelvara/frontend/math/entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/math/adapters/plain.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace {

namespace core = kelvara::core;
namespace math = kelvara::frontend::math;
using math::parse_math_tree;

// An adapter whose answer the test chooses.
struct Scripted final : core::MathSourceAdapter {
    std::function<std::string(std::string_view)> answer;
    explicit Scripted(std::function<std::string(std::string_view)> answer_)
        : answer(std::move(answer_)) {}
    std::string source() const override { return "scripted"; }
    std::string to_mathml(std::string_view formula, const core::MathContext*) const override {
        return answer(formula);
    }
    std::string to_mathml_bytes(std::string_view bytes, const core::MathContext*) const override {
        return answer(bytes);
    }
};

auto install(std::function<std::string(std::string_view)> answer) {
    return math::math_source_registry().overriding(
        {.name = "scripted",
         .loader = [answer = std::move(answer)] { return std::make_shared<Scripted>(answer); }});
}

core::MathContext context(std::string source, core::RunMode mode = core::RunMode::normal) {
    return core::MathContext(
        "cn_current",
        {.source = std::move(source), .warnings = std::make_shared<core::WarningCollector>(mode)});
}

const core::Element& merror_of(const core::ElementPtr& tree) {
    EXPECT_EQ(tree->tag, "math");
    EXPECT_EQ(tree->children.size(), 1u);
    return *tree->children.at(0);
}

TEST(ParseMathTree, TheDefaultSourceIsRefusedWithoutAWarning) {
    const core::MathContext ctx("cn_current");
    ASSERT_EQ(ctx.source, "plain");
    const auto tree = parse_math_tree("  x^2 ", ctx);
    ASSERT_TRUE(tree);
    const core::Element& merror = merror_of(tree);
    EXPECT_EQ(merror.tag, "merror");
    EXPECT_EQ(*merror.get("data-reason"), math::adapters::PLAIN_REASON);
    EXPECT_EQ(merror.children.at(0)->tag, "mtext");
    EXPECT_EQ(merror.children.at(0)->text, "x^2");
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

TEST(ParseMathTree, MathMLIsNormalized) {
    const auto ctx = context("mathml");
    const auto tree = parse_math_tree(
        "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mstyle><mn>1</mn><mo>,</mo>"
        "<mn>000</mn></mstyle></math>$",
        ctx);
    ASSERT_TRUE(tree);
    EXPECT_EQ(core::tostring(*tree),
              "<math><mrow><mn>1</mn><mo data-bk-tight=\"1\">,</mo><mn>000</mn></mrow></math>");
    const auto from_bytes = parse_math_tree(math::FormulaBytes{"<math><mi>x</mi></math>"}, ctx);
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(core::tostring(*from_bytes), "<math><mi>x</mi></math>");
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

TEST(ParseMathTree, AnUnregisteredSourceGivesNoTreeAndOneWarning) {
    const auto ctx = context("klingon");
    EXPECT_EQ(parse_math_tree("x", ctx), nullptr);
    EXPECT_EQ(parse_math_tree(math::FormulaBytes{"y"}, ctx), nullptr);
    const auto& warnings = ctx.warnings->warnings();
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.code, "MATH_ADAPTER_MISSING");
        EXPECT_EQ(warning.source, "frontend.math");
        EXPECT_TRUE(
            warning.message.starts_with("no adapter named 'klingon' registered for "
                                        "subsystem 'math.source'; available: "));
        EXPECT_EQ(warning.candidates, math::math_source_registry().names());
    }
    EXPECT_EQ(warnings[0].surface, "x");
    EXPECT_EQ(warnings[1].surface, std::nullopt);

    const auto strict = context("klingon", core::RunMode::strict);
    try {
        (void)parse_math_tree("x", strict);
        FAIL() << "no strict-mode error";
    } catch (const core::StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "MATH_ADAPTER_MISSING");
    }
}

TEST(ParseMathTree, AMissingOptionalLibraryGivesNoTree) {
    auto& registry = math::math_source_registry();
    const auto scope = registry.overriding();
    registry.register_adapter("latex",
                              []() -> std::shared_ptr<core::MathSourceAdapter> {
                                  throw core::ModuleNotFoundError("No module named 'latex2mathml'",
                                                                  "latex2mathml");
                              },
                              {.extra = "latex"});
    const auto ctx = context("latex");
    EXPECT_EQ(parse_math_tree("$x$", ctx), nullptr);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& warning = ctx.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "MATH_ADAPTER_MISSING");
    EXPECT_EQ(warning.surface, std::nullopt);
    EXPECT_TRUE(warning.candidates.empty());
    EXPECT_NE(warning.message.find("latex"), std::string::npos);
}

TEST(ParseMathTree, OtherLookupFailuresPassThrough) {
    const auto scope = math::math_source_registry().overriding(
        {.name = "scripted",
         .loader = []() -> std::shared_ptr<core::MathSourceAdapter> { return nullptr; }});
    EXPECT_THROW((void)parse_math_tree("x", context("scripted")), core::TypeError);
}

TEST(ParseMathTree, AFailingAdapterGivesAnAdapterFailureTree) {
    const auto scope =
        install([](std::string_view) -> std::string { throw core::ValueError("no good"); });
    const auto ctx = context("scripted");
    const std::string formula = std::string(300, 'a') + std::string(200, 'b');
    const auto tree = parse_math_tree(formula, ctx);
    ASSERT_TRUE(tree);
    const core::Element& merror = merror_of(tree);
    EXPECT_EQ(*merror.get("data-reason"), "adapter failure: ValueError('no good')");
    EXPECT_EQ(merror.children.at(0)->text, std::string(200, 'a'));
    EXPECT_EQ(ctx.warnings->size(), 0u);

    const auto from_bytes = parse_math_tree(math::FormulaBytes{"\xc3("}, ctx);
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(merror_of(from_bytes).children.at(0)->text, "b'\\xc3('");
}

TEST(ParseMathTree, StrictModeAndProgrammingErrorsPassThrough) {
    {
        const auto scope = install([](std::string_view) -> std::string {
            throw core::StrictModeError(core::Warning{.code = "INNER", .message = "m"});
        });
        EXPECT_THROW((void)parse_math_tree("x", context("scripted")), core::StrictModeError);
    }
    {
        const auto scope = install(
            [](std::string_view) -> std::string { throw core::AttributeError("no member"); });
        EXPECT_THROW((void)parse_math_tree("x", context("scripted")), core::AttributeError);
    }
}

TEST(ParseMathTree, ADegradedTreeIsReported) {
    const auto scope = install([](std::string_view formula) {
        return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"" +
               std::string(formula) + "\"><mi>x</mi></math>";
    });
    const auto ctx = context("scripted");
    const auto tree = parse_math_tree("lost a; lost b", ctx);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree->get("data-bk-degraded"), "lost a; lost b");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& warning = ctx.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "MATH_SOURCE_DEGRADED");
    EXPECT_EQ(warning.message, "lost a; lost b");
    EXPECT_EQ(warning.surface, "lost a; lost b");
    EXPECT_EQ(warning.source, "frontend.math");

    EXPECT_TRUE(parse_math_tree("", ctx));
    EXPECT_EQ(ctx.warnings->size(), 1u);
}

TEST(ParseMathTree, HostileMathMLEndsInAnMerror) {
    const auto ctx = context("mathml");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<mrow>";
    for (int i = 0; i < 100000; ++i) deep += "</mrow>";
    const auto tree = parse_math_tree(deep, ctx);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*merror_of(tree).get("data-reason"), "formula nested deeper than 150 levels");
    const auto huge = parse_math_tree(std::string(1000000, '{'), ctx);
    ASSERT_TRUE(huge);
    EXPECT_TRUE(merror_of(huge).get("data-reason")->starts_with("parse error: "));
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

TEST(ParseMathTree, SeveralThreadsShareOneAdapter) {
    // Each thread its own context and collector, as each compilation has.
    const std::string formula = "<math><mn>1</mn><mo>,</mo><mn>000</mn><mo>=</mo><mo>=</mo></math>";
    const std::string expected = core::tostring(*parse_math_tree(formula, context("mathml")));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            const auto ctx = context(t % 2 == 0 ? "mathml" : "plain");
            for (int i = 0; i < 50; ++i) {
                const auto tree = parse_math_tree(formula, ctx);
                if (t % 2 == 0 && core::tostring(*tree) != expected) ++mismatches[t];
                if (t % 2 == 1 && merror_of(tree).tag != "merror") ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
