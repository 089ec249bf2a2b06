#include "kelvara/core/xml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "support/encoded_ascii.hpp"
#include "support/error_message.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace {

using kelvara::core::Element;
using kelvara::core::ElementPtr;
using kelvara::core::ENTITY_DECLARATION_MESSAGE;
using kelvara::core::XmlBytes;
using kelvara::core::XmlNodeKind;
using kelvara::core::XmlParseError;
namespace core = kelvara::core;

using kelvara_test::message_of;
using kelvara_test::run_on_small_stack;
using kelvara_test::small_stack_depth;
using kelvara_test::utf16_bytes;

// A chain of `depth` nested <e> elements, innermost holding "x".
std::string deep_document(std::size_t depth) {
    std::string out;
    out.reserve(depth * 7 + 1);
    for (std::size_t i = 0; i < depth; ++i) out += "<e>";
    out += "x";
    for (std::size_t i = 0; i < depth; ++i) out += "</e>";
    return out;
}

ElementPtr chain(std::size_t depth, const std::string& tag = "e") {
    auto root = core::make_element(tag);
    Element* cur = root.get();
    for (std::size_t i = 1; i < depth; ++i) cur = cur->append(core::make_element(tag)).get();
    return root;
}

// ---- Parsing: tree shape ------------------------------------------------------

TEST(SafeFromstring, BuildsTextTailAttributesAndChildrenInOrder) {
    const auto root =
        core::safe_fromstring("<r b=\"2\" a=\"1\">head<x>in x</x>after x<y/>after y<z></z></r>");
    EXPECT_EQ(root->tag, "r");
    ASSERT_EQ(root->attributes.size(), 2u);
    EXPECT_EQ(root->attributes[0], (core::XmlAttribute{"b", "2"}));
    EXPECT_EQ(root->attributes[1], (core::XmlAttribute{"a", "1"}));
    EXPECT_EQ(root->text, "head");
    ASSERT_EQ(root->children.size(), 3u);
    EXPECT_EQ(root->children[0]->text, "in x");
    EXPECT_EQ(root->children[0]->tail, "after x");
    EXPECT_EQ(root->children[1]->text, std::nullopt);
    EXPECT_EQ(root->children[1]->tail, "after y");
    // An element with no character data has absent text, not empty text.
    EXPECT_EQ(root->children[2]->text, std::nullopt);
    EXPECT_EQ(root->children[2]->tail, std::nullopt);
    EXPECT_EQ(root->tail, std::nullopt);
}

TEST(SafeFromstring, WritesNamespacedNamesInClarkNotation) {
    const auto root = core::safe_fromstring(
        "<m:math xmlns:m=\"http://www.w3.org/1998/Math/MathML\" xml:lang=\"en\">"
        "<mi xmlns=\"urn:x\" m:k=\"v\" plain=\"p\">a</mi></m:math>");
    EXPECT_EQ(root->tag, "{http://www.w3.org/1998/Math/MathML}math");
    // Namespace declarations are not attributes.
    ASSERT_EQ(root->attributes.size(), 1u);
    EXPECT_EQ(root->attributes[0].name, "{http://www.w3.org/XML/1998/namespace}lang");
    const auto& mi = *root->children.at(0);
    EXPECT_EQ(mi.tag, "{urn:x}mi");
    EXPECT_NE(mi.get("{http://www.w3.org/1998/Math/MathML}k"), nullptr);
    ASSERT_NE(mi.get("plain"), nullptr);
    EXPECT_EQ(*mi.get("plain"), "p");
}

TEST(SafeFromstring, ExpandsOnlyPredefinedEntitiesAndCharacterReferences) {
    const auto root =
        core::safe_fromstring("<a t=\"&quot;&#x41;\">&lt;&amp;&gt;&apos;&#233;<![CDATA[<&>]]></a>");
    EXPECT_EQ(root->text, "<&>'\xC3\xA9<&>");
    EXPECT_EQ(*root->get("t"), "\"A");
}

TEST(SafeFromstring, DropsCommentsAndProcessingInstructions) {
    const auto root = core::safe_fromstring("<a>x<!-- c --><?pi d?>y<b/></a>");
    EXPECT_EQ(root->text, "xy");
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->tag, "b");
}

TEST(SafeFromstring, TextInputIgnoresTheDeclaredEncoding) {
    // The characters are already decoded: "é" stays one character even though
    // the declaration names Latin-1.
    const auto root =
        core::safe_fromstring("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>");
    EXPECT_EQ(root->text, "\xC3\xA9");
}

TEST(SafeFromstring, BytesInputHonoursByteOrderMarkAndDeclaredLatin1) {
    const std::string le = std::string("\xFF\xFE", 2) + utf16_bytes("<a>hi</a>", false);
    EXPECT_EQ(core::safe_fromstring(XmlBytes{le})->text, "hi");
    const std::string be = utf16_bytes("<?xml version=\"1.0\"?><a>hi</a>", true);
    EXPECT_EQ(core::safe_fromstring(XmlBytes{be})->text, "hi");
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>";
    EXPECT_EQ(core::safe_fromstring(XmlBytes{latin1})->text, "\xC3\xA9");
}

TEST(SafeFromstring, BytesInAPermittedSingleByteEncodingAreDecodedStrictly) {
    const auto root = core::safe_fromstring(
        XmlBytes{"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\x80\">\x9C</a>"});
    EXPECT_EQ(root->text, "\xC5\x93");           // U+0153
    EXPECT_EQ(*root->get("t"), "\xE2\x82\xAC");  // U+20AC
    EXPECT_EQ(
        core::safe_fromstring(XmlBytes{"<?xml version='1.0' encoding='iso-8859-15'?><a>\xA4</a>"})
            ->text,
        "\xE2\x82\xAC");
    EXPECT_EQ(
        core::safe_fromstring(XmlBytes{"<?xml version='1.0' encoding='ascii'?><a>z</a>"})->text,
        "z");
    EXPECT_THROW(
        core::safe_fromstring(XmlBytes{"<?xml version='1.0' encoding='ascii'?><a>\xE9</a>"}),
        XmlParseError);
    // 0x81 is undefined in windows-1252.
    EXPECT_THROW(
        core::safe_fromstring(XmlBytes{"<?xml version=\"1.0\" encoding=\"cp1252\"?><a>\x81</a>"}),
        XmlParseError);
}

