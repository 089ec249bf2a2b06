// The Word reader's entry: argument checks, the archive caps, the package
// failures, hostile archives, and documents written by real programs.
#include "kelvara/input/docx.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/input.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/registry.hpp"
#include "support/case_file.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::ParseError;
using kelvara::input::DocxOptions;
using kelvara::input::parse_docx;
using kelvara::input::docx_detail::preflight_docx_archive;
using kelvara::input::docx_detail::PreflightCaps;
using kelvara_test::ScratchDir;
using kelvara_test::docx::ZipWriter;

const DocxOptions OPTIONS{.language = "en", .profile = "cn_current"};

std::filesystem::path word_data(const std::string& name) {
    return kelvara_test::data_dir() / "word" / name;
}

// One line per block ("type 'text'"), children indented; inline-math islands
// shown as [source:payload].
std::string shown(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '\x1d') {
            const auto end = text.find('$', i + 2);
            const auto island = kelvara::core::inline_math::unwrap(text.substr(i, end - i + 1));
            out += "[" + island.source + ":" + island.payload + "]";
            i = end + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void describe(const ir::Block& block, const std::string& indent, std::vector<std::string>& out) {
    std::string line = indent + std::string(block.tag());
    if (block.kind() == ir::BlockKind::heading) {
        line += std::to_string(static_cast<const ir::Heading&>(block).level);
    }
    if (block.align) line += " @" + *block.align;
    if (block.kind() == ir::BlockKind::math_block) {
        line += " " + static_cast<const ir::MathBlock&>(block).source;
    } else if (block.text) {
        line += " '" + shown(*block.text) + "'";
    }
    out.push_back(line);
    for (const auto& child : block.blocks) describe(*child, indent + "  ", out);
}

std::vector<std::string> describe(const ir::DocumentIR& doc) {
    std::vector<std::string> out;
    for (const auto& block : doc.blocks) describe(*block, "", out);
    return out;
}

using D = std::vector<std::string>;

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// --- Arguments and the file ---------------------------------------------------

TEST(DocxEntryTest, FallbackIsCheckedFirst) {
    DocxOptions bad = OPTIONS;
    bad.mathtype_fallback = "x";
    try {
        (void)parse_docx("/nonexistent/a.docx", bad);
        FAIL() << "no error";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "mathtype_fallback must be 'off' | 'libreoffice' | 'auto', got 'x'");
        EXPECT_EQ(dynamic_cast<const kelvara::core::KelvaraError*>(&error), nullptr);
    }
    for (const std::string fallback : {"off", "auto", "libreoffice"}) {
        DocxOptions options = OPTIONS;
        options.mathtype_fallback = fallback;
        EXPECT_THROW((void)parse_docx("/nonexistent/a.docx", options),
                     kelvara::core::FileNotFoundError)
            << fallback;
    }
}

TEST(DocxEntryTest, ArchiveOverTheCapIsRefusedBeforeReading) {
    ScratchDir dir("docx-cap");
    const auto path = dir.path() / "big.docx";
    { std::ofstream(path, std::ios::binary).put('P'); }
    std::filesystem::resize_file(path, kelvara::input::MAX_DOCX_FILE_BYTES + 1);
    DocxOptions options = OPTIONS;
    options.limits = kelvara::input::InputLimits::unlimited();
    try {
        (void)parse_docx(path, options);
        FAIL() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "input exceeds the file_bytes limit: 268435457 bytes > 268435456 bytes (" +
                      path.string() + ": .docx archive over the 268435456-byte cap)");
    }
    // The caller's tighter ceiling applies too.
    const auto small = dir.path() / "small.docx";
    kelvara_test::write_bytes(small, kelvara_test::docx::docx_bytes("<w:p/>"));
    options.limits = kelvara::input::InputLimits({.max_file_bytes = 10, .max_text_chars = 10});
    EXPECT_THROW((void)parse_docx(small, options), kelvara::input::InputTooLargeError);
}

// --- Package failures -----------------------------------------------------------

