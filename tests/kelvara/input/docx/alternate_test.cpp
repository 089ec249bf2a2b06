#include "kelvara/input/docx/alternate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/docx.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;
using kelvara::test::word_xml;

// Each pair as one string: text as it is, a display equation as
// "[math:SOURCE]", a block as "[KIND:TEXT]".
std::vector<std::string> shown(const std::vector<AltPair>& pairs) {
    std::vector<std::string> out;
    for (const auto& pair : pairs) {
        if (pair.display) {
            EXPECT_EQ(pair.content.text, "");
            out.push_back("[math:" + pair.display->source + "]");
        } else if (pair.content.block) {
            out.push_back('[' + std::string(pair.content.block->tag()) + ":" +
                          pair.content.block->text.value_or("") + "]");
        } else {
            out.push_back(pair.content.text);
        }
    }
    return out;
}

std::string run(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }

std::string text_box(const std::string& paragraphs) {
    return "<w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
           "<w:txbxContent>" +
           paragraphs +
           "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>"
           "</wp:anchor></w:drawing>";
}

std::string alternate(const std::string& choices, const std::optional<std::string>& fallback) {
    return "<mc:AlternateContent>" + choices +
           (fallback ? "<mc:Fallback>" + *fallback + "</mc:Fallback>" : "") +
           "</mc:AlternateContent>";
}

std::string choice(const std::string& content) {
    return "<mc:Choice Requires=\"wps\">" + content + "</mc:Choice>";
}

const std::string LEGACY_EQUATION =
    "<w:r><w:object><o:OLEObject ProgID=\"Equation.3\" r:id=\"rIdGone\"/></w:object></w:r>";
const std::string RELATIONSHIP_MISSING =
    "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><merror data-reason=\"equation OLE "
    "unreadable: relationship missing\"><mtext></mtext></merror></math>$";
const std::string OMATH = "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>";
const std::string OMATH_PARA = "<m:oMathPara>" + OMATH + "</m:oMathPara>";

TEST(AlternateContent, TheFallbackWinsWhenItHoldsAnything) {
    const OleBlobs no_objects;
    const WalkSettings settings{.ole_blobs = &no_objects};
    const struct {
        std::string xml;
        std::vector<std::string> expected;
    } cases[] = {
        {alternate(choice(text_box("<w:p>" + run("modern") + "</w:p>")), LEGACY_EQUATION),
         {RELATIONSHIP_MISSING}},
        {alternate(choice(text_box("<w:p>" + run("boxed") + "</w:p>")), "<w:r><w:t/></w:r>"),
         {"\n", "boxed", "\n"}},
        {alternate(choice("<w:p>" + OMATH + "</w:p>"), run("plain")), {"plain"}},
        {alternate(choice(run("one")) + choice(run("two")), std::nullopt), {"one", "two"}},
        {alternate(choice(OMATH_PARA), std::nullopt), {"[math:omml]"}},
        {alternate(choice(run("x")),
                   text_box("<w:p>" + run("first") + "</w:p><w:p>" + run("second") + "</w:p>")),
         {"\n", "first", "\n", "second", "\n"}},
        {alternate("", std::nullopt), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(walk_alternate_content(*word_xml(c.xml), settings)), c.expected) << c.xml;
    }
}

// A text box's paragraphs stand apart from the text of the paragraph that
// anchors the box, and from each other, each set off by a line break; an
// empty paragraph of the box, or an empty box, adds none.
TEST(AlternateContent, ATextBoxStandsApartFromTheTextAroundIt) {
    const WalkSettings settings;
    const auto paragraph_text = [&](const std::string& box) {
        const auto blocks = convert_paragraph(
            *word_xml("<w:p>" + run("low ports.") + "<w:r>" + alternate(choice(box), std::nullopt) +
                      "</w:r>" + run("After.") + "</w:p>"),
            settings);
        std::vector<std::string> out;
        for (const auto& block : blocks) out.push_back(block->text.value_or(""));
        return out;
    };
    const struct {
        std::string name;
        std::string box;
        std::vector<std::string> expected;
    } cases[] = {
        {"one paragraph",
         text_box("<w:p>" + run("Podman can not bind.") + "</w:p>"),
         {"low ports.\nPodman can not bind.\nAfter."}},
        {"two paragraphs",
         text_box("<w:p>" + run("One.") + "</w:p><w:p>" + run("Two.") + "</w:p>"),
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"an empty paragraph in the box",
         text_box("<w:p/><w:p>" + run("One.") + "</w:p>"),
         {"low ports.\nOne.\nAfter."}},
        {"an empty box", text_box("<w:p/>"), {"low ports.After."}},
    };
    for (const auto& c : cases) EXPECT_EQ(paragraph_text(c.box), c.expected) << c.name;
}

