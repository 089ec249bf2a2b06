// The formula assistant's request wording and its reply reader.
#include "kelvara_ide/llm/formula.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kelvara_ide::llm::build_formula_request;
using kelvara_ide::llm::parse_formula_reply;

TEST(FormulaRequest, ANewFormulaOrARefineOfTheCurrentOne) {
    const auto fresh = build_formula_request("x 的平方", {.current_source = " \n\t"});
    ASSERT_EQ(fresh.messages.size(), 2U);
    EXPECT_EQ(fresh.messages[0].role, "system");
    EXPECT_EQ(fresh.messages[1].role, "user");
    EXPECT_EQ(fresh.messages[1].content, "请把下面的描述转写成 LaTeX 公式：x 的平方");
    EXPECT_EQ(fresh.response_format, std::optional<std::string>("json_object"));
    EXPECT_FALSE(fresh.max_tokens.has_value());
    EXPECT_FALSE(fresh.extra_body.has_value());
    EXPECT_EQ(fresh.model, "");
    EXPECT_DOUBLE_EQ(fresh.temperature, 0.2);
    EXPECT_DOUBLE_EQ(fresh.timeout_sec, 30.0);

    const auto refine = build_formula_request(
        "加一", {.current_source = " x^2 ", .model = "m1", .temperature = 0.5, .timeout_sec = 9});
    EXPECT_EQ(refine.messages[1].content,
              "现有公式（LaTeX）： x^2 \n请按下面的要求修改它，并输出完整的新公式：加一");
    EXPECT_EQ(refine.model, "m1");
    EXPECT_DOUBLE_EQ(refine.temperature, 0.5);
    EXPECT_DOUBLE_EQ(refine.timeout_sec, 9.0);
    // An empty description still makes a message.
    EXPECT_EQ(build_formula_request("").messages[1].content, "请把下面的描述转写成 LaTeX 公式：");
}

TEST(FormulaRequest, TheSystemPromptAsksForOneJsonObjectWithoutDelimiters) {
    const std::string prompt = build_formula_request("x").messages[0].content;
    std::size_t lines = 1;
    std::size_t backslashes = 0;
    for (const char c : prompt) {
        lines += c == '\n';
        backslashes += c == '\\';
    }
    EXPECT_EQ(lines, 3U);
    EXPECT_EQ(backslashes, 6U);
    EXPECT_NE(prompt.back(), '\n');
    EXPECT_NE(prompt.find("{\"latex\": \"<公式源码>\"}"), std::string::npos);
    EXPECT_NE(prompt.find("{\"latex\": \"\\\\frac{1}{3}\"}"), std::string::npos);
}

TEST(FormulaReply, TheBareLatexOrNothing) {
    struct Case {
        const char* reply;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"j({"latex": "x^2"})j", "x^2"},
        {R"j({"latex": "$x^2$"})j", "x^2"},
        {R"j({"latex": "$$ x^2 $$"})j", "x^2"},
        {R"j({"latex": "\\[x^2\\]"})j", "x^2"},
        {R"j({"latex": "\\(x^2\\)"})j", "x^2"},
        {R"j(Here: {"latex": "  \\frac{1}{3} "} done)j", "\\frac{1}{3}"},
        {R"j({"latex": "\\[x^2\\)"})j", "\\[x^2\\)"},
        {R"j({"latex": "$\\(x\\)$"})j", "\\(x\\)"},
        {R"j({"latex": "$$"})j", std::nullopt},
        {R"j({"latex": "$$$$"})j", std::nullopt},
        {R"j({"latex": "a \\$ b"})j", std::nullopt},
        {R"j({"latex": "a\nb"})j", std::nullopt},
        {R"j({"latex": "a\rb"})j", "a\rb"},
        {R"j({"latex": "   "})j", std::nullopt},
        {R"j({"latex": 2})j", std::nullopt},
        {R"j({"latex": null})j", std::nullopt},
        {R"j({"formula": "x"})j", std::nullopt},
        {"no json here", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(parse_formula_reply(c.reply), c.expected);
    }
}

}  // namespace