TEST(DocxEntryTest, BadPackagesAreParseErrors) {
    ScratchDir dir("docx-bad");
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason_start;
    };
    ZipWriter no_rels;
    no_rels.add("word/document.xml", kelvara_test::docx::document_xml("<w:p/>"));
    ZipWriter no_document;
    no_document.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS));
    ZipWriter bad_xml;
    bad_xml.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS))
        .add("word/document.xml", "<w:document><w:body>");
    ZipWriter no_body;
    no_body.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS))
        .add("word/document.xml",
             "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/"
             "main'><body/></w:document>");
    ZipWriter bomb;
    bomb.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS))
        .add("word/document.xml",
             "<!DOCTYPE w [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]><w:document/>");
    const std::vector<Case> cases = {
        {"text.docx", "just text", "not a readable ZIP archive: "},
        {"norels.docx", no_rels.bytes(), "no package found: "},
        {"nodoc.docx", no_document.bytes(), "there is no item named 'word/document.xml'"},
        {"badxml.docx", bad_xml.bytes(), ""},
        {"nobody.docx", no_body.bytes(), "document.xml has no w:body element"},
        {"entity.docx", bomb.bytes(), "XML entity declarations are not allowed"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        kelvara_test::write_bytes(path, c.bytes);
        try {
            (void)parse_docx(path, OPTIONS);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ParseError& error) {
            const std::string prefix = "not a valid .docx file: " + path.string() + " (";
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(prefix + c.reason_start)) << message;
            EXPECT_TRUE(message.ends_with(")")) << message;
            if (c.name != "nobody.docx") {
                EXPECT_NE(kelvara::core::cause_of(error), nullptr) << c.name;
            }
        }
    }
}

TEST(DocxEntryTest, PathologicalNestingIsAParseErrorWithItsCause) {
    ScratchDir dir("docx-deep");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<w:ins>";
    for (int i = 0; i < 100000; ++i) deep += "</w:ins>";
    const auto path = dir.path() / "deep.docx";
    kelvara_test::write_bytes(path, kelvara_test::docx::docx_bytes(deep));
    try {
        (void)parse_docx(path, OPTIONS);
        FAIL() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "not a valid .docx file: " + path.string() + " (pathologically nested content)");
        EXPECT_NE(kelvara::core::cause_of(error), nullptr);
    }
}

// --- The archive pre-flight ---------------------------------------------------------

std::string archive_of(int files, int folders = 0) {
    ZipWriter zip;
    for (int i = 0; i < folders; ++i) zip.add_folder('d' + std::to_string(i) + "/");
    for (int i = 0; i < files; ++i) zip.add('f' + std::to_string(i), "", ZIP_CM_STORE);
    return zip.bytes();
}

TEST(DocxPreflightTest, MemberCount) {
    EXPECT_NO_THROW(preflight_docx_archive(archive_of(8192), "a.docx"));
    EXPECT_EQ(message_of([] { preflight_docx_archive(archive_of(8193), "a.docx"); }),
              "not a valid .docx file: a.docx (more than 8192 members)");
    EXPECT_EQ(message_of([] { preflight_docx_archive(archive_of(8192, 1), "a.docx"); }),
              "not a valid .docx file: a.docx (more than 8192 members)");
    EXPECT_EQ(message_of([] {
                  preflight_docx_archive(archive_of(3, 2), "a.docx", PreflightCaps{.members = 5});
              }),
              "no error");
    EXPECT_EQ(message_of([] {
                  preflight_docx_archive(archive_of(3), "a.docx", PreflightCaps{.members = 2});
              }),
              "not a valid .docx file: a.docx (more than 2 members)");
}

