#include "kelvara/core/json_linear.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelvara::core::Json;
using kelvara::core::JsonTooDeep;
using kelvara::core::parse_json_linear;

// What nlohmann's own reader makes of the text: the value, or the text of the
// exception it throws.
std::string through_nlohmann(const std::string& text) {
    try {
        return Json::parse(text).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string through_linear(const std::string& text) {
    try {
        return parse_json_linear(text, 64).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(JsonLinear, GivesNlohmannsValueOrItsVeryError) {
    for (const std::string text : {"{}",
                                   "[]",
                                   "null",
                                   "1",
                                   "-2.5e3",
                                   "\"x\"",
                                   R"({"b":1,"a":[true,null,{"c":"d"}]})",
                                   R"({"a":1,"b":2,"a":3})",
                                   R"({"k":{"x":1},"k":{"y":2}})",
                                   "[1,2,",
                                   "{\"a\" 1}",
                                   "",
                                   "  ",
                                   "[1] x",
                                   "1e400",
                                   "-1e400",
                                   "\"\\ud800\"",
                                   "\xEF\xBB\xBF{}",
                                   "18446744073709551616",
                                   "[\"\xff\"]",
                                   R"({"a":[1,{"b":[]}],"c":{}})"}) {
        EXPECT_EQ(through_linear(text), through_nlohmann(text)) << text;
    }
}

TEST(JsonLinear, RepeatedKeysKeepTheirFirstPlaceInLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k3\":\"last\",\"k39\":0}";
    EXPECT_EQ(parse_json_linear(text, 8).dump(), Json::parse(text).dump());
}

// Members are gathered apart and moved into their object when it closes:
// every shape of object (small and indexed, keys short and long, of
// characters beyond U+FFFF, repeated, nested in objects and in arrays of
// objects that follow one another at one depth) reads as nlohmann reads it.
TEST(JsonLinear, ObjectsOfEveryShapeReadAsNlohmannReadsThem) {
    const auto object_of = [](int members, const std::string& stem, const std::string& value) {
        std::string text = "{";
        for (int i = 0; i < members; ++i) {
            if (i != 0) text += ',';
            text += "\"" + stem + std::to_string(i) + "\":" + value;
        }
        return text + "}";
    };
    const std::string long_stem = "a key longer than sixteen bytes ";
    const std::string wide_stem = "\xF0\xA0\x80\x80\xF0\x9F\x98\x80";  // U+20000 U+1F600
    std::vector<std::string> texts = {
        R"({"":1,"":2})",
        R"({"a":{},"b":[],"c":{"d":{}}})",
        R"([{"a":1,"b":2},{"c":3},{"a":4,"a":5}])",
        R"({"x":[{"k":1},{"k":2,"k":3}],"y":{"k":[{"z":{}}]}})",
    };
    for (const int members : {1, 8, 9, 40}) {
        for (const std::string& stem : {std::string("k"), long_stem, wide_stem}) {
            texts.push_back(object_of(members, stem, "1"));
            texts.push_back(object_of(members, stem, object_of(members, stem, "[null]")));
            texts.push_back('[' + object_of(members, stem, "2") + "," +
                            object_of(members, stem, "3") + "]");
            // The first key again, last: its first place, the last value.
            std::string repeated = object_of(members, stem, "4");
            repeated.insert(repeated.size() - 1, ",\"" + stem + "0\":\"last\"");
            texts.push_back(repeated);
        }
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(through_linear(text), through_nlohmann(text)) << text;
    }
}

// A failure leaves in the value what was read up to it: the members read so
// far stand in every object still open.
TEST(JsonLinear, AFailureLeavesTheMembersReadSoFar) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":1,"b":{"c":2,"d":)", R"({"a":1,"b":{"c":2,"d":null}})"},
        {R"({"a":[{"x":1},{"y":2,)", R"({"a":[{"x":1},{"y":2}]})"},
        {R"([{"a":1},{"b":)", R"([{"a":1},{"b":null}])"},
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k0":9,)",
         R"({"k0":9,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8})"},
    };
    for (const auto& [text, partial] : cases) {
        Json value;
        kelvara::core::JsonReadFailure failure;
        EXPECT_FALSE(kelvara::core::read_json_linear(text, 64, value, failure)) << text;
        EXPECT_EQ(value.dump(), partial) << text;
    }
}

// The same value to the bit: types (unsigned, signed, double), members in
// order, and every double's bits.
bool same_value(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object() || a.is_array()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.items().begin(), y = b.items().begin(); x != a.items().end(); ++x, ++y)
            if ((a.is_object() && x.key() != y.key()) || !same_value(x.value(), y.value()))
                return false;
        return true;
    }
    return a.is_number_float() ? a.dump() == b.dump() &&
                                     std::signbit(a.get<double>()) == std::signbit(b.get<double>())
                               : a == b;
}

