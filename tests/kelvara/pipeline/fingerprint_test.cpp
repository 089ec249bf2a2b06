// The configuration fingerprint: canonical texts byte for byte, the fold of
// the runtime identity, and the three tiers of asset-resolver identity.
#include "kelvara/pipeline/fingerprint.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/digest.hpp"

namespace {

using namespace kelvara;
using pipeline::FingerprintInputs;

const std::string D(64, 'd');

TEST(Fingerprint, CanonicalConfigurationTextOfTheWorkedExample) {
    const FingerprintInputs inputs{.mode = "normal", .analyzer = "auto", .resolver = "auto"};
    EXPECT_EQ(pipeline::canonical_configuration_text(D, inputs),
              "[['fp','3',],['kelvara','0.1.0',],['profile','" + D +
                  "',],['mode','normal',],['analyzer','auto',],['resolver','auto',],"
                  "['user_pinyin_dict',{},],['user_seg_dict',{},],]");
    // SHA-256 of the text above, computed apart from this code.
    EXPECT_EQ(pipeline::sha256_hex(pipeline::canonical_configuration_text(D, inputs)),
              "626ed122fa5d780a263dedeb6642e5e5f4d76e4c15762e016930129fecfde1a7");
}

TEST(Fingerprint, DictionariesAreWrittenAsQuotedMaps) {
    const FingerprintInputs inputs{.mode = "normal",
                                   .analyzer = "auto",
                                   .resolver = "auto",
                                   .user_pinyin_dict = {{"重庆", "chong2 qing4"}},
                                   .user_seg_dict = {{"国家", {"国", "家"}}}};
    const auto text = pipeline::canonical_configuration_text(D, inputs);
    EXPECT_NE(text.find("['user_pinyin_dict',{'重庆':'chong2 qing4',},]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("['user_seg_dict',{'国家':['国','家',],},]"), std::string::npos) << text;
}

TEST(Fingerprint, SegmentationBoundariesAndSeparatorsNeverCollide) {
    struct Case {
        FingerprintInputs a;
        FingerprintInputs b;
    };
    const std::vector<Case> cases = {
        {{.mode = "normal", .user_seg_dict = {{"甲乙丙", {"甲", "乙丙"}}}},
         {.mode = "normal", .user_seg_dict = {{"甲乙丙", {"甲乙", "丙"}}}}},
        {{.mode = "normal", .user_pinyin_dict = {{"a", "b',c:d"}}},
         {.mode = "normal", .user_pinyin_dict = {{"a", "b"}, {"c", "d"}}}},
        {{.mode = "normal"}, {.mode = "strict"}},
        {{.mode = "normal", .analyzer = "auto"}, {.mode = "normal", .analyzer = "jieba"}},
    };
    for (const auto& c : cases) {
        EXPECT_NE(pipeline::canonical_configuration_text(D, c.a),
                  pipeline::canonical_configuration_text(D, c.b));
    }
}

TEST(Fingerprint, FoldWritesGenerationsAndResolverIdentity) {
    const pipeline::GenerationVector gens{5, 2, 2, 3, 3, 4, 9, 5, 4};
    // SHA-256 of B|gen|5,2,2,3,3,4,9,5,4|asset| (nothing after the last bar).
    EXPECT_EQ(pipeline::fold_runtime_identity("B", gens, ""),
              "dca7a0d99c4b65241b732edf52f696defacdc957ff75a9b38faf4ffac57a824b");
    EXPECT_NE(pipeline::fold_runtime_identity("B", gens, "declared:x"),
              pipeline::fold_runtime_identity("B", gens, ""));
}

TEST(ProfileDigest, CoversContentAndIgnoresTheLetterCache) {
    const auto profile = core::config::load_profile("cn_current");
    const auto text = pipeline::canonical_profile_text(*profile);
    EXPECT_EQ(text.rfind("BrailleProfile(name='cn_current',language=", 0), 0u)
        << text.substr(0, 80);
    EXPECT_EQ(text.back(), ')');
    const auto before = pipeline::profile_digest(*profile);
    EXPECT_EQ(before.size(), 64u);
    (void)profile->letter("a");
    EXPECT_EQ(pipeline::profile_digest(*profile), before);
    EXPECT_EQ(pipeline::profile_digest(*core::config::load_profile("cn_current")), before);
    EXPECT_NE(pipeline::profile_digest(*core::config::load_profile("cn_ncb")), before);
    const auto changed = profile->with_features(nlohmann::ordered_json{{"zh.tone", false}});
    EXPECT_NE(pipeline::profile_digest(*changed), before);
}

// Nested records, lists of cells, booleans, None and quoted texts inside the
// shipped National Common Braille exceptions, each written by the one rule:
// Name(field=value,...) in declaration order, [item,...], {key:value,...}.
TEST(ProfileDigest, NestedRecordsAreWrittenUnderTheirOwnNames) {
    const auto text = pipeline::canonical_profile_text(*core::config::load_profile("cn_ncb"));
    for (const char* fragment : {
             "NcbExceptions(tone_omission=NcbToneOmission(by_initial={'b':{'omit_tone':'4',},",
             ",boundary_rule_enabled=True,),char_overrides=NcbCharOverrides(by_char={'么':",
             "'么':CharOverride(surface='么',shorthand=Shorthand(cells=[[1,3,4,],],"
             "boundary_exception=True,boundary_spelling=None,),keep_tone=False,pinyin='me0',),",
             "word_overrides=NcbWordOverrides(by_word={},),)",
         }) {
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    }
}

struct PlainResolver final : core::GraphicAssetResolver {
    std::optional<std::string> operator()(std::string_view) const override { return std::nullopt; }
};
struct DeclaredResolver final : core::GraphicAssetResolver {
    std::optional<std::string> operator()(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> cache_identity() const override { return "abc"; }
};

TEST(AssetResolverIdentity, ThreeTiers) {
    EXPECT_EQ(pipeline::asset_resolver_identity(nullptr), "");
    EXPECT_EQ(pipeline::asset_resolver_identity(std::make_shared<DeclaredResolver>()),
              "declared:abc");
    auto a = std::make_shared<PlainResolver>();
    auto b = std::make_shared<PlainResolver>();
    const auto token_a = pipeline::asset_resolver_identity(a);
    EXPECT_EQ(token_a.rfind("instance:", 0), 0u);
    EXPECT_EQ(pipeline::asset_resolver_identity(a), token_a);
    EXPECT_NE(pipeline::asset_resolver_identity(b), token_a);
    a.reset();
    // A new object, possibly at the same address, never inherits a token.
    auto c = std::make_shared<PlainResolver>();
    EXPECT_NE(pipeline::asset_resolver_identity(c), token_a);
}

}  // namespace
