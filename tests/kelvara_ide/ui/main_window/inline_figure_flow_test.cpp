// The text operations of figures in a braille document's source.
#include "kelvara_ide/ui/main_window/inline_figure_flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/text.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

// The inserted range cut out of the new source.
std::string inserted_text(const mw::FenceInsertion& result) {
    return kelvara::core::cp_substr(result.new_source, static_cast<std::size_t>(result.fence_start),
                                    static_cast<std::size_t>(result.fence_len));
}

TEST(InsertFigureFence, EmptySourceGetsTheStarterFenceWithBlankLinesAround) {
    EXPECT_EQ(mw::STARTER_FIGURE_SVG.size(), 65U);
    const mw::FenceInsertion result = mw::insert_figure_fence("", 0);
    EXPECT_EQ(result.new_source,
              "\n\n```graphic-svg\n<svg viewBox=\"0 0 100 100\"><circle cx=\"50\" cy=\"50\" "
              "r=\"40\"/></svg>\n```\n\n");
    EXPECT_EQ(result.fence_start, 0);
    EXPECT_EQ(result.fence_len, 88);
}

TEST(InsertFigureFence, CaretSnapsToASafePlaceAndTheRangeIsTheInsertedText) {
    struct Case {
        const char* name;
        std::string source;
        std::int64_t caret;
        std::int64_t start;
    };
    const std::vector<Case> cases = {
        {"negative", "abc", -5, 0},
        {"past the end", "abc", 50, 3},
        {"inside a paragraph of two lines", "one\ntwo\n\nnext", 2, 7},
        {"between heading marker and text", "# Head\nBody", 1, 6},
        {"inside a figure body", "```graphic-svg\n<svg/>\n```\nafter", 18, 25},
        {"on a blank line between blocks", "a\n\nb", 2, 2},
        {"after a wide character", "𠀀字\n\nb", 3, 3},
    };
    for (const Case& c : cases) {
        const mw::FenceInsertion result = mw::insert_figure_fence(c.source, c.caret, "<svg/>");
        EXPECT_EQ(result.fence_start, c.start) << c.name;
        const std::string fence = "\n\n```graphic-svg\n<svg/>\n```\n\n";
        EXPECT_EQ(inserted_text(result), fence) << c.name;
        EXPECT_EQ(result.fence_len, static_cast<std::int64_t>(fence.size())) << c.name;
        // Everything else is the old source.
        const std::u32string old = kelvara::core::to_u32(c.source);
        const std::u32string now = kelvara::core::to_u32(result.new_source);
        EXPECT_EQ(now.substr(0, static_cast<std::size_t>(c.start)),
                  old.substr(0, static_cast<std::size_t>(c.start)))
            << c.name;
        EXPECT_EQ(now.substr(static_cast<std::size_t>(c.start + result.fence_len)),
                  old.substr(static_cast<std::size_t>(c.start)))
            << c.name;
    }
}

TEST(ImageFigureOptions, PathModeAndTrimmedTitleInThatOrder) {
    struct Case {
        const char* target;
        const char* alt;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"media/image1.png", "",
         "{\n  \"path\": \"media/image1.png\",\n  \"mode\": \"threshold\"\n}"},
        {"a.png", " \t ", "{\n  \"path\": \"a.png\",\n  \"mode\": \"threshold\"\n}"},
        {"a.png", "  A cat  ",
         "{\n  \"path\": \"a.png\",\n  \"mode\": \"threshold\",\n  \"title\": \"A cat\"\n}"},
        {"图/猫.png", "一只猫",
         "{\n  \"path\": \"图/猫.png\",\n  \"mode\": \"threshold\",\n  \"title\": \"一只猫\"\n}"},
        {"q\"uote.png", "", "{\n  \"path\": \"q\\\"uote.png\",\n  \"mode\": \"threshold\"\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mw::image_figure_json(c.target, c.alt), c.expected) << c.target;
    }
}

TEST(ReplaceImageWithFigure, ExactlyTheSpanBecomesAnImageFence) {
    const std::string source = "前\n![猫](cat.png)\nafter";
    // The placeholder line spans code points 2..15.
    const mw::FenceInsertion result =
        mw::replace_image_with_figure(source, kelvara::core::Span(2, 15), "cat.png", "猫");
    const std::string fence =
        "```graphic-image\n{\n  \"path\": \"cat.png\",\n  \"mode\": \"threshold\",\n  \"title\": "
        "\"猫\"\n}\n```";
    EXPECT_EQ(result.new_source, "前\n" + fence + "\nafter");
    EXPECT_EQ(result.fence_start, 2);
    EXPECT_EQ(inserted_text(result), fence);
}

}  // namespace