TEST(SafeFromstring, BytesInOtherDeclaredEncodingsAreAParseError) {
    for (const char* encoding : {"KOI8-R", "Shift_JIS", "UTF-32", "ebcdic-cp-us", "no-such"}) {
        const std::string doc =
            std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><a>x</a>";
        EXPECT_THROW(core::safe_fromstring(XmlBytes{doc}), XmlParseError) << encoding;
        // As text the declaration is not applied, so the same document parses.
        EXPECT_EQ(core::safe_fromstring(doc)->text, "x") << encoding;
    }
}

TEST(SafeFromstring, BytesInUtf32AreAParseErrorNotDecoded) {
    std::string utf32 = std::string("\xFF\xFE\0\0", 4);
    for (char c : std::string("<a/>")) utf32 += std::string{c, '\0', '\0', '\0'};
    EXPECT_THROW(core::safe_fromstring(XmlBytes{utf32}), XmlParseError);
}

// ---- Parsing: refusals ----------------------------------------------------------

struct EntityCase {
    std::string name;
    std::string file;
    bool as_bytes;
};

class EntityGuard : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntityGuard, RefusesBillionLaughsWithTheFixedMessageAndNoPosition) {
    const std::string payload =
        kelvara_test::read_file(kelvara_test::data_dir() / "xml" / GetParam().file);
    try {
        if (GetParam().as_bytes) {
            core::safe_fromstring(XmlBytes{payload});
        } else {
            core::safe_fromstring(payload);
        }
        FAIL() << "no error";
    } catch (const XmlParseError& e) {
        EXPECT_EQ(std::string(e.what()), ENTITY_DECLARATION_MESSAGE);
        EXPECT_EQ(e.position(), std::nullopt);
        EXPECT_EQ(e.code(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, EntityGuard,
    ::testing::Values(EntityCase{"utf8_text", "billion_laughs.xml", false},
                      EntityCase{"utf8_bytes", "billion_laughs.xml", true},
                      EntityCase{"utf16le_bytes", "billion_laughs_utf16le.xml", true},
                      EntityCase{"utf16be_bytes", "billion_laughs_utf16be.xml", true}),
    [](const auto& info) { return info.param.name; });

TEST(SafeFromstring, TheMessageIsTheExactText) {
    EXPECT_EQ(ENTITY_DECLARATION_MESSAGE,
              "XML entity declarations are not allowed (possible billion-laughs expansion bomb)");
}

TEST(SafeFromstring, RefusesTheKeywordWhereverItStands) {
    for (const std::string text :
         {"<a><!-- <!ENTITY --></a>", "<a><![CDATA[<!ENTITY]]></a>", "<a><?p <!ENTITY?></a>"}) {
        EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(text); }),
                  ENTITY_DECLARATION_MESSAGE)
            << text;
        EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(XmlBytes{text}); }),
                  ENTITY_DECLARATION_MESSAGE)
            << text;
    }
    // An odd-aligned UTF-16 form is found too.
    const std::string shifted = "x" + utf16_bytes("<!ENTITY", false);
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(XmlBytes{shifted}); }),
              ENTITY_DECLARATION_MESSAGE);
}

TEST(SafeFromstring, LowerCaseKeywordPassesTheGuardAndFailsAsMalformed) {
    const std::string message = message_of<XmlParseError>(
        [] { core::safe_fromstring("<!DOCTYPE a [<!entity x \"y\">]><a/>"); });
    EXPECT_NE(message, ENTITY_DECLARATION_MESSAGE);
    EXPECT_NE(message, kelvara_test::no_error);
}

TEST(SafeFromstring, UndefinedEntityIsAParseError) {
    try {
        core::safe_fromstring("<a>&foo;</a>");
        FAIL() << "no error";
    } catch (const XmlParseError& e) {
        EXPECT_EQ(std::string(e.what()), "undefined entity: line 1, column 3");
        EXPECT_EQ(e.position(), (XmlParseError::Position{1, 3}));
        EXPECT_NE(e.code(), 0);
    }
}

TEST(SafeFromstring, UndefinedEntityFailsAlsoWithAnExternalDtdThatIsNeverFetched) {
    const std::string doc = kelvara_test::read_file(kelvara_test::data_dir() / "xml" /
                                                    "external_dtd_undefined_entity.xml");
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(doc); }),
              "undefined entity &title;: line 3, column 48");
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(XmlBytes{doc}); }),
              "undefined entity &title;: line 3, column 48");
}

TEST(SafeFromstring, ExternalIdentifierWithoutSubsetParses) {
    const auto root = core::safe_fromstring(
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
        "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg width=\"1\"/>");
    EXPECT_EQ(root->tag, "svg");
}

struct MalformedCase {
    std::string name;
    std::string text;
    std::string message;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, ReportsTheParsersDescriptionWithLineAndColumn) {
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(GetParam().text); }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    ::testing::Values(MalformedCase{"empty", "", "no element found: line 1, column 0"},
                      MalformedCase{"mismatched", "<a><b></a>", "mismatched tag: line 1, column 8"},
                      MalformedCase{"unclosed", "<a>", "no element found: line 1, column 3"},
                      MalformedCase{"junk_after", "<a/><b/>",
                                    "junk after document element: line 1, column 4"},
                      MalformedCase{"bad_utf8", "<a>\xFF</a>",
                                    "not well-formed (invalid token): line 1, column 3"}),
    [](const auto& info) { return info.param.name; });

TEST(XmlParseErrorKind, IsNeitherAnInvalidValueNorAnEngineError) {
    try {
        core::safe_fromstring("<a>");
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_NE(dynamic_cast<const XmlParseError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const core::ValueError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const core::KelvaraError*>(&e), nullptr);
    }
}

// ---- Parsing: document type declarations ----------------------------------------

TEST(SafeFromstring, RefusesAnInternalSubsetBeforeAnyAttributeDefaultIsCopied) {
    // 14 KB of text declaring a 4 KB default for 2,000 empty elements: read
    // as declared it would give 8 MB of attribute values (and 1 GB at 100 KB
    // by 10,000).
    const std::string doc =
        kelvara_test::read_file(kelvara_test::data_dir() / "xml" / "attribute_default_bomb.xml");
    for (const bool as_bytes : {false, true}) {
        try {
            if (as_bytes) {
                core::safe_fromstring(XmlBytes{doc});
            } else {
                core::safe_fromstring(doc);
            }
            FAIL() << "no error";
        } catch (const XmlParseError& e) {
            EXPECT_EQ(std::string(e.what()), core::INTERNAL_SUBSET_MESSAGE);
            EXPECT_EQ(e.position(), std::nullopt);
        }
    }
    // Without its prologue the same body parses, with no attribute at all.
    const auto root = core::safe_fromstring(core::strip_xml_prolog(doc));
    ASSERT_EQ(root->children.size(), 2000u);
    EXPECT_TRUE(root->children[0]->attributes.empty());
}

