#include "kelvara/core/repr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/repr_numbers.hpp"

namespace kelvara::core {
namespace {

struct FloatCase {
    double value;
    const char* printed;
};

class FloatRepr : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatRepr, PrintsShortestRoundTrip) {
    EXPECT_EQ(format_float(GetParam().value), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatRepr,
    ::testing::Values(FloatCase{3.0, "3.0"}, FloatCase{3.9, "3.9"}, FloatCase{0.1, "0.1"},
                      FloatCase{1e-05, "1e-05"}, FloatCase{0.0001, "0.0001"},
                      FloatCase{1e16, "1e+16"}, FloatCase{1.5e16, "1.5e+16"},
                      FloatCase{9999999999999998.0, "9999999999999998.0"},
                      FloatCase{123456.789, "123456.789"}, FloatCase{-2.5, "-2.5"},
                      FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{1e100, "1e+100"},
                      FloatCase{2.5e-7, "2.5e-07"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{0.1 + 0.2, "0.30000000000000004"}));

struct StringCase {
    const char* text;
    const char* printed;
};

class StringRepr : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringRepr, PicksTheQuoteAndEscapesWhatIsNotPrintable) {
    EXPECT_EQ(repr(std::string(GetParam().text)), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringRepr,
    ::testing::Values(
        StringCase{"a", "'a'"}, StringCase{"", "''"}, StringCase{"it's", "\"it's\""},
        StringCase{"say \"hi\"", "'say \"hi\"'"}, StringCase{"both ' and \"", "'both \\' and \"'"},
        StringCase{"back\\slash", "'back\\\\slash'"},
        StringCase{"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"}, StringCase{"\x01\x7f", "'\\x01\\x7f'"},
        StringCase{"\xE4\xB8\xAD\xE6\x96\x87", "'\xE4\xB8\xAD\xE6\x96\x87'"},
        // U+00A0 no-break space and U+200B zero-width space are not printable
        StringCase{"\xC2\xA0", "'\\xa0'"}, StringCase{"\xE2\x80\x8B", "'\\u200b'"},
        // U+1D (island separator)
        StringCase{"\x1D", "'\\x1d'"},
        // U+E000 private use, U+F0000 plane-15 private use
        StringCase{"\xEE\x80\x80", "'\\ue000'"}, StringCase{"\xF3\xB0\x80\x80", "'\\U000f0000'"},
        // CJK Extension B stays as it is
        StringCase{"\xF0\xA0\x80\x80", "'\xF0\xA0\x80\x80'"}));

TEST(JsonRepr, PrintsContainersAndScalars) {
    EXPECT_EQ(repr(Json::parse("[1, 2]")), "[1, 2]");
    EXPECT_EQ(repr(Json::parse("[]")), "[]");
    EXPECT_EQ(repr(Json::parse("{}")), "{}");
    EXPECT_EQ(repr(Json::parse("null")), "None");
    EXPECT_EQ(repr(Json::parse("[true, false, null]")), "[True, False, None]");
    EXPECT_EQ(repr(Json::parse("{\"b\": 1, \"a\": [3.0, \"x\"]}")), "{'b': 1, 'a': [3.0, 'x']}");
    EXPECT_EQ(repr(Json::parse("1e-5")), "1e-05");
    EXPECT_EQ(repr(Json::parse("18446744073709551615")), "18446744073709551615");
}

TEST(JsonKindName, NamesEveryDecodedKind) {
    EXPECT_EQ(kind_name(Json::parse("\"3\"")), "str");
    EXPECT_EQ(kind_name(Json::parse("3")), "int");
    EXPECT_EQ(kind_name(Json::parse("-3")), "int");
    EXPECT_EQ(kind_name(Json::parse("3.0")), "float");
    EXPECT_EQ(kind_name(Json::parse("true")), "bool");
    EXPECT_EQ(kind_name(Json::parse("[]")), "list");
    EXPECT_EQ(kind_name(Json::parse("{}")), "dict");
    EXPECT_EQ(kind_name(Json::parse("null")), "NoneType");
}

TEST(SequenceRepr, ListsAndTuples) {
    EXPECT_EQ(repr_list({"a", "b"}), "['a', 'b']");
    EXPECT_EQ(repr_list({}), "[]");
    EXPECT_EQ(join_tuple({"True"}), "(True,)");
    EXPECT_EQ(join_tuple({"2", "2"}), "(2, 2)");
    EXPECT_EQ(join_tuple({}), "()");
}

}  // namespace
}  // namespace kelvara::core

namespace kelvara::core {
namespace {

TEST(JsonRepr, DeepNestingPrintsWithoutExhaustingTheStack) {
    Json deep = Json::array();
    for (int i = 0; i < 5000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    const std::string printed = repr(deep);
    EXPECT_EQ(printed.substr(0, 3), "[[[");
    EXPECT_NE(printed.find("[...]"), std::string::npos);
}

}  // namespace
}  // namespace kelvara::core

namespace kelvara::core {
namespace {

struct PrintableCase {
    char32_t cp;
    bool printable;
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, RejectsControlFormatUnassignedAndSeparatorsButThePlainSpace) {
    EXPECT_EQ(is_printable(GetParam().cp), GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(
    Categories, Printable,
    ::testing::Values(PrintableCase{U' ', true}, PrintableCase{U'a', true},
                      PrintableCase{0x00E9, true}, PrintableCase{0x4E2D, true},
                      PrintableCase{0x20000, true}, PrintableCase{0x0A, false},    // Cc
                      PrintableCase{0x7F, false}, PrintableCase{0x200B, false},    // Cf
                      PrintableCase{0xD800, false}, PrintableCase{0xE000, false},  // Cs, Co
                      PrintableCase{0x0378, false}, PrintableCase{0x2028, false},  // Cn, Zl
                      PrintableCase{0x2029, false}, PrintableCase{0x00A0, false},  // Zp, Zs
                      PrintableCase{0x3000, false}, PrintableCase{0x110000, false}));

}  // namespace
}  // namespace kelvara::core

TEST(ErrorRepr, KindNameAndQuotedMessage) {
    EXPECT_EQ(kelvara::core::repr_error(kelvara::core::ValueError("bad")), "ValueError('bad')");
    EXPECT_EQ(kelvara::core::repr_error(kelvara::core::KeyError("")), "KeyError()");
    EXPECT_EQ(kelvara::core::repr_error(kelvara::core::RuntimeError("it's")),
              "RuntimeError(\"it's\")");
    try {
        try {
            throw kelvara::core::KeyError("inner");
        } catch (const kelvara::core::KeyError&) {
            kelvara::core::throw_with_cause(kelvara::core::TypeError("outer"));
        }
    } catch (const kelvara::core::TypeError& error) {
        EXPECT_EQ(kelvara::core::repr_error(error), "TypeError('outer')");
    }
}

namespace {

// printf in the C locale, the form format_general and format_fixed promise.
std::string printf_form(const char* format, int digits, double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, digits, value);
    return buf;
}

TEST(FormatNumbers, GeneralAndFixedMatchPrintfOnAGeneratedTable) {
    std::vector<double> values = {
        0.0,  -0.0,  1.0,     -1.0,   0.5, 2.5,       1e-5,     1e-4, 123456.0, 1234567.0,
        1e16, 1e300, -1e-300, 5e-324, 0.1, 2.0 / 3.0, 999999.5, 1e6,  1.5e-7,   3.14159265358979};
    // Powers of ten and their neighbours across the whole exponent range.
    for (int e = -310; e <= 308; e += 7) {
        const double v = std::pow(10.0, e);
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(-v * 1.5);
    }
    for (const double v : values) {
        for (const int digits : {0, 1, 3, 6, 12, 17}) {
            EXPECT_EQ(kelvara::core::format_general(v, digits), printf_form("%.*g", digits, v))
                << v << " " << digits;
            EXPECT_EQ(kelvara::core::format_fixed(v, digits), printf_form("%.*f", digits, v))
                << v << " " << digits;
        }
    }
    EXPECT_EQ(kelvara::core::format_general(1234567.0), printf_form("%.*g", 6, 1234567.0));
}

TEST(FormatNumbers, NonFiniteValuesHaveOneSpelling) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{inf, "inf"}, Case{-inf, "-inf"}, Case{nan, "nan"},
                          Case{std::copysign(nan, -1.0), "nan"}}) {
        EXPECT_EQ(kelvara::core::format_general(c.value), c.text);
        EXPECT_EQ(kelvara::core::format_fixed(c.value, 2), c.text);
    }
}

}  // namespace
