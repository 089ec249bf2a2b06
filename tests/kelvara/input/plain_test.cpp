#include "kelvara/input/plain.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "markdown_test_support.hpp"

namespace {

using kelvara_test::describe_blocks;
using Blocks = std::vector<std::string>;

Blocks read(const std::string& text) {
    return describe_blocks(kelvara::input::parse_plain(text, "zh-CN", "cn_current"));
}

TEST(PlainReaderTest, OneParagraphPerNonBlankLine) {
    struct Case {
        std::string name, source;
        Blocks expected;
    };
    const Case cases[] = {
        {"blank lines collapse",
         "first\n\n\n  second  ",
         {"paragraph 'first'@0-5", "paragraph 'second'@10-16"}},
        {"CR LF", "a\r\nb\r\n", {"paragraph 'a'@0-1", "paragraph 'b'@3-4"}},
        {"ideographic indent",
         "\xE3\x80\x80\xE3\x80\x80\xE6\x96\x87",
         {"paragraph '\xE6\x96\x87'@2-3"}},
        {"lone CR stays", "a\rb", {"paragraph 'a\rb'@0-3"}},
        {"inner spaces stay", " a\xC2\xA0\tb ", {"paragraph 'a\xC2\xA0\tb'@1-5"}},
        {"U+2028 is no line end",
         "a\xE2\x80\xA8"
         "b",
         {"paragraph 'a\xE2\x80\xA8"
          "b'@0-3"}},
        {"empty", "", {"paragraph ''"}},
        {"whitespace only", " \n\t", {"paragraph ' \n\t'@0-3"}},
        {"no line feed", "one line", {"paragraph 'one line'@0-8"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.source), c.expected) << c.name;
}

TEST(PlainReaderTest, LongLineAndMetadata) {
    const std::string line(1000000, 'x');
    const auto document = kelvara::input::parse_plain(line, "ja", "jp");
    ASSERT_EQ(document.blocks.size(), 1U);
    EXPECT_EQ(document.blocks[0]->text->size(), line.size());
    EXPECT_EQ(document.metadata->dump(), R"({"language":"ja","profile":"jp"})");
}

}  // namespace
