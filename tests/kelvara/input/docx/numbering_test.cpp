#include "kelvara/input/docx/numbering.hpp"

#include <gtest/gtest.h>

#include "kelvara/input/docx/props.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara_test::docx::xml;

const std::string NUMBERING =
    "<w:numbering>"
    "<w:abstractNum w:abstractNumId='1'><w:lvl w:ilvl='0'><w:numFmt w:val='bullet'/></w:lvl>"
    "<w:lvl w:ilvl='1'><w:numFmt w:val='decimal'/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId='2'><w:lvl w:ilvl='0'><w:numFmt w:val='lowerLetter'/>"
    "</w:lvl><w:lvl w:ilvl='1'><w:numFmt w:val='none'/></w:lvl><w:lvl w:ilvl='2'/>"
    "</w:abstractNum>"
    "<w:num w:numId='5'><w:abstractNumId w:val='1'/></w:num>"
    "<w:num w:numId='6'><w:abstractNumId w:val='2'/></w:num>"
    "<w:num w:numId='7'><w:abstractNumId w:val='1'/><w:lvlOverride w:ilvl='0'><w:lvl "
    "w:ilvl='0'><w:numFmt w:val='upperRoman'/></w:lvl></w:lvlOverride></w:num>"
    "<w:num w:numId='8'><w:abstractNumId w:val='9'/></w:num>"
    "</w:numbering>";

TEST(DocxNumberingTest, LevelsShowNumbersOrBullets) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING));
    struct Case {
        const char* num_id;
        std::int64_t level;
        std::optional<bool> ordered;
    };
    const Case cases[] = {
        {"5", 0, false},        {"5", 1, true},         {"6", 0, true}, {"6", 1, false},
        {"6", 2, true},         {"7", 0, true},         {"7", 1, true}, {"5", 3, std::nullopt},
        {"8", 0, std::nullopt}, {"0", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbering.ordered(c.num_id, c.level), c.ordered) << c.num_id << "/" << c.level;
    }
}

// Many lists over one large definition cost their sizes added, not
// multiplied (each list would otherwise copy the whole definition).
TEST(DocxNumberingTest, ManyListsOverOneLargeDefinitionStayCheap) {
    constexpr int count = 20000;
    std::string part = "<w:numbering><w:abstractNum w:abstractNumId='1'>";
    for (int i = 0; i < count; ++i) {
        part += "<w:lvl w:ilvl='" + std::to_string(i) + "'><w:numFmt w:val='decimal'/></w:lvl>";
    }
    part += "</w:abstractNum>";
    for (int i = 0; i < count; ++i) {
        part +=
            "<w:num w:numId='" + std::to_string(i + 1) + "'><w:abstractNumId w:val='1'/></w:num>";
    }
    part += "</w:numbering>";
    const auto numbering = docx::Numbering::from_part(*xml(part));
    EXPECT_EQ(numbering.ordered(std::to_string(count), count - 1), true);
}

TEST(DocxNumberingTest, NumberedParagraphsFollowTheirDefinition) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING));
    const auto item = [&](const std::string& num_id, const std::string& level) {
        const auto p = xml("<w:p><w:pPr><w:numPr><w:ilvl w:val='" + level + "'/><w:numId w:val='" +
                           num_id + "'/></w:numPr></w:pPr></w:p>");
        return docx::paragraph_list_info(*p, std::nullopt, &numbering);
    };
    EXPECT_EQ(item("5", "0"), (docx::ListInfo{0, false, "5"}));
    EXPECT_EQ(item("5", "1"), (docx::ListInfo{1, true, "5"}));
    EXPECT_EQ(item("6", "0"), (docx::ListInfo{0, true, "6"}));
    // Unknown definitions, and no definitions at all, read as unordered.
    EXPECT_EQ(item("99", "0"), (docx::ListInfo{0, false, "99"}));
    const auto p = xml("<w:p><w:pPr><w:numPr><w:numId w:val='6'/></w:numPr></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*p), (docx::ListInfo{0, false, "6"}));
}

}  // namespace
