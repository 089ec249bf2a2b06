#include "kelvara/ir/serde.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/ir_test_support.hpp"
#include "kelvara/ir/serialize.hpp"
#include "support/error_message.hpp"

namespace {

using kelvara::core::Json;
using kelvara::core::TypeError;
using kelvara::core::ValueError;
using namespace kelvara::ir;
using serde::WireKind;

using kelvara_test::message_of;

// --- omission rule ----------------------------------------------------------

struct OmitCase {
    const char* name;
    Json value;
    std::optional<Json> declared_default;
    bool omitted;
};

class OmissionRule : public ::testing::TestWithParam<OmitCase> {};

TEST_P(OmissionRule, DecidesWhetherTheFieldIsWritten) {
    const OmitCase& c = GetParam();
    EXPECT_EQ(serde::is_omittable(c.value, c.declared_default), c.omitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OmissionRule,
    ::testing::Values(OmitCase{"null", Json(), serde::no_default, true},
                      OmitCase{"null_with_default", Json(), Json("plain"), true},
                      OmitCase{"equal_to_default", Json(1), Json(1), true},
                      OmitCase{"parsed_integer_equal_to_default", Json::parse("1"), Json(1), true},
                      OmitCase{"other_than_default", Json(2), Json(1), false},
                      OmitCase{"empty_list_without_default", Json::array(), serde::no_default,
                               true},
                      OmitCase{"empty_list_with_other_default", Json::array(), Json("x"), true},
                      OmitCase{"empty_string_default_absent", Json(""), Json(), false},
                      OmitCase{"empty_string_equal_default", Json(""), Json(""), true},
                      OmitCase{"empty_mapping", Json::object(), serde::no_default, false},
                      OmitCase{"non_empty_list", Json::array({1}), serde::no_default, false},
                      OmitCase{"false_against_zero", Json(false), Json(0), false},
                      OmitCase{"false_default", Json(false), Json(false), true},
                      OmitCase{"zero_without_default", Json(0), serde::no_default, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- nested-payload guard ----------------------------------------------------

TEST(NestedPayloadGuard, RefusesAMappingUnderAFieldWithoutBranch) {
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::reject_unhandled_nested_payload("extra", Json::parse(R"({"a": 1})"));
              }),
              "field 'extra' carries a nested IR payload but has no deserialization branch; "
              "register it in the deserializer \u2014 serialization is type-driven while "
              "deserialization dispatches on field name, so the two must be kept in sync");
}

TEST(NestedPayloadGuard, RefusesAListHoldingAMapping) {
    const std::string message = message_of<ValueError>(
        [] { serde::reject_unhandled_nested_payload("items", Json::parse(R"(["s", {}])")); });
    EXPECT_EQ(message.rfind("field 'items' carries a nested IR payload", 0), 0u) << message;
}

TEST(NestedPayloadGuard, PassesEveryOtherShape) {
    for (const char* text : {"[]", R"(["a", 1, 2.5])", R"("s")", "3", "true", "null", "[[1]]"}) {
        EXPECT_NO_THROW(serde::reject_unhandled_nested_payload("f", Json::parse(text))) << text;
    }
}

// --- payload guards ------------------------------------------------------------

struct GuardCase {
    const char* name;
    const char* payload;
    std::string message;
};

class PayloadObjectGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PayloadObjectGuard, NamesTheTypeItGot) {
    const Json payload = Json::parse(GetParam().payload);
    EXPECT_EQ(
        message_of<ValueError>([&] { serde::require_payload_object(payload, "braille cell"); }),
        GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadObjectGuard,
    ::testing::Values(
        GuardCase{"list", "[1]", "braille cell payload must be an object, got list"},
        GuardCase{"null", "null", "braille cell payload must be an object, got NoneType"},
        GuardCase{"string", R"("x")", "braille cell payload must be an object, got str"},
        GuardCase{"real", "1.5", "braille cell payload must be an object, got float"},
        GuardCase{"boolean", "false", "braille cell payload must be an object, got bool"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadObjectGuard, ReturnsTheSameMapping) {
    const Json payload = Json::parse(R"({"dots": [1]})");
    EXPECT_EQ(&serde::require_payload_object(payload, "braille cell"), &payload);
}

class PayloadTypeGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PayloadTypeGuard, RefusesAMissingOrOtherTag) {
    const Json payload = Json::parse(GetParam().payload);
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::require_payload_type(payload, "braille_document", "braille document");
              }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadTypeGuard,
    ::testing::Values(
        GuardCase{"other_tag", R"({"type": "braille_sequence"})",
                  "braille document payload must carry type 'braille_document', got "
                  "'braille_sequence'"},
        GuardCase{"no_tag", R"({"blocks": []})",
                  "braille document payload must carry type 'braille_document', got None"},
        GuardCase{"null_tag", R"({"type": null})",
                  "braille document payload must carry type 'braille_document', got None"},
        GuardCase{"number_tag", R"({"type": 7})",
                  "braille document payload must carry type 'braille_document', got 7"},
        GuardCase{"not_an_object", "5", "braille document payload must be an object, got int"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadTypeGuard, BoundsTheDepthBeforePrintingTheTag) {
    const Json payload =
        Json::parse(R"({"type": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::require_payload_type(payload, "braille_document", "braille document");
              }),
              "braille document payload nests deeper than 512 levels");
}

TEST(PayloadTypeGuard, ReturnsTheSameMappingWhenTheTagMatches) {
    const Json payload = Json::parse(R"({"type": "braille_document"})");
    EXPECT_EQ(&serde::require_payload_type(payload, "braille_document", "braille document"),
              &payload);
}

TEST(PayloadList, AbsentKeyGivesAnEmptyList) {
    const Json& list = serde::payload_list(Json::object(), "blocks", "document");
    EXPECT_TRUE(list.is_array());
    EXPECT_TRUE(list.empty());
}

TEST(PayloadList, ReturnsThePayloadsOwnList) {
    const Json payload = Json::parse(R"({"blocks": [1, 2]})");
    EXPECT_EQ(&serde::payload_list(payload, "blocks", "document"), &payload["blocks"]);
}

TEST(PayloadList, RefusesNullAndOtherShapes) {
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::payload_list(Json::parse(R"({"blocks": null})"), "blocks", "document");
              }),
              "document field 'blocks' must be a list, got NoneType");
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::payload_list(Json::parse(R"({"blocks": {}})"), "blocks", "document");
              }),
              "document field 'blocks' must be a list, got dict");
}

