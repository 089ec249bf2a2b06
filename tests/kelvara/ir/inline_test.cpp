#include "kelvara/ir/inline.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/inline_json.hpp"
#include "kelvara/ir/ir_test_support.hpp"
#include "support/error_message.hpp"

namespace {

using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::ValueError;
using namespace kelvara::ir;

using kelvara_test::ir_fixture;
using kelvara_test::message_of;
using kelvara_test::nested_guard_tail;

// A long text holds millions of words: the node is its vtable pointer, its
// fields and its kind (a byte, padded to the reading's alignment), no more:
// one cache line.
static_assert(sizeof(Word) == sizeof(void*) + sizeof(std::string) +
                                  sizeof(kelvara::core::OptionalSpan) + alignof(Reading) +
                                  sizeof(Reading));
static_assert(sizeof(Word) == 64);

DateComponent component(std::string digits, std::optional<Span> digits_span,
                        std::optional<std::string> marker, std::optional<Span> marker_span,
                        std::optional<std::string> reading) {
    return DateComponent{.digits = std::move(digits),
                         .digits_span = digits_span,
                         .marker = std::move(marker),
                         .marker_span = marker_span,
                         .reading = std::move(reading)};
}

// --- the worked example ---------------------------------------------------------

TEST(InlineDateExample, WritesExactlyTheDocumentedObject) {
    const Date date("2026年5月", Span(0, 7),
                    {component("2026", Span(0, 4), "年", Span(4, 5), "nian2"),
                     component("5", Span(5, 6), "月", Span(6, 7), "yue4")});
    EXPECT_EQ(to_dict(date).dump(), ir_fixture("inline_date_example.json").dump());
}

TEST(InlineDateExample, ReadsBackIntoAnEqualNode) {
    const Json payload = ir_fixture("inline_date_example.json");
    const InlinePtr node = from_dict(payload);
    ASSERT_EQ(node->kind(), InlineKind::date);
    const auto& date = static_cast<const Date&>(*node);
    ASSERT_EQ(date.components.size(), 2u);
    EXPECT_EQ(date.components[0].surface(), "2026年");
    EXPECT_EQ(date.components[1].reading, "yue4");
    EXPECT_EQ(to_dict(*node).dump(), payload.dump());
}

// --- writing ---------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::shared_ptr<InlineNode> node;
    const char* expected;
};

class InlineWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(InlineWrite, FollowsTheOmissionRuleAndKeyOrder) {
    EXPECT_EQ(to_dict(*GetParam().node).dump(), Json::parse(GetParam().expected).dump());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineWrite,
    ::testing::Values(
        WriteCase{"no_span", std::make_shared<Word>("x"), R"({"type": "word", "surface": "x"})"},
        WriteCase{"empty_span", std::make_shared<Space>("", Span(0, 0)),
                  R"({"type": "space", "surface": "", "span": [0, 0]})"},
        WriteCase{"reading_absent", std::make_shared<Word>("你", Span(0, 1)),
                  R"({"type": "word", "surface": "你", "span": [0, 1]})"},
        WriteCase{"reading_empty", std::make_shared<Word>("你", std::nullopt, ""),
                  R"({"type": "word", "surface": "你", "reading": ""})"},
        WriteCase{"plain_source", std::make_shared<MathInline>("x+1"),
                  R"({"type": "math_inline", "surface": "x+1"})"},
        WriteCase{"other_source", std::make_shared<MathInline>("x", std::nullopt, "latex"),
                  R"({"type": "math_inline", "surface": "x", "source": "latex"})"},
        WriteCase{"date_without_components", std::make_shared<Date>("2026年"),
                  R"({"type": "date", "surface": "2026年"})"},
        WriteCase{"unknown_with_reason", std::make_shared<Unknown>("?", Span(1, 2), "odd"),
                  R"({"type": "unknown", "surface": "?", "span": [1, 2], "reason": "odd"})"},
        WriteCase{"connector", std::make_shared<Connector>("", Span(1, 1)),
                  R"({"type": "connector", "surface": "", "span": [1, 1]})"},
        WriteCase{
            "empty_marker_written",
            std::make_shared<Date>("17", std::nullopt,
                                   std::vector<DateComponent>{component(
                                       "17", std::nullopt, "", std::nullopt, std::nullopt)}),
            R"({"type": "date", "surface": "17", "components": [{"digits": "17", "marker": ""}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineWrite, WritesAnEmptyTreeElementAfterSource) {
    const MathInline node("x", Span(0, 1), "latex", kelvara::core::make_element("math"));
    const Json out = to_dict(node);
    EXPECT_EQ(kelvara_test::keys_of(out),
              (std::vector<std::string>{"type", "surface", "span", "source", "tree"}));
    const serde::XmlTree back =
        serde::deserialize_xml_tree(out["tree"], "MathInline.tree", "MathML");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag, "math");
    EXPECT_TRUE(back->children.empty());
}

// --- round trip --------------------------------------------------------------------

class InlineRoundTrip : public ::testing::TestWithParam<std::shared_ptr<InlineNode>> {};

TEST_P(InlineRoundTrip, ReadsBackIntoAnEqualNode) {
    const InlineNode& node = *GetParam();
    const InlinePtr back = from_dict(to_dict(node));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind(), node.kind());
    EXPECT_TRUE(*back == node) << to_dict(node).dump();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, InlineRoundTrip,
    ::testing::Values(
        std::make_shared<Word>("中国", Span(0, 2), "zhong1 guo2"), std::make_shared<Word>(),
        std::make_shared<Number>("3.5", Span(0, 3)), std::make_shared<Punct>("——", Span(4, 6)),
        std::make_shared<LatinWord>("ABC"), std::make_shared<CodeInline>("a = b;", Span(0, 6)),
        std::make_shared<PhoneticInline>("həˈləʊ"),
        std::make_shared<MathInline>("x^2", Span(2, 7), "latex"),
        std::make_shared<Space>(" ", Span(3, 4)), std::make_shared<Connector>("", Span(1, 1)),
        std::make_shared<Word>("x", Span(4294967294, 4294967295)),
        std::make_shared<Space>("", Span(4294967295, 4294967295)),
        std::make_shared<Unknown>("\x01", std::nullopt, "control"),
        std::make_shared<Date>("17日", Span(0, 3),
                               std::vector<DateComponent>{
                                   component("17", Span(0, 2), "日", Span(2, 3), "ri4"),
                                   component("5", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt)})));

