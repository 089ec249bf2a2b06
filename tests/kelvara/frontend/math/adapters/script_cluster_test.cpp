// The script build of Word cluster text: characters with their raised and
// lowered positions as msub, msup and msubsup.
#include "kelvara/frontend/math/adapters/script_cluster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/normalizer.hpp"

namespace {

using kelvara::frontend::math::adapters::load_script_cluster_adapter;
using kelvara::frontend::math::adapters::load_script_cluster_chem_adapter;
using kelvara::frontend::math::adapters::MAX_CLUSTER_CHARS;
using kelvara::frontend::math::adapters::ScriptClusterMathSourceAdapter;

const std::string ROOT_OPEN = R"(<math xmlns="http://www.w3.org/1998/Math/MathML">)";

std::string root(std::string_view inner) { return ROOT_OPEN + std::string(inner) + "</math>"; }

std::string merror(std::string_view reason) {
    return ROOT_OPEN + "<merror data-reason=\"" + std::string(reason) +
           "\"><mtext></mtext></merror></math>";
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t k = 0; k < times; ++k) out += unit;
    return out;
}

struct Case {
    std::string_view cluster;
    std::string_view inner;
};

// Cluster text and the MathML between the root's tags, as the reader's
// clusters and the malformed texts that reach the adapter anyway.
const Case CASES[] = {
    {"x^{2}", "<msup><mi>x</mi><mrow><mn>2</mn></mrow></msup>"},
    {"H_{2}O", "<msub><mi>H</mi><mrow><mn>2</mn></mrow></msub><mi>O</mi>"},
    {"x_{i}^{2}", "<msubsup><mi>x</mi><mrow><mi>i</mi></mrow><mrow><mn>2</mn></mrow></msubsup>"},
    {"x^{2}_{i}", "<msubsup><mi>x</mi><mrow><mi>i</mi></mrow><mrow><mn>2</mn></mrow></msubsup>"},
    {"10^{-3}", "<msup><mn>10</mn><mrow><mo>\u2212</mo><mn>3</mn></mrow></msup>"},
    {"xy^{2}", "<mi>x</mi><msup><mi>y</mi><mrow><mn>2</mn></mrow></msup>"},
    {"Fe^{3+}", "<mi>F</mi><msup><mi>e</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup>"},
    {"(NH_{4})_{2}SO_{4}",
     "<mo>(</mo><mi>N</mi><msub><mi>H</mi><mrow><mn>4</mn></mrow></msub><msub><mo>)</mo><mrow><mn>"
     "2</mn></mrow></msub><mi>S</mi><msub><mi>O</mi><mrow><mn>4</mn></mrow></msub>"},
    {"^{2}", "<mrow><mn>2</mn></mrow>"},
    {"", ""},
    {"x^{}", "<mi>x</mi>"},
    {"x^{2", "<mi>x</mi><mo>^</mo><mo>{</mo><mn>2</mn>"},
    {"x^{a}b}", "<msup><mi>x</mi><mrow><mi>a</mi></mrow></msup><mi>b</mi><mo>}</mo>"},
    {"^{\u6ce8}", "<mrow><mi>\u6ce8</mi></mrow>"},
    {"x^{\u00b0}", "<msup><mi>x</mi><mrow><mo>\u00b0</mo></mrow></msup>"},
    {"x^{a{b}c}",
     "<msup><mi>x</mi><mrow><mi>a</mi><mo>{</mo><mi>b</mi></mrow></msup><mi>c</mi><mo>}</mo>"},
    {"a_{1}_{2}", "<msub><mi>a</mi><mrow><mn>12</mn></mrow></msub>"},
    {"x^{2}_{1}^{3}",
     "<msubsup><mi>x</mi><mrow><mn>1</mn></mrow><mrow><mrow><mn>2</mn></mrow><mrow><mn>3</mn></"
     "mrow></mrow></msubsup>"},
    {"12^{3}4", "<msup><mn>12</mn><mrow><mn>3</mn></mrow></msup><mn>4</mn>"},
    {"sin^{2}x", "<mi>s</mi><mi>i</mi><msup><mi>n</mi><mrow><mn>2</mn></mrow></msup><mi>x</mi>"},
    {"A&B^{<}", "<mi>A</mi><mo>&amp;</mo><msup><mi>B</mi><mrow><mo>&lt;</mo></mrow></msup>"},
    {"a-b_{-}", "<mi>a</mi><mo>\u2212</mo><msub><mi>b</mi><mrow><mo>\u2212</mo></mrow></msub>"},
    {" x^{2}", "<mo> </mo><msup><mi>x</mi><mrow><mn>2</mn></mrow></msup>"},
    // A raised "²" is a digit, and a raised digit run is one number.
    {"x^{\u00b2\u00b3}", "<msup><mi>x</mi><mrow><mn>\u00b2\u00b3</mn></mrow></msup>"},
    // A run of scripts with no base keeps each run on its own, side by side.
    {"^{a}_{b}c", "<mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow><mi>c</mi>"},
    // Three runs of one kind nest twice: the second joins the first, the
    // third joins that.
    {"x^{1}_{a}^{2}_{b}^{3}",
     "<msubsup><mi>x</mi><mrow><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mrow><mrow><mrow>"
     "<mrow><mn>1</mn></mrow><mrow><mn>2</mn></mrow></mrow><mrow><mn>3</mn></mrow></mrow></"
     "msubsup>"},
    {"_{}^{}", ""},
    {"x_y", "<mi>x</mi><mo>_</mo><mi>y</mi>"},
};

