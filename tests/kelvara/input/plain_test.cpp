#include "kelvara/input/plain.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "input_test_support.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/input.hpp"
#include "markdown_test_support.hpp"

namespace {

using kelvara_test::describe_blocks;
using Blocks = std::vector<std::string>;

Blocks read(const std::string& text) {
    return describe_blocks(kelvara::input::parse_plain(text, "zh-CN", "cn_current"));
}

// The blocks a stream gives for the text fed to it in pieces of `size` bytes.
std::vector<kelvara::ir::BlockPtr> stream_in_pieces(const std::string& text, std::size_t size,
                                                    kelvara::input::PlainStreamChecks checks = {}) {
    kelvara::input::PlainParagraphStream stream(checks);
    std::vector<kelvara::ir::BlockPtr> blocks;
    for (std::size_t at = 0; at < text.size(); at += size) {
        stream.feed(std::string_view(text).substr(at, size));
        while (auto block = stream.next()) blocks.push_back(block);
    }
    stream.finish();
    while (auto block = stream.next()) blocks.push_back(block);
    return blocks;
}

// The same, described.
Blocks read_in_pieces(const std::string& text, std::size_t size,
                      kelvara::input::PlainStreamChecks checks = {}) {
    return describe_blocks(kelvara::ir::DocumentIR(
        kelvara::ir::DocumentFields{.blocks = stream_in_pieces(text, size, checks)}));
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
        {"wide blanks at both ends",
         "\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80\r\n  \xE6\x96\x87\xC2\xA0\n",
         {"paragraph '\xE4\xB8\xAD'@1-2", "paragraph '\xE6\x96\x87'@7-8"}},
        {"four-byte characters",
         "\xF0\xA0\x80\x80\n \xF0\xA0\x80\x80\xF0\xA0\x80\x80 \n",
         {"paragraph '\xF0\xA0\x80\x80'@0-1", "paragraph '\xF0\xA0\x80\x80\xF0\xA0\x80\x80'@3-5"}},
        {"ends trimmed without decoding and with it",
         "\xE6\x96\x87\xE3\x80\x82\n"  // 文。
         "\xE3\x80\x80\xE6\x96\x87\n"  // ideographic space, 文
         "\xE6\x96\x87\xE3\x80\x80\n"  // 文, ideographic space
         "\xE6\x96\x87\xE2\x80\x83\n"  // 文, em space
         "a\xE1\x9A\x80\n"             // a, ogham space mark
         "\xC2\xA0\xC2\xA9\xC2\x85\n"  // no-break space, ©, next line
         "\xEF\xBC\x8C\x1F\n",         // full-width comma, unit separator
         {"paragraph '\xE6\x96\x87\xE3\x80\x82'@0-2", "paragraph '\xE6\x96\x87'@4-5",
          "paragraph '\xE6\x96\x87'@6-7", "paragraph '\xE6\x96\x87'@9-10", "paragraph 'a'@12-13",
          "paragraph '\xC2\xA9'@16-17", "paragraph '\xEF\xBC\x8C'@19-20"}},
        {"empty", "", {"paragraph ''"}},
        {"whitespace only", " \n\t", {"paragraph ' \n\t'@0-3"}},
        {"no line feed", "one line", {"paragraph 'one line'@0-8"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.source), c.expected) << c.name;
        // The same paragraphs and spans however the text arrives.
        for (const std::size_t size : {1, 2, 3, 5, 64}) {
            EXPECT_EQ(read_in_pieces(c.source, size), c.expected) << c.name << " / " << size;
            // Checked as files are read, the spans are the same.
            EXPECT_EQ(read_in_pieces(c.source, size, {.strict_utf8 = true}), c.expected)
                << c.name << " / " << size << " / checked";
        }
    }
}