TEST(DocxPreflightTest, InflatedSizesAtTheirCaps) {
    ZipWriter zip;
    zip.add("word/a.xml", std::string(1000, 'a')).add("word/b.xml", std::string(500, 'b'));
    const std::string data = zip.bytes();
    EXPECT_NO_THROW(
        preflight_docx_archive(data, "x.docx", {.member_bytes = 1000, .total_bytes = 1500}));
    EXPECT_EQ(
        message_of([&] {
            preflight_docx_archive(data, "x.docx", {.member_bytes = 999, .total_bytes = 1500});
        }),
        "not a valid .docx file: x.docx (member 'word/a.xml' inflates past the 999-byte limit)");
    EXPECT_EQ(message_of([&] {
                  preflight_docx_archive(data, "x.docx",
                                         {.member_bytes = 1000, .total_bytes = 1499});
              }),
              "not a valid .docx file: x.docx (parts inflate past the 1499-byte total limit)");
}

TEST(DocxPreflightTest, DecompressionBombIsRefusedAtTheRealCap) {
    ZipWriter zip;
    zip.add("word/document.xml", std::string(kelvara::input::MAX_DOCX_MEMBER_BYTES + 1, '\0'));
    std::string data = zip.bytes();
    ASSERT_LT(data.size(), 1u << 20);
    EXPECT_EQ(message_of([&] { preflight_docx_archive(data, "bomb.docx"); }),
              "not a valid .docx file: bomb.docx (member 'word/document.xml' inflates past the "
              "67108864-byte limit)");
    // A directory that claims a tiny size changes nothing: only inflated bytes count.
    const std::size_t central = data.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    for (std::size_t at : {std::size_t{22}, central + 24}) {
        data.replace(at, 4, std::string("\x0a\x00\x00\x00", 4));
    }
    const std::string message = message_of([&] { preflight_docx_archive(data, "bomb.docx"); });
    EXPECT_TRUE(
        message ==
            "not a valid .docx file: bomb.docx (member 'word/document.xml' inflates "
            "past the 67108864-byte limit)" ||
        message.starts_with("not a valid .docx file: bomb.docx (unreadable archive member: "))
        << message;
}

TEST(DocxPreflightTest, UnreadableMembers) {
    ZipWriter encrypted;
    encrypted.add("word/document.xml", "secret text").encrypt_last();
    EXPECT_TRUE(message_of([&] {
                    preflight_docx_archive(encrypted.bytes(), "e.docx");
                }).starts_with("not a valid .docx file: e.docx (unreadable archive member: "));

    // An unknown compression method, written into both headers.
    ZipWriter stored;
    stored.add("a.xml", "abc", ZIP_CM_STORE);
    std::string data = stored.bytes();
    data[8] = 97;
    data[data.rfind(std::string("PK\x01\x02", 4)) + 10] = 97;
    const std::string message = message_of([&] { preflight_docx_archive(data, "m.docx"); });
    EXPECT_TRUE(message.starts_with("not a valid .docx file: m.docx (unreadable archive member: "))
        << message;

    // Data that is no archive at all passes silently; the package open reports it.
    EXPECT_NO_THROW(preflight_docx_archive("PK not really", "n.docx"));
}

// --- Documents written by real programs -------------------------------------------

TEST(DocxFixturesTest, LibreOfficeWriterDocuments) {
    EXPECT_EQ(describe(parse_docx(word_data("formatted.docx"), OPTIONS)),
              (D{"heading1 'Water and energy'", "paragraph @center 'A centred line.'",
                 // LibreOffice raises these by position, not by superscript format.
                 "paragraph 'Water is H2O and energy is E=mc2.'", "list",
                 "  list_item 'first point'", "  list_item 'second point'", "table", "  table_row",
                 "    table_cell 'a'", "    table_cell 'b'", "  table_row", "    table_cell 'c'",
                 "    table_cell 'd'", "paragraph 'The end.'"}));
    EXPECT_EQ(describe(parse_docx(word_data("fields.docx"), OPTIONS)),
              (D{"heading1 'Formulas typed as text'",
                 "paragraph 'Area [script_cluster:x^{2}] and water [script_cluster:H_{2}O].'",
                 "paragraph 'Page 1 of the notes.'"}));
    EXPECT_EQ(describe(parse_docx(word_data("plain.docx"), OPTIONS)),
              (D{"paragraph 'First line of plain text.'",
                 "paragraph 'Second paragraph, with a tab inside.'"}));
}

