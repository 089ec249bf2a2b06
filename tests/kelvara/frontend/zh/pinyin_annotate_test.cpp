// The annotation entry: resolver choice, the checks of what a resolver
// returns, the personal dictionary pass, and the default chain end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

using Rewrite = std::function<std::vector<ChineseToken>(std::span<const ChineseToken>,
                                                        const core::FrontendContext*)>;

class FakeResolver final : public PinyinResolver {
  public:
    explicit FakeResolver(Rewrite rewrite) : rewrite_(std::move(rewrite)) {}
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override {
        return rewrite_(tokens, ctx);
    }

  private:
    Rewrite rewrite_;
};

// Installs `rewrite` under `name` for the life of the scope.
core::Registry<PinyinResolver>::Scope install(const std::string& name, Rewrite rewrite) {
    return resolver_registry().overriding(
        {.name = name, .loader = [rewrite] { return std::make_shared<FakeResolver>(rewrite); }});
}

std::vector<ChineseToken> sample() {
    return {ChineseToken{.surface = "银行", .pos = "n", .span = core::Span(0, 2)},
            ChineseToken{.surface = "的", .span = core::Span(2, 3)},
            ChineseToken{.surface = "音乐", .pos = "n", .span = core::Span(3, 5)}};
}

core::FrontendContext context_for(std::string resolver) {
    core::FrontendContext ctx("cn_current");
    ctx.options.pinyin_resolver = std::move(resolver);
    return ctx;
}

using Dict = std::map<std::string, std::string>;

std::vector<std::optional<std::string>> readings(const std::vector<ChineseToken>& tokens) {
    std::vector<std::optional<std::string>> out;
    for (const auto& t : tokens) out.push_back(t.pinyin);
    return out;
}

// ---- listing ----

TEST(PinyinListing, ListsEveryNameAndTheInstalledOnes) {
    EXPECT_EQ(list_resolvers(),
              (std::vector<std::string>{"auto", "g2pm", "g2pw", "null", "pypinyin"}));
    EXPECT_EQ(available_resolvers(), (std::vector<std::string>{"auto", "null", "pypinyin"}));
}

// ---- end to end ----

TEST(PinyinAnnotate, DefaultResolverReadsWithTheDictionary) {
    const std::vector<ChineseToken> tokens = {
        ChineseToken{.surface = "银行", .span = core::Span(0, 2)},
        ChineseToken{.surface = "音乐", .span = core::Span(2, 4)},
        ChineseToken{.surface = "重庆", .span = core::Span(4, 6)},
        ChineseToken{.surface = "长大", .span = core::Span(6, 8)},
        ChineseToken{.surface = "的", .span = core::Span(8, 9)}};
    const std::vector<std::optional<std::string>> expected = {"yin2 hang2", "yin1 yue4",
                                                              "chong2 qing4", "zhang3 da4", "de5"};
    core::FrontendContext ctx("cn_current");
    EXPECT_EQ(readings(annotate(tokens, &ctx)), expected);
    EXPECT_TRUE(ctx.warnings->empty());  // an engine is installed: no NO_PINYIN_ENGINE
    EXPECT_EQ(readings(annotate(tokens)), expected);
    const auto named = context_for("pypinyin");
    EXPECT_EQ(readings(annotate(tokens, &named)), expected);
}

// Tokens given up are read in place by the engines built in here, and come
// back as a copy would: every field but the reading and confidence as they
// were, a reading or confidence they carried replaced, for the resolvers by
// name and through auto, with the same warnings.
TEST(PinyinAnnotate, TokensGivenUpReadAsCopiesDo) {
    const std::vector<std::vector<ChineseToken>> runs = {
        {ChineseToken{.surface = "银行", .pos = "n", .span = core::Span(0, 2)},
         ChineseToken{.surface = "的", .span = core::Span(2, 3), .pinyin = "di2"},
         ChineseToken{.surface = "音乐",
                      .span = core::Span(3, 5),
                      .pinyin = "x",
                      .confidence = 0.5,
                      .user_division = true}},
        {ChineseToken{.surface = "重庆"}, ChineseToken{.surface = "，"},
         ChineseToken{.surface = "长大"}},
        {ChineseToken{.surface = "A", .span = core::Span(4, 5), .pinyin = "a1"}},
        {},
    };
    for (const std::string name : {"auto", "pypinyin", "null"}) {
        for (const auto& run : runs) {
            auto copied = context_for(name);
            auto given = context_for(name);
            const auto expected = annotate(std::span<const ChineseToken>(run), &copied);
            std::vector<ChineseToken> mine = run;
            EXPECT_EQ(annotate_owned(std::move(mine), &given), expected) << name;
            EXPECT_EQ(given.warnings->size(), copied.warnings->size()) << name;
        }
    }
    // Through the dictionary: the readings of DefaultResolverReadsWithTheDictionary.
    auto ctx = context_for("auto");
    EXPECT_EQ(readings(annotate_owned(std::vector<ChineseToken>(runs[0]), &ctx)),
              (std::vector<std::optional<std::string>>{"yin2 hang2", "de5", "yin1 yue4"}));
}

