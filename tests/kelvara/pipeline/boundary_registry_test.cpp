// The boundary table's generation moves only when its contents change, and
// the boundary pass runs the handler of the language.
#include "kelvara/pipeline/boundary_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/frontend/zh/boundary.hpp"
#include "kelvara/ir/inline.hpp"

namespace {

using namespace kelvara;
using pipeline::BoundaryRegistry;
using pipeline::make_boundary_handler;

pipeline::BoundaryHandler pass_through() {
    return make_boundary_handler([](std::vector<ir::InlinePtr> nodes,
                                    const core::config::BrailleProfile&) { return nodes; });
}

TEST(BoundaryRegistry, BuiltInTable) {
    auto& table = pipeline::boundary_registry();
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"zh", "ja"}));
    EXPECT_GE(table.generation(), 2u);
}

TEST(BoundaryRegistry, GenerationCountsRealChangesOnly) {
    BoundaryRegistry table;
    EXPECT_EQ(table.generation(), 0u);
    table.clear();
    EXPECT_EQ(table.generation(), 0u);
    const auto zh = pass_through();
    const auto ja = pass_through();
    table.set("zh", zh);
    table.set("ja", ja);
    ASSERT_EQ(table.generation(), 2u);

    struct Step {
        const char* name;
        std::function<void()> run;
        std::uint64_t advance;
    };
    const std::vector<Step> steps = {
        {"empty update", [&] { table.update({}); }, 0},
        {"update re-storing the same handler",
         [&] {
             table.update({{"zh", zh}});
         },
         0},
        {"re-assigning the same handler", [&] { table.set("zh", zh); }, 0},
        {"setdefault of a present key",
         [&] { EXPECT_EQ(table.setdefault("zh", pass_through()), zh); }, 0},
        {"pop with default of an absent key",
         [&] { EXPECT_EQ(table.pop("none", nullptr), nullptr); }, 0},
        {"pop without default of an absent key",
         [&] { EXPECT_THROW(table.pop("none"), core::KeyError); }, 0},
        {"removal of an absent key", [&] { EXPECT_THROW(table.erase("none"), core::KeyError); }, 0},
        {"an equal but distinct handler", [&] { table.set("zh", pass_through()); }, 1},
        {"update replacing both handlers",
         [&] {
             table.update({{"zh", pass_through()}, {"ja", pass_through()}});
         },
         1},
        {"|= with a new handler",
         [&] {
             EXPECT_EQ(&(table |= {{"zh", pass_through()}}), &table);
         },
         1},
        {"setdefault of a new key binds an absent handler",
         [&] { EXPECT_EQ(table.setdefault("xx"), nullptr); }, 1},
        {"popitem removes the newest pair", [&] { EXPECT_EQ(table.popitem().first, "xx"); }, 1},
        {"pop of a present key", [&] { table.pop("ja"); }, 1},
        {"clear of a non-empty table", [&] { table.clear(); }, 1},
        {"popitem on an empty table", [&] { EXPECT_THROW(table.popitem(), core::KeyError); }, 0},
    };
    for (const auto& step : steps) {
        const auto before = table.generation();
        step.run();
        EXPECT_EQ(table.generation() - before, step.advance) << step.name;
    }
}

TEST(BoundaryPass, WithoutHandlerReturnsTheNodesAsGiven) {
    const auto profile = core::config::load_profile("cn_current");
    auto& table = pipeline::boundary_registry();
    table.setdefault("qq");
    const std::vector<ir::InlinePtr> nodes = {std::make_shared<ir::Word>("甲")};
    EXPECT_EQ(pipeline::apply_boundary(nodes, "qq", *profile), nodes);
    EXPECT_EQ(pipeline::apply_boundary(nodes, "none", *profile), nodes);
    table.pop("qq");
}

TEST(BoundaryPass, ChineseSeparatesHanziFromAFollowingLatinWord) {
    const auto profile = core::config::load_profile("cn_current");
    const std::vector<ir::InlinePtr> nodes = {
        std::make_shared<ir::Word>("用", core::Span(0, 1)),
        std::make_shared<ir::LatinWord>("qq", core::Span(1, 3))};
    const auto out = pipeline::apply_boundary(nodes, "zh", *profile);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]->kind(), ir::InlineKind::space);
    EXPECT_EQ(out[1]->surface, "");
}

// Node by node, by value.
bool same_nodes(const std::vector<ir::InlinePtr>& a, const std::vector<ir::InlinePtr>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i])) return false;
    }
    return true;
}