TEST(PayloadMapping, AbsentKeyGivesAnEmptyMapping) {
    const Json mapping = serde::payload_mapping(Json::object(), "metadata", "document");
    EXPECT_EQ(mapping, Json::object());
}

TEST(PayloadMapping, ReturnsACopy) {
    const Json payload = Json::parse(R"({"metadata": {"language": "zh-CN"}})");
    Json copy = serde::payload_mapping(payload, "metadata", "document");
    copy["language"] = "ja";
    EXPECT_EQ(payload["metadata"]["language"], "zh-CN");
}

TEST(PayloadMapping, RefusesNullAndOtherShapes) {
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::payload_mapping(Json::parse(R"({"metadata": []})"), "metadata",
                                         "document");
              }),
              "document field 'metadata' must be an object, got list");
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::payload_mapping(Json::parse(R"({"metadata": null})"), "metadata",
                                         "document");
              }),
              "document field 'metadata' must be an object, got NoneType");
}

TEST(PayloadDepth, AcceptsUpToTheLimitAndRefusesBeyond) {
    const auto nested = [](std::size_t depth) {
        return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
    };
    EXPECT_NO_THROW(serde::require_payload_depth(nested(serde::max_payload_depth), "document"));
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::require_payload_depth(nested(serde::max_payload_depth + 1), "document");
              }),
              "document payload nests deeper than 512 levels");
}

