#include "kelvara/input/docx/ole.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/input/docx.hpp"
#include "tests/kelvara/input/docx/compound_file_builder.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;
using kelvara::test::build_compound_file;
using kelvara::test::word_xml;

const std::string O_NS = "{urn:schemas-microsoft-com:office:office}";

// An "Equation Native" stream: the 28-byte header (its own length first),
// then the start of an MTEF 5 record stream.
std::string equation_native() {
    std::string header(28, '\0');
    header[0] = 28;
    return header + std::string("\x05\x01\x00\x0a\x00", 5);
}

TEST(EquationObjects, RecogniseTheProgIdPrefixOnOleObjectsOnly) {
    const struct {
        std::string tag;
        const char* prog_id;
        bool expected;
    } cases[] = {
        {O_NS + "OLEObject", "Equation.DSMT4", true},
        {O_NS + "OLEObject", "Equation.3", true},
        {"OLEObject", "Equation", true},
        {O_NS + "OLEObject", "equation.3", false},
        {O_NS + "OLEObject", "Excel.Sheet.12", false},
        {O_NS + "OLEObject", nullptr, false},
        {O_NS + "OLEObject", "", false},
        {O_NS + "Other", "Equation.3", false},
    };
    for (const auto& c : cases) {
        auto elem = kelvara::core::make_element(c.tag);
        if (c.prog_id != nullptr) {
            elem->set("ProgID", c.prog_id);
        }
        EXPECT_EQ(is_equation_ole(*elem), c.expected)
            << c.tag << " " << (c.prog_id ? c.prog_id : "-");
    }
}

TEST(EquationObjects, RawRecognitionAcceptsOnlyTheTwoShapes) {
    const std::string header_only = equation_native();
    const struct {
        std::string blob;
        bool accepted;
    } cases[] = {
        {"", false},
        {header_only, true},
        {header_only.substr(0, 27), false},  // 27 bytes beginning 28, 0
        {std::string("\x05rest", 5), true},
        {std::string("\x02", 1), true},
        {std::string("\x03", 1), true},
        {std::string("\x04", 1), true},
        {std::string("\x01", 1), false},
        {std::string("\x06", 1), false},
        {"PK\x03\x04", false},
        {"\xD0\xCF\x11\xE0", false},
    };
    for (const auto& c : cases) {
        const auto got = try_raw_mtef(c.blob);
        EXPECT_EQ(got.has_value(), c.accepted) << c.blob.size();
        if (got) {
            EXPECT_EQ(*got, c.blob);
        }
    }
}

TEST(EquationObjects, ThePayloadIsTheWholeEquationNativeStream) {
    const std::string stream = equation_native() + std::string(100, 'x');
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"\x01"
                                                         "CompObj",
                                                         "c"},
                                                        {"Equation Native", stream}})),
              stream);
    // Present but empty: handed on as empty bytes, for the adapter to report.
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"Equation Native", ""}})), std::string());
    // No such stream, or a damaged container: nothing.
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"Other", stream}})), std::nullopt);
    std::string damaged = build_compound_file({{"Equation Native", stream}});
    kelvara::test::put_u32(damaged, 512 + 4, 1);
    EXPECT_EQ(extract_mtef_payload(damaged), std::nullopt);
    EXPECT_EQ(extract_mtef_payload(damaged.substr(0, 100)), std::nullopt);
    // Without the wrapper, the raw shapes.
    EXPECT_EQ(extract_mtef_payload(equation_native()), equation_native());
    EXPECT_EQ(extract_mtef_payload("\x05"), std::string("\x05"));
    EXPECT_EQ(extract_mtef_payload("hello"), std::nullopt);
}

TEST(EquationObjects, PartsOverTheCapAreNotOpened) {
    std::string at_cap = equation_native();
    at_cap.resize(MAX_MTEF_BYTES, 'x');
    EXPECT_EQ(extract_mtef_payload(at_cap), at_cap);
    std::string over = at_cap + "x";
    EXPECT_EQ(extract_mtef_payload(over), std::nullopt);
}

// Stands in for the MTEF adapter: it answers MathML spread over lines with a
// "$" in it, and remembers the payload it was given.
struct FakeMtef final : kelvara::core::MathSourceAdapter {
    std::shared_ptr<std::string> seen = std::make_shared<std::string>("(not called)");
    std::string source() const override { return "mtef"; }
    std::string to_mathml(std::string_view formula,
                          const kelvara::core::MathContext*) const override {
        return to_mathml_bytes(formula, nullptr);
    }
    std::string to_mathml_bytes(std::string_view bytes,
                                const kelvara::core::MathContext*) const override {
        *seen = std::string(bytes);
        return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">\n  <mtext>$5</mtext>\n"
               "  <mn>" +
               std::to_string(bytes.size()) + "</mn>\n</math>";
    }
};

class EquationIslands : public ::testing::Test {
  protected:
    std::shared_ptr<FakeMtef> adapter_ = std::make_shared<FakeMtef>();
    kelvara::core::Registry<kelvara::core::MathSourceAdapter>::Scope scope_ =
        kelvara::frontend::math::math_source_registry().overriding(
            {.name = "mtef", .loader = [adapter = adapter_] { return adapter; }});
};

std::string object(const std::string& inner) { return "<w:object>" + inner + "</w:object>"; }

std::string ole(const std::string& prog_id, const std::string& rel_id) {
    return "<o:OLEObject Type=\"Embed\" ProgID=\"" + prog_id + "\"" +
           (rel_id.empty() ? "" : " r:id=\"" + rel_id + "\"") + "/>";
}

const std::string RELATIONSHIP_MISSING =
    "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><merror data-reason=\"equation OLE "
    "unreadable: relationship missing\"><mtext></mtext></merror></math>$";
