// The BRF, Unicode braille and proofreading JSON exporters: content, line and
// page counts, summaries, the line-width guard, and the BRF file being the
// one the command line writes for the same document and layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/proofread.hpp"
#include "kelvara_ide/exporters/builtin/brf.hpp"
#include "kelvara_ide/exporters/builtin/laid_out.hpp"
#include "kelvara_ide/exporters/builtin/proofread_json.hpp"
#include "kelvara_ide/exporters/builtin/unicode_txt.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

using namespace kelvara_ide::exporters;
using namespace kelvara_ide::exporters::builtin;
using kelvara::ir::BrailleBlock;
using kelvara::ir::BrailleCell;
using kelvara::pipeline::TranslationResult;
using kelvara::renderer::LayoutOptions;

// Paragraphs of the given cells, no first-line indent, so that every laid-out
// line is exactly one paragraph's cells.
TranslationResult paragraphs(const std::vector<std::vector<BrailleCell>>& cells) {
    TranslationResult result;
    for (const auto& run : cells) {
        BrailleBlock block;
        block.cells = run;
        result.braille_ir.blocks.push_back(std::move(block));
    }
    return result;
}

LayoutOptions flat(std::optional<std::int64_t> page_height = std::nullopt) {
    LayoutOptions options;
    options.paragraph_indent = 0;
    options.page_height = page_height;
    return options;
}

const BrailleCell A{1};     // BRF "A", Unicode U+2801
const BrailleCell B{1, 2};  // "B", U+2803
const BrailleCell C{1, 4};  // "C", U+2809

class BrailleExportersTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale_{"en_US"};
    BrfExporter brf_;
    UnicodeTxtExporter unicode_;
    ProofreadJsonExporter json_;
};

TEST_F(BrailleExportersTest, EmptyDocumentGivesEmptyFilesAndZeroCounts) {
    const auto result = paragraphs({});
    const auto bytes = brf_.export_document(result, flat());
    EXPECT_TRUE(bytes.holds_bytes());
    EXPECT_EQ(bytes.content(), "");
    EXPECT_EQ(bytes.summary(), "0 bytes / 0 lines / 0 pages");
    const auto text = unicode_.export_document(result, flat());
    EXPECT_FALSE(text.holds_bytes());
    EXPECT_EQ(text.content(), "");
    EXPECT_EQ(text.summary(), "0 lines / 0 pages");
}

TEST_F(BrailleExportersTest, OneLineOfThreeCells) {
    const auto result = paragraphs({{A, B, C}});
    const auto bytes = brf_.export_document(result, flat());
    EXPECT_EQ(bytes.content(), "ABC");
    EXPECT_EQ(bytes.summary(), "3 bytes / 1 lines / 1 pages");
    EXPECT_EQ(bytes.suggested_stem(), "untitled");
    const auto text = unicode_.export_document(result, flat());
    EXPECT_EQ(text.content(), "\u2801\u2803\u2809");
    EXPECT_EQ(text.summary(), "1 lines / 1 pages");
    EXPECT_EQ(text.suggested_stem(), "untitled");
}

TEST_F(BrailleExportersTest, PagesArePartedByABareFormFeed) {
    const auto result = paragraphs({{A}, {B}, {C}, {A, B}, {B, C}});
    const auto bytes = brf_.export_document(result, flat(2));
    EXPECT_EQ(bytes.content(), "A\r\nB\fC\r\nAB\fBC");
    // Two separators and two form feeds: 3 lines (the form feed parts lines
    // without a separator) and 3 pages.
    EXPECT_EQ(bytes.summary(), "13 bytes / 3 lines / 3 pages");
    const auto text = unicode_.export_document(result, flat(2));
    EXPECT_EQ(text.content(), "\u2801\n\u2803\f\u2809\n\u2801\u2803\f\u2803\u2809");
    EXPECT_EQ(text.summary(), "3 lines / 3 pages");

    // Without pagination (absent, 0, negative) there is no form feed.
    for (const std::optional<std::int64_t> height :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
          std::optional<std::int64_t>{-4}}) {
        const auto unpaged = brf_.export_document(result, flat(height));
        EXPECT_EQ(unpaged.content(), "A\r\nB\r\nC\r\nAB\r\nBC");
        EXPECT_EQ(unpaged.summary(), "15 bytes / 5 lines / 1 pages");
    }
}

