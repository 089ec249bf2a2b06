#include "kelvara_ide/domain/inline_figure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvara/api/sources.hpp"

namespace {

using kelvara::ir::BlockKind;
using kelvara::ir::BlockPtr;
using kelvara_ide::domain::compute_writeback;
using kelvara_ide::domain::FenceBodyRejected;
using kelvara_ide::domain::match_graphic_block;
using kelvara_ide::domain::replace_fence_body;

// The top-level figures of `source` as the engine's reader finds them.
std::vector<BlockPtr> figures(const std::string& source) {
    std::vector<BlockPtr> out;
    for (const BlockPtr& block :
         kelvara::api::sources::parse_markdown(source, "zh-CN", "cn_current").blocks) {
        if (block->kind() == BlockKind::graphic) out.push_back(block);
    }
    return out;
}

std::optional<std::string> write_back(const std::string& source, const std::string& original,
                                      std::int64_t index, const std::string& body,
                                      const std::string& type = "svg") {
    return compute_writeback(source, figures(source), original, index, body, type);
}

TEST(InlineFigureWriteback, OnlyTheFigureBodyChangesBetweenParagraphs) {
    const std::string source = "Before\n\n```graphic-svg\n<svg a/>\n```\n\nAfter\n";
    EXPECT_EQ(write_back(source, "<svg a/>", 0, "<svg b/>"),
              "Before\n\n```graphic-svg\n<svg b/>\n```\n\nAfter\n");
}

TEST(InlineFigureWriteback, OpeningLineIsRetaggedForTheSourceType) {
    struct Case {
        const char* opening;
        const char* type;
        const char* expected_opening;
    };
    const std::vector<Case> cases = {
        {"```graphic", "svg", "```graphic-svg"},
        {"```graphic", "figure", "```graphic-figure"},
        {"```graphic-image", "svg", "```graphic-svg"},
        {"```graphic-svg", "svg", "```graphic-svg"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string(c.opening) + "\nbody\n```\n";
        EXPECT_EQ(write_back(source, "body", 0, "body", c.type),
                  std::string(c.expected_opening) + "\nbody\n```\n")
            << c.opening << " as " << c.type;
    }
}

TEST(InlineFigureWriteback, BodiesThatWouldCloseTheFenceAreRefusedAndOthersAccepted) {
    const std::string source = "```graphic-svg\nold\n```\n";
    const std::vector<std::string> refused = {"a\n```\nb", "a\n  ```  \nb", "````", "a\r```\rb",
                                              "x\r\n`````"};
    for (const std::string& body : refused) {
        try {
            write_back(source, "old", 0, body);
            ADD_FAILURE() << "accepted: " << body;
        } catch (const FenceBodyRejected& error) {
            EXPECT_EQ(error.reason(), "body_contains_fence");
            EXPECT_STREQ(error.what(), "body_contains_fence");
        }
    }
    // An invalid-value error as well.
    EXPECT_THROW(write_back(source, "old", 0, "```"), kelvara::core::ValueError);
    const std::vector<std::string> accepted = {"``", "``` word", "```graphic-svg", "a ``` b"};
    for (const std::string& body : accepted) {
        EXPECT_EQ(write_back(source, "old", 0, body), "```graphic-svg\n" + body + "\n```\n")
            << body;
    }
}

TEST(InlineFigureWriteback, UnclosedFencesGainAClosingLine) {
    EXPECT_EQ(write_back("```graphic-svg\nold", "old", 0, "new"), "```graphic-svg\nnew\n```");
    // The final line feed belongs to the unclosed fence.
    EXPECT_EQ(write_back("```graphic-svg\nold\n", "old\n", 0, "new"), "```graphic-svg\nnew\n```");
    // An opening line alone keeps itself when no new one is given.
    EXPECT_EQ(replace_fence_body("x\n```graphic", kelvara::core::Span(2, 12), "new"),
              "x\n```graphic\nnew\n```");
}

TEST(InlineFigureWriteback, ClosingLinesAndSurroundingTextStayByteForByte) {
    const std::string source = "Top\r\n\r\n```graphic-svg\nold\n`````  \n\r\nEnd\r\n";
    EXPECT_EQ(write_back(source, "old", 0, "new"),
              "Top\r\n\r\n```graphic-svg\nnew\n`````  \n\r\nEnd\r\n");
    // A body ending in a line feed leaves an empty line before the closing one.
    EXPECT_EQ(write_back("```graphic-svg\nold\n```", "old", 0, "new\n"),
              "```graphic-svg\nnew\n\n```");
}

TEST(InlineFigureWriteback, NonAsciiTextAroundTheFenceKeepsItsOffsets) {
    const std::string source = "图𠀀\n\n```graphic-svg\n旧\n```\n\n后";
    EXPECT_EQ(write_back(source, "旧", 0, "新"), "图𠀀\n\n```graphic-svg\n新\n```\n\n后");
}

TEST(InlineFigureMatch, IndexBreaksTiesAndAmbiguityFindsNothing) {
    const std::string twins = "```graphic-svg\nsame\n```\n\n```graphic-svg\nsame\n```\n";
    EXPECT_EQ(write_back(twins, "same", 1, "new"),
              "```graphic-svg\nsame\n```\n\n```graphic-svg\nnew\n```\n");
    EXPECT_EQ(write_back(twins, "same", 0, "new"),
              "```graphic-svg\nnew\n```\n\n```graphic-svg\nsame\n```\n");
    // Past the last figure, at -1, or at a figure with another body: the
    // twins cannot be told apart.
    for (const std::int64_t index : {2, -1, 5}) {
        EXPECT_EQ(write_back(twins, "same", index, "new"), std::nullopt) << index;
    }
    const std::string mixed = "```graphic-svg\nother\n```\n\n```graphic-svg\nmine\n```\n";
    for (const std::int64_t index : {-1, 0, 7}) {
        EXPECT_EQ(write_back(mixed, "mine", index, "new"),
                  "```graphic-svg\nother\n```\n\n```graphic-svg\nnew\n```\n")
            << index;
    }
    EXPECT_EQ(write_back(mixed, "gone", 1, "new"), std::nullopt);
}

TEST(InlineFigureMatch, BodiesCompareWithoutSurroundingWhiteSpace) {
    const std::string source = "```graphic-svg\n\n  body\n\n```\n";
    const std::vector<BlockPtr> found = figures(source);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(match_graphic_block(found, " body \n", 0), found[0]);
    EXPECT_EQ(match_graphic_block(found, "body", -1), found[0]);
    EXPECT_EQ(match_graphic_block(found, "bod", 0), nullptr);
    // A block without a span never matches.
    auto spanless = std::make_shared<kelvara::ir::GraphicBlock>(
        kelvara::ir::BlockFields{.text = std::string("body")});
    EXPECT_EQ(match_graphic_block({spanless}, "body", 0), nullptr);
}

}  // namespace