const std::string NO_STREAM =
    "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><merror data-reason=\"equation OLE "
    "unreadable: no Equation Native stream\"><mtext></mtext></merror></math>$";

TEST_F(EquationIslands, AnEquationStreamBecomesOneFlatEagerIsland) {
    const std::string stream = equation_native();
    const OleBlobs blobs = {{"rId7", build_compound_file({{"\x01"
                                                           "CompObj",
                                                           "c"},
                                                          {"Equation Native", stream}})},
                            {"rId8", std::string("\x05", 1)}};
    for (const char* prog_id : {"Equation.DSMT4", "Equation.3"}) {
        const auto island =
            ole_object_to_inline_math(*word_xml(object(ole(prog_id, "rId7"))), blobs);
        EXPECT_EQ(island,
                  "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"> <mtext>&#36;5</mtext> "
                  "<mn>33</mn> </math>$");
        EXPECT_EQ(*adapter_->seen, stream);
    }
    // Two equation objects: the first only.
    EXPECT_EQ(ole_object_to_inline_math(
                  *word_xml(object(ole("Equation.3", "rId8") + ole("Equation.3", "rId7"))), blobs),
              "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"> <mtext>&#36;5</mtext> "
              "<mn>1</mn> </math>$");
}

TEST_F(EquationIslands, ObjectsThatAreNoEquationGiveNothing) {
    const OleBlobs blobs = {{"rId7", equation_native()}};
    for (const std::string& xml :
         {object(ole("Excel.Sheet.12", "rId7")), object(ole("equation.3", "rId7")),
          object("<w:r>" + ole("Equation.3", "rId7") + "</w:r>"), object("")}) {
        EXPECT_EQ(ole_object_to_inline_math(*word_xml(xml), blobs), std::nullopt) << xml;
    }
    EXPECT_EQ(*adapter_->seen, "(not called)");
}

TEST_F(EquationIslands, UnreadableObjectsBecomeHardErrorIslands) {
    std::string too_big = equation_native();
    too_big.resize(MAX_MTEF_BYTES + 1, 'x');
    const OleBlobs blobs = {
        {"rIdBig", too_big},
        {"rIdShort", equation_native().substr(0, 27)},
        {"rIdNoStream", build_compound_file({{"Other", "x"}})},
    };
    const struct {
        std::string xml;
        const std::string& expected;
    } cases[] = {
        {object(ole("Equation.3", "")), RELATIONSHIP_MISSING},
        {object(ole("Equation.3", "rIdAbsent")), RELATIONSHIP_MISSING},
        {object(ole("Equation.3", "rIdBig")), NO_STREAM},
        {object(ole("Equation.3", "rIdShort")), NO_STREAM},
        {object(ole("Equation.3", "rIdNoStream")), NO_STREAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ole_object_to_inline_math(*word_xml(c.xml), blobs), c.expected) << c.xml;
    }
    EXPECT_EQ(*adapter_->seen, "(not called)");
}

TEST_F(EquationIslands, AnEmptyStreamGoesToTheAdapter) {
    const OleBlobs blobs = {{"rId1", build_compound_file({{"Equation Native", ""}})}};
    EXPECT_EQ(ole_object_to_inline_math(*word_xml(object(ole("Equation.3", "rId1"))), blobs),
              "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"> <mtext>&#36;5</mtext> "
              "<mn>0</mn> </math>$");
    EXPECT_EQ(*adapter_->seen, "");
}

TEST(EquationObjectMap, IndexesNonEmptyEmbeddedPartsByRelationship) {
    const auto docx = kelvara::test::open_docx(
        {.body = "",
         .relationships = kelvara::test::rel("rId1", "oleObject", "embeddings/oleObject1.bin") +
                          kelvara::test::rel("rId2", "oleObject", "embeddings/empty.bin") +
                          kelvara::test::rel("rId3", "oleObject", "embeddings/missing.bin") +
                          kelvara::test::rel("rId4", "oleObject", "http://x/y.bin", true) +
                          kelvara::test::rel("rId5", "image", "embeddings/oleObject1.bin") +
                          kelvara::test::rel("rId6", "oleObject", "embeddings/oleObject1.bin"),
         .parts = {{"word/embeddings/oleObject1.bin", "OLE"}, {"word/embeddings/empty.bin", ""}}});
    EXPECT_EQ(build_ole_blob_map(*docx.package), (OleBlobs{{"rId1", "OLE"}, {"rId6", "OLE"}}));
}

TEST_F(EquationIslands, ADocumentsEquationObjectReadsInItsParagraph) {
    const std::string object_part = build_compound_file({{"\x01"
                                                          "CompObj",
                                                          "c"},
                                                         {"Equation Native", equation_native()}});
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body = "<w:p><w:r><w:t xml:space=\"preserve\">Area </w:t></w:r><w:r><w:object>"
                     "<v:shape id=\"s\"><v:imagedata r:id=\"rId9\"/></v:shape>"
                     "<o:OLEObject Type=\"Embed\" ProgID=\"Equation.DSMT4\" r:id=\"rId5\"/>"
                     "</w:object></w:r><w:r><w:t xml:space=\"preserve\"> m</w:t></w:r></w:p>",
             .relationships = kelvara::test::rel("rId5", "oleObject", "embeddings/oleObject1.bin"),
             .parts = {{"word/embeddings/oleObject1.bin", object_part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    ASSERT_EQ(doc.blocks.size(), 1U);
    EXPECT_EQ(doc.blocks[0]->text,
              "Area $<math xmlns=\"http://www.w3.org/1998/Math/MathML\"> <mtext>&#36;5</mtext> "
              "<mn>33</mn> </math>$ m");
    EXPECT_EQ(*adapter_->seen, equation_native());
}

}  // namespace