TEST(SafeFromstring, RefusesEveryInternalSubsetButNotAnExternalIdentifierAlone) {
    for (const std::string doc : {"<!DOCTYPE a [<!ATTLIST a d CDATA \"v\">]><a/>",
                                  "<!DOCTYPE a [<!ATTLIST a d CDATA #FIXED \"v\">]><a/>",
                                  "<!DOCTYPE a [<!ATTLIST a xmlns CDATA \"urn:x\">]><a/>",
                                  "<!DOCTYPE a SYSTEM \"a.dtd\" [<!ATTLIST a d CDATA \"v\">]><a/>",
                                  "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "<!DOCTYPE a []><a/>",
                                  "<!DOCTYPE a [<!entity x \"y\">]><a/>"}) {
        EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(doc); }),
                  core::INTERNAL_SUBSET_MESSAGE)
            << doc;
        EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(XmlBytes{doc}); }),
                  core::INTERNAL_SUBSET_MESSAGE)
            << doc;
    }
    EXPECT_EQ(core::safe_fromstring("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>")->attributes.size(), 0u);
    EXPECT_EQ(core::safe_fromstring("<!DOCTYPE a><a/>")->tag, "a");
}

TEST(SafeFromstring, RefusesNamespaceNamesThatWouldCopyALongUriIntoEveryName) {
    // 110 KB of text: a 100 KB URI bound once, then 2,000 names using it,
    // which as Clark names would hold 200 MB of copies.
    std::string doc = "<r xmlns:p=\"urn:" + std::string(100000, 'u') + "\">";
    for (int i = 0; i < 2000; ++i) doc += "<p:b/>";
    doc += "</r>";
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(doc); }),
              core::NAMESPACE_EXPANSION_MESSAGE);
    // The same through attribute names.
    std::string attributes = "<r xmlns:p=\"urn:" + std::string(100000, 'u') + "\">";
    for (int i = 0; i < 2000; ++i) attributes += "<b p:k=\"\"/>";
    attributes += "</r>";
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(attributes); }),
              core::NAMESPACE_EXPANSION_MESSAGE);
}

TEST(SafeFromstring, OrdinaryNamespacedDocumentsStayWithinTheNamespaceBudget) {
    // Every element as short as a prefixed name can be, under a long real URI.
    std::string doc =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (int i = 0; i < 50000; ++i) doc += "<w:b w:val=\"1\"/>";
    doc += "</w:document>";
    const auto root = core::safe_fromstring(doc);
    ASSERT_EQ(root->children.size(), 50000u);
    EXPECT_EQ(root->children[0]->tag,
              "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}b");
}

// ---- Writing: what XML cannot carry ----------------------------------------------

struct WriteCase {
    std::string name;
    std::function<ElementPtr()> build;
    bool refused;
};

ElementPtr with_text(const std::string& text) {
    auto root = core::make_element("a");
    root->text = text;
    return root;
}

ElementPtr with_attribute(const std::string& name, const std::string& value = "v") {
    return core::make_element("a", {{name, value}});
}

ElementPtr with_child(ElementPtr child) {
    auto root = core::make_element("a");
    root->append(std::move(child));
    return root;
}

ElementPtr with_tail(const std::string& tail) {
    auto child = core::make_element("b");
    child->tail = tail;
    return with_child(child);
}

class WrittenTrees : public ::testing::TestWithParam<WriteCase> {};