std::string field_char(const std::string& type) {
    return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>";
}

TEST(AlternateContent, AFieldSpansTheParagraphsOfOneBranch) {
    const WalkSettings settings;
    const std::string across =
        "<w:p>" + field_char("begin") + "<w:r><w:instrText> PAGE </w:instrText></w:r>" +
        field_char("separate") + "</w:p><w:p>" + run("7") + field_char("end") + "</w:p>";
    EXPECT_EQ(
        shown(walk_alternate_content(*word_xml(alternate(choice(across), std::nullopt)), settings)),
        (std::vector<std::string>{"7"}));
    const std::string left_open = "<w:p>" + field_char("begin") +
                                  "<w:r><w:instrText> PAGE </w:instrText></w:r>" +
                                  field_char("separate") + run("12") + "</w:p>";
    const auto pairs = shown(walk_alternate_content(
        *word_xml(alternate(choice(run("a") + left_open), std::nullopt)), settings));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.front(), "a");
    EXPECT_EQ(pairs.back(), "12");
}

TEST(AlternateContent, AFallbackWarningStaysWhenTheChoicesAreRead) {
    kelvara::core::WarningCollector warnings;
    const WalkSettings settings{.warnings = &warnings};
    const std::string fallback = "<w:p><w:fldSimple w:instr=\" PAGE \"/></w:p>";
    EXPECT_EQ(shown(walk_alternate_content(*word_xml(alternate(choice(run("chosen")), fallback)),
                                           settings)),
              (std::vector<std::string>{"chosen"}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "DOCX_FIELD_NO_RESULT");
}

TEST(AlternateContent, DisplayEquationsAreBlocksInParagraphsAndIslandsInRuns) {
    const std::string in_paragraph = "<w:p>" + run("Before") +
                                     alternate(choice(OMATH_PARA), std::nullopt) + run("after") +
                                     "</w:p>";
    const std::string in_run = "<w:p>" + run("Before") + "<w:r>" +
                               alternate(choice(OMATH_PARA), std::nullopt) + "</w:r>" +
                               run("after") + "</w:p>";
    auto read = [](const std::string& body) {
        return kelvara::input::docx_detail::parse_docx_bytes(
            kelvara::test::build_docx_body(body), "a.docx", {.language = "en", .profile = "p"});
    };
    const auto blocks = read(in_paragraph);
    ASSERT_EQ(blocks.blocks.size(), 3U);
    EXPECT_EQ(blocks.blocks[1]->tag(), "math_block");
    const auto island = read(in_run);
    ASSERT_EQ(island.blocks.size(), 1U);
    const std::string text = island.blocks[0]->text.value_or("");
    EXPECT_TRUE(text.starts_with("Before$\x1domml\x1d<")) << text;
    EXPECT_TRUE(text.ends_with("$after")) << text;
}

TEST(AlternateContent, DeepNestingIsRefusedNotOverflowed) {
    std::string deep = run("x");
    for (int i = 0; i < 5000; ++i) {
        deep = "<w:sdt>" + deep + "</w:sdt>";
    }
    const std::string body = "<w:p>" + alternate(choice(deep), std::nullopt) + "</w:p>";
    try {
        (void)kelvara::input::docx_detail::parse_docx_bytes(
            kelvara::test::build_docx_body(body), "a.docx", {.language = "en", .profile = "p"});
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::ParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "not a valid .docx file: a.docx (pathologically nested content)");
    }
}

// A text box held only in VML, as older Word and Word 97-2003 compatible
// saving write one (w:pict, a shape, v:textbox, w:txbxContent), is read where
// it is anchored: each paragraph of the box set off by a line break, an empty
// paragraph or box adding none.
TEST(AlternateContent, AVmlTextBoxIsReadWhereItIsAnchored) {
    const WalkSettings settings;
    const auto paragraph_text = [&](const std::string& pict) {
        const auto blocks = convert_paragraph(*word_xml("<w:p>" + run("low ports.") + "<w:r>" +
                                                        pict + "</w:r>" + run("After.") + "</w:p>"),
                                              settings);
        std::vector<std::string> out;
        for (const auto& block : blocks) out.push_back(block->text.value_or(""));
        return out;
    };
    const auto vml_box = [](const std::string& shape, const std::string& paragraphs) {
        return "<w:pict><v:" + shape + "><v:textbox><w:txbxContent>" + paragraphs +
               "</w:txbxContent></v:textbox></v:" + shape + "></w:pict>";
    };
    const struct {
        std::string name;
        std::string pict;
        std::vector<std::string> expected;
    } cases[] = {
        {"one paragraph",
         vml_box("shape", "<w:p>" + run("Podman can not bind.") + "</w:p>"),
         {"low ports.\nPodman can not bind.\nAfter."}},
        {"two paragraphs of a rectangle",
         vml_box("rect", "<w:p>" + run("One.") + "</w:p><w:p>" + run("Two.") + "</w:p>"),
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"an empty paragraph in the box",
         vml_box("shape", "<w:p/><w:p>" + run("One.") + "</w:p>"),
         {"low ports.\nOne.\nAfter."}},
        {"an empty box", vml_box("shape", "<w:p/>"), {"low ports.After."}},
        {"a picture without a box", "<w:pict><v:shape/></w:pict>", {"low ports.After."}},
    };
    for (const auto& c : cases) EXPECT_EQ(paragraph_text(c.pict), c.expected) << c.name;
}

