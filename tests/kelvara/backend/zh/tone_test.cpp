// Tone strategies: the registry (built-ins, first registration wins, the
// unknown-name message), current braille's flag-driven policy and National
// Common Braille's omission by initial with its boundary rule.
#include "kelvara/backend/zh/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/backend/zh/tone/basic.hpp"
#include "kelvara/backend/zh/tone/ncb_omission.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace {

namespace zh = kelvara::backend::zh;
namespace cfg = kelvara::core::config;
using kelvara::core::Json;

cfg::ProfilePtr shipped(const std::string& name) { return cfg::load_profile(name); }

cfg::ProfilePtr with(const cfg::ProfilePtr& profile, const Json& features) {
    return profile->with_features(features);
}

bool emits(const cfg::BrailleProfile& profile, const std::string& syllable,
           const std::optional<std::string>& next = std::nullopt) {
    const zh::ParsedPinyin parsed = zh::parse_pinyin(syllable);
    std::optional<zh::ParsedPinyin> next_parsed;
    if (next) next_parsed = zh::parse_pinyin(*next);
    const auto policy = zh::tone_policy_for(profile);
    std::optional<std::string_view> next_view;
    if (next) next_view = *next;
    return policy->should_emit_tone({.syllable = syllable,
                                     .parsed = parsed,
                                     .next_syllable = next_view,
                                     .next_parsed = next_parsed ? &*next_parsed : nullptr});
}

// A policy that writes every tone, to tell a registered builder's policy apart.
class AlwaysTone final : public zh::TonePolicy {
  public:
    bool should_emit_tone(const zh::ToneQuery&) const override { return true; }
};

// ---- registry --------------------------------------------------------------------
// The order of these tests matters only inside one process; each registers
// names of its own.

TEST(ToneRegistry, BuiltinsListedSortedBeforeAnyLookup) {
    const auto names = zh::registered_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "basic");
    EXPECT_EQ(names[1], "ncb_omission");
}

TEST(ToneRegistry, FirstRegistrationKeepsTheName) {
    (void)zh::registered_names();
    zh::register_tone_strategy("basic", [](const cfg::BrailleProfile&) {
        return std::unique_ptr<const zh::TonePolicy>(std::make_unique<AlwaysTone>());
    });
    // Still the built-in: zh.tone off silences it.
    const auto off = with(shipped("cn_current"), Json{{"zh.tone", false}});
    EXPECT_FALSE(emits(*off, "ma1"));

    zh::register_tone_strategy("always_test", [](const cfg::BrailleProfile&) {
        return std::unique_ptr<const zh::TonePolicy>(std::make_unique<AlwaysTone>());
    });
    const auto names = zh::registered_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "always_test"), names.end());
    const auto always = with(shipped("cn_current"), Json{{"zh.tone_strategy", "always_test"}});
    EXPECT_TRUE(emits(*always, "ma5"));
}

TEST(ToneRegistry, UnknownStrategyNamesTheRegisteredOnes) {
    const auto profile = with(shipped("cn_ncb"), Json{{"zh.tone_strategy", "ncb"}});
    try {
        (void)zh::tone_policy_for(*profile);
        FAIL() << "no error";
    } catch (const kelvara::core::ConfigurationError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("profile 'cn_ncb': unknown tone_strategy 'ncb'; registered: [", 0),
                  0u)
            << message;
        // Every registered name, sorted, in the printed list form.
        std::string listed = "[";
        for (const auto& name : zh::registered_names())
            listed += (listed.size() > 1 ? ", '" : "'") + name + "'";
        EXPECT_EQ(message.substr(message.find("registered: ") + 12), listed + "]");
    }
    // The name is used exactly as written.
    const auto spaced = with(shipped("cn_ncb"), Json{{"zh.tone_strategy", " basic"}});
    EXPECT_THROW((void)zh::tone_policy_for(*spaced), kelvara::core::ConfigurationError);
}