// Unchecked, an ill-formed byte is one code point (read as U+FFFD) in the
// spans, in a line with blank ends as in one without.
TEST(PlainReaderTest, UncheckedIllFormedBytesCountOneEach) {
    const std::string source =
        "a\xE4"
        "b\n"             // no blank ends
        "\xFF\xFE\n"      // no blank ends, too short to tell without trimming
        " \xE4\x80z \n";  // blank ends around a truncated sequence
    const Blocks expected = {
        "paragraph 'a\xE4"
        "b'@0-3",
        "paragraph '\xFF\xFE'@4-6", "paragraph '\xE4\x80z'@8-10"};
    EXPECT_EQ(read(source), expected);
    for (const std::size_t size : {1, 2, 3, 64}) {
        EXPECT_EQ(read_in_pieces(source, size), expected) << size;
    }
}

// A checked stream hands each paragraph over with its text's length, so
// that the pipeline need not count it again: the length it gives is the
// text's own, whatever the line holds and however it arrives; an unchecked
// stream gives none.
TEST(PlainReaderTest, CheckedParagraphsCarryTheirTextsLength) {
    const std::string lines[] = {
        "plain ASCII",
        "\xE4\xB8\xAD\xE6\x96\x87",
        "\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80",
        "  a\xC2\xA0"
        "b \t",
        "\xF0\xA0\x80\x80x\xF0\xA0\x80\x80",
        "\xE6\x96\x87\xE2\x80\x83",
        "2026\xE5\xB9\xB4 12",
        "x\r",
        "",
    };
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    for (const std::size_t size : {std::size_t{1}, std::size_t{4}, text.size()}) {
        for (const bool strict : {true, false}) {
            const std::vector<kelvara::ir::BlockPtr> blocks =
                stream_in_pieces(text, size, {.strict_utf8 = strict});
            ASSERT_EQ(blocks.size(), 8u) << size;
            for (const auto& block : blocks) {
                ASSERT_TRUE(block->text.has_value());
                const auto counted = block->counted_text_length();
                if (!strict) {
                    EXPECT_FALSE(counted.has_value()) << *block->text;
                    continue;
                }
                ASSERT_TRUE(counted.has_value()) << *block->text;
                EXPECT_EQ(*counted, kelvara::core::cp_length(*block->text)) << *block->text;
                EXPECT_EQ(static_cast<std::int64_t>(*counted), block->span->length())
                    << *block->text;
            }
        }
    }
}

// A stream checks the text as it goes: strict UTF-8 with the byte counted
// from the start, whatever the pieces, and a ceiling on the characters.
TEST(PlainReaderTest, StreamChecksEncodingAndLength) {
    const std::string text = "\xE4\xB8\xAD\n\n  ok\nab\xC3(";
    for (const std::size_t size : {1, 2, 4, 100}) {
        try {
            (void)read_in_pieces(text, size, {.strict_utf8 = true});
            ADD_FAILURE() << "no error at size " << size;
        } catch (const kelvara::core::Utf8DecodeError& error) {
            EXPECT_STREQ(error.what(),
                         "text is not valid UTF-8: invalid continuation byte at byte 12");
        }
        EXPECT_NO_THROW((void)read_in_pieces(text, size)) << "unchecked by default";
    }
    EXPECT_NO_THROW(
        (void)read_in_pieces("\xE4\xB8\xAD\xE4\xB8\xAD", 1, {.strict_utf8 = true, .max_chars = 2}));
    try {
        (void)read_in_pieces("ab\ncd", 2, {.max_chars = 4});
        ADD_FAILURE() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_STREQ(error.what(), "input exceeds the text_chars limit: more than 4 characters");
    }
    // One line without end is refused at the ceiling, not at its end.
    kelvara::input::PlainParagraphStream endless({.max_chars = 1000});
    std::size_t fed = 0;
    try {
        for (; fed < 100000; fed += 100) endless.feed(std::string(100, 'x'));
        ADD_FAILURE() << "no error";
    } catch (const kelvara::input::InputTooLargeError&) {
        EXPECT_EQ(fed, 1000U);
    }
}