TEST(DocxFixturesTest, PandocDocuments) {
    DocxOptions chem = OPTIONS;
    chem.chem_detection = true;
    EXPECT_EQ(describe(parse_docx(word_data("scripts.docx"), chem)),
              (D{"paragraph 'Water is [script_cluster_chem:H_{2}O] and energy is "
                 "E=[script_cluster_chem:mc^{2}].'"}));
    const auto math = parse_docx(word_data("math.docx"), OPTIONS);
    const auto lines = describe(math);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("paragraph 'The area is [omml:<")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] for a circle.'")) << lines[0];
    EXPECT_EQ(lines[1], "math_block omml");
    EXPECT_EQ(lines[2], "paragraph 'Done.'");
    EXPECT_EQ(to_dict(math)["metadata"].dump(), R"({"language":"en","profile":"cn_current"})");
    EXPECT_TRUE(math.assets.empty());

    // A bulleted list and a numbered one stay two lists, the second ordered.
    const auto prose = parse_docx(word_data("prose.docx"), OPTIONS);
    std::vector<std::string> lists;
    for (const auto& block : prose.blocks) {
        if (block->kind() != ir::BlockKind::list) continue;
        lists.push_back(static_cast<const ir::List&>(*block).ordered ? "ordered" : "unordered");
        for (const auto& item : block->blocks) lists.push_back("  " + *item->text);
    }
    EXPECT_EQ(lists,
              (D{"unordered", "  first item", "  second item", "ordered", "  one", "  two"}));
}

// LibreOffice's lists in letters and roman numerals keep their numbering,
// and its endnotes are numbered apart (i, ii) and gathered at the end.
TEST(DocxFixturesTest, LetteredListsAndEndnotesFromLibreOffice) {
    const auto lists = parse_docx(word_data("lists.docx"), OPTIONS);
    std::vector<std::string> seen;
    for (const auto& block : lists.blocks) {
        if (block->kind() != ir::BlockKind::list) continue;
        const auto& list = static_cast<const ir::List&>(*block);
        seen.push_back(list.numbering.value_or("digits") + " from " +
                       std::to_string(list.start.value_or(1)));
        for (const auto& item : block->blocks) seen.push_back("  " + item->text.value_or(""));
    }
    EXPECT_EQ(seen,
              (D{"lower_letter from 1", "  Open the file.", "  Read the first page.",
                 "upper_roman from 1", "  Part one", "  Part two", "  Part three", "  Part four"}));

    const auto notes = parse_docx(word_data("endnotes.docx"), OPTIONS);
    std::vector<std::string> lines;
    for (const auto& block : notes.blocks) {
        std::string line(block->tag());
        if (const auto* note = dynamic_cast<const ir::Footnote*>(block.get())) {
            line += " " + note->ref.value_or("None");
        }
        lines.push_back(line + " '" + block->text.value_or("") + "'");
    }
    EXPECT_EQ(lines, (D{"paragraph 'A claim with its source[i] and a footnote[1].'",
                        "footnote 1 'A footnote.'", "paragraph 'A second claim[ii].'",
                        "paragraph 'The last paragraph.'", "footnote i 'The first source.'",
                        "footnote ii 'The second source.'"}));
}

// The same prose read from Markdown and from the .docx pandoc wrote from it
// gives the same braille.
TEST(DocxFixturesTest, WordAndMarkdownGiveTheSameBraille) {
    const kelvara::pipeline::Pipeline pipeline({.profile = "cn_current"});
    const auto unicode = [&](const std::string& name) {
        const auto result = pipeline.translate_file(word_data(name));
        return std::get<kelvara::core::RenderedText>(
                   result.render(kelvara::renderer::renderer_registry(), std::string("unicode")))
            .text;
    };
    const std::string from_markdown = unicode("crosscheck.md");
    EXPECT_FALSE(from_markdown.empty());
    EXPECT_EQ(unicode("crosscheck.docx"), from_markdown);
    // pandoc's sub- and superscripts ("H~2~O", "mc^2^") and the raised and
    // lowered runs it writes for them in Word.
    EXPECT_EQ(unicode("scripts.docx"), unicode("scripts.md"));
    // pandoc's ballot boxes opening task items and Markdown's "[ ]", "[x]".
    EXPECT_EQ(unicode("tasks.docx"), unicode("tasks.md"));
}