TEST(PayloadDepth, RefusesADeepPayloadWithoutRecursing) {
    const std::size_t depth = kelvara_test::small_stack_depth;
    const Json deep = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
    kelvara_test::run_on_small_stack(
        [&] { EXPECT_THROW(serde::require_payload_depth(deep, "inline"), ValueError); });
}

TEST(PayloadText, DepthIsCheckedWhileParsing) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_EQ(serde::parse_payload_json(nested(serde::max_payload_depth), "document"),
              Json::parse(nested(serde::max_payload_depth)));
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::parse_payload_json(nested(serde::max_payload_depth + 1), "document");
              }),
              "document payload nests deeper than 512 levels");
    EXPECT_EQ(message_of<ValueError>([&] { serde::parse_payload_json("[[1]]", "block", 1); }),
              "block payload nests deeper than 1 levels");
    // The refusal comes where the limit is passed: whatever follows the deep
    // part, malformed or not, is never read.
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::parse_payload_json(std::string(600, '[') + "this is not JSON", "document");
              }),
              "document payload nests deeper than 512 levels");
}

TEST(PayloadText, MalformedTextIsAnInvalidValueWithTheLibraryErrorAsCause) {
    const std::string message =
        kelvara_test::message_with_cause<ValueError, nlohmann::json::exception>(
            [] { serde::parse_payload_json("{\"type\": ", "document"); });
    EXPECT_EQ(message.rfind("document payload is not valid JSON: ", 0), 0u) << message;
}

// --- wire types -----------------------------------------------------------------

TEST(TypeNames, JoinsTheKindsInOrderWithoutRepeats) {
    EXPECT_EQ(serde::type_names({WireKind::string, WireKind::null}), "str or null");
    EXPECT_EQ(serde::type_names({WireKind::span, WireKind::null}), "Span or null");
    EXPECT_EQ(serde::type_names({WireKind::string, WireKind::null, WireKind::string}),
              "str or null");
    EXPECT_EQ(serde::type_names({WireKind::element, WireKind::null}), "Element or null");
    EXPECT_EQ(serde::type_names(serde::wire::tuple), "tuple");
    EXPECT_EQ(serde::type_names(serde::wire::mapping), "dict");
}

struct WireCase {
    const char* name;
    BlockKind kind;
    const char* key;
    const char* value;
    std::string message;  // empty: accepted
};