// The plain reader takes plain JSON and gives the library's very value; what
// it is not sure of it leaves, and read_json_linear gives the library's
// value or failure all the same.
TEST(JsonLinear, ThePlainReaderTakesPlainJsonAsTheLibraryReadsItAndLeavesTheRest) {
    struct Case {
        std::string text;
        bool plain;
    };
    const std::vector<Case> cases = {
        {R"({"b":1,"a":[true,false,null,{"c":"d"}]})", true},
        {" \t\r\n{ \"k\" : [ 0 , -0 , 7 ] }\n", true},
        {"[18446744073709551615,-9223372036854775808]", true},
        {"[-0.0,2.5e-3,1E5,0.1,4.9e-324]", true},
        {R"({"a":1,"b":2,"a":3})", true},
        {"\"\xE4\xB8\xAD\xF0\xA0\x80\x80\xC2\xA0\x7F\"", true},
        {R"("\" \\ \/ \b \f \n \r \t")", true},
        {"[]", true},
        {"{}", true},
        {R"("\u00e9")", false},
        {"[18446744073709551616]", false},
        {"[-9223372036854775809]", false},
        {"1e400", false},
        {"1e-400", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"[1] x", false},
        {"truex", false},
        {"", false},
        {"\xEF\xBB\xBF{}", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xC0\xAF\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"a\tb\"", false},
        {"\"\\x\"", false},
        {"[[[[[[[[1]]]]]]]]", false},
    };
    for (const auto& [text, plain] : cases) {
        Json quick = "untouched";
        EXPECT_EQ(kelvara::core::read_plain_json(text, 6, quick), plain) << text;
        Json library;
        kelvara::core::JsonReadFailure library_failure;
        const bool read = kelvara::core::read_json_library(text, 6, library, library_failure);
        if (plain) {
            EXPECT_TRUE(read) << text;
            EXPECT_TRUE(same_value(quick, library)) << text << " " << quick.dump();
        } else {
            EXPECT_EQ(quick, Json("untouched")) << text;
        }
        Json linear;
        kelvara::core::JsonReadFailure failure;
        EXPECT_EQ(kelvara::core::read_json_linear(text, 6, linear, failure), read) << text;
        EXPECT_TRUE(same_value(linear, library)) << text;
        EXPECT_EQ(failure.too_deep, library_failure.too_deep) << text;
        EXPECT_EQ(failure.position, library_failure.position) << text;
        EXPECT_EQ(failure.description, library_failure.description) << text;
    }
}

// Strings are read eight bytes at a time where they can be: a byte that
// ends a run or opens a character of several bytes is found at every place
// of such a stretch, and the string reads as the library reads it.
TEST(JsonLinear, ThePlainReaderFindsEveryStopInAStringWhereverItStands) {
    const struct {
        std::string inner;
        bool plain;
    } stops[] = {
        {"\\n", true},
        {"\\\"", true},
        {"\xE4\xB8\xAD", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\x7F", true},
        {"~", true},
        {"\x01", false},
        {"\x1F", false},
        {"\xFF", false},
        {"\xED\xA0\x80", false},
        {"\xE0\x80\x80", false},
        {"\xE4\xB8", false},
        {"\\u0041", false},
    };
    for (const auto& [inner, plain] : stops) {
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text =
                "[\"" + std::string(at, 'a') + inner + std::string(19 - at, 'b') + "\",1]";
            Json quick;
            EXPECT_EQ(kelvara::core::read_plain_json(text, 8, quick), plain) << text;
            Json library;
            kelvara::core::JsonReadFailure failure;
            const bool read = kelvara::core::read_json_library(text, 8, library, failure);
            if (plain) {
                EXPECT_TRUE(read && same_value(quick, library)) << text;
            }
            Json linear;
            kelvara::core::JsonReadFailure linear_failure;
            EXPECT_EQ(kelvara::core::read_json_linear(text, 8, linear, linear_failure), read);
            EXPECT_TRUE(same_value(linear, library)) << text;
            EXPECT_EQ(linear_failure.position, failure.position) << text;
        }
    }
}

TEST(JsonLinear, RefusesNestingBeyondTheLimitAndKeepsItsEdge) {
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    EXPECT_NO_THROW(parse_json_linear(nested(5), 5));
    EXPECT_THROW(parse_json_linear(nested(6), 5), JsonTooDeep);
    EXPECT_THROW(parse_json_linear(nested(200000), 512), JsonTooDeep);
}

