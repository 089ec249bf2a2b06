#include "kelvara/frontend/math/adapters/plain.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/frontend/math/utils.hpp"

namespace {

namespace math = kelvara::frontend::math;
using math::adapters::PLAIN_REASON;

TEST(PlainAdapter, RefusesEveryFormulaWithTheTrimmedSurface) {
    const math::adapters::PlainMathSourceAdapter adapter;
    EXPECT_EQ(adapter.source(), "plain");
    EXPECT_EQ(PLAIN_REASON, "plain math source unsupported -- declare a real source");
    const std::string long_formula = "  " + std::string(150, 'a') + std::string(150, 'b') + " ";
    const std::pair<std::string, std::string> cases[] = {
        {"x^2", "x^2"},
        {"  a  ", "a"},
        {"", ""},
        {long_formula, std::string(150, 'a') + std::string(50, 'b')},
    };
    for (const auto& [input, surface] : cases) {
        EXPECT_EQ(adapter.to_mathml(input), math::merror_wrap(surface, PLAIN_REASON)) << input;
    }
    // Characters, not bytes: 250 two-byte letters keep 200 of them.
    std::string greek;
    for (int i = 0; i < 250; ++i) greek += "\xce\xb1";
    std::string kept;
    for (int i = 0; i < 200; ++i) kept += "\xce\xb1";
    EXPECT_EQ(adapter.to_mathml(greek), math::merror_wrap(kept, PLAIN_REASON));
}

TEST(PlainAdapter, BytesAreReadAsUtf8WithReplacement) {
    const math::adapters::PlainMathSourceAdapter adapter;
    EXPECT_EQ(adapter.to_mathml_bytes("\xff\x61"), math::merror_wrap("\xef\xbf\xbd"
                                                                     "a",
                                                                     PLAIN_REASON));
    EXPECT_EQ(adapter.to_mathml_bytes(" x^2 "), math::merror_wrap("x^2", PLAIN_REASON));
}

}  // namespace