// Every tree is either refused by the writer with an invalid-value error or
// written as text that reads back into an equal tree.
TEST_P(WrittenTrees, AreRefusedAtWriteTimeOrReloadEqual) {
    const ElementPtr tree = GetParam().build();
    if (GetParam().refused) {
        EXPECT_THROW(core::tostring(*tree), kelvara::core::ValueError);
        return;
    }
    const std::string written = core::tostring(*tree);
    ElementPtr back;
    ASSERT_NO_THROW(back = core::safe_fromstring(written)) << written;
    EXPECT_TRUE(core::trees_equal(*tree, *back)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrittenTrees,
    ::testing::Values(
        WriteCase{"vertical_tab_text",
                  [] {
                      return with_text(
                          "a\x0B"
                          "b");
                  },
                  true},
        WriteCase{"nul_text", [] { return with_text(std::string("a\0b", 3)); }, true},
        WriteCase{"fffe_text", [] { return with_text("a\xEF\xBF\xBE"); }, true},
        WriteCase{"ffff_text", [] { return with_text("a\xEF\xBF\xBF"); }, true},
        WriteCase{"surrogate_text", [] { return with_text("a\xED\xA0\x80"); }, true},
        WriteCase{"invalid_utf8_text", [] { return with_text("a\xFF"); }, true},
        WriteCase{"truncated_utf8_text", [] { return with_text("a\xE4\xB8"); }, true},
        WriteCase{"form_feed_tail", [] { return with_tail("\x0C"); }, true},
        WriteCase{"invalid_utf8_tail", [] { return with_tail("\xC0\xAF"); }, true},
        WriteCase{"vertical_tab_attribute", [] { return with_attribute("k", "\x0B"); }, true},
        WriteCase{"invalid_utf8_attribute", [] { return with_attribute("k", "\xFE"); }, true},
        WriteCase{"double_hyphen_comment", [] { return with_child(core::make_comment("a--b")); },
                  true},
        WriteCase{"hyphen_ending_comment", [] { return with_child(core::make_comment("a-")); },
                  true},
        WriteCase{"nul_comment",
                  [] { return with_child(core::make_comment(std::string("\0", 1))); }, true},
        WriteCase{"pi_end_in_data",
                  [] { return with_child(core::make_processing_instruction("t", "a?>b")); }, true},
        WriteCase{"pi_target_xml",
                  [] { return with_child(core::make_processing_instruction("XmL", "v")); }, true},
        WriteCase{"pi_empty", [] { return with_child(core::make_processing_instruction("")); },
                  true},
        WriteCase{"pi_bad_target",
                  [] { return with_child(core::make_processing_instruction("1t")); }, true},
        WriteCase{"xmlns_attribute", [] { return with_attribute("xmlns", "urn:x"); }, true},
        WriteCase{"xmlns_prefixed_attribute", [] { return with_attribute("xmlns:p", "urn:x"); },
                  true},
        WriteCase{"xmlns_namespace_attribute",
                  [] { return with_attribute("{http://www.w3.org/2000/xmlns/}p", "urn:x"); }, true},
        WriteCase{"xmlns_namespace_element",
                  [] { return core::make_element("{http://www.w3.org/2000/xmlns/}e"); }, true},
        WriteCase{"empty_tag", [] { return core::make_element(""); }, true},
        WriteCase{"empty_child_tag", [] { return with_child(core::make_element("")); }, true},
        WriteCase{"empty_local_name", [] { return core::make_element("{urn:x}"); }, true},
        WriteCase{"unclosed_clark", [] { return core::make_element("{urn:x"); }, true},
        WriteCase{"space_in_tag", [] { return core::make_element("a b"); }, true},
        WriteCase{"markup_in_tag", [] { return core::make_element("a/><b"); }, true},
        WriteCase{"colon_in_tag", [] { return core::make_element("p:a"); }, true},
        WriteCase{"digit_first_tag", [] { return core::make_element("1a"); }, true},
        WriteCase{"invalid_utf8_tag", [] { return core::make_element("a\xFF"); }, true},
        WriteCase{"empty_attribute_name", [] { return with_attribute(""); }, true},
        WriteCase{"quote_in_attribute_name", [] { return with_attribute("k=\"1\" j"); }, true},
        WriteCase{"duplicate_attribute",
                  [] {
                      return core::make_element("a", {{"k", "1"}, {"k", "2"}});
                  },
                  true},
        WriteCase{"namespace_with_nul",
                  [] { return core::make_element(std::string("{urn:\0}a", 8)); }, true},
        WriteCase{"comment_root", [] { return core::make_comment("c"); }, true},
        WriteCase{"null_child", [] { return with_child(nullptr); }, true},
        WriteCase{"controls_that_escape", [] { return with_attribute("k", "a\tb\nc\rd \"<&>'"); },
                  false},
        WriteCase{"text_with_markup", [] { return with_text("]]> <&> \r\n\t"); }, false},
        WriteCase{"tail_with_markup", [] { return with_tail("x]]>&lt;\r"); }, false},
        WriteCase{"astral_and_noncharacter_text",
                  [] { return with_text("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD\xEF\xB7\x90"); }, false},
        WriteCase{
            "non_ascii_names",
            [] {
                return with_child(core::make_element("\xE4\xB8\xAD", {{"\xC3\xA9t\xC3\xA9", "1"}}));
            },
            false},
        WriteCase{"namespaced_names",
                  [] {
                      auto root = core::make_element("{urn:a}r", {{"{urn:b}k", "1"}, {"k", "2"}});
                      root->append(core::make_element("{http://www.w3.org/XML/1998/namespace}x"));
                      return root;
                  },
                  false},
        WriteCase{"dotted_hyphen_names",
                  [] {
                      return core::make_element("_a.b-c", {{"x-y.z", ""}});
                  },
                  false}),
    [](const auto& info) { return info.param.name; });

TEST(Tostring, WellFormedCommentsAndInstructionsAreWrittenAndReadBack) {
    auto root = core::make_element("a");
    root->append(core::make_comment(" a - b "))->tail = "x";
    root->append(core::make_processing_instruction("target", "d ? > e"))->tail = "y";
    const std::string written = core::tostring(*root);
    EXPECT_EQ(written, "<a><!-- a - b -->x<?target d ? > e?>y</a>");
    // The parser keeps neither; their tails join the text around them.
    EXPECT_EQ(core::safe_fromstring(written)->text, "xy");
}

TEST(Tostring, RefusalNamesTheProblemAndTheValue) {
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { core::tostring(*with_attribute("xmlns", "urn:x")); }),
              "cannot write the XML tree: an attribute is a namespace declaration: 'xmlns'");
    EXPECT_EQ(message_of<kelvara::core::ValueError>([] { core::tostring(*with_text("\x0B")); }),
              "cannot write the XML tree: an element text holds a character XML cannot carry: "
              "'\\x0b'");
}

// ---- Deep trees -------------------------------------------------------------------

TEST(DeepTree, DeepTreesParseWriteCopyCompareAndFreeOnASmallStack) {
    run_on_small_stack([] {
        constexpr std::size_t depth = small_stack_depth;
        const std::string doc = deep_document(depth);
        ElementPtr root = core::safe_fromstring(doc);
        EXPECT_FALSE(core::tree_depth_exceeds(*root, depth));
        EXPECT_TRUE(core::tree_depth_exceeds(*root, depth - 1));

        EXPECT_EQ(core::tostring(*root), doc);

        ElementPtr copy = core::deep_copy(*root);
        EXPECT_TRUE(core::trees_equal(*root, *copy));
        Element* leaf = copy.get();
        while (!leaf->children.empty()) leaf = leaf->children[0].get();
        leaf->text = "changed";
        EXPECT_FALSE(core::trees_equal(*root, *copy));

        root.reset();
        copy.reset();
    });
}

TEST(DeepTree, NamespaceStripAndWhitespaceStripWalkAnyDepthOnASmallStack) {
    run_on_small_stack([] {
        constexpr std::size_t depth = small_stack_depth;
        ElementPtr root = chain(depth, "{urn:deep}e");
        Element* cur = root.get();
        while (!cur->children.empty()) {
            cur->text = " ";
            cur = cur->children[0].get();
        }
        core::strip_namespace(*root);
        core::strip_whitespace_text(*root);
        cur = root.get();
        std::size_t seen = 0;
        while (cur != nullptr) {
            ASSERT_EQ(cur->tag, "e");
            ASSERT_EQ(cur->text, std::nullopt);
            ++seen;
            cur = cur->children.empty() ? nullptr : cur->children[0].get();
        }
        EXPECT_EQ(seen, depth);
        EXPECT_FALSE(core::tree_depth_exceeds(*root, depth));
        EXPECT_TRUE(core::tree_depth_exceeds(*root, depth - 1));
    });
}

TEST(DeepTree, SharedSubtreeSurvivesTheOwnerBeingFreed) {
    ElementPtr root = chain(1000);
    ElementPtr middle = root->children[0]->children[0];
    root.reset();
    EXPECT_FALSE(core::tree_depth_exceeds(*middle, 998));
    EXPECT_TRUE(core::tree_depth_exceeds(*middle, 997));
}

