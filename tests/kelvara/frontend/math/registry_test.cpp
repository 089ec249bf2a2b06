#include "kelvara/frontend/math/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/math/adapters/mathml.hpp"
#include "kelvara/frontend/math/adapters/plain.hpp"
#include "kelvara/frontend/math/adapters/script_cluster.hpp"

namespace {

using kelvara::frontend::math::math_source_registry;

struct Echo final : kelvara::core::MathSourceAdapter {
    std::string source() const override { return "echo"; }
    std::string to_mathml(std::string_view formula,
                          const kelvara::core::MathContext*) const override {
        return std::string(formula);
    }
    std::string to_mathml_bytes(std::string_view bytes,
                                const kelvara::core::MathContext*) const override {
        return std::string(bytes);
    }
};

TEST(MathSourceRegistry, ServesTheBuiltinSourcesAsSharedInstances) {
    auto& registry = math_source_registry();
    EXPECT_EQ(registry.subsystem(), "math.source");
    const auto names = registry.names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    const std::vector<std::string> builtin = {"chem",   "eq_field",       "latex",
                                              "mathml", "mtef",           "omml",
                                              "plain",  "script_cluster", "script_cluster_chem"};
    EXPECT_EQ(names, builtin);
    for (const std::string& name : builtin) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_TRUE(registry.available(name));
        const auto adapter = registry.get(name);
        EXPECT_EQ(adapter->source(), name);
        EXPECT_EQ(registry.get(name), adapter);
    }
    EXPECT_NE(dynamic_cast<const kelvara::frontend::math::adapters::MathMLSourceAdapter*>(
                  registry.get("mathml").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<const kelvara::frontend::math::adapters::PlainMathSourceAdapter*>(
                  registry.get("plain").get()),
              nullptr);
}

TEST(MathSourceRegistry, TheTwoScriptClusterRowsAreTwoInstancesOfOneAdapter) {
    using kelvara::frontend::math::adapters::ScriptClusterMathSourceAdapter;
    auto& registry = math_source_registry();
    const auto plain = registry.get("script_cluster");
    const auto chem = registry.get("script_cluster_chem");
    ASSERT_NE(plain, chem);
    EXPECT_NE(dynamic_cast<const ScriptClusterMathSourceAdapter*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<const ScriptClusterMathSourceAdapter*>(chem.get()), nullptr);
    EXPECT_EQ(plain->source(), "script_cluster");
    EXPECT_EQ(chem->source(), "script_cluster_chem");
}

TEST(MathSourceRegistry, ANewNameAdvancesTheGenerationAndTakesItsSortedPlace) {
    auto& registry = math_source_registry();
    const auto scope = registry.overriding();
    const auto before = registry.generation();
    registry.register_adapter("n_echo", [] { return std::make_shared<Echo>(); });
    EXPECT_GT(registry.generation(), before);
    const auto names = registry.names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "n_echo"), names.end());
    EXPECT_EQ(registry.get("n_echo")->to_mathml("<m/>"), "<m/>");
    const auto loaded = registry.generation();
    (void)registry.get("n_echo");
    EXPECT_EQ(registry.generation(), loaded);
}

TEST(MathSourceRegistry, UnknownNamesListWhatIsRegistered) {
    try {
        (void)math_source_registry().get("nope");
        FAIL() << "no error";
    } catch (const kelvara::core::KeyError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(
            message.starts_with("no adapter named 'nope' registered for subsystem "
                                "'math.source'; available: ["))
            << message;
        EXPECT_NE(message.find("'mathml'"), std::string::npos);
    }
}

}  // namespace