// The first ill-formed byte is found wherever it stands against the
// checker's steps: after ASCII runs of any length, inside or at the end of a
// long line of hanzi, cut by the line feed or by the end of the text.
TEST(PlainReaderTest, StreamFindsTheFirstIllFormedByte) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string han = "\xE4\xB8\xAD\xE6\x96\x87";  // 6 bytes
    const Case cases[] = {
        {han + "\n" + "abcdefghij\xE4\xB8" + "A\n", "invalid continuation byte at byte 17"},
        {"abcdefg\xFF\n", "invalid start byte at byte 7"},
        {"abcdefgh\xFF\n", "invalid start byte at byte 8"},
        {"abcdefghi\x80\n", "invalid start byte at byte 9"},
        {han + han + han + "\xED\xA0\x80\n", "invalid continuation byte at byte 18"},
        {han + "\xE4\xB8\n" + han, "invalid continuation byte at byte 6"},
        {han + "\n" + han + "\xE4\xB8", "unexpected end of data at byte 13"},
        {"ok\n\n" + han + "\xF4\x90\x80\x80", "invalid continuation byte at byte 10"},
    };
    for (const Case& c : cases) {
        for (const std::size_t size : {1, 3, 7, 1000}) {
            try {
                (void)read_in_pieces(c.text, size, {.strict_utf8 = true});
                ADD_FAILURE() << "no error: " << c.text << " / " << size;
            } catch (const kelvara::core::Utf8DecodeError& error) {
                EXPECT_EQ(error.what(), "text is not valid UTF-8: " + c.message)
                    << c.text << " / " << size;
            }
        }
    }
}

TEST(PlainReaderTest, LongLineAndMetadata) {
    const std::string line(1000000, 'x');
    const auto document = kelvara::input::parse_plain(line, "ja", "jp");
    ASSERT_EQ(document.blocks.size(), 1U);
    EXPECT_EQ(document.blocks[0]->text->size(), line.size());
    EXPECT_EQ(document.metadata->dump(), R"({"language":"ja","profile":"jp"})");
}

// A plain-text file read in pieces gives the paragraphs and the failures
// the file reader gives for the whole file.
TEST(PlainReaderTest, FileReadInPiecesIsTheWholeFileReading) {
    kelvara_test::ScratchDir dir;
    const kelvara::input::ParseFileOptions options{.language = "zh-CN", .profile = "cn_current"};
    const auto streamed = [&](const std::filesystem::path& path,
                              const kelvara::input::InputLimits& limits) {
        kelvara::input::PlainFileParagraphs file(path, limits);
        std::vector<kelvara::ir::BlockPtr> blocks;
        while (auto block = file.next()) blocks.push_back(block);
        return describe_blocks(
            kelvara::ir::DocumentIR(kelvara::ir::DocumentFields{.blocks = blocks}));
    };
    std::string long_text;
    for (int i = 0; i < 20000; ++i)
        long_text += "\xE6\x96\x87 line " + std::to_string(i) + "\r\n\n";
    const std::string contents[] = {
        "first\n\n  second  ",
        "\xEF\xBB\xBF\xE6\x96\x87\n",
        std::string("\xFF\xFEh\0\n\0i\0", 8),
        std::string("\xFE\xFF\0h\0\n\0i", 8),
        "",
        " \n\t",
        "\xFF",
        std::string("\xFF\xFEh\0\x00\xDC", 6),
        long_text,
    };
    for (const auto& bytes : contents) {
        const auto path = dir.write("t.txt", bytes);
        std::string whole_error;
        Blocks whole;
        try {
            whole = describe_blocks(kelvara::input::parse_file(path, options));
        } catch (const std::exception& error) {
            whole_error = error.what();
        }
        try {
            EXPECT_EQ(streamed(path, options.limits), whole) << bytes.substr(0, 20);
            EXPECT_EQ(whole_error, "") << bytes.substr(0, 20);
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), whole_error);
        }
    }
    const kelvara::input::InputLimits tight({.max_file_bytes = 4, .max_text_chars = 100});
    const auto big = dir.write("big.txt", "12345");
    try {
        (void)streamed(big, tight);
        ADD_FAILURE() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_EQ(error.what(),
                  "input exceeds the file_bytes limit: 5 bytes > 4 bytes (" + big.string() + ")");
    }
    EXPECT_THROW((void)streamed(dir.root() / "missing.txt", tight),
                 kelvara::core::FileNotFoundError);
}

}  // namespace