// ---- Writing ------------------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ParsedTreeWrittenAndReadBackIsEqual) {
    const auto first = core::safe_fromstring(GetParam());
    const std::string written = core::tostring(*first);
    EXPECT_EQ(written.find("<?xml"), std::string::npos);
    const auto second = core::safe_fromstring(written);
    EXPECT_TRUE(core::trees_equal(*first, *second)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RoundTrip,
    ::testing::Values(
        "<math><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow></math>",
        "<a x=\"1\" y='q\"uote'>t<b>u</b>v<c/>w</a>",
        "<a t=\"line&#10;break&#9;tab&#13;cr &amp; &lt;&gt;\">&lt;&amp;&gt; &#13; "
        "\xE4\xB8\xAD\xF0\x9F\x98\x80</a>",
        "<m:math xmlns:m=\"http://www.w3.org/1998/Math/MathML\" xmlns:o=\"urn:other\" "
        "o:k=\"v\" xml:space=\"preserve\"><m:mi o:z=\"1\">x</m:mi><plain/></m:math>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
        "<use xlink:href=\"#a\"/></svg>",
        "<a>\n  <b>\n  </b>\n</a>"));

TEST(Tostring, WritesEmptyElementsCommentsAndProcessingInstructions) {
    auto root = core::make_element("a", {{"k", "v"}});
    root->append(core::make_element("b"))->tail = "t";
    root->append(core::make_comment(" note "))->tail = "u";
    root->append(core::make_processing_instruction("target", "data"));
    EXPECT_EQ(core::tostring(*root), "<a k=\"v\"><b />t<!-- note -->u<?target data?></a>");
    EXPECT_EQ(core::tostring(*core::make_element("e")), "<e />");
}

TEST(Tostring, LeavesOutTheRootsOwnTailButKeepsChildTails) {
    const auto root = core::safe_fromstring("<r><a/>tail of a</r>");
    ElementPtr a = root->children[0];
    EXPECT_EQ(core::tostring(*a), "<a />");
    a->tail = "not well-formed after the root";
    EXPECT_EQ(core::tostring(*root), "<r><a />not well-formed after the root</r>");
}

TEST(Tostring, GivesEachNamespaceOnePrefixDeclaredOnTheRoot) {
    auto root = core::make_element("{urn:a}r");
    root->append(core::make_element("{urn:b}c", {{"{urn:a}k", "1"}}));
    root->append(core::make_element("{urn:a}d"));
    const std::string text = core::tostring(*root);
    EXPECT_EQ(text,
              "<ns0:r xmlns:ns0=\"urn:a\" xmlns:ns1=\"urn:b\"><ns1:c ns0:k=\"1\" />"
              "<ns0:d /></ns0:r>");
    EXPECT_TRUE(core::trees_equal(*root, *core::safe_fromstring(text)));
}

TEST(Tostring, WritesAnEmptyNamespaceAsNoNamespace) {
    EXPECT_EQ(core::tostring(*core::make_element("{}a", {{"{}k", "v"}})), "<a k=\"v\" />");
}

// ---- Writer styles ----------------------------------------------------------------

// One escaping table for every style: each value is written once as an
// element's text and once as an attribute value.
struct EscapeCase {
    const char* name;
    std::string in;
    core::XmlWriteOptions options;
    std::string text;
    std::string attribute;
};

class WriterEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(WriterEscaping, WritesTextAndAttributesByTheStyle) {
    const EscapeCase& c = GetParam();
    auto as_text = core::make_element("a");
    as_text->text = c.in;
    EXPECT_EQ(core::tostring(*as_text, c.options), "<a>" + c.text + "</a>");
    const auto as_attribute = core::make_element("a", {{"k", c.in}});
    const std::string empty_end = c.options.compact_empty_elements ? "/>" : " />";
    EXPECT_EQ(core::tostring(*as_attribute, c.options), "<a k=\"" + c.attribute + "\"" + empty_end);
}

const core::XmlWriteOptions TREE{};
const core::XmlWriteOptions STREAM{.escaping = core::XmlEscaping::stream,
                                   .compact_empty_elements = true,
                                   .unwritable = core::XmlUnwritable::drop};
const core::XmlWriteOptions MARKUP{.escaping = core::XmlEscaping::markup,
                                   .unwritable = core::XmlUnwritable::keep};