// Words set as text in an equation read alike from Markdown's LaTeX and
// from Word's Office Math, whether Word marks them as normal text (m:nor)
// or writes them as a run of its own text (w:r) among the math runs.
TEST(DocxEquationsTest, WordsInAnEquationReadAsTheirLatexText) {
    ScratchDir dir("docx-omml-words");
    const auto cases =
        kelvara_test::read_line_cases(kelvara_test::data_dir() / "word" / "math_text_runs.txt",
                                      {.min_fields = 4, .max_fields = 4});
    ASSERT_GE(cases.size(), 6U);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " " + c.fields[1] + " | " + c.fields[2]);
        const kelvara::pipeline::Pipeline pipeline({.profile = c.fields[0]});
        const auto unicode = [&](const std::filesystem::path& path) {
            const auto result = pipeline.translate_file(path);
            std::string text =
                std::get<kelvara::core::RenderedText>(
                    result.render(kelvara::renderer::renderer_registry(), std::string("unicode")))
                    .text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            return text;
        };
        const auto word = dir.path() / ("case" + std::to_string(c.line) + ".docx");
        kelvara_test::write_bytes(word, kelvara_test::docx::docx_bytes(
                                            "<w:p><m:oMath>" + c.fields[2] + "</m:oMath></w:p>"));
        const auto markdown = dir.path() / ("case" + std::to_string(c.line) + ".md");
        kelvara_test::write_bytes(markdown, "$" + c.fields[1] + "$\n");
        const std::string expected = kelvara_test::braille_of_dots(c.fields[3]);
        EXPECT_EQ(unicode(word), expected) << "docx";
        EXPECT_EQ(unicode(markdown), expected) << "markdown";
    }
}

// An equation holding an Office Math element the reader has no handler for
// (here one of no ECMA-376 schema, as a newer writer might add) keeps its
// text and names the element in its warning, where it was read silently;
// the settings of the arguments (m:argPr) are no such element.
TEST(DocxEquationsTest, AnUnreadOfficeMathConstructIsNamed) {
    ScratchDir dir("docx-omml-unread");
    const auto path = dir.path() / "unread.docx";
    kelvara_test::write_bytes(
        path, kelvara_test::docx::docx_bytes(
                  "<w:p><m:oMath><m:argPr><m:argSz m:val=\"0\"/></m:argPr><m:r><m:t>x</m:t>"
                  "</m:r><m:wavyBox><m:e><m:r><m:t>y</m:t></m:r></m:e></m:wavyBox></m:oMath>"
                  "</w:p><w:p><m:oMath><m:argPr><m:argSz m:val=\"0\"/></m:argPr><m:r><m:t>z"
                  "</m:t></m:r></m:oMath></w:p>"));
    const kelvara::pipeline::Pipeline pipeline({.profile = "cn_current"});
    const auto result = pipeline.translate_file(path);
    std::vector<std::string> degraded;
    for (const auto& warning : result.warnings->warnings()) {
        if (warning.code == "MATH_SOURCE_DEGRADED") degraded.push_back(warning.message);
    }
    ASSERT_EQ(degraded.size(), 1u);
    EXPECT_NE(degraded[0].find("m:wavyBox"), std::string::npos) << degraded[0];
    // The element's text stays in the braille: y (13456) after the small-letter sign.
    const std::string text =
        std::get<kelvara::core::RenderedText>(
            result.render(kelvara::renderer::renderer_registry(), std::string("unicode")))
            .text;
    EXPECT_NE(text.find("\u283D"), std::string::npos) << text;
}

