#include "kelvara/input/input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "input_test_support.hpp"
#include "kelvara/core/errors.hpp"
#include "markdown_test_support.hpp"

namespace {

using kelvara::input::ParseFileOptions;
using kelvara_test::describe_blocks;
using kelvara_test::ScratchDir;
using Blocks = std::vector<std::string>;

ParseFileOptions options() { return {.language = "zh-CN", .profile = "cn_current"}; }

Blocks read(const std::filesystem::path& path, const ParseFileOptions& with = options()) {
    return describe_blocks(kelvara::input::parse_file(path, with));
}

TEST(InputRouterTest, RoutedSuffixes) {
    EXPECT_EQ(kelvara::input::routed_suffixes(),
              (kelvara::input::SuffixSet{".docx", ".docm", ".doc", ".musicxml", ".mxl", ".mid",
                                         ".midi", ".abc", ".xml", ".md", ".markdown"}));
}

TEST(InputRouterTest, SuffixChoosesTheReader) {
    ScratchDir dir;
    const std::string markdown = "# T\r\n- a\r\n";
    const Blocks as_markdown{"heading 'T'@2-3 level=1", "list@5-9 unordered {list_item 'a'@7-8}"};
    const Blocks as_plain{"paragraph '# T'@0-3", "paragraph '- a'@5-8"};
    struct Case {
        std::string name;
        Blocks expected;
    };
    const Case cases[] = {
        {"Notes.MD", as_markdown},   {"archive.tar.md", as_markdown},
        {"x.markdown", as_markdown}, {".md", as_plain},
        {"name.", as_plain},         {"README", as_plain},
        {"a.txt", as_plain},         {"a.tex", as_plain},
    };
    for (const auto& c : cases) EXPECT_EQ(read(dir.write(c.name, markdown)), c.expected) << c.name;
}

TEST(InputRouterTest, XmlIsSniffedByItsRootElement) {
    ScratchDir dir;
    const std::string score =
        "<?xml version=\"1.0\"?>\r\n<!-- <score-partwise> -->\r\n"
        "<!DOCTYPE x [<!ENTITY e \">\">]>\r\n<mx:score-timewise xmlns:mx=\"u\"/>";
    EXPECT_EQ(
        read(dir.write("s.xml", score)),
        (Blocks{
            "score '<?xml version=\"1.0\"?>\n<!-- <score-partwise> -->\n<!DOCTYPE x [<!ENTITY e "
            "\">\">]>\n<mx:score-timewise xmlns:mx=\"u\"/>' source=musicxml"}));
    EXPECT_EQ(read(dir.write(
                  "page.xml",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!-- <score-partwise/> -->"
                  "<html>caf\xE9</html>")),
              (Blocks{"paragraph '<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>'@0-43",
                      "paragraph '<!-- <score-partwise/> --><html>caf\xC3\xA9</html>'@44-87"}));
    EXPECT_EQ(read(dir.write("empty.xml", "")), (Blocks{"paragraph ''"}));
    // .musicxml always goes to the score reader, whatever it holds.
    EXPECT_EQ(read(dir.write("x.musicxml", "<html/>")),
              (Blocks{"score '<html/>' source=musicxml"}));
}

TEST(InputRouterTest, SizeGateComesFirst) {
    ScratchDir dir;
    ParseFileOptions tight = options();
    tight.limits = kelvara::input::InputLimits({.max_file_bytes = 4, .max_text_chars = 100});
    const auto big = dir.write("big.docx", "12345");
    try {
        (void)kelvara::input::parse_file(big, tight);
        FAIL() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_EQ(error.what(),
                  "input exceeds the file_bytes limit: 5 bytes > 4 bytes (" + big.string() + ")");
    }
    EXPECT_THROW((void)kelvara::input::parse_file(dir.root() / "missing.md", options()),
                 kelvara::core::FileNotFoundError);
    const auto folder = dir.root() / "notes.md";
    std::filesystem::create_directory(folder);
    EXPECT_THROW((void)kelvara::input::parse_file(folder, options()), kelvara::core::OSError);
}

TEST(InputRouterTest, TextCeilingAppliesBeforeSniffing) {
    ScratchDir dir;
    ParseFileOptions tight = options();
    tight.limits = kelvara::input::InputLimits({.max_file_bytes = 100, .max_text_chars = 5});
    try {
        (void)kelvara::input::parse_file(dir.write("s.xml", "<score-partwise/>"), tight);
        FAIL() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_EQ(error.kind(), "text_chars");
    }
    EXPECT_THROW((void)kelvara::input::parse_file(dir.write("a.md", "123456"), tight),
                 kelvara::input::InputTooLargeError);
    EXPECT_NO_THROW((void)kelvara::input::parse_file(dir.write("b.md", "12345"), tight));
}

// A FIFO is read as a stream up to the byte ceiling: what fits is parsed,
// more is refused without a made-up size.
TEST(InputRouterTest, PipeIsReadUpToTheCeiling) {
    ScratchDir dir;
    const auto fifo = dir.root() / "pipe.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ParseFileOptions tight = options();
    tight.limits = kelvara::input::InputLimits({.max_file_bytes = 8, .max_text_chars = 100});
    {
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "# Title"; });
        EXPECT_EQ(read(fifo, tight), read(dir.write("same.md", "# Title"), tight));
        writer.join();
    }
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "# A longer title"; });
    try {
        (void)kelvara::input::parse_file(fifo, tight);
        ADD_FAILURE() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_EQ(error.actual(), kelvara::input::InputTooLargeError::UNKNOWN_SIZE);
    }
    writer.join();
}

