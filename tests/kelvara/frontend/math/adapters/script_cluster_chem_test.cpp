// The chemistry reading of Word clusters under "script_cluster_chem": which
// clusters become chemistry, and that every other one gets the script build.
#include "kelvara/frontend/math/adapters/script_cluster_chem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kelvara/frontend/math/adapters/chem.hpp"
#include "kelvara/frontend/math/adapters/script_cluster.hpp"

namespace {

using kelvara::frontend::math::adapters::convert_ce;
using kelvara::frontend::math::adapters::load_script_cluster_adapter;
using kelvara::frontend::math::adapters::load_script_cluster_chem_adapter;

const std::string ROOT_OPEN = R"(<math xmlns="http://www.w3.org/1998/Math/MathML">)";
const std::string CHEM_ROOT_OPEN =
    R"(<math xmlns="http://www.w3.org/1998/Math/MathML" data-bk-chem="1">)";

TEST(ScriptClusterChemistry, ChemicalClustersAreConvertedAsFormulas) {
    const auto chem = load_script_cluster_chem_adapter();
    const auto plain = load_script_cluster_adapter();
    // Cluster text and the formula text it reads as.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"H_{2}O", "H2O"},     {"CO_{2}", "CO2"},           {"Fe^{3+}", "Fe^{3+}"},
        {"H^{+}", "H^{+}"},    {"SO_{4}^{2-}", "SO4^{2-}"}, {"(NH_{4})_{2}SO_{4}", "(NH4)2SO4"},
        {"H_{2}(g)", "H2(g)"}, {"P_{1}P_{2}", "P1P2"},      {"(OH)_{2}", "(OH)2"},
        {"Na^{+}", "Na^{+}"},
    };
    for (const auto& [cluster, linear] : rows) {
        SCOPED_TRACE(std::string(cluster));
        const std::string expected = convert_ce(linear);
        ASSERT_EQ(expected.rfind(CHEM_ROOT_OPEN, 0), 0U) << expected;
        ASSERT_EQ(expected.find("<merror"), std::string::npos) << expected;
        EXPECT_EQ(chem->to_mathml(cluster), expected);
        EXPECT_EQ(chem->to_mathml_bytes(cluster), expected);
        // Without the setting no chemistry is tried.
        EXPECT_EQ(plain->to_mathml(cluster).rfind(ROOT_OPEN, 0), 0U);
    }
    // The charge binds to the whole symbol, not to its last letter.
    EXPECT_EQ(chem->to_mathml("Fe^{3+}"),
              CHEM_ROOT_OPEN + "<msup><mi>Fe</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup></math>");
    EXPECT_EQ(chem->to_mathml("H_{2}O"),
              CHEM_ROOT_OPEN + "<msub><mi>H</mi><mn>2</mn></msub><mi>O</mi></math>");
    EXPECT_EQ(load_script_cluster_adapter()->to_mathml("H_{2}O"),
              ROOT_OPEN + "<msub><mi>H</mi><mrow><mn>2</mn></mrow></msub><mi>O</mi></math>");
}

TEST(ScriptClusterChemistry, OtherClustersGetTheScriptBuild) {
    const auto chem = load_script_cluster_chem_adapter();
    const auto plain = load_script_cluster_adapter();
    const std::string_view clusters[] = {
        // A lone one-letter symbol with a count shows no chemical signature.
        "H_{2}",
        // Lowercase text fails the conversion.
        "x_{2}",
        // A raised run that is no charge, a lowered run that is no count.
        "x^{2}",
        "H^{2}",
        "H_{i}",
        "10^{-3}",
        "H^{+2}",
        "Fe^{3}",
        "Fe^{+-}",
        // A lowered digit that is not decimal ("²") is a count; a raised one
        // is not, since a charge takes decimal digits only.
        "Fe^{\u00b2+}",
        // Converted, but with one character flagged in place.
        "CH_{3}-CH_{3}",
        "Cl_{2}\u2191",
        // A conversion that fails as a whole.
        "Cl_{2}h",
        "(NH_{4}",
        "",
    };
    for (const std::string_view cluster : clusters) {
        SCOPED_TRACE(std::string(cluster));
        const std::string out = chem->to_mathml(cluster);
        EXPECT_EQ(out, plain->to_mathml(cluster));
        EXPECT_EQ(out.find("data-bk-chem"), std::string::npos);
        EXPECT_EQ(out.find("merror"), std::string::npos);
    }
    EXPECT_EQ(chem->to_mathml("H_{2}"),
              ROOT_OPEN + "<msub><mi>H</mi><mrow><mn>2</mn></mrow></msub></math>");
    EXPECT_EQ(chem->to_mathml(""), ROOT_OPEN + "</math>");
}

}  // namespace