TEST(ToneRegistry, ProfileWithoutStrategyGetsBasic) {
    auto fields = shipped("cn_current")->fields();
    (*fields.features)["zh"].erase("tone_strategy");
    const cfg::BrailleProfile profile(fields);
    EXPECT_NE(dynamic_cast<const zh::BasicTonePolicy*>(zh::tone_policy_for(profile).get()),
              nullptr);
}

TEST(ToneRegistry, NcbOmissionNeedsTheToneOmissionSection) {
    // cn_current names no omission; asking it for ncb_omission fails when
    // the policy is built, with the builder's message.
    const auto profile = with(shipped("cn_current"), Json{{"zh.tone_strategy", "ncb_omission"}});
    try {
        (void)zh::tone_policy_for(*profile);
        FAIL() << "no error";
    } catch (const kelvara::core::ConfigurationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "profile 'cn_current': tone_strategy='ncb_omission' requires "
                  "tables.zh.exceptions to declare a tone_omission section");
    }
}

TEST(ToneRegistry, ManyThreadsLookUpAtOnce) {
    const auto profile = shipped("cn_ncb");
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) ok[t] += zh::tone_policy_for(*profile) != nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : ok) EXPECT_EQ(count, 200);
}

// ---- basic ------------------------------------------------------------------------

TEST(BasicTonePolicy, FlagsDecide) {
    const auto on = shipped("cn_current");
    for (const char* s : {"ma1", "ma2", "ma3", "ma4"}) EXPECT_TRUE(emits(*on, s)) << s;
    EXPECT_FALSE(emits(*on, "ma"));
    EXPECT_FALSE(emits(*on, "ma5"));

    const auto neutral = with(on, Json{{"zh.tone_omit_neutral", false}});
    EXPECT_TRUE(emits(*neutral, "ma5"));
    EXPECT_FALSE(emits(*neutral, "ma"));

    const auto off = with(on, Json{{"zh.tone", false}, {"zh.tone_omit_neutral", false}});
    for (const char* s : {"ma1", "ma2", "ma3", "ma4", "ma5"}) EXPECT_FALSE(emits(*off, s)) << s;
}

// ---- ncb_omission over the shipped table --------------------------------------------

struct OmissionCase {
    std::string syllable;
    std::optional<std::string> next;
    bool expected;
};

class NcbOmission : public ::testing::TestWithParam<OmissionCase> {};

INSTANTIATE_TEST_SUITE_P(ShippedTable, NcbOmission,
                         ::testing::Values(
                             // The initial's rule: b omits 4, keeps the others.
                             OmissionCase{"ba4", {}, false}, OmissionCase{"ba1", {}, true},
                             OmissionCase{"ba3", {}, true}, OmissionCase{"fei1", {}, false},
                             OmissionCase{"fei2", {}, true},
                             // Kept syllables, whatever their spelling.
                             OmissionCase{"le4", {}, true}, OmissionCase{"LE4", {}, true},
                             OmissionCase{"zi4", {}, true}, OmissionCase{"Zi4", {}, true},
                             OmissionCase{"tou2", {}, true}, OmissionCase{"tu2", {}, false},
                             // The neutral tone and an untoned syllable are never marked.
                             OmissionCase{"le5", {}, false}, OmissionCase{"ma5", {}, false},
                             OmissionCase{"ma", {}, false},
                             // Zero initial: tone 4 omitted, the listed ones kept or omitted.
                             OmissionCase{"ai4", {}, false}, OmissionCase{"ai1", {}, true},
                             OmissionCase{"yi4", {}, true}, OmissionCase{"yi1", {}, false},
                             OmissionCase{"wo3", {}, false}, OmissionCase{"WO4", {}, true},
                             OmissionCase{"er2", {}, false}, OmissionCase{"lv4", {}, false},
                             // Boundary rule: a syllable written with its initial alone keeps its
                             // tone before a zero-initial syllable of the same word only.
                             OmissionCase{"shi4", {"yi1"}, true}, OmissionCase{"shi4", {}, false},
                             OmissionCase{"shi4", {"ta1"}, false},
                             OmissionCase{"zhi4", {"wo3"}, true},
                             OmissionCase{"shi5", {"yi1"}, false},
                             OmissionCase{"ba4", {"ai4"}, false}));