class WireCheck : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireCheck, ChecksTheConvertedValueAgainstTheDeclaredType) {
    const WireCase& c = GetParam();
    const BlockKindInfo& info = block_kind_info(c.kind);
    const std::string what = std::string(info.name) + " block";
    const Json value = Json::parse(c.value);
    if (c.message.empty()) {
        EXPECT_EQ(&serde::check_wire_value(info.wire_types, c.key, value, what), &value);
    } else {
        EXPECT_EQ(message_of<ValueError>(
                      [&] { serde::check_wire_value(info.wire_types, c.key, value, what); }),
                  c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WireCheck,
    ::testing::Values(
        WireCase{"bool_level", BlockKind::heading, "level", "true",
                 "Heading block field 'level' must be int, got a bool (True)"},
        WireCase{"false_level", BlockKind::heading, "level", "false",
                 "Heading block field 'level' must be int, got a bool (False)"},
        WireCase{"string_ordered", BlockKind::list, "ordered", R"("false")",
                 "List block field 'ordered' must be bool, got str"},
        WireCase{"list_source", BlockKind::math_block, "source", R"(["latex"])",
                 "MathBlock block field 'source' must be str, got list"},
        WireCase{"real_level", BlockKind::heading, "level", "2.0",
                 "Heading block field 'level' must be int, got float"},
        WireCase{"int_for_optional_string", BlockKind::footnote, "ref", "5",
                 "Footnote block field 'ref' must be str or null, got int"},
        WireCase{"bool_for_optional_string", BlockKind::paragraph, "id", "false",
                 "Paragraph block field 'id' must be str or null, got a bool (False)"},
        WireCase{"null_for_string", BlockKind::graphic, "source", "null",
                 "GraphicBlock block field 'source' must be str, got NoneType"},
        WireCase{"mapping_for_list", BlockKind::paragraph, "inlines", "{}",
                 "Paragraph block field 'inlines' must be list, got dict"},
        WireCase{"bool_field_true", BlockKind::list, "ordered", "true", ""},
        WireCase{"integer_level", BlockKind::heading, "level", "3", ""},
        WireCase{"null_optional", BlockKind::code_block, "language", "null", ""},
        WireCase{"field_without_entry", BlockKind::paragraph, "not_a_field", R"({"a": [1]})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCheck, ChecksValuesThatAreNoLongerJson) {
    const serde::WireTypes& types = block_kind_info(BlockKind::math_block).wire_types;
    EXPECT_NO_THROW(serde::check_wire_kind(types, "span", WireKind::span, "MathBlock block"));
    EXPECT_NO_THROW(serde::check_wire_kind(types, "tree", WireKind::element, "MathBlock block"));
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::check_wire_kind(types, "text", WireKind::span, "MathBlock block");
              }),
              "MathBlock block field 'text' must be str or null, got Span");
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::check_wire_kind(types, "span", WireKind::element, "MathBlock block");
              }),
              "MathBlock block field 'span' must be Span or null, got Element");
}

// --- typed children ---------------------------------------------------------------

class TypedChild : public ::testing::Test {
  protected:
    int factory_calls = 0;
    serde::ChildRule<Block> rule{
        .expected = "TableRow",
        .accepts = [](const Block& b) { return is_block_kind_of(b.kind(), BlockKind::table_row); },
        .factory =
            [this](const Json& payload) {
                ++factory_calls;
                return block_from_dict(payload);
            },
        .class_name = [](const Block& b) { return std::string(b.class_name()); },
    };
};

TEST_F(TypedChild, BuildsAChildOfTheExpectedKind) {
    const BlockPtr child =
        serde::typed_child(Json::parse(R"({"type": "table_row"})"), rule, "Table.blocks", "block");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->kind(), BlockKind::table_row);
    EXPECT_EQ(factory_calls, 1);
}

TEST_F(TypedChild, RefusesAChildOfAnotherKind) {
    EXPECT_EQ(message_of<TypeError>([&] {
                  serde::typed_child(Json::parse(R"({"type": "paragraph"})"), rule, "Table.blocks",
                                     "block");
              }),
              "Table.blocks expects TableRow; got Paragraph (block type 'paragraph')");
}

TEST_F(TypedChild, RefusesAValueThatIsNoMapping) {
    EXPECT_EQ(
        message_of<TypeError>([&] { serde::typed_child(Json(5), rule, "Table.blocks", "block"); }),
        "Table.blocks expects TableRow; got int (block type 'int')");
    EXPECT_EQ(factory_calls, 0);
}

TEST_F(TypedChild, ReturnsABuiltChildAsTheSameObject) {
    const BlockPtr built = std::make_shared<TableRow>();
    EXPECT_EQ(serde::typed_child(built, rule, "Table.blocks", "block"), built);
    EXPECT_EQ(factory_calls, 0);
    const BlockPtr wrong = std::make_shared<Paragraph>();
    EXPECT_EQ(
        message_of<TypeError>([&] { serde::typed_child(wrong, rule, "Table.blocks", "block"); }),
        "Table.blocks expects TableRow; got Paragraph (block type 'Paragraph')");
}

