#include "kelvara/input/docx/props.hpp"

#include <gtest/gtest.h>

#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using docx::ListInfo;
using kelvara_test::docx::xml;

TEST(DocxPropsTest, NoParagraphPropertiesMeansNothing) {
    const auto p = xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
    EXPECT_EQ(docx::paragraph_style(*p), std::nullopt);
    EXPECT_EQ(docx::paragraph_alignment(*p), std::nullopt);
    EXPECT_EQ(docx::paragraph_list_info(*p), std::nullopt);
}

TEST(DocxPropsTest, StyleIsReadQualifiedOrBare) {
    EXPECT_EQ(docx::paragraph_style(*xml("<w:p><w:pPr><w:pStyle w:val='Heading1'/></w:pPr></w:p>")),
              "Heading1");
    EXPECT_EQ(
        docx::paragraph_style(*xml("<w:p><w:pPr><w:pStyle w:val='' val='Title'/></w:pPr></w:p>")),
        "Title");
    // Only the first w:pPr, and only direct children, count.
    EXPECT_EQ(
        docx::paragraph_style(*xml("<w:p><w:r><w:pPr><w:pStyle w:val='A'/></w:pPr></w:r></w:p>")),
        std::nullopt);
}

TEST(DocxPropsTest, Alignment) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"CENTER", "center"},   {"Right", "right"},     {"End", "right"},
        {"left", std::nullopt}, {"both", std::nullopt}, {" center", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        const auto p = xml(std::string("<w:p><w:pPr><w:jc w:val='") + value + "'/></w:pPr></w:p>");
        EXPECT_EQ(docx::paragraph_alignment(*p), expected) << value;
    }
    EXPECT_EQ(docx::paragraph_alignment(*xml("<w:p><w:pPr><w:jc val='center'/></w:pPr></w:p>")),
              "center");
}

TEST(DocxPropsTest, ListLevels) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"3", 3},
        {" 3 ", 3},
        {"+3", 3},
        {"-1", 0},
        {"1.5", 0},
        {"x", 0},
        {"", 0},
        {"1_0", 10},
        {"1__0", 0},
        {"\u0663", 3},
        {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& [value, expected] : cases) {
        const auto ilvl = xml(std::string("<w:ilvl w:val='") + value + "'/>");
        EXPECT_EQ(docx::ilvl_value(ilvl.get()), expected) << value;
    }
    EXPECT_EQ(docx::ilvl_value(nullptr), 0);
    EXPECT_EQ(docx::ilvl_value(xml("<w:ilvl val='2'/>").get()), 2);
}

TEST(DocxPropsTest, NumberingMakesAnUnorderedItemWhateverTheStyle) {
    const auto p =
        xml("<w:p><w:pPr><w:pStyle w:val='ListNumber'/><w:numPr><w:ilvl w:val='2'/><w:numId "
            "w:val='3'/></w:numPr></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*p, "ListNumber"), (ListInfo{2, false, "3"}));
    // Numbering id 0 removes the numbering, also the one a list style would give.
    const auto removed =
        xml("<w:p><w:pPr><w:pStyle w:val='ListNumber'/><w:numPr><w:ilvl w:val='0'/><w:numId "
            "w:val='0'/></w:numPr></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*removed, "ListNumber"), std::nullopt);
    const auto heading = xml("<w:p><w:pPr><w:numPr/></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*heading, "Heading1"), (ListInfo{0, false}));
}

TEST(DocxPropsTest, BuiltInListStyles) {
    const auto p = xml("<w:p/>");
    const std::pair<const char*, std::optional<ListInfo>> cases[] = {
        {"ListBullet", ListInfo{0, false}},    {"ListNumber", ListInfo{0, true}},
        {"ListNumber2", ListInfo{1, true}},    {"List Number3", ListInfo{2, true}},
        {"LISTNUMBER3", ListInfo{2, true}},    {"ListContinue2", ListInfo{1, false}},
        {"ListParagraph", ListInfo{0, false}}, {"ListNumber0", ListInfo{0, true}},
        {"ListBullet2", ListInfo{1, false}},   {"List Number 2", std::nullopt},
        {"ListTable", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& [style, expected] : cases) {
        EXPECT_EQ(docx::paragraph_list_info(*p, std::string(style)), expected) << style;
    }
    EXPECT_EQ(docx::paragraph_list_info(*p, std::nullopt), std::nullopt);
}

TEST(DocxPropsTest, HeadingLevels) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"Heading1", 1},         {"heading 1", 1},     {"HEADING 3", 3},
        {"Heading12", 12},       {"heading 0", 0},     {"Heading", std::nullopt},
        {"Title", std::nullopt}, {"12", std::nullopt}, {"Heading1a", std::nullopt},
    };
    for (const auto& [style, expected] : cases) {
        EXPECT_EQ(docx::heading_level(style), expected) << style;
    }
}

}  // namespace
