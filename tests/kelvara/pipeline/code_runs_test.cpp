// A code block's text as inline nodes: ASCII stays code, other characters go
// through the language frontend with blanks where they touch code; and the
// lines of a code block as the layout, Unicode and BRF renderers give them.
#include "kelvara/pipeline/code_runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/config/loader.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/populate.hpp"
#include "kelvara/renderer/layout.hpp"

namespace {

using namespace kelvara;

pipeline::FrontendDriver chinese_driver() {
    pipeline::FrontendDriver driver;
    driver.profile = "cn_current";
    driver.profile_obj = core::config::load_profile("cn_current");
    driver.analyzer = "auto";
    driver.resolver = "auto";
    return driver;
}

struct RunScope {
    std::shared_ptr<core::WarningCollector> warnings =
        std::make_shared<core::WarningCollector>(core::RunMode::normal);
    core::FrontendContext ctx{"test", {.mode = core::RunMode::normal, .warnings = warnings}};
};

// "code(0,10):x = 1; // |word(10,12)|..." : kind, span and, for code and
// blanks, the surface.
std::string shape(const ir::InlineList& nodes) {
    std::string out;
    for (const ir::InlinePtr& node : nodes) {
        if (!out.empty()) out += '|';
        switch (node->kind()) {
            case ir::InlineKind::code_inline:
                out += "code";
                break;
            case ir::InlineKind::space:
                out += "space";
                break;
            case ir::InlineKind::word:
                out += "word";
                break;
            case ir::InlineKind::punct:
                out += "punct";
                break;
            default:
                out += std::string(node->tag());
        }
        if (node->span) {
            out += '(' + std::to_string(node->span->start()) + "," +
                   std::to_string(node->span->end()) + ")";
        }
        if (node->kind() == ir::InlineKind::code_inline || node->kind() == ir::InlineKind::space) {
            out += ":" + node->surface;
        }
    }
    return out;
}

TEST(CodeTextInlines, AsciiCodeIsOneCodeNodeWithItsLineFeeds) {
    const auto driver = chinese_driver();
    RunScope run;
    EXPECT_EQ(shape(pipeline::code_text_inlines(driver, "a = 1;\n  b();\n", run.ctx, {})),
              "code(0,14):a = 1;\n  b();\n");
    EXPECT_EQ(shape(pipeline::code_text_inlines(driver, "", run.ctx, {})), "code(0,0):");
    EXPECT_TRUE(run.warnings->empty());
}

TEST(CodeTextInlines, HanziGoThroughTheLanguageWithBlanksAgainstCode) {
    const auto driver = chinese_driver();
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        // A typed blank before and a line end after: no blank is added.
        {"x; // 你好\ny", "code(0,6):x; // |word(6,8)|code(8,10):\ny"},
        // Against code on both sides: a synthetic blank at each edge.
        {"s=\"你好\";", "code(0,3):s=\"|space(3,3):|word(3,5)|space(5,5):|code(5,7):\";"},
        // At the very start and end of the text.
        {"你好", "word(0,2)"},
        // A full-width mark is the language's mark, with the language's spacing.
        {"a；b", "code(0,1):a|space(1,1):|punct(1,2)|space(2,2):|code(2,3):b"},
    };
    for (const Case& c : cases) {
        RunScope run;
        EXPECT_EQ(shape(pipeline::code_text_inlines(driver, c.text, run.ctx, {})), c.shape)
            << c.text;
        EXPECT_TRUE(run.warnings->empty()) << c.text;
    }
}

TEST(CodeTextInlines, ACodeBlockIsPopulatedWithThem) {
    const auto driver = chinese_driver();
    RunScope run;
    ir::CodeBlock block(ir::BlockFields{.text = "f(); // 好\n"});
    pipeline::populate_leaf(driver, block, run.ctx, {});
    EXPECT_EQ(shape(block.inlines), "code(0,8):f(); // |word(8,9)|code(9,10):\n");
}

// Laid out, a code block keeps its lines and its indent, in Unicode braille
// and in BRF; in BRF, code written in computer braille reads back as the
// code itself (upper case: six dots do not mark case).
TEST(CodeBlockLines, LayoutAndBrfKeepEveryLine) {
    const pipeline::Pipeline p(pipeline::PipelineOptions{.profile = "cn_current"});
    auto doc = std::make_shared<ir::DocumentIR>(
        p.parse_text("```\nx = 1;\n\n    y++\n```\n", {.format = "markdown"}));
    const auto result = p.translate_document(std::move(doc));
    renderer::LayoutOptions options;
    options.line_width = 20;
    const renderer::LayoutRenderer unicode(options, "unicode");
    const auto text = std::get<core::RenderedText>(unicode.render(&result.braille_ir)).text;
    EXPECT_EQ(text.substr(0, text.find_last_not_of('\n') + 1), "⠭⠀⠿⠀⠂⠰\n\n⠀⠀⠀⠀⠽⠬⠬");
    const renderer::LayoutRenderer brf(options, "brf");
    std::string bytes = std::get<core::RenderedBytes>(brf.render(&result.braille_ir)).bytes;
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == '\f'))
        bytes.pop_back();
    EXPECT_EQ(bytes, "X = 1;\r\n\r\n    Y++");
}

}  // namespace