TEST(ScriptClusterAdapter, BuildsScriptsFromClusterText) {
    const auto adapter = load_script_cluster_adapter();
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.cluster));
        const std::string out = adapter->to_mathml(c.cluster);
        EXPECT_EQ(out, root(c.inner));
        EXPECT_EQ(adapter->to_mathml_bytes(c.cluster), out);
        // Every answer is one well-formed document.
        EXPECT_NO_THROW(kelvara::core::safe_fromstring(out));
    }
}

TEST(ScriptClusterAdapter, FactoriesNameTheirSourceAndChemistrySetting) {
    const auto plain = load_script_cluster_adapter();
    const auto chem = load_script_cluster_chem_adapter();
    EXPECT_EQ(plain->source(), "script_cluster");
    EXPECT_EQ(chem->source(), "script_cluster_chem");
    EXPECT_FALSE(dynamic_cast<const ScriptClusterMathSourceAdapter&>(*plain).chem());
    EXPECT_TRUE(dynamic_cast<const ScriptClusterMathSourceAdapter&>(*chem).chem());
    EXPECT_NE(load_script_cluster_adapter(), plain);
    // Empty text is the empty root under both names.
    EXPECT_EQ(plain->to_mathml(""), root(""));
    EXPECT_EQ(chem->to_mathml(""), root(""));
    EXPECT_EQ(chem->to_mathml_bytes(""), root(""));
}

TEST(ScriptClusterAdapter, IllFormedBytesReadAsReplacementOperators) {
    const auto adapter = load_script_cluster_adapter();
    EXPECT_EQ(adapter->to_mathml_bytes("x^{\xff}\xc3("),
              root("<msup><mi>x</mi><mrow><mo>\ufffd</mo></mrow></msup><mo>\ufffd</mo><mo>(</mo>"));
}

TEST(ScriptClusterAdapter, LongClusterIsRefusedQuickly) {
    const auto adapter = load_script_cluster_adapter();
    const std::string reason = "script cluster longer than 10000 characters";
    // At the limit the cluster is built; one character more is refused.
    const std::string at_limit = repeat("a", MAX_CLUSTER_CHARS);
    EXPECT_EQ(adapter->to_mathml(at_limit), root(repeat("<mi>a</mi>", MAX_CLUSTER_CHARS)));
    EXPECT_EQ(adapter->to_mathml(at_limit + "b"), merror(reason));
    // The limit counts characters, not bytes.
    EXPECT_EQ(adapter->to_mathml(repeat("\U0001D465", MAX_CLUSTER_CHARS)),
              root(repeat("<mi>\U0001D465</mi>", MAX_CLUSTER_CHARS)));
    EXPECT_EQ(adapter->to_mathml_bytes(repeat("\xff", MAX_CLUSTER_CHARS)),
              root(repeat("<mo>\ufffd</mo>", MAX_CLUSTER_CHARS)));
    EXPECT_EQ(adapter->to_mathml_bytes(repeat("\xff", MAX_CLUSTER_CHARS + 1)), merror(reason));

    const auto start = std::chrono::steady_clock::now();
    // Groups that never close, up to the limit, are baseline characters.
    EXPECT_EQ(adapter->to_mathml("}" + repeat("^{", MAX_CLUSTER_CHARS / 2 - 1)),
              root("<mo>}</mo>" + repeat("<mo>^</mo><mo>{</mo>", MAX_CLUSTER_CHARS / 2 - 1)));
    for (const std::string_view unit : {"x^{2}_{1}", "{", "^{"}) {
        EXPECT_EQ(adapter->to_mathml(repeat(unit, 1'000'000 / unit.size())), merror(reason));
    }
    EXPECT_EQ(load_script_cluster_chem_adapter()->to_mathml(repeat("H_{2}", 200'000)),
              merror(reason));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ScriptClusterAdapter, ScriptsNestNoDeeperThanTheNormalizerReads) {
    const auto adapter = load_script_cluster_adapter();
    // Each further raised run on one base adds a level: 147 raised runs put
    // the deepest token at level 150, which is still read.
    const std::string deepest = adapter->to_mathml('x' + repeat("^{2}_{1}", 147));
    const auto tree = kelvara::core::safe_fromstring(deepest);
    EXPECT_FALSE(kelvara::core::tree_depth_exceeds(*tree, 150));
    EXPECT_TRUE(kelvara::core::tree_depth_exceeds(*tree, 149));
    EXPECT_EQ(kelvara::frontend::math::normalize(deepest)->children.front()->tag, "msubsup");
    // One run more is the normalizer's depth error, its text not echoed.
    EXPECT_EQ(adapter->to_mathml('x' + repeat("^{2}_{1}", 148)),
              merror("formula nested deeper than 150 levels"));
    // A new base starts the count again, and runs before any base never nest.
    const std::string flat = adapter->to_mathml(repeat('x' + repeat("^{2}_{1}", 100), 20));
    EXPECT_FALSE(kelvara::core::tree_depth_exceeds(*kelvara::core::safe_fromstring(flat), 150));
    const std::string leading = adapter->to_mathml(repeat("^{2}_{1}", 1000));
    EXPECT_FALSE(kelvara::core::tree_depth_exceeds(*kelvara::core::safe_fromstring(leading), 3));
}

}  // namespace
