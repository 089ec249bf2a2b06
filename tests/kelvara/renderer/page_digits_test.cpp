#include "kelvara/renderer/page_digits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"

namespace kr = kelvara::renderer;

namespace {

std::string cps(std::u32string text) { return kelvara::core::to_utf8(text); }

TEST(PageDigits, NumbersInBothEncodings) {
    struct Case {
        std::int64_t page;
        std::u32string unicode;
        std::string brf;
    };
    const Case cases[] = {
        {1, U"\u283C\u2801", "#A"},
        {12, U"\u283C\u2801\u2803", "#AB"},
        {10, U"\u283C\u2801\u281A", "#AJ"},
        {100, U"\u283C\u2801\u281A\u281A", "#AJJ"},
        {1234, U"\u283C\u2801\u2803\u2809\u2819", "#ABCD"},
        {567890, U"\u283C\u2811\u280B\u281B\u2813\u280A\u281A", "#EFGHIJ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kr::page_number_chars(c.page), cps(c.unicode)) << c.page;
        EXPECT_EQ(kr::page_number_brf(c.page), c.brf) << c.page;
    }
}

TEST(PageDigits, CellsLoadOnceAndAreShared) {
    const auto first = kr::page_cells();
    for (int page = 1; page <= 100; ++page) (void)kr::page_number_brf(page);
    EXPECT_EQ(kr::page_cells().get(), first.get());
}

TEST(PageDigits, NegativeNumberHasNoCellForItsSign) {
    EXPECT_THROW((void)kr::page_number_chars(-1), kelvara::core::KeyError);
}

}  // namespace