// Two text boxes anchored back to back, or a box right after a line break,
// stand apart by one line break, not by an empty line: the break that sets
// a box off is left out where the text breaks already. Breaks of the text
// itself all stay.
TEST(AlternateContent, BoxesBackToBackStandApartByOneBreak) {
    const WalkSettings settings;
    const auto paragraph_text = [&](const std::string& inner) {
        const auto blocks = convert_paragraph(
            *word_xml("<w:p>" + run("low ports.") + inner + run("After.") + "</w:p>"), settings);
        std::vector<std::string> out;
        for (const auto& block : blocks) out.push_back(block->text.value_or(""));
        return out;
    };
    const auto box = [](const std::string& text) {
        return alternate(choice(text_box("<w:p>" + run(text) + "</w:p>")), std::nullopt);
    };
    const auto vml_box = [](const std::string& text) {
        return "<w:pict><v:rect><v:textbox><w:txbxContent><w:p>" + run(text) +
               "</w:p></w:txbxContent></v:textbox></v:rect></w:pict>";
    };
    const struct {
        std::string name;
        std::string inner;
        std::vector<std::string> expected;
    } cases[] = {
        {"two drawings' boxes in runs of their own",
         "<w:r>" + box("One.") + "</w:r><w:r>" + box("Two.") + "</w:r>",
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"two boxes in one run",
         "<w:r>" + box("One.") + box("Two.") + "</w:r>",
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"two VML boxes",
         "<w:r>" + vml_box("One.") + "</w:r><w:r>" + vml_box("Two.") + "</w:r>",
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"two boxes held by the paragraph itself",
         box("One.") + box("Two."),
         {"low ports.\nOne.\nTwo.\nAfter."}},
        {"a box after a line break",
         "<w:r><w:br/></w:r><w:r>" + box("One.") + "</w:r>",
         {"low ports.\nOne.\nAfter."}},
        {"text between the boxes keeps both breaks",
         "<w:r>" + box("One.") + "</w:r>" + run("and") + "<w:r>" + box("Two.") + "</w:r>",
         {"low ports.\nOne.\nand\nTwo.\nAfter."}},
    };
    for (const auto& c : cases) EXPECT_EQ(paragraph_text(c.inner), c.expected) << c.name;
}

// A box written in both forms (a drawing's choice, the VML fallback) is read
// once; a picture in a VML box's paragraph gives one placeholder.
TEST(AlternateContent, ATextBoxInBothFormsAndItsPictureAreReadOnce) {
    const WalkSettings settings;
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string vml = "<w:pict><v:rect><v:textbox><w:txbxContent><w:p>" + run("Boxed.") +
                            "</w:p></w:txbxContent></v:textbox></v:rect></w:pict>";
    const auto both = convert_paragraph(
        *word_xml("<w:p>" + run("Text.") + "<w:r>" +
                  alternate(choice(text_box("<w:p>" + run("Boxed.") + "</w:p>")), vml) +
                  "</w:r></w:p>"),
        settings);
    std::string text;
    for (const auto& block : both) text += block->text.value_or("");
    EXPECT_EQ(count(text, "Boxed."), 1U) << text;

    const std::string picture =
        "<w:r><w:pict><v:shape alt=\"Logo\"><v:imagedata r:id=\"rId9\"/></v:shape></w:pict></w:r>";
    const auto boxed = convert_paragraph(
        *word_xml("<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p>" + picture +
                  "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"),
        settings);
    std::vector<std::string> images;
    for (const auto& block : boxed) {
        if (block->tag() == "image_alt") images.push_back(block->text.value_or(""));
    }
    EXPECT_EQ(images, std::vector<std::string>{"Logo"});
}

}  // namespace