// U+1F600, four bytes in UTF-8: written as it is in every style.
const std::string GRIN = "\xF0\x9F\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Styles, WriterEscaping,
    ::testing::Values(
        EscapeCase{"tree_markup", "a<b&c>d", TREE, "a&lt;b&amp;c&gt;d", "a&lt;b&amp;c&gt;d"},
        EscapeCase{"tree_quotes", "\"it's\"", TREE, "\"it's\"", "&quot;it's&quot;"},
        EscapeCase{"tree_white", "a\tb\nc\rd", TREE, "a\tb\nc&#13;d", "a&#09;b&#10;c&#13;d"},
        EscapeCase{"tree_non_bmp", "x" + GRIN, TREE, "x" + GRIN, "x" + GRIN},
        EscapeCase{"stream_markup", "a<b&c>d", STREAM, "a&lt;b&amp;c&gt;d", "a&lt;b&amp;c&gt;d"},
        EscapeCase{"stream_quotes", "\"it's\"", STREAM, "&quot;it's&quot;", "&quot;it's&quot;"},
        EscapeCase{"stream_white", "a\tb\nc\rd", STREAM, "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        EscapeCase{"stream_control_dropped",
                   "a\x01"
                   "b\x0B"
                   "c\x0C"
                   "d\x1F",
                   STREAM, "abcd", "abcd"},
        EscapeCase{"stream_nonchar_dropped",
                   "a\xEF\xBF\xBE"
                   "b\xEF\xBF\xBF",
                   STREAM, "ab", "ab"},
        EscapeCase{"stream_non_bmp", GRIN + "]]>", STREAM, GRIN + "]]&gt;", GRIN + "]]&gt;"},
        EscapeCase{"markup_quotes", "\"it's\"", MARKUP, "\"it's\"", "&quot;it's&quot;"},
        EscapeCase{"markup_white", "a\tb\nc\rd", MARKUP, "a\tb\nc\rd", "a&#09;b&#10;c&#13;d"},
        EscapeCase{"markup_control_kept", "a\x01", MARKUP, "a\x01", "a\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterStyles, RefusingStyleStillRefusesControlCharacters) {
    auto root = core::make_element("a");
    root->text = "a\x01";
    EXPECT_THROW(core::tostring(*root), core::ValueError);
    EXPECT_THROW(core::check_writable_tree(*root), core::ValueError);
    root->text = "fine";
    EXPECT_NO_THROW(core::check_writable_tree(*root));
}

TEST(WriterStyles, EmptyTextOpensTheElementOnlyWhenAsked) {
    auto root = core::make_element("a");
    root->text = "";
    EXPECT_EQ(core::tostring(*root), "<a />");
    EXPECT_EQ(core::tostring(*root, {.compact_empty_elements = true}), "<a/>");
    EXPECT_EQ(core::tostring(*root, {.empty_text_opens = true}), "<a></a>");
    root->text.reset();
    EXPECT_EQ(core::tostring(*root, {.empty_text_opens = true}), "<a />");
}

TEST(WriterStyles, NamespacesAtUseAreDeclaredWhereFirstNeededAndScoped) {
    const core::XmlWriteOptions at_use{
        .namespaces = core::XmlNamespaces::at_use,
        .root_declarations = {{"", "urn:svg"}, {"xlink", "urn:xlink"}},
        .compact_empty_elements = true};
    auto root = core::make_element("{urn:svg}r", {{"w", "1"}, {"{urn:xlink}href", "#a"}});
    auto h = root->append(core::make_element("h", {{"{urn:one}k", "v"}}));
    h->append(core::make_element("i", {{"{urn:one}k", "v"}, {"{urn:two}k", "v"}}));
    root->append(core::make_element("j", {{"{urn:one}k", "v"},
                                          {"{http://www.w3.org/XML/1998/namespace}space", "p"},
                                          {"{urn:svg}x", "1"}}));
    EXPECT_EQ(core::tostring(*root, at_use),
              "<r xmlns=\"urn:svg\" xmlns:xlink=\"urn:xlink\" w=\"1\" xlink:href=\"#a\">"
              "<h xmlns:n1=\"urn:one\" n1:k=\"v\"><i n1:k=\"v\" xmlns:n2=\"urn:two\" n2:k=\"v\"/>"
              "</h><j xmlns:n3=\"urn:one\" n3:k=\"v\" xml:space=\"p\" xmlns:n4=\"urn:svg\" "
              "n4:x=\"1\"/></r>");
}

// Small trees drawn from a fixed seed: names, namespaces, values with markup,
// quotes, white space and characters beyond the Basic Multilingual Plane.
ElementPtr generated_tree(std::uint32_t seed, bool carriage_returns) {
    std::uint32_t state = seed;
    auto next = [&](std::uint32_t bound) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % bound;
    };
    const std::vector<std::string> pieces = {
        "a", "&", "<", ">", "\"", "'", "\t", "\n", " ", "\xE4\xB8\xAD", GRIN, "]]>", "x1"};
    auto value = [&] {
        std::string out;
        const std::uint32_t length = 1 + next(6);
        for (std::uint32_t i = 0; i < length; ++i) {
            out += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
            if (carriage_returns && next(5) == 0) out += "\r";
        }
        return out;
    };
    const std::vector<std::string> tags = {"g", "rect", "{urn:a}m", "text"};
    const std::vector<std::string> keys = {"x", "{urn:b}k", "data-v", "{urn:a}z"};
    auto root = core::make_element("svg");
    std::vector<Element*> open{root.get()};
    const std::uint32_t count = 3 + next(10);
    for (std::uint32_t n = 0; n < count; ++n) {
        Element* parent = open[next(static_cast<std::uint32_t>(open.size()))];
        auto child = core::make_element(tags[next(static_cast<std::uint32_t>(tags.size()))]);
        for (const std::string& key : keys) {
            if (next(2) == 0) child->attributes.push_back({key, value()});
        }
        if (next(2) == 0) child->text = value();
        if (next(2) == 0) child->tail = value();
        open.push_back(parent->append(std::move(child)).get());
    }
    return root;
}

TEST(WriterStyles, EveryStyleReadsBackAsTheTreeItWrote) {
    const std::vector<std::pair<const char*, core::XmlWriteOptions>> styles = {
        {"tree", {}},
        {"stream",
         {.escaping = core::XmlEscaping::stream,
          .namespaces = core::XmlNamespaces::at_use,
          .root_declarations = {{"", "urn:svg"}, {"x", "urn:b"}},
          .compact_empty_elements = true}},
        {"markup", {.escaping = core::XmlEscaping::markup}}};
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        const ElementPtr tree = generated_tree(seed, false);
        for (const auto& [name, options] : styles) {
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            const std::string written = core::tostring(*tree, options);
            const ElementPtr back = core::safe_fromstring(written);
            // A default namespace puts bare tags in it when read back.
            if (!options.root_declarations.empty()) core::strip_namespace(*back);
            ElementPtr expected = core::deep_copy(*tree);
            if (!options.root_declarations.empty()) core::strip_namespace(*expected);
            EXPECT_TRUE(core::trees_equal(*back, *expected)) << written;
        }
    }
}

TEST(WriterStyles, OnlyTheTreeStyleKeepsCarriageReturnsInText) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const ElementPtr tree = generated_tree(seed, true);
        EXPECT_TRUE(core::trees_equal(*core::safe_fromstring(core::tostring(*tree)), *tree));
        // In the markup style text reads back with its line ends as XML reads
        // them; attribute values keep theirs.
        ElementPtr expected = core::deep_copy(*tree);
        std::vector<Element*> stack{expected.get()};
        while (!stack.empty()) {
            Element* node = stack.back();
            stack.pop_back();
            if (node->text) node->text = core::normalize_xml_line_ends(*node->text);
            if (node->tail && node != expected.get()) {
                node->tail = core::normalize_xml_line_ends(*node->tail);
            }
            for (auto& child : node->children) stack.push_back(child.get());
        }
        const std::string written = core::tostring(*tree, {.escaping = core::XmlEscaping::markup});
        EXPECT_TRUE(core::trees_equal(*core::safe_fromstring(written), *expected)) << written;
    }
}

TEST(NormalizeXmlLineEnds, MakesEveryLineEndALineFeed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"a\r\nb", "a\nb"},        {"a\rb", "a\nb"}, {"\r\r\n\n", "\n\n\n"},
        {"end\r", "end\n"}, {"no breaks", "no breaks"}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(core::normalize_xml_line_ends(in), out) << in;
        // The parser reads character data the same way.
        auto root = core::safe_fromstring("<a>" + core::escape_xml_text(in) + ".</a>");
        EXPECT_EQ(root->text.value_or(""), out + ".");
    }
}

TEST(XmlParseCount, EveryParseIsCountedOnItsThread) {
    const std::uint64_t before = core::xml_parses_on_this_thread();
    (void)core::safe_fromstring("<a/>");
    (void)core::safe_fromstring(XmlBytes{"<b/>"});
    EXPECT_THROW((void)core::safe_fromstring("<a"), XmlParseError);
    EXPECT_EQ(core::xml_parses_on_this_thread() - before, 3U);
}

// ---- Element basics -------------------------------------------------------------------

