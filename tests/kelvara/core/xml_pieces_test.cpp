#include "kelvara/core/xml_pieces.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvara::core::Element;
using kelvara::core::safe_fromstring;
using kelvara::core::safe_fromstring_in_pieces;
using kelvara::core::tostring;
using kelvara::core::XmlBytes;

// Every element that closes, with the tags of its open ancestors.
struct Seen {
    std::string tag;
    std::string text;
    std::vector<std::string> ancestors;
};

TEST(SafeFromstringInPieces, SeesEachElementWholeWithItsAncestorsAndDropsWhatItTakes) {
    const std::string xml = "<a><b>one<c>two</c></b>tail<b>three</b><d/></a>";
    std::vector<Seen> seen;
    const auto root = safe_fromstring_in_pieces(
        XmlBytes{xml}, [&](Element& element, const std::vector<Element*>& ancestors) {
            Seen entry{element.tag, tostring(element), {}};
            for (const Element* open : ancestors) entry.ancestors.push_back(open->tag);
            seen.push_back(entry);
            return element.tag == "b";
        });
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0].tag, "c");
    EXPECT_EQ(seen[0].ancestors, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen[1].text, "<b>one<c>two</c></b>");
    EXPECT_EQ(seen[1].ancestors, std::vector<std::string>{"a"});
    EXPECT_EQ(seen[2].text, "<b>three</b>");
    EXPECT_EQ(seen[3].tag, "d");
    // The root is never handed over; the dropped elements left with their tails.
    EXPECT_EQ(tostring(*root), "<a><d /></a>");
}

TEST(SafeFromstringInPieces, KeepingEverythingGivesTheWholeTree) {
    const std::string xml =
        "<w:doc xmlns:w=\"urn:w\"><w:p w:id=\"1\">x<w:r>y</w:r>z</w:p><w:p/></w:doc>";
    const auto kept = safe_fromstring_in_pieces(
        XmlBytes{xml}, [](Element&, const std::vector<Element*>&) { return false; });
    EXPECT_TRUE(kelvara::core::trees_equal(*kept, *safe_fromstring(XmlBytes{xml})));
}

TEST(SafeFromstringInPieces, RefusesWhatTheWholeParseRefusesAndPassesCallbackErrorsThrough) {
    const auto keep = [](Element&, const std::vector<Element*>&) { return false; };
    for (const std::string& xml :
         {std::string("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"), std::string("<a><b></a>"),
          std::string("<!DOCTYPE a [<!ATTLIST a b CDATA \"c\">]><a/>")}) {
        EXPECT_THROW(safe_fromstring_in_pieces(XmlBytes{xml}, keep), kelvara::core::XmlParseError)
            << xml;
    }
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") {}
    };
    int calls = 0;
    EXPECT_THROW(safe_fromstring_in_pieces(XmlBytes{std::string("<a><b/><c/><d/></a>")},
                                           [&](Element&, const std::vector<Element*>&) -> bool {
                                               ++calls;
                                               throw Stop();
                                           }),
                 Stop);
    EXPECT_EQ(calls, 1);
}

}  // namespace