TEST(PinyinAnnotate, EmptyTokensPassThrough) { EXPECT_TRUE(annotate({}).empty()); }

TEST(PinyinAnnotate, ExplicitNullReadsNothingAndNeverWarns) {
    auto ctx = context_for("null");
    const auto tokens = sample();
    EXPECT_EQ(annotate(tokens, &ctx), tokens);
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(PinyinAnnotate, UnknownResolverNameFails) {
    auto ctx = context_for("g2pmm");
    EXPECT_THROW(annotate(sample(), &ctx), core::UnknownAdapterError);
}

TEST(PinyinAnnotate, MissingEngineChosenByNameFails) {
    auto g2pm = context_for("g2pm");
    EXPECT_THROW(annotate(sample(), &g2pm), core::MissingExtraError);
    auto g2pw = context_for("g2pw");
    EXPECT_THROW(annotate(sample(), &g2pw), core::MissingExtraError);
}

TEST(PinyinAnnotate, ResolverReceivesTheContextAsGiven) {
    const core::FrontendContext* seen = reinterpret_cast<const core::FrontendContext*>(1);
    auto scope = install(
        "auto", [&](std::span<const ChineseToken> tokens, const core::FrontendContext* ctx) {
            seen = ctx;
            return std::vector<ChineseToken>(tokens.begin(), tokens.end());
        });
    annotate(sample());
    EXPECT_EQ(seen, nullptr);
    core::FrontendContext ctx("cn_current");  // no options: resolver "auto"
    annotate(sample(), &ctx);
    EXPECT_EQ(seen, &ctx);
}

// Each call reads through the resolver registered under the name at that
// moment: a resolver installed, replaced, cleared from the cache or removed
// between two calls on the same thread is the one (or the refusal) seen next.
TEST(PinyinAnnotate, EachCallSeesTheRegistrationOfThatMoment) {
    const auto reading = [](const char* pinyin) {
        return [pinyin](std::span<const ChineseToken> tokens, const core::FrontendContext*) {
            std::vector<ChineseToken> out(tokens.begin(), tokens.end());
            for (auto& token : out) token.pinyin = pinyin;
            return out;
        };
    };
    auto ctx = context_for("swap-test");
    EXPECT_THROW(annotate(sample(), &ctx), core::UnknownAdapterError);
    {
        auto first = install("swap-test", reading("a1"));
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "a1");
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "a1");
        auto loads = std::make_shared<int>(0);
        resolver_registry().register_adapter("swap-test", [loads, reading] {
            ++*loads;
            return std::make_shared<FakeResolver>(reading(*loads == 1 ? "b2" : "c3"));
        });
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "b2");
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "b2");
        EXPECT_EQ(*loads, 1);
        resolver_registry().clear_cache();
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "c3");
        EXPECT_EQ(*loads, 2);
        // Another name in between, then back: still the instance loaded last.
        auto null_ctx = context_for("null");
        EXPECT_FALSE(annotate(sample(), &null_ctx).front().pinyin);
        EXPECT_EQ(annotate(sample(), &ctx).front().pinyin, "c3");
        EXPECT_EQ(*loads, 2);
    }
    EXPECT_THROW(annotate(sample(), &ctx), core::UnknownAdapterError);
}

// ---- checks of what a resolver returns ----

struct ContractCase {
    const char* name;
    Rewrite rewrite;
    const char* message;
};

std::vector<ChineseToken> copy_of(std::span<const ChineseToken> tokens) {
    return {tokens.begin(), tokens.end()};
}