TEST_P(NcbOmission, FollowsTheTable) {
    const auto& c = GetParam();
    EXPECT_EQ(emits(*shipped("cn_ncb"), c.syllable, c.next), c.expected)
        << c.syllable << " before " << c.next.value_or("(end)");
}

TEST(NcbOmission, NeutralToneIgnoresTheFlags) {
    const auto profile = with(shipped("cn_ncb"), Json{{"zh.tone_omit_neutral", false}});
    EXPECT_FALSE(emits(*profile, "ma5"));
}

TEST(NcbOmission, HandBuiltTableRules) {
    cfg::NcbToneOmission table;
    *table.by_initial = Json{{"b", {{"omit_tone", "4"}, {"keep_syllables", {"bu4"}}}},
                             {"m", Json::object()},
                             {"d", {{"omit_tone", 4}}}};
    *table.zero_initial = Json{{"keep_syllables", {"a1"}}, {"omit_syllables", {"a1", "e2"}}};
    table.boundary_rule_enabled = false;
    // The policy reads the table when it is built; each change below builds
    // a new one.
    auto ask = [&](const std::string& s, const std::optional<std::string>& next = std::nullopt) {
        const zh::NcbOmissionPolicy policy(table);
        const auto parsed = zh::parse_pinyin(s);
        std::optional<zh::ParsedPinyin> np;
        if (next) np = zh::parse_pinyin(*next);
        return policy.should_emit_tone(
            {.syllable = s, .parsed = parsed, .next_parsed = np ? &*np : nullptr});
    };
    EXPECT_TRUE(ask("pa4"));  // no rule for p
    EXPECT_TRUE(ask("ma2"));  // rule without omit_tone
    EXPECT_TRUE(ask("da4"));  // omit_tone that is no text never matches
    EXPECT_FALSE(ask("ba4"));
    EXPECT_TRUE(ask("BU4"));  // kept, spelled otherwise
    EXPECT_TRUE(ask("a1"));   // listed in both: kept
    EXPECT_FALSE(ask("e2"));
    EXPECT_TRUE(ask("e4"));  // no default_omit_tone: kept
    // Boundary rule off: the initial's rule decides before a zero initial too.
    *table.by_initial = Json{{"sh", {{"omit_tone", "4"}}}};
    EXPECT_FALSE(ask("shi4", "ai4"));
    table.boundary_rule_enabled = true;
    EXPECT_TRUE(ask("shi4", "ai4"));
    EXPECT_FALSE(ask("shi4"));
}

TEST(NcbOmission, PolicyOutlivesItsTableAndTakesTheCallersSpelling) {
    auto table = std::make_unique<cfg::NcbToneOmission>();
    *table->by_initial = Json{{"b", {{"omit_tone", "4"}, {"keep_syllables", {"bu4"}}}}};
    *table->zero_initial = Json{{"default_omit_tone", "4"}, {"keep_syllables", {"y\u00fce4"}}};
    const zh::NcbOmissionPolicy policy(*table);
    table.reset();
    auto ask = [&](const std::string& s, std::string_view spelling) {
        const auto parsed = zh::parse_pinyin(s);
        return policy.should_emit_tone({.syllable = s, .parsed = parsed, .spelling = spelling});
    };
    for (const char* s : {"ba4", "bu4", "Bu4", "ba2", "yue4", "yve4", "ai4", "ai3"}) {
        const std::string spelling = zh::normalize_syllable_spelling(s);
        EXPECT_EQ(ask(s, spelling), ask(s, {})) << s;
    }
    EXPECT_FALSE(ask("ba4", {}));
    EXPECT_TRUE(ask("Bu4", {}));
    EXPECT_TRUE(ask("yve4", {}));
    EXPECT_FALSE(ask("ai4", {}));
}

}  // namespace
