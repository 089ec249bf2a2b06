#include "kelvara/api/math.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/math_tree.hpp"

namespace {

namespace math = kelvara::api::math;

std::string text_of(const math::MathTree& tree) {
    return tree ? tree.mathml() : std::string("<none>");
}

TEST(ApiMath, AFormulaOfABuiltInDialectIsReadIntoItsTree) {
    const auto parsed = math::parse_math_tree("x^2", {.source = "latex", .profile = "cn_current"});
    ASSERT_TRUE(parsed.tree);
    EXPECT_NE(text_of(parsed.tree).find("msup"), std::string::npos) << text_of(parsed.tree);
    EXPECT_TRUE(parsed.warnings.empty());
}

TEST(ApiMath, TheHandleGivesTheEnginesTreeAndItsText) {
    const auto parsed = math::parse_math_tree("x^2", {.source = "latex", .profile = "cn_current"});
    const auto element = math::element_of(parsed.tree);
    ASSERT_NE(element, nullptr);
    // The text is the tree's as the engine writes XML, and a copy of the
    // handle holds the very same tree.
    EXPECT_EQ(parsed.tree.mathml(), kelvara::core::tostring(*element));
    const math::MathTree copy = parsed.tree;
    EXPECT_EQ(math::element_of(copy), element);
    // A handle made of the tree holds it again.
    EXPECT_EQ(math::element_of(math::math_tree(element)), element);

    // The null tree has no element and no text, however it was made.
    for (const math::MathTree& none : {math::MathTree(), math::math_tree(nullptr)}) {
        EXPECT_FALSE(none);
        EXPECT_EQ(math::element_of(none), nullptr);
        EXPECT_EQ(none.mathml(), "");
    }
}

TEST(ApiMath, AnUnknownDialectGivesNoTreeAndSaysWhy) {
    const auto parsed =
        math::parse_math_tree("x", {.source = "no-such-dialect", .profile = "cn_current"});
    EXPECT_FALSE(parsed.tree);
    ASSERT_EQ(parsed.warnings.size(), 1u);
    const auto& warning = parsed.warnings[0];
    EXPECT_EQ(warning.code, "MATH_ADAPTER_MISSING");
    EXPECT_NE(warning.message.find("no-such-dialect"), std::string::npos) << warning.message;
    EXPECT_EQ(warning.level, "warn");
    EXPECT_EQ(warning.source, std::optional<std::string>("frontend.math"));
    // The registered dialects are offered instead.
    EXPECT_NE(std::find(warning.candidates.begin(), warning.candidates.end(), "latex"),
              warning.candidates.end());
}

TEST(ApiMath, AProgramsDialectIsToldTheCallAndItsWarningsComeBack) {
    struct Seen {
        std::string formula;
        std::string profile;
        std::string mode;
        int calls = 0;
    };
    auto seen = std::make_shared<Seen>();
    math::register_dialect("api-probe",
                           [seen](std::string_view formula, const math::DialectCall& call) {
                               ++seen->calls;
                               seen->formula = std::string(formula);
                               seen->profile = call.profile;
                               seen->mode = call.mode;
                               call.warn("PROBE", "read by the probe");
                               return std::string("<math><mi>q</mi></math>");
                           });
    const auto parsed =
        math::parse_math_tree("q", {.source = "api-probe", .profile = "cn_ncb", .mode = "display"});
    math::unregister_dialect("api-probe");

    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(seen->formula, "q");
    EXPECT_EQ(seen->profile, "cn_ncb");
    EXPECT_EQ(seen->mode, "display");
    EXPECT_NE(text_of(parsed.tree).find("<mi>q</mi>"), std::string::npos) << text_of(parsed.tree);
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_EQ(parsed.warnings[0].code, "PROBE");
    EXPECT_EQ(parsed.warnings[0].message, "read by the probe");

    // Forgotten, the dialect is unknown again.
    const auto after = math::parse_math_tree("q", {.source = "api-probe", .profile = "cn_ncb"});
    EXPECT_FALSE(after.tree);
    EXPECT_EQ(seen->calls, 1);
}

TEST(ApiMath, ADialectReplacesTheOneRegisteredBefore) {
    const auto reader = [](std::string tag) {
        return [tag](std::string_view, const math::DialectCall&) {
            return "<math><mi>" + tag + "</mi></math>";
        };
    };
    math::register_dialect("api-twice", reader("a"));
    math::register_dialect("api-twice", reader("b"));
    const auto parsed =
        math::parse_math_tree("z", {.source = "api-twice", .profile = "cn_current"});
    math::unregister_dialect("api-twice");
    EXPECT_NE(text_of(parsed.tree).find("<mi>b</mi>"), std::string::npos) << text_of(parsed.tree);
}

TEST(ApiMath, ARegistrationWithoutNameOrReaderIsRefused) {
    EXPECT_THROW(
        math::register_dialect(
            "", [](std::string_view, const math::DialectCall&) { return std::string("<math/>"); }),
        kelvara::core::ValueError);
    EXPECT_THROW(math::register_dialect("api-null", nullptr), kelvara::core::TypeError);
    // Forgetting a dialect never registered is no error.
    EXPECT_NO_THROW(math::unregister_dialect("api-never-registered"));
}

}  // namespace