TEST(PinyinAnnotateChecks, BrokenResolverOutputIsAContractError) {
    const std::vector<ContractCase> cases = {
        {"drops a token",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out.pop_back();
             return out;
         },
         "pinyin resolver 'fake' returned 2 tokens for 3 given; a resolver fills in readings, it "
         "does not re-segment"},
        {"adds a token",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out.push_back(out.back());
             return out;
         },
         "pinyin resolver 'fake' returned 4 tokens for 3 given; a resolver fills in readings, it "
         "does not re-segment"},
        {"swaps two tokens",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             std::swap(out[1], out[2]);
             return out;
         },
         "pinyin resolver 'fake' changed token 1 from surface='的' span=Span(start=2, end=3) "
         "pos=None to surface='音乐' span=Span(start=3, end=5) pos='n'; only pinyin and "
         "confidence may change"},
        {"fills in a tag",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out[1].pos = "u";
             return out;
         },
         "pinyin resolver 'fake' changed token 1 from surface='的' span=Span(start=2, end=3) "
         "pos=None to surface='的' span=Span(start=2, end=3) pos='u'; only pinyin and "
         "confidence may change"},
        {"drops a span",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out[0].span.reset();
             return out;
         },
         "pinyin resolver 'fake' changed token 0 from surface='银行' span=Span(start=0, end=2) "
         "pos='n' to surface='银行' span=None pos='n'; only pinyin and confidence may change"},
        {"rewrites a surface with a quote",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out[2].surface = "it's";
             return out;
         },
         "pinyin resolver 'fake' changed token 2 from surface='音乐' span=Span(start=3, end=5) "
         "pos='n' to surface=\"it's\" span=Span(start=3, end=5) pos='n'; only pinyin and "
         "confidence may change"},
        {"lowest faulty index wins, identity before confidence",
         [](auto tokens, auto) {
             auto out = copy_of(tokens);
             out[0].confidence = 2.0;
             out[0].surface = "x";
             out[1].pos = "u";
             return out;
         },
         "pinyin resolver 'fake' changed token 0 from surface='银行' span=Span(start=0, end=2) "
         "pos='n' to surface='x' span=Span(start=0, end=2) pos='n'; only pinyin and confidence "
         "may change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = install("fake", c.rewrite);
        auto ctx = context_for("fake");
        try {
            annotate(sample(), &ctx);
            FAIL() << "accepted";
        } catch (const core::FrontendContractError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // Tokens given up to a resolver that cannot write in place are
        // checked as a copy is.
        try {
            annotate_owned(sample(), &ctx);
            FAIL() << "accepted when given up";
        } catch (const core::FrontendContractError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(PinyinAnnotateChecks, ConfidenceMustBeAFiniteProbability) {
    struct Case {
        double confidence;
        const char* printed;  // absent: accepted
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0.0, nullptr},           {1.0, nullptr}, {0.5, nullptr},        {2.0, "2.0"},
        {1.0000001, "1.0000001"}, {-0.1, "-0.1"}, {std::nan(""), "nan"}, {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confidence);
        auto scope = install("fake", [&](auto tokens, auto) {
            auto out = copy_of(tokens);
            out[2].pinyin = "yin1 yue4";
            out[2].confidence = c.confidence;
            return out;
        });
        auto ctx = context_for("fake");
        if (c.printed == nullptr) {
            const auto out = annotate(sample(), &ctx);
            EXPECT_EQ(out[2].confidence, c.confidence);
            continue;
        }
        try {
            annotate(sample(), &ctx);
            FAIL() << "accepted";
        } catch (const core::FrontendContractError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("pinyin resolver 'fake' gave token 2 ('音乐') confidence ") +
                          c.printed +
                          "; a confidence is a probability in [0, 1] \u2014 it is compared "
                          "against a threshold to decide whether to warn about the reading");
        }
    }
}

TEST(PinyinAnnotateChecks, FaultReachedThroughAutoIsReportedAsAuto) {
    auto scope = install("g2pm", [](auto tokens, auto) {
        auto out = copy_of(tokens);
        out.pop_back();
        return out;
    });
    // The cached `auto` walked before; start from a fresh one.
    resolver_registry().clear_cache();
    try {
        annotate(sample());
        FAIL();
    } catch (const core::FrontendContractError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("pinyin resolver 'auto' returned 2 tokens", 0),
                  0u);
    }
    resolver_registry().clear_cache();
}

TEST(PinyinAnnotateChecks, NoDictionaryPassAfterAFailedCheck) {
    auto scope = install("fake", [](auto tokens, auto ctx) {
        ctx->warnings->warn("LOW_CONFIDENCE_PINYIN", "m", {.surface = "银行"});
        auto out = copy_of(tokens);
        out.pop_back();
        return out;
    });
    auto ctx = context_for("fake");
    ctx.options.user_pinyin_dict = Dict{{"银行", "yin2 hang2"}};
    EXPECT_THROW(annotate(sample(), &ctx), core::FrontendContractError);
    EXPECT_EQ(ctx.warnings->size(), 1u);
}

