#include "kelvara_ide/core/text_offsets.hpp"

#include <gtest/gtest.h>

#include <QChar>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kelvara_ide::core::code_point_count;
using kelvara_ide::core::code_points_before;
using kelvara_ide::core::CodePointIndex;
using kelvara_ide::core::unit_index;
using kelvara_ide::core::units_at;

// Text spelled as code points; a value in the surrogate range stands for a
// lone surrogate unit, anything above U+FFFF becomes a pair.
QString from_code_points(const std::vector<char32_t>& cps) {
    QString out;
    for (const char32_t cp : cps) {
        if (cp > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(static_cast<char16_t>(cp)));
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<char32_t> cps;
};

// Latin, Chinese in and beyond the Basic Multilingual Plane, emoji, lone
// surrogates of both halves and a high half before a pair.
const std::vector<Case> CASES = {
    {"empty", {}},
    {"ascii", {U'a', U'b', U'c'}},
    {"bmp han", {U'\u4E2D', U'\u6587'}},
    {"ext b han", {U'\U00020000', U'a', U'\U0002A6D6'}},
    {"emoji only", {U'\U0001F600', U'\U0001F601'}},
    {"lone high", {U'a', 0xD800, U'b'}},
    {"lone low", {0xDC00, U'\U00020001', U'x'}},
    {"high before pair", {0xD801, U'\U0001F600'}},
    {"trailing high", {U'\u4E2D', 0xDBFF}},
};

TEST(TextOffsets, EveryCodePointMapsToItsUnitPositionBothWays) {
    for (const Case& c : CASES) {
        const QString text = from_code_points(c.cps);
        const CodePointIndex index(text);
        ASSERT_EQ(code_point_count(text), static_cast<std::int64_t>(c.cps.size())) << c.name;
        ASSERT_EQ(index.size(), static_cast<std::int64_t>(c.cps.size())) << c.name;
        qsizetype expected_unit = 0;
        for (std::size_t cp = 0; cp <= c.cps.size(); ++cp) {
            const auto offset = static_cast<std::int64_t>(cp);
            EXPECT_EQ(unit_index(text, offset), expected_unit) << c.name << " cp " << cp;
            EXPECT_EQ(index.unit_index(offset), expected_unit) << c.name << " cp " << cp;
            EXPECT_EQ(code_points_before(text, expected_unit), offset) << c.name << " cp " << cp;
            if (cp == c.cps.size()) break;
            const qsizetype width = c.cps[cp] > 0xFFFF ? 2 : 1;
            EXPECT_EQ(units_at(text, expected_unit), width) << c.name << " cp " << cp;
            if (width == 2) {
                // A position inside a pair counts the pair's code point.
                EXPECT_EQ(code_points_before(text, expected_unit + 1), offset + 1) << c.name;
            }
            expected_unit += width;
        }
        EXPECT_EQ(expected_unit, text.size()) << c.name;
    }
}

TEST(TextOffsets, OutOfRangeArgumentsClampToTheText) {
    const QString text = from_code_points({U'a', U'\U00020000', U'b'});
    const CodePointIndex index(text);
    for (const std::int64_t past : {std::int64_t{3}, std::int64_t{4}, std::int64_t{1000}}) {
        EXPECT_EQ(unit_index(text, past), text.size()) << past;
        EXPECT_EQ(index.unit_index(past), text.size()) << past;
    }
    EXPECT_EQ(unit_index(text, -1), 0);
    EXPECT_EQ(index.unit_index(-5), 0);
    EXPECT_EQ(code_points_before(text, -2), 0);
    EXPECT_EQ(code_points_before(text, text.size() + 10), 3);
    const CodePointIndex empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.unit_index(2), 0);
}

}  // namespace