TEST_F(BrailleExportersTest, PageNumberLinesCountAsLines) {
    const auto result = paragraphs({{A}, {B}, {C}, {A}, {B}});
    LayoutOptions options = flat(2);
    options.show_page_numbers = true;
    options.page_number_position = "top-right";
    const auto bytes = brf_.export_document(result, options);
    const std::string& out = bytes.content();
    // The engine's layout keeps a page within its height: the number line
    // takes one of the two lines, so each page holds its number (pushed to
    // the right edge of 40 cells) and one line of text.
    std::vector<std::string> pages;
    for (std::size_t start = 0;;) {
        const auto end = out.find('\f', start);
        pages.push_back(out.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(pages.size(), 5U);
    const std::string texts = "ABCAB";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(pages[i].size(), 40U + 2U + 1U);
        EXPECT_EQ(pages[i].find("\r\n"), 40U);
        EXPECT_NE(pages[i][39], ' ');
        EXPECT_EQ(pages[i].back(), texts[i]);
    }
    // Five separators (one a page) and four form feeds: 6 lines, 5 pages.
    EXPECT_EQ(bytes.summary(), std::to_string(out.size()) + " bytes / 6 lines / 5 pages");
    EXPECT_EQ(unicode_.export_document(result, options).summary(), "6 lines / 5 pages");
}

TEST_F(BrailleExportersTest, CountsFollowSeparatorsAndFormFeeds) {
    struct Case {
        std::string output;
        std::int64_t lines, pages;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},           {"A", 1, 1},    {"A\r\nB", 2, 1},
        {"A\r\nB\r\n", 2, 1},  // ends with a separator: no extra line
        {"\r\n", 1, 1},       {"A\fB", 1, 2}, {"A\r\n\fB\r\nC", 3, 2},
        {"\f", 1, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.output);
        const auto counts = count_laid_out(row.output, "\r\n");
        EXPECT_EQ(counts.lines, row.lines);
        EXPECT_EQ(counts.pages, row.pages);
    }
    EXPECT_EQ(count_laid_out("a\nb\n\fc", "\n").lines, 3);
}

TEST_F(BrailleExportersTest, WidthOfZeroOrLessIsLaidOutAtOneOnACopy) {
    const auto result = paragraphs({{A, B, C}, {C}});
    LayoutOptions one = flat();
    one.line_width = 1;
    const auto at_one = brf_.export_document(result, one);
    for (const std::int64_t width : {0, -3}) {
        SCOPED_TRACE(width);
        LayoutOptions options = flat();
        options.line_width = width;
        EXPECT_EQ(brf_.export_document(result, options).content(), at_one.content());
        EXPECT_EQ(unicode_.export_document(result, options).content(),
                  unicode_.export_document(result, one).content());
        EXPECT_EQ(options.line_width, width);
    }
    // At width 1 no line holds more than one cell.
    const std::string& out = at_one.content();
    for (std::size_t start = 0;;) {
        const auto end = out.find("\r\n", start);
        const auto line = out.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(line.size(), 1U) << line;
        if (end == std::string::npos) break;
        start = end + 2;
    }
}

TEST_F(BrailleExportersTest, SummariesFollowTheInterfaceLanguage) {
    const auto result = paragraphs({{A, B, C}});
    kelvara_test::ScopedLocale chinese{"zh_CN"};
    EXPECT_EQ(brf_.export_document(result, flat()).summary(), "3 字节 / 1 行 / 1 页");
    EXPECT_EQ(unicode_.export_document(result, flat()).summary(), "1 行 / 1 页");
}

TEST_F(BrailleExportersTest, ProofreadingJsonHoldsTheWholeDocumentIndented) {
    kelvara::core::Warning warning{.code = "W1", .message = "a warning"};
    const auto snapshot = kelvara_test::compiled_snapshot(
        kelvara_test::markdown_paragraphs({"你好", "世界", "中文盲文", "第四段"}), {warning});
    const auto result = snapshot->result();
    ASSERT_TRUE(result.has_value());
    const auto payload = json_.export_document(*result, LayoutOptions{});
    EXPECT_FALSE(payload.holds_bytes());
    const std::string& text = payload.content();
    EXPECT_EQ(text.rfind("{\n  \"text\": \"你好\\n\\n世界", 0), 0U) << text.substr(0, 80);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find("\\u"), std::string::npos);

    const auto parsed = kelvara::core::Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "ir", "braille_ir", "warnings"}));
    EXPECT_EQ(parsed, kelvara::pipeline::proofread_json(*result));
    const auto blocks = parsed["braille_ir"]["blocks"].size();
    EXPECT_EQ(blocks, result->braille_ir.blocks.size());
    EXPECT_EQ(blocks, 4U);
    EXPECT_EQ(payload.summary(), "4 blocks / 1 warnings");
    EXPECT_EQ(payload.suggested_stem(), "untitled");

    // The layout does not count.
    LayoutOptions other;
    other.line_width = 12;
    other.page_height = 3;
    other.show_page_numbers = true;
    EXPECT_EQ(json_.export_document(*result, other).content(), text);
}

// North American Braille ASCII, indexed by the mask of dots 1 to 6 (bit 0 is
// dot 1): the character an embosser reads for each six-dot cell.
const std::string NABCC = " A1B'K2L@CIF/MSP\"E3H9O6R^DJG>NTQ,*5<-U8V.%[$+X!&;:4\\0Z7(_?W]#Y)=";