// ---- the personal dictionary inside annotate ----

// Reads every token "x1 ..." with a low confidence and reports it, as g2pW
// does for an uncertain polyphone.
Rewrite low_confidence_reader() {
    return [](std::span<const ChineseToken> tokens, const core::FrontendContext* ctx) {
        auto out = copy_of(tokens);
        for (auto& t : out) {
            t.pinyin = t.surface == "银行" ? "yin2 xing2" : "x1";
            t.confidence = 0.5;
            if (ctx != nullptr) {
                ctx->warnings->warn(
                    "LOW_CONFIDENCE_PINYIN", "polyphone reading has low confidence: " + t.surface,
                    {.surface = t.surface, .span = t.span, .source = "pinyin.g2pw"});
            }
        }
        return out;
    };
}

std::vector<std::string> low_confidence_surfaces(const core::WarningCollector& warnings) {
    std::vector<std::string> out;
    for (const auto& w : warnings.by_code("LOW_CONFIDENCE_PINYIN")) out.push_back(*w.surface);
    return out;
}

TEST(PinyinAnnotateDictionary, PinnedReadingWinsAndItsWarningGoes) {
    auto scope = install("fake", low_confidence_reader());
    auto ctx = context_for("fake");
    ctx.options.user_pinyin_dict = Dict{{"银行", "yin2 hang2"}, {"的", "di4"}};
    ctx.warnings->warn("PINYIN_LENGTH_MISMATCH", "m", {.surface = "银行"});
    const auto tokens = sample();
    const auto out = annotate(tokens, &ctx);
    EXPECT_EQ(out[0].pinyin, "yin2 hang2");
    EXPECT_FALSE(out[0].confidence);
    EXPECT_EQ(out[0].span, tokens[0].span);
    EXPECT_EQ(out[0].pos, tokens[0].pos);
    EXPECT_EQ(out[1].pinyin, "x1");  // a single character is never forced
    EXPECT_EQ(out[2].confidence, 0.5);
    EXPECT_FALSE(tokens[0].pinyin);  // the caller's tokens are untouched
    EXPECT_EQ(low_confidence_surfaces(*ctx.warnings), (std::vector<std::string>{"的", "音乐"}));
    EXPECT_EQ(ctx.warnings->by_code("PINYIN_LENGTH_MISMATCH").size(), 1u);
}

TEST(PinyinAnnotateDictionary, ReadingAlreadyPinnedKeepsConfidenceAndLosesTheWarning) {
    auto scope = install("fake", low_confidence_reader());
    auto ctx = context_for("fake");
    ctx.options.user_pinyin_dict = Dict{{"音乐", "x1"}};
    const auto out = annotate(sample(), &ctx);
    EXPECT_EQ(out[2].pinyin, "x1");
    EXPECT_EQ(out[2].confidence, 0.5);
    EXPECT_EQ(low_confidence_surfaces(*ctx.warnings), (std::vector<std::string>{"银行", "的"}));
}

TEST(PinyinAnnotateDictionary, EarlierRunsWarningForAPinnedWordGoesToo) {
    auto scope = install("fake", low_confidence_reader());
    auto ctx = context_for("fake");
    ctx.warnings->warn("LOW_CONFIDENCE_PINYIN", "earlier run", {.surface = "银行"});
    ctx.options.user_pinyin_dict = Dict{{"银行", "yin2 hang2"}};
    annotate(sample(), &ctx);
    EXPECT_EQ(low_confidence_surfaces(*ctx.warnings), (std::vector<std::string>{"的", "音乐"}));
}

TEST(PinyinAnnotateDictionary, KeyThatNoTokenCarriesRetractsNothing) {
    // Regression: a dictionary word that this call did not pin keeps its
    // low-confidence warning (nothing settled that reading).
    auto scope = install("fake", low_confidence_reader());
    auto ctx = context_for("fake");
    ctx.warnings->warn("LOW_CONFIDENCE_PINYIN", "other run", {.surface = "重庆"});
    ctx.options.user_pinyin_dict = Dict{{"重庆", "chong2 qing4"}};
    annotate(sample(), &ctx);
    EXPECT_EQ(low_confidence_surfaces(*ctx.warnings),
              (std::vector<std::string>{"重庆", "银行", "的", "音乐"}));
}

