// The "mtef" adapter end to end: hexadecimal text and raw streams, the
// stream header, version dispatch and the error documents of unreadable
// input.
#include "kelvara/frontend/math/adapters/mtef.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/context.hpp"
#include "tests/kelvara/frontend/math/adapters/mtef_builder.hpp"

namespace {

using kelvara::frontend::math::merror_wrap;
using kelvara::frontend::math::adapters::load_mtef_adapter;
using kelvara::test::mtef::V3;
using kelvara::test::mtef::V5;

const std::string ROOT = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";

class MtefAdapter : public ::testing::Test {
  protected:
    std::shared_ptr<kelvara::core::MathSourceAdapter> adapter = load_mtef_adapter();
};

TEST_F(MtefAdapter, ServesTheMtefSource) {
    EXPECT_EQ(adapter->source(), "mtef");
    const auto registered = kelvara::frontend::math::math_source_registry().get("mtef");
    EXPECT_EQ(registered->source(), "mtef");
    EXPECT_NE(dynamic_cast<const kelvara::frontend::math::adapters::MtefMathSourceAdapter*>(
                  registered.get()),
              nullptr);
}

TEST_F(MtefAdapter, ConvertsStreamsWithAndWithoutHeader) {
    const V5 v5 = V5().prelude().line().chr('x').end().end();
    const std::string expected = ROOT + "<mi>x</mi></math>";
    EXPECT_EQ(adapter->to_mathml_bytes(v5.bytes()), expected);
    EXPECT_EQ(adapter->to_mathml_bytes(v5.with_header()), expected);
    EXPECT_EQ(adapter->to_mathml(v5.hex()), expected);
    const V3 v3 = V3().prelude(3).chr('y');
    EXPECT_EQ(adapter->to_mathml_bytes(v3.with_header()), ROOT + "<mi>y</mi></math>");
    EXPECT_EQ(adapter->to_mathml_bytes(V3().prelude(2).chr('y').bytes()),
              ROOT + "<mi>y</mi></math>");
    EXPECT_EQ(adapter->to_mathml_bytes(V3().prelude(4).chr('y').bytes()),
              ROOT + "<mi>y</mi></math>");
    // Every byte after the header reaches the walk, whatever the header's version field.
    std::string odd_header = v5.with_header();
    odd_header[6] = 0x09;
    EXPECT_EQ(adapter->to_mathml_bytes(odd_header + std::string("\x14\x14", 2)), expected);
    // The context is not read.
    const kelvara::core::MathContext ctx("cn_current", {.source = "mtef"});
    EXPECT_EQ(adapter->to_mathml(v5.hex(), &ctx), expected);
}

TEST_F(MtefAdapter, AnswersUnreadableInputWithErrorDocuments) {
    struct Case {
        std::string text;
        std::string surface;
        std::string reason;
    };
    const Case text_cases[] = {
        {"", "", "empty mtef payload"},
        {" \t\n\u3000", "", "empty mtef payload"},
        {" 0 5 0\n1 ", "0501", "mtef parse error: unexpected end of MTEF data"},
        {"05 0g", "050g", "mtef hex decode error: non-hexadecimal character g at position 3"},
        {"050", "050", "mtef hex decode error: odd number of hexadecimal digits (3)"},
        {"0100", "0100", "unsupported mtef version: 1"},
        {"00", "00", "unsupported mtef version: 0"},
        {"06", "06", "mtef parse error: expected v5 prelude, got version 6"},
    };
    for (const auto& c : text_cases) {
        EXPECT_EQ(adapter->to_mathml(c.text), merror_wrap(c.surface, c.reason)) << c.text;
    }

    std::string header_only(28, '\0');
    header_only[0] = 0x1C;
    EXPECT_EQ(adapter->to_mathml_bytes(header_only),
              merror_wrap("", "empty after stripping OLE header"));
    EXPECT_EQ(adapter->to_mathml_bytes(""), merror_wrap("", "empty mtef payload"));
    // 27 bytes starting 1C 00 keep their first byte as the version.
    const std::string short_header = header_only.substr(0, 27);
    EXPECT_EQ(adapter->to_mathml_bytes(short_header),
              merror_wrap("1c" + std::string(52, '0'),
                          "mtef parse error: expected v5 prelude, got version 28"));
    // A stream cut inside a record; the surface is the data without its header.
    const V5 cut = V5().prelude().line().raw({2, 0, 131, 'x'});
    EXPECT_EQ(adapter->to_mathml_bytes(cut.with_header()),
              merror_wrap(cut.hex(), "mtef parse error: unexpected end of MTEF data (u16)"));
    EXPECT_EQ(adapter->to_mathml(V3().prelude().raw({0x0F}).hex()),
              merror_wrap(V3().prelude().raw({0x0F}).hex(),
                          "mtef parse error: unknown v3 record type 0x0f"));
}

TEST_F(MtefAdapter, KeepsTheEmptyContentDocumentWithItsDegradations) {
    const V5 eq = V5().prelude().tmpl(26).end().tmpl(30).end().end();
    const std::string reason = "mtef v5 stream decoded but contains no equation content";
    EXPECT_EQ(adapter->to_mathml_bytes(eq.bytes()),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"" + reason +
                  "; mtef template not recognised (selector=26, version=5); mtef template not "
                  "recognised (selector=30, version=5)\"><merror data-reason=\"" +
                  reason + "\"><mtext /></merror></math>");
}

TEST_F(MtefAdapter, FailsDeepNestingAsAParseError) {
    V5 deep = V5().prelude();
    for (int i = 0; i < 100'000; ++i) deep.tmpl(1);
    const std::string out = adapter->to_mathml_bytes(deep.bytes());
    EXPECT_NE(out.find("data-reason=\"mtef parse error: MTEF "), std::string::npos);
}

}  // namespace