TEST(ElementNode, ConstnessReachesEveryNodeBelowAConstRoot) {
    using core::ElementChild;
    // Through a const element its children are const too, so a tree held as
    // std::shared_ptr<const Element> cannot be changed below its root.
    static_assert(
        std::is_same_v<decltype(std::declval<const Element&>().children[0].get()), const Element*>);
    static_assert(std::is_same_v<decltype(std::declval<Element&>().children[0].get()), Element*>);
    static_assert(!std::is_convertible_v<const ElementChild&, ElementPtr>);
    static_assert(std::is_convertible_v<const ElementChild&, std::shared_ptr<const Element>>);
    // A copy sharing the children would open the same door.
    static_assert(!std::is_copy_constructible_v<Element>);
    static_assert(!std::is_copy_assignable_v<Element>);

    const std::shared_ptr<const Element> frozen = core::safe_fromstring("<a><b>x</b></a>");
    const std::shared_ptr<const Element> child = frozen->children.at(0);
    EXPECT_EQ(child->text, "x");
    EXPECT_EQ(child.get(), frozen->children[0].get());
}

TEST(ElementNode, SetReplacesOrAppendsAndGetFindsByName) {
    Element e("x");
    e.set("a", "1");
    e.set("b", "2");
    e.set("a", "3");
    ASSERT_EQ(e.attributes.size(), 2u);
    EXPECT_EQ(*e.get("a"), "3");
    EXPECT_EQ(e.attributes[0].name, "a");
    EXPECT_EQ(e.get("missing"), nullptr);
}

TEST(ElementNode, ProcessingInstructionTextJoinsTargetAndData) {
    EXPECT_EQ(core::make_processing_instruction("t")->text, "t");
    EXPECT_EQ(core::make_processing_instruction("t", "d")->text, "t d");
    EXPECT_FALSE(core::make_comment("c")->is_element());
}

// ---- Prologue scan --------------------------------------------------------------------

struct StartCase {
    std::string name;
    std::string text;
    std::ptrdiff_t start;
};

class RootElementStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RootElementStart, FindsTheFirstStartTagOrMinusOne) {
    EXPECT_EQ(core::root_element_start(GetParam().text), GetParam().start);
    const std::string stripped = core::strip_xml_prolog(GetParam().text);
    if (GetParam().start < 0) {
        EXPECT_EQ(stripped, GetParam().text);
    } else {
        EXPECT_EQ(stripped.substr(0, 1), "<");
        EXPECT_TRUE(GetParam().text.ends_with(stripped));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootElementStart,
    ::testing::Values(StartCase{"empty", "", -1}, StartCase{"letter_first", "a<b/>", -1},
                      StartCase{"bom_first", "\xEF\xBB\xBF<a/>", -1},
                      StartCase{"unterminated_comment", "<!-- x <a/>", -1},
                      StartCase{"unterminated_pi", "<?xml version='1.0' <a/>", -1},
                      StartCase{"unterminated_doctype", "<!DOCTYPE a [ <!ELEMENT a ANY> <a/>", -1},
                      StartCase{"unterminated_quote", "<!DOCTYPE a SYSTEM \"x> <a/>", -1},
                      StartCase{"two_spaces", "  <a/>", 2}, StartCase{"end_tag_first", "</a>", 0},
                      StartCase{"unicode_spaces", "\xE3\x80\x80\xC2\xA0\n<a/>", 3},
                      StartCase{"data_after_decl", "<?xml version='1.0'?>text<a/>", -1},
                      StartCase{"comment_with_gt", "<!-- > --><a/>", 10},
                      StartCase{"doctype_quoted_gt", "<!DOCTYPE a SYSTEM \"x>y\"><a/>", 25},
                      StartCase{"nested_brackets",
                                "<!DOCTYPE a [<![INCLUDE[<!ELEMENT a ANY>]]>]><a/>", 45},
                      StartCase{"non_ascii_before", "<!-- \xC3\xA9 --><a/>", 10}),
    [](const auto& info) { return info.param.name; });

TEST(StripXmlProlog, DropsDeclarationCommentAndDoctypeWithTrickySubset) {
    const std::string doc =
        kelvara_test::read_file(kelvara_test::data_dir() / "xml" / "drawing_with_subset.svg");
    const std::string stripped = core::strip_xml_prolog(doc);
    EXPECT_TRUE(stripped.starts_with("<svg xmlns=")) << stripped;
    // The subset with its entity declaration is gone, so the guard lets the
    // document through and it parses.
    EXPECT_EQ(core::safe_fromstring(stripped)->tag, "{http://www.w3.org/2000/svg}svg");
    EXPECT_EQ(message_of<XmlParseError>([&] { core::safe_fromstring(doc); }),
              ENTITY_DECLARATION_MESSAGE);
}

TEST(StripXmlProlog, AttributeDefaultWithBracketAndGreaterThanClosesNothing) {
    const std::string doc =
        "<?xml version=\"1.0\"?><!-- gen --><!DOCTYPE svg [<!ATTLIST svg x CDATA \"a]b>c\">]>"
        "<svg/>";
    EXPECT_EQ(core::strip_xml_prolog(doc), "<svg/>");
}

struct RootNameCase {
    std::string name;
    std::string text;
    std::string root;
};

class XmlRootElement : public ::testing::TestWithParam<RootNameCase> {};

TEST_P(XmlRootElement, GivesTheLocalNameOfTheRoot) {
    EXPECT_EQ(core::xml_root_element(GetParam().text), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlRootElement,
    ::testing::Values(RootNameCase{"prefixed",
                                   "<?xml version='1.0'?><mx:score-partwise version='4.0'>",
                                   "score-partwise"},
                      RootNameCase{"two_prefixes", "<a:b:score/>", "score"},
                      RootNameCase{"ends_at_space", "<score\tversion='1'>", "score"},
                      RootNameCase{"ends_at_slash", "<score/>", "score"},
                      RootNameCase{"ends_at_gt", "<score>", "score"},
                      RootNameCase{"ends_at_text_end", "<score", "score"},
                      RootNameCase{"ends_at_unicode_space", "<score\xE3\x80\x80x>", "score"},
                      RootNameCase{"end_tag", "</score>", ""}, RootNameCase{"no_root", "text", ""},
                      RootNameCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// ---- Invalid characters -----------------------------------------------------------------

TEST(StripXmlInvalidChars, RemovesExactlyTheCharactersXmlForbids) {
    const std::string removed = std::string("\x01", 1) + "\x0B" + "\x0C" + "\x1F" +
                                std::string("\0", 1) + "\xEF\xBF\xBE" /* U+FFFE */ +
                                "\xEF\xBF\xBF" /* U+FFFF */ + "\xED\xA0\x80" /* U+D800 */ +
                                "\xED\xBF\xBF" /* U+DFFF */;
    const std::string kept = "a\t\n\r\x7F\xC2\x85\xC2\x9F\xEF\xB7\x90\xEF\xBF\xBD\xF0\x9F\x98\x80z";
    EXPECT_EQ(core::strip_xml_invalid_chars(removed + kept + removed), kept);
    EXPECT_EQ(core::strip_xml_invalid_chars(""), "");
}

TEST(StripXmlInvalidChars, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(core::strip_xml_invalid_chars("a\xFF"
                                            "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

// Bytes that are not UTF-8 at all stay visible as one U+FFFD each, while the
// bytes of a surrogate written as a character are one forbidden character and
// go, whether alone or paired as another encoder would write a supplementary
// character.
struct StripCase {
    const char* name;
    std::string text;
    std::string stripped;
};

class StripXmlInvalidBytes : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripXmlInvalidBytes, DropsSurrogatesAndReplacesEachMalformedByte) {
    EXPECT_EQ(core::strip_xml_invalid_chars(GetParam().text), GetParam().stripped);
}

const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, StripXmlInvalidBytes,
    ::testing::Values(StripCase{"lone_high_surrogate", "a\xED\xA0\x80z", "az"},
                      StripCase{"lone_low_surrogate_at_end", "a\xED\xBF\xBF", "a"},
                      StripCase{"surrogate_pair", "a\xED\xA0\xBD\xED\xB8\x80z", "az"},
                      StripCase{"truncated_surrogate", "a\xED\xA0", "a" + fffd + fffd},
                      StripCase{"surrogate_lead_then_ascii", "\xED\xA0z", fffd + fffd + "z"},
                      StripCase{"truncated_three_byte", "\xE4\xB8z", fffd + fffd + "z"},
                      StripCase{"overlong_slash", "\xC0\xAF", fffd + fffd},
                      StripCase{"overlong_three_byte", "\xE0\x80\x80", fffd + fffd + fffd},
                      StripCase{"above_u10ffff", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                      StripCase{"stray_continuation", "\x80\xBFz", fffd + fffd + "z"},
                      StripCase{"good_four_byte_kept", "\xF0\x9F\x98\x80\xFF",
                                "\xF0\x9F\x98\x80" + fffd}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Tree helpers -------------------------------------------------------------------------

TEST(StripNamespace, ChangesOnlyElementTagsInClarkNotation) {
    auto root = core::make_element("{urn:a}root", {{"{urn:b}attr", "v"}});
    root->text = "{urn:c}text";
    root->append(core::make_element("bare"));
    root->append(core::make_element("{no-close"));
    auto comment = root->append(core::make_comment("{urn:d}c"));
    auto twice = root->append(core::make_element("{urn:a}{x}y"));
    core::strip_namespace(*root);
    EXPECT_EQ(root->tag, "root");
    EXPECT_EQ(root->attributes[0].name, "{urn:b}attr");
    EXPECT_EQ(root->text, "{urn:c}text");
    EXPECT_EQ(root->children[0]->tag, "bare");
    EXPECT_EQ(root->children[1]->tag, "{no-close");
    EXPECT_EQ(comment->text, "{urn:d}c");
    EXPECT_EQ(comment->tag, "");
    // Only the part up to the first "}" goes.
    EXPECT_EQ(twice->tag, "{x}y");
    root->children.pop_back();
    // A second strip of a bare tree changes nothing.
    const auto before = core::deep_copy(*root);
    core::strip_namespace(*root);
    EXPECT_TRUE(core::trees_equal(*before, *root));
}

struct LocalNameCase {
    std::string tag;
    std::string local;
};

class LocalName : public ::testing::TestWithParam<LocalNameCase> {};

TEST_P(LocalName, DropsTheNamespacePart) {
    EXPECT_EQ(core::local_name(GetParam().tag), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalName,
                         ::testing::Values(LocalNameCase{"{urn:a}mi", "mi"},
                                           LocalNameCase{"mi", "mi"}, LocalNameCase{"m:mi", "m:mi"},
                                           LocalNameCase{"{no-close", ""},
                                           LocalNameCase{"{}x", "x"}, LocalNameCase{"", ""}));

TEST(StripWhitespaceText, MakesWhitespaceOnlyDataAbsentAndKeepsTheRest) {
    auto root = core::make_element("r");
    root->text = " \n";
    root->tail = "  ";
    auto a = root->append(core::make_element("a"));
    a->text = "";
    a->tail = "\xC2\xA0";  // U+00A0 alone
    auto b = root->append(core::make_element("b"));
    b->text = " x ";
    b->tail = "\xEF\xBB\xBF";  // U+FEFF is not whitespace
    auto c = root->append(core::make_comment("  "));
    c->tail = "\xE2\x80\xA8\xE3\x80\x80";  // U+2028 U+3000
    auto d = b->append(core::make_element("d"));
    d->tail = "\t";

    core::strip_whitespace_text(*root);
    EXPECT_EQ(root->text, std::nullopt);
    EXPECT_EQ(root->tail, "  ");  // the given element's own tail never changes
    EXPECT_EQ(a->text, std::nullopt);
    EXPECT_EQ(a->tail, std::nullopt);
    EXPECT_EQ(b->text, " x ");
    EXPECT_EQ(b->tail, "\xEF\xBB\xBF");
    EXPECT_EQ(c->text, "  ");  // a comment's body is never changed
    EXPECT_EQ(c->tail, std::nullopt);
    EXPECT_EQ(d->tail, std::nullopt);
}

struct DepthCase {
    std::size_t depth;
    std::int64_t limit;
    bool exceeds;
};

class TreeDepthExceeds : public ::testing::TestWithParam<DepthCase> {};

TEST_P(TreeDepthExceeds, ComparesNestingWithTheLimit) {
    const auto root = chain(GetParam().depth);
    EXPECT_EQ(core::tree_depth_exceeds(*root, GetParam().limit), GetParam().exceeds);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeDepthExceeds,
                         ::testing::Values(DepthCase{1, 1, false}, DepthCase{1, 0, true},
                                           DepthCase{5, 5, false}, DepthCase{5, 4, true},
                                           DepthCase{100000, 100000, false},
                                           DepthCase{100000, 99999, true}));

TEST(TreeDepthExceedsNodes, CommentsCountAsNodes) {
    auto root = core::make_element("r");
    root->append(core::make_comment("c"));
    EXPECT_TRUE(core::tree_depth_exceeds(*root, 1));
    EXPECT_FALSE(core::tree_depth_exceeds(*root, 2));
}

}  // namespace