// The BRF a Unicode braille export stands for: every pattern through the
// table (dots 7 and 8 dropped), line feeds as CR LF, form feeds unchanged.
std::string brf_of_unicode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == '\n') {
            out += "\r\n";
            ++i;
        } else if (lead == '\f') {
            out += '\f';
            ++i;
        } else {
            // U+2800..U+28FF: E2 A0..A3 xx.
            EXPECT_EQ(lead, 0xE2U);
            const unsigned mask = (static_cast<unsigned char>(text[i + 1]) & 0x03U) << 6 |
                                  (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
            out += NABCC[mask & 0x3FU];
            i += 3;
        }
    }
    return out;
}

TEST_F(BrailleExportersTest, CompiledDocumentGivesTheSameLayoutInBothFormats) {
    const auto result = kelvara_test::compiled_snapshot(
                            "# 第一章\n\n中文盲文的段落，足够长以便在二十方处换行，看看分页。\n\n"
                            "- 一\n- 二\n\nEnglish 123 and more words to wrap.")
                            ->result();
    ASSERT_TRUE(result.has_value());
    for (const std::optional<std::int64_t> height :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{4}}) {
        LayoutOptions options;
        options.line_width = 20;
        options.page_height = height;
        const auto text = unicode_.export_document(*result, options);
        const auto bytes = brf_.export_document(*result, options);
        EXPECT_FALSE(text.content().empty());
        EXPECT_EQ(bytes.content(), brf_of_unicode(text.content()));
        for (const char ch : bytes.content()) {
            EXPECT_TRUE(ch == '\r' || ch == '\n' || ch == '\f' || (ch >= 0x20 && ch <= 0x5F))
                << static_cast<int>(ch);
        }
        EXPECT_TRUE(bytes.summary().ends_with(" / " + text.summary()));
    }
}

TEST_F(BrailleExportersTest, ProofreadingCountsOfAHandBuiltDocument) {
    auto result = paragraphs({{A}, {B}, {C}, {A, B}});
    result.text = "四段";
    result.warnings = nullptr;  // no collector: an empty warning list
    const auto payload = json_.export_document(result, flat());
    EXPECT_EQ(payload.summary(), "4 blocks / 0 warnings");
    const auto parsed = kelvara::core::Json::parse(payload.content());
    EXPECT_TRUE(parsed["ir"].is_null());
    EXPECT_EQ(parsed["warnings"], kelvara::core::Json::array());
    EXPECT_NE(payload.content().find("\"text\": \"四段\""), std::string::npos);

    // Text that is not UTF-8 cannot become JSON: our own error, no payload.
    result.text = "\xFF";
    EXPECT_THROW(json_.export_document(result, flat()), kelvara::core::ValueError);
}

#ifdef KELVARA_CLI_PATH
// The command-line program, started with an argument vector; its exit status.
int run_cli(const std::vector<std::string>& args) {
    std::vector<std::string> storage{KELVARA_CLI_PATH};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(BrailleExportersTest, BrfIsByteForByteWhatTheCommandLineWrites) {
    kelvara_test::ScratchDir scratch{"kelvara_brf_cli"};
    const std::string markdown =
        "# 标题\n\n第一段中文盲文，内容比较长，需要换行才能放下，所以会占好几行。\n\n"
        "- 列表一\n- 列表二\n\n> 引用的一段话\n\n第二段 with English words 123.";
    const auto source = scratch.path() / "doc.md";
    { std::ofstream(source, std::ios::binary) << markdown; }
    const auto result = kelvara_test::compiled_snapshot(markdown)->result();
    ASSERT_TRUE(result.has_value());

    struct Case {
        std::int64_t width;
        std::optional<std::int64_t> page_height;
        bool numbers;
    };
    for (const Case& row : {Case{40, std::nullopt, false}, Case{20, 5, false}, Case{24, 4, true}}) {
        SCOPED_TRACE(row.width);
        const auto target = scratch.path() / ("out" + std::to_string(row.width) + ".brf");
        std::vector<std::string> args = {"-f", source.string(), "--to", "brf",
                                         "-p", "cn_current",    "-w",   std::to_string(row.width),
                                         "-o", target.string()};
        LayoutOptions options;
        options.line_width = row.width;
        options.page_height = row.page_height;
        options.show_page_numbers = row.numbers;
        if (row.page_height) {
            args.push_back("--page-height");
            args.push_back(std::to_string(*row.page_height));
        }
        if (row.numbers) args.push_back("--page-numbers");
        ASSERT_EQ(run_cli(args), 0);
        const std::string written = read_all(target);
        const auto payload = brf_.export_document(*result, options);
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(payload.content(), written);
    }
}
#endif

}  // namespace