// The Chinese pass reads the compounds of the profile it is given, pass
// after pass on one thread, whichever profile came before: one with the
// shipped list, one without it, and copies that no shared pointer owns.
TEST(BoundaryPass, ChineseCompoundsAreThoseOfEachPassesProfile) {
    const auto shipped = core::config::load_profile("cn_current");
    auto bare = std::make_shared<core::config::BrailleProfile>(*shipped);
    core::config::OrderedMap<core::config::LangRecord> without;
    for (const auto& [name, record] : shipped->lang_records.at("zh")) {
        if (name != "compounds") without.insert_or_assign(name, record);
    }
    bare->lang_records.insert_or_assign("zh", without);
    ASSERT_NE(shipped->lang_record("compounds"), nullptr);
    ASSERT_EQ(bare->lang_record("compounds"), nullptr);
    const core::config::BrailleProfile unowned_shipped(*shipped);
    const core::config::BrailleProfile unowned_bare(*bare);

    // x轴 is a compound of the shipped list: joined there, a blank without it.
    const std::vector<ir::InlinePtr> nodes = {
        std::make_shared<ir::LatinWord>("x", core::Span(0, 1)),
        std::make_shared<ir::Word>("轴", core::Span(1, 2))};
    const auto joined = frontend::zh::insert_cross_kind_boundary_spaces(
        nodes, frontend::zh::CompoundLexicon{"x轴"});
    const auto divided = frontend::zh::insert_cross_kind_boundary_spaces(nodes);
    ASSERT_FALSE(same_nodes(joined, divided));

    struct Pass {
        const core::config::BrailleProfile* profile;
        const std::vector<ir::InlinePtr>* expected;
    };
    const std::vector<Pass> passes = {
        {shipped.get(), &joined},  {shipped.get(), &joined},  {bare.get(), &divided},
        {shipped.get(), &joined},  {&unowned_bare, &divided}, {&unowned_shipped, &joined},
        {&unowned_bare, &divided}, {bare.get(), &divided},    {shipped.get(), &joined},
    };
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_TRUE(same_nodes(pipeline::apply_boundary(nodes, "zh", *passes[i].profile),
                               *passes[i].expected))
            << "pass " << i;
    }
    // A profile that is gone may leave its address to the next one.
    for (int round = 0; round < 4; ++round) {
        auto gone =
            std::make_shared<core::config::BrailleProfile>(round % 2 == 0 ? *shipped : *bare);
        EXPECT_TRUE(same_nodes(pipeline::apply_boundary(nodes, "zh", *gone),
                               round % 2 == 0 ? joined : divided))
            << "round " << round;
    }
}

// The pass keeps the handler it looked up while the table stands; a handler
// set, replaced or removed between two passes on the same thread is what the
// next pass runs.
TEST(BoundaryPass, AChangedHandlerIsTheOneTheNextPassRuns) {
    const auto profile = core::config::load_profile("cn_current");
    auto& table = pipeline::boundary_registry();
    const std::vector<ir::InlinePtr> nodes = {std::make_shared<ir::Word>("甲")};
    const auto appending = [](const std::string& word) {
        return make_boundary_handler(
            [word](std::vector<ir::InlinePtr> in, const core::config::BrailleProfile&) {
                in.push_back(std::make_shared<ir::Word>(word));
                return in;
            });
    };
    const auto last_word = [&] {
        const auto out = pipeline::apply_boundary(nodes, "qq", *profile);
        return out.size() == 2 ? out.back()->surface : std::string("<none>");
    };
    EXPECT_EQ(last_word(), "<none>");
    table.set("qq", appending("乙"));
    EXPECT_EQ(last_word(), "乙");
    EXPECT_EQ(last_word(), "乙");
    table.set("qq", appending("丙"));
    EXPECT_EQ(last_word(), "丙");
    table.pop("qq");
    EXPECT_EQ(last_word(), "<none>");
}

TEST(BoundaryRegistry, ConcurrentChangesAndReads) {
    BoundaryRegistry table;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            table.set("zh", pass_through());
            table.pop("zh", nullptr);
        }
        stop = true;
    });
    std::uint64_t last = 0;
    while (!stop) {
        const auto handler = table.get("zh");
        if (handler) {
            EXPECT_TRUE(static_cast<bool>(*handler));
        }
        const auto now = table.generation();
        EXPECT_GE(now, last);
        last = now;
    }
    writer.join();
    EXPECT_EQ(table.generation(), 4000u);
}

}  // namespace