// .docx and .docm reach the Word reader (which refuses a broken package as
// such); legacy .doc goes to the converter route, which names the missing
// converter when the search path has none.
TEST(InputRouterTest, WordDocumentsReachTheWordReader) {
    ScratchDir dir;
    for (const std::string name : {"Report.DocX", "a.docm"}) {
        EXPECT_THROW((void)kelvara::input::parse_file(dir.write(name, "PK"), options()),
                     kelvara::core::ParseError)
            << name;
    }
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.root().c_str(), 1);
    try {
        (void)kelvara::input::parse_file(dir.write("old.doc", "PK"), options());
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::ParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read legacy .doc file 'old.doc': no converter found. Install "
                  "LibreOffice (provides 'soffice') or save the document as .docx in Word first.");
    }
    ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(InputRouterTest, MarkdownGetsTheCollector) {
    ScratchDir dir;
    const auto path = dir.write("m.md", "$$ x");
    EXPECT_EQ(read(path), (Blocks{"paragraph '$$ x'@0-4"}));
    kelvara::core::WarningCollector strict(kelvara::core::RunMode::strict);
    ParseFileOptions with = options();
    with.warnings = &strict;
    EXPECT_THROW((void)kelvara::input::parse_file(path, with), kelvara::core::StrictModeError);
    // The plain route gets no collector.
    EXPECT_NO_THROW((void)kelvara::input::parse_file(dir.write("m.txt", "$$ x"), with));
}

TEST(InputRouterTest, LooksLikeMusicXml) {
    using kelvara::input::looks_like_musicxml;
    EXPECT_TRUE(looks_like_musicxml("<score-partwise/>"));
    EXPECT_TRUE(looks_like_musicxml("<?xml version='1.0'?>" + std::string(5000, ' ') +
                                    "<!-- c --><score-timewise>"));
    EXPECT_FALSE(looks_like_musicxml("<!-- <score-partwise/> --><html/>"));
    EXPECT_FALSE(looks_like_musicxml("<html><![CDATA[<score-partwise/>]]></html>"));
    EXPECT_FALSE(looks_like_musicxml(""));
}

}  // namespace