TEST(DocxFixturesTest, TheRouterReadsWordFiles) {
    kelvara::core::WarningCollector warnings;
    const auto doc = kelvara::input::parse_file(
        word_data("fields.docx"), {.language = "en", .profile = "p", .warnings = &warnings});
    EXPECT_EQ(doc.blocks.size(), 3u);
    EXPECT_TRUE(warnings.empty());
}

// A document pandoc wrote with a footnote, a picture and a table: the note
// follows the paragraph that references it, the picture keeps its alt text and its
// bytes become an asset, the table keeps its cells.
TEST(DocxFixturesTest, NotesPicturesAndTablesStandInPlace) {
    const auto doc = parse_docx(word_data("notes.docx"), OPTIONS);
    const auto lines = describe(doc);
    const auto has = [&](const std::string& part) {
        for (const auto& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "heading1 'Notes and pictures'");
    EXPECT_TRUE(has("footnote 'The text of the note.'")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("A black disc")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("table")) << ::testing::PrintToString(lines);
    EXPECT_EQ(doc.assets.size(), 1u);
}

// Written as Word writes them: only the outer field of IF { PAGE } shows its
// result, a symbol given by its Unicode code is that character, and a tracked
// deletion is gone while an insertion stays.
TEST(DocxFixturesTest, NestedFieldsSymbolsAndTrackedChanges) {
    EXPECT_EQ(describe(parse_docx(word_data("nested_fields.docx"), OPTIONS)),
              (D{"paragraph 'Nested one done.'", "paragraph 'Arrow \u2192 here.'",
                 "paragraph 'Keep added end.'"}));
}

// Symbols in the Symbol font read by its chart (α, ≥, π, Σ), as a w:sym and as
// a run's text; the Wingdings tick, which no chart here reads, is left out
// and told.
TEST(DocxFixturesTest, SymbolFontCharactersReadByTheFontsChart) {
    kelvara::core::WarningCollector warnings;
    auto options = OPTIONS;
    options.warnings = &warnings;
    EXPECT_EQ(describe(parse_docx(word_data("symbol_fonts.docx"), options)),
              (D{"paragraph 'Angle \u03b1 \u2265 90.'", "paragraph 'Ratio \u03c0 and sum \u03a3.'",
                 "paragraph 'Tick  done.'"}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "DOCX_SYMBOL_UNREAD");
}

// LibreOffice's Word file of a nested definition list: the inner term and
// definition, indented by their nesting, stay paragraphs; its quotation
// (Quotations) stays a quote.
TEST(DocxFixturesTest, NestedDefinitionListsOfLibreOfficeAreNoQuotes) {
    EXPECT_EQ(describe(parse_docx(word_data("deflist_lo.docx"), OPTIONS)),
              (D{"paragraph 'BOOT_DEBUG'", "paragraph '调试级别。'", "paragraph 'BOOT_DEBUG=0'",
                 "paragraph '默认值。'", "quote '引文。'"}));
}

// A macro-enabled document (LibreOffice's .docm of prose.docx) reads like the
// plain one, through the router as through the reader.
TEST(DocxFixturesTest, AMacroEnabledDocumentReadsLikeItsPlainTwin) {
    const auto plain = describe(parse_docx(word_data("prose.docx"), OPTIONS));
    const auto macro = describe(parse_docx(word_data("prose.docm"), OPTIONS));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(macro, plain);
    kelvara::core::WarningCollector warnings;
    const auto routed = kelvara::input::parse_file(
        word_data("prose.docm"), {.language = "en", .profile = "p", .warnings = &warnings});
    EXPECT_EQ(describe(routed), macro);
}

// Documents as converters write them, through the whole pipeline, against
// the braille of tests/data/word/converted.txt.
TEST(ConvertedDocuments, GiveTheBrailleOfTheirCases) {
    std::size_t compared = 0;
    const auto file = word_data("converted.txt");
    for (const auto& record : kelvara_test::read_record_cases(file)) {
        const auto name = record.get("file");
        ASSERT_TRUE(name) << record.title;
        for (const auto& field : record.fields) {
            if (field.key == "file") continue;
            const kelvara::pipeline::Pipeline pipeline({.profile = field.key});
            const auto result = pipeline.translate_file(word_data(*name));
            std::string braille =
                std::get<kelvara::core::RenderedText>(
                    result.render(kelvara::renderer::renderer_registry(), std::string("unicode")))
                    .text;
            while (!braille.empty() && braille.back() == '\n') braille.pop_back();
            EXPECT_EQ(braille, kelvara_test::unescape_breaks(field.value))
                << kelvara_test::where(file, field.line) << " (" << record.title << ")";
            ++compared;
        }
    }
    EXPECT_GE(compared, 4U);
}

// The blocks of the converters' documents: code lines stay lines of one code
// block, a note's reference is its mark, the title is the first heading and
// pandoc's empty item before a nested list is gone.
TEST(ConvertedDocuments, ReadAsTheirBlocks) {
    EXPECT_EQ(
        describe(parse_docx(word_data("help.docx"), OPTIONS)),
        (D{"heading1 '帮助'", "heading1 '用法'", "paragraph '注意。'", "paragraph '见[手册][1]。'",
           "footnote '注意。'", "list", "  list_item '你好'", "    list", "      list_item '再见'",
           "  list_item '命令'", "code_block 'f(a, b);\nx = 1;'"}));
    // From HTML the notes are a list at the end, each reference a raised link
    // to its note, each note ending in a link back.
    const D from_html{"heading1 '帮助'",
                      "heading1 '用法'",
                      "paragraph '注意。'",
                      "paragraph '见[手册][1]。'",
                      "list",
                      "  list_item '你好'",
                      "    list",
                      "      list_item '再见'",
                      "  list_item '命令'",
                      "code_block 'f(a, b);\nx = 1;'",
                      "list",
                      "  list_item '注意。'"};
    // Empty paragraphs (the page's rule before the notes, LibreOffice's
    // spacing around the code) aside.
    const auto content = [](const std::string& name) {
        D lines;
        for (auto& line : describe(parse_docx(word_data(name), OPTIONS))) {
            if (line != "paragraph ''") lines.push_back(std::move(line));
        }
        return lines;
    };
    EXPECT_EQ(content("help_lo.docx"), from_html);
    auto html = content("help_html.docx");
    // pandoc reads the page's title twice, as its title and as its first heading.
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.front(), "heading1 '帮助'");
    html.erase(html.begin());
    EXPECT_EQ(html, from_html);
    EXPECT_EQ(
        describe(parse_docx(word_data("nested.docx"), OPTIONS)),
        (D{"list", "  list_item '你好'", "  list_item '再见'", "list", "  list_item '命令'"}));
}

// Runs in an inline code style are code spans, adjacent runs one span, the
// blanks at their edges prose; in a code paragraph they are its lines.
// pandoc's code blocks in a row stay the blocks they were in Markdown.
TEST(ConvertedDocuments, ListingsInARowStayApart) {
    EXPECT_EQ(describe(parse_docx(word_data("listings.docx"), OPTIONS)),
              (D{"paragraph '用法：'", "code_block 'a = 1;\nb = 2;'", "code_block 'c = 3;'",
                 "code_block 'd = 4;\ne = 5;'"}));
}

TEST(ConvertedDocuments, InlineCodeRunsAreCodeSpans) {
    // The description writes a code island as "[code:...]".
    const D spans{"paragraph '见 [code:f(a, b);] 命令。'", "list",
                  "  list_item '[code:x = 1] 你好'", "code_block 'x = 1;'"};
    auto pandoc = describe(parse_docx(word_data("code_spans.docx"), OPTIONS));
    ASSERT_FALSE(pandoc.empty());
    EXPECT_EQ(pandoc.front(), "heading1 '用法'");
    pandoc.erase(pandoc.begin());
    EXPECT_EQ(pandoc, spans);
    D libreoffice;
    for (auto& line : describe(parse_docx(word_data("code_spans_lo.docx"), OPTIONS))) {
        if (line != "paragraph ''") libreoffice.push_back(std::move(line));
    }
    EXPECT_EQ(libreoffice, spans);
}

// A link whose text is its own address reads as code, as it does from
// Markdown: computer text, written as it stands. A link with text of its
// own reads as that text.
TEST(ConvertedDocuments, LinksWhoseTextIsTheirAddressAreCode) {
    const D links{"paragraph '详见 [code:https://www.debian.org/ports/] 页面。'",
                  "paragraph '管理界面在 [code:https://www.intern:631]。'",
                  "paragraph '写信给 [code:debian-www@lists.debian.org]。'",
                  "paragraph '见移植版页面。'"};
    auto pandoc = describe(parse_docx(word_data("address_links.docx"), OPTIONS));
    ASSERT_FALSE(pandoc.empty());
    EXPECT_EQ(pandoc.front(), "heading1 '链接'");
    pandoc.erase(pandoc.begin());
    EXPECT_EQ(pandoc, links);
    D libreoffice;
    for (auto& line : describe(parse_docx(word_data("address_links_lo.docx"), OPTIONS))) {
        if (line != "paragraph ''") libreoffice.push_back(std::move(line));
    }
    EXPECT_EQ(libreoffice, links);
}

// LibreOffice gives a placeholder inside code (<code>/var/<em>name</em>.list
// </code> of a DocBook page) the emphasis style alone: a word of it that the
// code touches, directly or across a blank of the code's own run
// (<code>dpkg -i <em>name</em></code>), is the code's; one set off by a
// blank of the prose, alone in its quotes, or of Chinese letters stays prose.
TEST(ConvertedDocuments, EmphasizedPlaceholdersInsideCodeAreCode) {
    D libreoffice;
    for (auto& line : describe(parse_docx(word_data("placeholders_lo.docx"), OPTIONS))) {
        if (line != "paragraph ''") libreoffice.push_back(std::move(line));
    }
    EXPECT_EQ(libreoffice,
              (D{"paragraph '查看 “[code:/var/lib/dpkg/info/package_name.list]” 文件。'",
                 "paragraph '运行 “[code:dpkg -i random_package]” 命令。'",
                 "paragraph '输入 “[code:command -c arguments]”。'",
                 "paragraph '用 [code:apt] name 安装。'",
                 "paragraph '名为 “package_name” 的软件包，强调[code:x]。'"}));
}

// A cell's paragraph of code (LibreOffice's package name, a link in a
// monospace font) stays code in the cell's text, as a code block it is
// outside a table.
TEST(ConvertedDocuments, CodeParagraphsInCellsStayCode) {
    D libreoffice;
    for (auto& line : describe(parse_docx(word_data("cell_code_lo.docx"), OPTIONS))) {
        if (line != "paragraph ''") libreoffice.push_back(std::move(line));
    }
    EXPECT_EQ(libreoffice,
              (D{"table", "  table_row", "    table_cell '软件包'", "    table_cell '说明'",
                 "  table_row", "    table_cell '[code:fail2ban]'", "    table_cell '防止暴力破解'",
                 "code_block 'fail2ban'"}));
}

// A heading of an HTML page with a class its style sheet names is set by
// LibreOffice in a style of its own, "Heading 4.title" based on Heading 4:
// it is a heading of that level, as the plain Heading 4 beside it; a body
// paragraph of the class ("Text Body.title") stays a paragraph.
TEST(ConvertedDocuments, HeadingStylesOfAClassAreHeadings) {
    D libreoffice;
    for (auto& line : describe(parse_docx(word_data("headings_lo.docx"), OPTIONS))) {
        if (line != "paragraph ''") libreoffice.push_back(std::move(line));
    }
    EXPECT_EQ(libreoffice, (D{"heading2 '第一章'", "heading3 '出版日期'", "heading4 '安装'",
                              "heading4 '配置'", "paragraph '你好。'"}));
}

}  // namespace