TEST(JsonLinear, OneObjectOfManyMembersReadsInLinearTime) {
    // nlohmann's ordered reader needs about n*n/2 key comparisons here
    // (minutes); the linear reader a fraction of a second, sanitizers included.
    constexpr int members = 400000;
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
        if (i != 0) text += ',';
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    const auto start = std::chrono::steady_clock::now();
    const Json value = parse_json_linear(text, 4);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(value.size(), static_cast<std::size_t>(members));
    EXPECT_EQ(value.at("m123456"), 123456);
    EXPECT_LT(seconds, 30.0);
}

}  // namespace

// ---- outside text: one account of every refusal -------------------------------------

using kelvara::core::JsonProblem;
using kelvara::core::JsonTextError;
using kelvara::core::parse_json_text;
using kelvara::core::read_json_text;

TEST(JsonText, EveryRefusalNamesItsKindLineColumnAndReason) {
    struct Case {
        std::string text;
        JsonProblem::Kind kind;
        std::size_t line, column;
        std::string message;  // for the library's syntax errors, how it begins
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{}", JsonProblem::Kind::byte_order_mark, 1, 1,
         "unexpected UTF-8 byte-order mark at line 1, column 1; save the file as UTF-8 without a "
         "byte-order mark"},
        // The column counts code points: 汉 is one.
        {"{\"汉\": \"caf\xE9\"}", JsonProblem::Kind::not_utf8, 1, 11,
         "bytes that are not UTF-8 at line 1, column 11"},
        {"{\n  \"a\": 1,\n  oops\n}", JsonProblem::Kind::syntax, 3, 3,
         "parse error at line 3, column 3: syntax error while parsing object key"},
        {"", JsonProblem::Kind::syntax, 1, 1,
         "parse error at line 1, column 1: syntax error while parsing value"},
        // A number beyond range is placed at its first character.
        {"{\n  \"x\": 1e400\n}", JsonProblem::Kind::syntax, 2, 8,
         "parse error at line 2, column 8: number overflow parsing '1e400'"},
        // The bracket that opens level 3 of a limit of 2.
        {"[\n [\n  [1]]]", JsonProblem::Kind::too_deep, 3, 3,
         "nesting deeper than 2 levels at line 3, column 3"},
    };
    for (const Case& c : cases) {
        Json value;
        const auto problem = read_json_text(c.text, {.max_depth = 2}, value);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_EQ(problem->kind, c.kind) << c.text;
        EXPECT_EQ(problem->line, c.line) << c.text;
        EXPECT_EQ(problem->column, c.column) << c.text;
        if (c.kind == JsonProblem::Kind::syntax) {
            EXPECT_EQ(problem->message().rfind(c.message, 0), 0u) << problem->message();
        } else {
            EXPECT_EQ(problem->message(), c.message) << c.text;
        }
        EXPECT_EQ(problem->message().find("[json.exception"), std::string::npos);
        // The library's own exception rides along for its refusals only.
        EXPECT_EQ(problem->cause != nullptr, c.kind == JsonProblem::Kind::syntax) << c.text;
    }
}

TEST(JsonText, RulesCanLetAByteOrMarkOrStrayBytesReachTheLibrary) {
    Json value;
    // The JSON library skips a leading byte-order mark.
    EXPECT_FALSE(read_json_text("\xEF\xBB\xBF[1]", {.refuse_byte_order_mark = false}, value));
    EXPECT_EQ(value, Json::array({1}));
    const auto problem = read_json_text("[\"\xE9\"]", {.require_utf8 = false}, value);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, JsonProblem::Kind::syntax);
}

TEST(JsonText, AStringHookSeesKeysAndValuesInOrderAndMayReplaceValues) {
    std::vector<std::string> seen;
    const kelvara::core::JsonStringHook hook = [&](bool is_key, Json& value) {
        seen.push_back((is_key ? "key:" : "value:") + value.get<std::string>());
        if (!is_key && value == "two") value = 2;
    };
    Json value;
    ASSERT_FALSE(read_json_text(R"({"a": "one", "b": ["two", 3]})", {.on_string = hook}, value));
    EXPECT_EQ(seen, (std::vector<std::string>{"key:a", "value:one", "key:b", "value:two"}));
    EXPECT_EQ(value.dump(), R"({"a":"one","b":[2,3]})");
}

TEST(JsonText, ParseThrowsAValueErrorWithTheLibrarysErrorAsCause) {
    try {
        (void)parse_json_text("{", {});
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::ValueError& error) {
        const auto* text_error = dynamic_cast<const JsonTextError*>(&error);
        ASSERT_NE(text_error, nullptr);
        EXPECT_EQ(text_error->problem().kind, JsonProblem::Kind::syntax);
        EXPECT_EQ(std::string(error.what()).rfind("parse error at line 1, column 2: ", 0), 0u)
            << error.what();
        EXPECT_NE(kelvara::core::cause_of(error), nullptr);
    }
    EXPECT_EQ(parse_json_text("[1, {\"a\": null}]", {}).dump(), R"([1,{"a":null}])");
}