TEST_F(TypedChild, LetsTheFactorysOwnErrorThrough) {
    EXPECT_EQ(message_of<ValueError>([&] {
                  serde::typed_child(Json::parse(R"({"text": "x"})"), rule, "Table.blocks",
                                     "block");
              }),
              "missing 'type' in block payload");
}

// --- XML-tree fields -----------------------------------------------------------------

TEST(XmlTreeField, NullGivesNoTree) {
    EXPECT_EQ(serde::deserialize_xml_tree(Json(), "MathBlock.tree", "MathML"), nullptr);
}

TEST(XmlTreeField, ParsesTextAndStripsNamespaces) {
    const serde::XmlTree tree = serde::deserialize_xml_tree(
        Json(R"(<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>)"),
        "MathBlock.tree", "MathML");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->tag, "math");
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0]->tag, "mi");
    EXPECT_EQ(tree->children[0]->text, "x");
}

TEST(XmlTreeField, StripsAGivenElementInPlace) {
    auto root = kelvara::core::make_element("{http://www.w3.org/1998/Math/MathML}math");
    root->append(kelvara::core::make_element("{http://www.w3.org/1998/Math/MathML}mn"));
    const serde::XmlTree same = serde::deserialize_xml_tree(root, "MathBlock.tree", "MathML");
    EXPECT_EQ(same, root);
    EXPECT_EQ(root->tag, "math");
    EXPECT_EQ(root->children[0]->tag, "mn");
    EXPECT_EQ(serde::deserialize_xml_tree(root, "MathBlock.tree", "MathML"), root);
    EXPECT_EQ(root->tag, "math");
}

TEST(XmlTreeField, RefusesMalformedText) {
    for (const char* text : {"<math><mi>x</mi>", ""}) {
        const std::string message = message_of<ValueError>(
            [&] { serde::deserialize_xml_tree(Json(text), "MathBlock.tree", "MathML"); });
        EXPECT_EQ(message.rfind("MathBlock.tree is not well-formed MathML: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("MathBlock.tree is not well-formed MathML: ").size());
    }
}

TEST(XmlTreeField, RefusesEntityDeclarationsWithTheParseErrorAsCause) {
    const Json text(R"(<!DOCTYPE m [<!ENTITY a "x">]><math>&a;</math>)");
    EXPECT_EQ((kelvara_test::message_with_cause<ValueError, kelvara::core::XmlParseError>(
                  [&] { serde::deserialize_xml_tree(text, "MathBlock.tree", "MathML"); })),
              "MathBlock.tree is not well-formed MathML: XML entity declarations are not "
              "allowed (possible billion-laughs expansion bomb)");
}

TEST(XmlTreeField, RefusesOtherTypes) {
    EXPECT_EQ(message_of<ValueError>(
                  [] { serde::deserialize_xml_tree(Json(3), "MathBlock.tree", "MathML"); }),
              "MathBlock.tree must be None, a MathML string, or an ET.Element; got int");
    EXPECT_EQ(message_of<ValueError>([] {
                  serde::deserialize_xml_tree(Json::array(), "ScoreBlock.tree", "MusicXML");
              }),
              "ScoreBlock.tree must be None, a MusicXML string, or an ET.Element; got list");
}

TEST(XmlTreeField, WrittenTextReadsBackIntoAnEqualTree) {
    auto root = kelvara::core::make_element("svg", {{"width", "10"}, {"height", "20"}});
    auto g = root->append(kelvara::core::make_element("g"));
    g->text = "a < b & c";
    auto rect = g->append(kelvara::core::make_element("rect", {{"x", "1"}}));
    rect->tail = "after";
    root->append(kelvara::core::make_element("circle"));
    const std::string text = serde::serialize_xml_tree(*root);
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    const serde::XmlTree back = serde::deserialize_xml_tree(Json(text), "GraphicBlock.tree", "SVG");
    ASSERT_TRUE(back);
    EXPECT_TRUE(kelvara::core::trees_equal(*root, *back));
}

}  // namespace
