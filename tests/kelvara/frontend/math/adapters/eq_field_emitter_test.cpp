#include "kelvara/frontend/math/adapters/eq_field_emitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::math::adapters::eq_field {
namespace {

Node text(std::u32string t) { return Node{Text{std::move(t)}}; }

std::string written(const std::vector<core::ElementPtr>& elements) {
    std::string out;
    for (const auto& e : elements) out += core::tostring(*e);
    return out;
}

TEST(EqFieldEmitter, CollapsesNeighbouringTextOnly) {
    const NodeList nodes = {text(U"a"), text(U"b"), Node{Displace{"1"}},
                            text(U"c"), text(U""),  text(U"d")};
    const NodeList merged = collapse_text(nodes);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(std::get<Text>(merged[0].value).text, U"ab");
    EXPECT_TRUE(std::holds_alternative<Displace>(merged[1].value));
    EXPECT_EQ(std::get<Text>(merged[2].value).text, U"cd");
    EXPECT_TRUE(collapse_text({}).empty());
}

TEST(EqFieldEmitter, TextRunsAreTokenizedWhole) {
    // One character per node, as the parser makes them: "sin" stays one
    // identifier and a comma never groups digits.
    const NodeList nodes = {text(U"s"), text(U"i"), text(U"n"), text(U"1"), text(U","), text(U"5")};
    EXPECT_EQ(written(emit_sequence(nodes)), "<mi>sin</mi><mn>1</mn><mo>,</mo><mn>5</mn>");
    EXPECT_EQ(written({emit_mrow({})}), "<mrow />");
    EXPECT_EQ(written({emit_mrow({text(U" ")})}), "<mrow />");
}

TEST(EqFieldEmitter, DisplacementWidthKeepsEveryDigit) {
    EXPECT_EQ(written(emit(Node{Displace{"-123456789012345678901234567890"}})),
              "<mspace width=\"-123456789012345678901234567890pt\" />");
    EXPECT_TRUE(emit(Node{Displace{"0"}}).empty());
}

TEST(EqFieldEmitter, BoxNotationListsSidesAlphabetically) {
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {0, "box"},
        {box_top | box_bottom | box_left | box_right, "box"},
        {box_left | box_top, "left top"},
        {box_right | box_bottom | box_top, "bottom right top"},
    };
    for (const auto& [sides, notation] : cases) {
        const auto elements = emit(Node{Box{sides, {}}});
        ASSERT_EQ(elements.size(), 1u);
        ASSERT_NE(elements[0]->get("notation"), nullptr);
        EXPECT_EQ(*elements[0]->get("notation"), notation) << sides;
    }
}

TEST(EqFieldEmitter, ArrayWithHugeColumnCountIsOneRow) {
    ArgList cells = {{text(U"1")}, {text(U"2")}};
    const auto elements = emit(Node{Array{static_cast<std::size_t>(-1), 'x', std::move(cells)}});
    EXPECT_EQ(written(elements),
              "<mtable columnalign=\"center\"><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd>"
              "</mtr></mtable>");
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters::eq_field
