// The EQ field adapter behind the math entry: registered under "eq_field",
// its documents go through the normalizer into the math IR.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/eq_field.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::math {
namespace {

std::vector<const core::Element*> find_all(const core::Element& root, std::string_view tag) {
    std::vector<const core::Element*> found;
    std::vector<const core::Element*> work{&root};
    while (!work.empty()) {
        const core::Element* e = work.back();
        work.pop_back();
        if (e->tag == tag) found.push_back(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            work.push_back(it->get());
    }
    return found;
}

class EqFieldEntry : public ::testing::Test {
  protected:
    core::Registry<core::MathSourceAdapter>::Scope scope_ = math_source_registry().overriding(
        {.name = "eq_field", .loader = adapters::load_eq_field_adapter});
    std::shared_ptr<core::WarningCollector> warnings_ = std::make_shared<core::WarningCollector>();
    core::MathContext ctx_{"cn_current", {.source = "eq_field", .warnings = warnings_}};
};

TEST_F(EqFieldEntry, CaseAnalysisReachesTheIr) {
    const core::ElementPtr tree = parse_math_tree(
        "EQ \\b\\lc\\{(\\a\\vs4\\al\\co1(sin x\uFF0Cx\u22650\uFF0C,x\uFF0B2\uFF0Cx<0\uFF0C))",
        ctx_);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->tag, "math");
    EXPECT_TRUE(find_all(*tree, "merror").empty()) << core::tostring(*tree);
    const auto fences = find_all(*tree, "mo");
    ASSERT_FALSE(fences.empty());
    EXPECT_EQ(fences[0]->text, "{");
    ASSERT_NE(fences[0]->get("fence"), nullptr);
    const auto tables = find_all(*tree, "mtable");
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_NE(tables[0]->get("columnalign"), nullptr);
    EXPECT_EQ(*tables[0]->get("columnalign"), "left");
    EXPECT_EQ(find_all(*tables[0], "mtr").size(), 2u);
    EXPECT_TRUE(warnings_->empty());
}

TEST_F(EqFieldEntry, DroppedArgumentsAndFailuresPassThroughTheEntry) {
    const core::ElementPtr fraction = parse_math_tree(FormulaBytes{"EQ \\f(1,2,3)"}, ctx_);
    ASSERT_NE(fraction, nullptr);
    EXPECT_EQ(find_all(*fraction, "mfrac").size(), 1u);
    ASSERT_EQ(warnings_->by_code("EQ_FIELD_EXTRA_ARGS_DROPPED").size(), 1u);

    const core::ElementPtr empty = parse_math_tree("EQ \\* MERGEFORMAT", ctx_);
    ASSERT_NE(empty, nullptr);
    const auto merrors = find_all(*empty, "merror");
    ASSERT_EQ(merrors.size(), 1u);
    ASSERT_NE(merrors[0]->get("data-reason"), nullptr);
    EXPECT_EQ(*merrors[0]->get("data-reason"), "empty input");
}

}  // namespace
}  // namespace kelvara::frontend::math
