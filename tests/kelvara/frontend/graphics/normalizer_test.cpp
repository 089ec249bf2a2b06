#include "kelvara/frontend/graphics/normalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;

std::string gid(const core::Element& e) {
    const std::string* value = e.get("data-bk-gid");
    return value != nullptr ? *value : "(none)";
}

TEST(Normalize, NumbersElementsInPreOrder) {
    const auto root = g::normalize("<svg><g><rect/><rect/></g><text>x</text></svg>");
    ASSERT_EQ(root->children.size(), 2u);
    const auto& group = *root->children[0];
    EXPECT_EQ(gid(*root), "0");
    EXPECT_EQ(gid(group), "1");
    EXPECT_EQ(gid(*group.children[0]), "2");
    EXPECT_EQ(gid(*group.children[1]), "3");
    EXPECT_EQ(gid(*root->children[1]), "4");
}

TEST(Normalize, DropsNamespacesFromTagsButNotFromAttributeKeys) {
    const auto root = g::normalize(
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>\n"
        "  <image xlink:href='a.png'/>\n  <text>  A  </text>\n</svg>");
    EXPECT_EQ(root->tag, "svg");
    EXPECT_FALSE(root->text.has_value());
    const auto& image = *root->children[0];
    EXPECT_EQ(image.tag, "image");
    ASSERT_NE(image.get("{http://www.w3.org/1999/xlink}href"), nullptr);
    EXPECT_EQ(*image.get("{http://www.w3.org/1999/xlink}href"), "a.png");
    EXPECT_FALSE(image.tail.has_value());
    EXPECT_EQ(root->children[1]->text, "  A  ");
}

TEST(Normalize, MarksTheElementsOfAnotherNamespace) {
    // Inkscape's own settings sit in its namespaces beside the drawing.
    const auto root = g::normalize(
        "<svg xmlns='http://www.w3.org/2000/svg'"
        " xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd'"
        " xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape'>"
        "<sodipodi:namedview><inkscape:grid/></sodipodi:namedview><rect/></svg>");
    ASSERT_EQ(root->children.size(), 2u);
    const auto& view = *root->children[0];
    EXPECT_EQ(view.tag, "namedview");
    ASSERT_NE(view.get("data-bk-foreign"), nullptr);
    EXPECT_EQ(*view.get("data-bk-foreign"), "http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd");
    ASSERT_NE(view.children[0]->get("data-bk-foreign"), nullptr);
    EXPECT_EQ(*view.children[0]->get("data-bk-foreign"),
              "http://www.inkscape.org/namespaces/inkscape");
    // SVG's elements, and those of a drawing in no namespace or in the
    // root's own, are not marked.
    EXPECT_EQ(root->get("data-bk-foreign"), nullptr);
    EXPECT_EQ(root->children[1]->get("data-bk-foreign"), nullptr);
    const auto bare = g::normalize("<svg><rect/></svg>");
    EXPECT_EQ(bare->children[0]->get("data-bk-foreign"), nullptr);
    const auto other = g::normalize("<svg xmlns='urn:x'><rect/></svg>");
    EXPECT_EQ(other->children[0]->get("data-bk-foreign"), nullptr);
}

std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<g>";
    for (int i = 0; i < levels; ++i) text += "</g>";
    return text;
}

TEST(Normalize, AcceptsTwoHundredLevelsAndRefusesMore) {
    EXPECT_EQ(g::normalize(nested(200))->get("data-bk-error"), nullptr);
    const auto refused = g::normalize(nested(201));
    ASSERT_NE(refused->get("data-bk-error"), nullptr);
    EXPECT_EQ(*refused->get("data-bk-error"), "drawing nested deeper than 200 levels");
    EXPECT_EQ(refused->attributes.size(), 1u);
    EXPECT_TRUE(refused->children.empty());
}

TEST(Normalize, GivesABareErrorTreeForTextThatDoesNotParse) {
    const auto tree = g::normalize("<svg>");
    EXPECT_EQ(tree->tag, "svg");
    ASSERT_NE(tree->get("data-bk-error"), nullptr);
    EXPECT_EQ(tree->get("data-bk-error")->rfind("parse error: ", 0), 0u);
    EXPECT_EQ(tree->get("data-bk-gid"), nullptr);
}

}  // namespace