TEST(InlineRoundTrip, MathTreeComesBackWithBareNames) {
    const InlinePtr node = from_dict(Json::parse(
        R"({"type": "math_inline", "surface": "x", "tree": "<m:math xmlns:m=\"http://www.w3.org/1998/Math/MathML\"><m:mi>x</m:mi></m:math>"})"));
    const auto& math = static_cast<const MathInline&>(*node);
    ASSERT_TRUE(math.tree);
    EXPECT_EQ(math.tree->tag, "math");
    EXPECT_EQ(math.tree->children.at(0)->tag, "mi");
    EXPECT_EQ(math.source, "plain");
    // The tree comes back as another object, so the nodes differ.
    const InlinePtr again = from_dict(to_dict(*node));
    EXPECT_FALSE(*again == *node);
    EXPECT_TRUE(
        kelvara::core::trees_equal(*static_cast<const MathInline&>(*again).tree, *math.tree));
}

TEST(InlineRoundTrip, DateWithoutComponentsGetsItsOwnEmptyList) {
    const InlinePtr a = from_dict(Json::parse(R"({"type": "date", "surface": "x"})"));
    const InlinePtr b = from_dict(Json::parse(R"({"type": "date", "surface": "x"})"));
    const auto& da = static_cast<const Date&>(*a);
    const auto& db = static_cast<const Date&>(*b);
    EXPECT_TRUE(da.components.empty());
    EXPECT_NE(&da.components, &db.components);
}

// --- reading: forward tolerance ------------------------------------------------------

TEST(InlineRead, IgnoresKeysThatNameNoFieldOfTheKind) {
    const InlinePtr node =
        from_dict(Json::parse(R"({"type": "word", "surface": "x", "kind": 1, "components": []})"));
    EXPECT_TRUE(*node == Word("x"));
    const InlinePtr date =
        from_dict(Json::parse(R"({"type": "date", "components": [{"digits": "17", "extra": 1}]})"));
    EXPECT_EQ(static_cast<const Date&>(*date).components,
              std::vector<DateComponent>{DateComponent{.digits = "17"}});
}

// --- reading: refusals -----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* payload;
    std::string message;
    bool prefix_only = false;
};

class InlineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(InlineRefusal, NamesTheField) {
    const RefusalCase& c = GetParam();
    const Json payload = Json::parse(c.payload);
    kelvara_test::expect_refusal_message(message_of<ValueError>([&] { from_dict(payload); }),
                                         c.message, c.prefix_only);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineRefusal,
    ::testing::Values(
        RefusalCase{"array", "[1]", "inline payload must be an object, got list"},
        RefusalCase{"number", "3", "inline payload must be an object, got int"},
        RefusalCase{"missing_type", R"({"surface": "x"})", "missing 'type' in inline payload"},
        RefusalCase{"null_type", R"({"type": null})", "missing 'type' in inline payload"},
        RefusalCase{"number_type", R"({"type": 3})",
                    "inline node 'type' must be a string, got int"},
        RefusalCase{"list_type", R"({"type": ["word"]})",
                    "inline node 'type' must be a string, got list"},
        RefusalCase{"base_tag", R"({"type": "inline"})", "unknown inline node type: 'inline'"},
        RefusalCase{"retired_tag", R"({"type": "hanzi_char"})",
                    "unknown inline node type: 'hanzi_char'"},
        RefusalCase{"empty_tag", R"({"type": ""})", "unknown inline node type: ''"},
        RefusalCase{"quote_in_tag", R"({"type": "it's"})", "unknown inline node type: \"it's\""},
        RefusalCase{"component_not_object", R"({"type": "date", "components": ["17日"]})",
                    "date component payload must be an object, got str"},
        RefusalCase{"component_digits_int", R"({"type": "date", "components": [{"digits": 17}]})",
                    "date component field 'digits' must be str, got int"},
        RefusalCase{"component_marker_bool",
                    R"({"type": "date", "components": [{"marker": true}]})",
                    "date component field 'marker' must be str or null, got a bool (True)"},
        RefusalCase{"component_bad_span",
                    R"({"type": "date", "components": [{"marker_span": [0]}]})",
                    "span must be a 2-element sequence; got [0]"},
        RefusalCase{"components_string", R"({"type": "date", "components": "17"})",
                    "Date node field 'components' must be list, got str"},
        RefusalCase{"components_object", R"({"type": "date", "components": {"digits": "1"}})",
                    "field 'components'" + nested_guard_tail},
        RefusalCase{"reading_bool", R"({"type": "word", "surface": "x", "reading": true})",
                    "Word node field 'reading' must be str or null, got a bool (True)"},
        RefusalCase{"reading_number", R"({"type": "word", "reading": 1})",
                    "Word node field 'reading' must be str or null, got int"},
        RefusalCase{"surface_null", R"({"type": "punct", "surface": null})",
                    "Punct node field 'surface' must be str, got NoneType"},
        RefusalCase{"surface_object", R"({"type": "word", "surface": {"a": 1}})",
                    "field 'surface'" + nested_guard_tail},
        RefusalCase{"surface_list_of_objects", R"({"type": "word", "surface": ["a", {}]})",
                    "field 'surface'" + nested_guard_tail},
        RefusalCase{"source_list", R"({"type": "math_inline", "source": ["latex"]})",
                    "MathInline node field 'source' must be str, got list"},
        RefusalCase{"reason_number", R"({"type": "unknown", "reason": 2.5})",
                    "Unknown node field 'reason' must be str or null, got float"},
        RefusalCase{"span_fraction", R"({"type": "word", "span": [1.5, 2]})",
                    "span offsets must be integers, not float; got start=1.5 end=2"},
        RefusalCase{"span_bool", R"({"type": "word", "span": [true, 2]})",
                    "span offsets must be integers, not bool; got start=True end=2"},
        RefusalCase{"span_reversed", R"({"type": "word", "span": [3, 1]})",
                    "invalid span: start=3 end=1"},
        RefusalCase{"span_past_32_bits", R"({"type": "word", "span": [0, 4294967296]})",
                    "invalid span: start=0 end=4294967296"},
        RefusalCase{
            "date_component_span_past_32_bits",
            R"({"type": "date", "components": [{"digits": "5", "digits_span": [4294967296, 4294967297]}]})",
            "invalid span: start=4294967296 end=4294967297"},
        RefusalCase{"span_one_element", R"({"type": "word", "span": [1]})",
                    "span must be a 2-element sequence; got [1]"},
        RefusalCase{"span_integral_real", R"({"type": "word", "span": [3.0, 4]})",
                    "span offsets must be integers, not float; got start=3.0 end=4"},
        RefusalCase{"tree_unclosed", R"({"type": "math_inline", "tree": "<math><mi>x</math>"})",
                    "MathInline.tree is not well-formed MathML: ", true},
        RefusalCase{"tree_entity",
                    R"({"type": "math_inline", "tree": "<!DOCTYPE m [<!ENTITY a \"b\">]><m/>"})",
                    "MathInline.tree is not well-formed MathML: XML entity declarations are not "
                    "allowed (possible billion-laughs expansion bomb)"},
        RefusalCase{
            "tree_attribute_default",
            R"({"type": "math_inline", "tree": "<!DOCTYPE m [<!ATTLIST mi d CDATA \"v\">]><m><mi/></m>"})",
            "MathInline.tree is not well-formed MathML: " +
                std::string(kelvara::core::INTERNAL_SUBSET_MESSAGE)},
        RefusalCase{"tree_number", R"({"type": "math_inline", "tree": 3})",
                    "MathInline.tree must be None, a MathML string, or an ET.Element; got int"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineRefusal, UnknownTagCarriesTheFailedLookupAsCause) {
    EXPECT_NE((kelvara_test::message_with_cause<ValueError, kelvara::core::KeyError>(
                  [] { inline_node_for(std::string_view("hanzi_char")); })),
              kelvara_test::no_error);
}