TEST(PinyinAnnotateDictionary, EmptyOrNoDictionaryOrNoContext) {
    auto scope = install("fake", low_confidence_reader());
    auto ctx = context_for("fake");
    ctx.options.user_pinyin_dict = std::map<std::string, std::string>{};
    const auto out = annotate(sample(), &ctx);
    EXPECT_EQ(out[0].pinyin, "yin2 xing2");
    EXPECT_EQ(ctx.warnings->size(), 3u);
}

// ---- a run decoded once --------------------------------------------------------

// The readings of a run whose code points the analyzer's cut left for the
// reading are the readings of the same tokens read from their surfaces:
// through every analyzer (only the cut of the text itself leaves them), with
// and without a user division (which regroups the tokens and so forgets
// them), over empty text, Latin, digits, characters beyond U+FFFF, mixed
// runs and a run cut into two at every position.
TEST(PinyinAnnotateDecoded, ADecodedRunReadsAsItsSurfaces) {
    std::vector<std::string> texts = {"",
                                      "Hello C++",
                                      "2024年3.5%",
                                      "𠀀和𪚥😀北京",
                                      "银行行长的音乐",
                                      "张伟在2024年用C++写了代码😀\r\n",
                                      "我来到北京清华大学"};
    const std::u32string run = core::to_u32("他们长大了银行行长觉得重要的音乐");
    for (std::size_t k = 0; k <= run.size(); ++k) {
        texts.push_back(core::to_utf8(run.substr(0, k)));
        texts.push_back(core::to_utf8(run.substr(k)));
    }
    DecodedRun decoded;
    for (const std::string analyzer : {"auto", "jieba", "char"}) {
        for (const bool divided : {false, true}) {
            core::FrontendContext ctx("cn_current");
            ctx.options.zh_analyzer = analyzer;
            if (divided) {
                ctx.options.user_seg_dict =
                    std::map<std::string, std::vector<std::string>>{{"清华大学", {"清华", "大学"}}};
            }
            for (const std::string& text : texts) {
                auto plain = tokenize(text, &ctx);
                auto kept = tokenize(text, &ctx, decoded);
                EXPECT_EQ(kept, plain) << analyzer << " " << text;
                const bool cut_here = analyzer != "char" && !divided && !text.empty();
                EXPECT_EQ(decoded.decoded(), cut_here) << analyzer << " " << text;
                if (decoded.decoded()) {
                    EXPECT_EQ(std::u32string(decoded.chars()), core::to_u32(text)) << text;
                }
                plain = annotate_owned(shift_token_spans(std::move(plain), 5), &ctx);
                kept = annotate_owned(shift_token_spans(std::move(kept), 5), &ctx, decoded);
                EXPECT_EQ(kept, plain) << analyzer << " " << text;
            }
        }
    }
    core::FrontendContext ctx("cn_current");
    EXPECT_THROW(tokenize("北京\xff", &ctx, decoded), core::Utf8DecodeError);
    EXPECT_FALSE(decoded.decoded());
}

// Tokens whose spans do not lay them out one after another over the decoded
// characters (a gap, a missing span, a count that differs) are read from
// their surfaces.
TEST(PinyinAnnotateDecoded, TokensThatDoNotTileTheRunAreReadFromTheirSurfaces) {
    core::FrontendContext ctx("cn_current");
    DecodedRun decoded;
    const std::u32string other = U"音乐银行行长的";
    std::copy(other.begin(), other.end(), decoded.prepare(other.size()));
    decoded.set_decoded(other.size());
    const std::vector<std::vector<ChineseToken>> cases = {
        {ChineseToken{.surface = "银行", .span = core::Span(0, 2)},
         ChineseToken{.surface = "行长", .span = core::Span(3, 5)}},
        {ChineseToken{.surface = "银行", .span = core::Span(0, 2)},
         ChineseToken{.surface = "行长"}},
        {ChineseToken{.surface = "银行", .span = core::Span(0, 2)},
         ChineseToken{.surface = "行长", .span = core::Span(2, 4)}},
    };
    for (const auto& tokens : cases) {
        auto expected = annotate_owned(std::vector<ChineseToken>(tokens), &ctx);
        EXPECT_EQ(annotate_owned(std::vector<ChineseToken>(tokens), &ctx, decoded), expected);
        EXPECT_EQ(expected[1].pinyin, "hang2 zhang3");
    }
}

}  // namespace
}  // namespace kelvara::frontend::zh