TEST(InlineRefusal, DeepPayloadIsRefusedOnASmallStack) {
    const std::size_t depth = kelvara_test::small_stack_depth;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const Json payload = Json::parse(R"({"type": "word", "span": )" + deep + "}");
    kelvara_test::run_on_small_stack([&] {
        EXPECT_EQ(message_of<ValueError>([&] { from_dict(payload); }),
                  "inline payload nests deeper than 512 levels");
        EXPECT_EQ(message_of<ValueError>([&] {
                      serde::parse_payload_json(R"({"type": "word", "span": )" + deep + "}",
                                                "inline");
                  }),
                  "inline payload nests deeper than 512 levels");
    });
}

// --- registry -----------------------------------------------------------------------------

TEST(InlineRegistry, HoldsTheElevenKindsInOrder) {
    std::vector<std::string_view> tags;
    for (const InlineKindInfo& info : inline_kinds()) tags.push_back(info.type);
    EXPECT_EQ(tags, (std::vector<std::string_view>{"word", "number", "date", "punct", "latin_word",
                                                   "code_inline", "phonetic_inline", "math_inline",
                                                   "space", "connector", "unknown"}));
    EXPECT_EQ(inline_node_for(Json("latin_word")).kind, InlineKind::latin_word);
    EXPECT_EQ(inline_node_for(Json("math_inline")).name, "MathInline");
    EXPECT_EQ(inline_node_for(Json("math_inline")).fields,
              (std::vector<std::string>{"surface", "span", "source", "tree"}));
}

TEST(InlineRegistry, TagsAreTheClassConstants) {
    EXPECT_EQ(InlineNode::type, "inline");
    EXPECT_EQ(Word::type, "word");
    EXPECT_EQ(PhoneticInline::type, "phonetic_inline");
    EXPECT_EQ(Connector().tag(), "connector");
    EXPECT_EQ(LatinWord().class_name(), "LatinWord");
}

// --- records ---------------------------------------------------------------------------------

TEST(DateComponentRecord, DerivesSurfaceAndSpan) {
    EXPECT_EQ(DateComponent{.digits = "17"}.surface(), "17");
    EXPECT_EQ(DateComponent{.digits = "17"}.span(), std::nullopt);
    EXPECT_EQ((DateComponent{.digits = "", .marker = "日"}.surface()), "日");
    EXPECT_EQ(component("2026", Span(0, 4), "年", Span(4, 5), std::nullopt).span(), Span(0, 5));
    EXPECT_EQ(component("", std::nullopt, "日", Span(2, 3), std::nullopt).span(), Span(2, 3));
}

TEST(DateComponentRecord, EqualComponentsHashEqual) {
    const DateComponent a = component("5", Span(0, 1), "月", Span(1, 2), "yue4");
    const DateComponent b = component("5", Span(0, 1), "月", Span(1, 2), "yue4");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DateComponent>()(a), std::hash<DateComponent>()(b));
    EXPECT_NE(a, component("5", Span(0, 1), "月", Span(1, 2), std::nullopt));
}

TEST(InlineEquality, ComparesKindAndFields) {
    EXPECT_TRUE(Word("x", Span(0, 1), "a") == Word("x", Span(0, 1), "a"));
    EXPECT_FALSE(Word("x", Span(0, 1), "a") == Word("x", Span(0, 1), "b"));
    EXPECT_FALSE(Number("1") == Punct("1"));
    auto tree = kelvara::core::make_element("math");
    EXPECT_TRUE(MathInline("x", std::nullopt, "plain", tree) ==
                MathInline("x", std::nullopt, "plain", tree));
    EXPECT_FALSE(MathInline("x", std::nullopt, "plain", tree) ==
                 MathInline("x", std::nullopt, "plain", kelvara::core::make_element("math")));
}

}  // namespace
