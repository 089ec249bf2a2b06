// The engine-backed resolvers and the null resolver: one sentence per call,
// syllables laid back per token, and the loaders' failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/g2pm.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/g2pw.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/pypinyin.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/frontend/zh/pinyin_converter.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

namespace fs = std::filesystem;

std::vector<ChineseToken> tokens_of(const std::vector<std::string>& surfaces) {
    std::vector<ChineseToken> out;
    std::int64_t at = 0;
    for (const auto& s : surfaces) {
        const auto n = static_cast<std::int64_t>(core::cp_length(s));
        out.push_back(ChineseToken{.surface = s, .span = core::Span(at, at + n)});
        at += n;
    }
    return out;
}

std::vector<std::optional<std::string>> readings(const std::vector<ChineseToken>& tokens) {
    std::vector<std::optional<std::string>> out;
    for (const auto& t : tokens) out.push_back(t.pinyin);
    return out;
}

// ---- null ----

TEST(NullResolver, ReturnsTheTokensUnchangedWithOrWithoutContext) {
    const NullPinyinResolver resolver;
    EXPECT_EQ(resolver.name(), "null");
    std::vector<ChineseToken> tokens = tokens_of({"银行", "的"});
    tokens[0].pinyin = "yin2 hang2";
    tokens[0].confidence = 0.3;
    core::FrontendContext ctx("cn_current");
    EXPECT_EQ(resolver.resolve(tokens, nullptr), tokens);
    EXPECT_EQ(resolver.resolve(tokens, &ctx), tokens);
    EXPECT_TRUE(ctx.warnings->empty());
    EXPECT_TRUE(resolver.resolve({}, &ctx).empty());
}

// ---- pypinyin, g2pM: one converter call per resolve ----

TEST(PypinyinResolverTest, OneConverterCallWithTheWordsOfTheSentence) {
    int calls = 0;
    std::vector<std::string> seen;
    const PypinyinResolver resolver([&](std::span<const std::string> words) {
        ++calls;
        seen.assign(words.begin(), words.end());
        return std::vector<std::string>{"a1", "b2", "c3", "d4", "e5", "f1"};
    });
    const auto out = resolver.resolve(tokens_of({"一二", "三", "四五六"}), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"一二", "三", "四五六"}));
    EXPECT_EQ(readings(out), (std::vector<std::optional<std::string>>{"a1 b2", "c3", "d4 e5 f1"}));
    for (const auto& t : out) EXPECT_FALSE(t.confidence);
    EXPECT_TRUE(resolver.resolve({}, nullptr).empty());
    EXPECT_EQ(calls, 1);  // no call for an empty sequence
}

TEST(G2pmResolverTest, OneConverterCallWithTheJoinedSentence) {
    int calls = 0;
    std::string seen;
    const G2pmPinyinResolver resolver([&](std::string_view sentence) {
        ++calls;
        seen = sentence;
        return std::vector<std::string>{"a1", "b2", "c3", "d4", "e5", "f1"};
    });
    const auto out = resolver.resolve(tokens_of({"一二", "三", "四五六"}), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "一二三四五六");
    EXPECT_EQ(readings(out), (std::vector<std::optional<std::string>>{"a1 b2", "c3", "d4 e5 f1"}));
    EXPECT_TRUE(resolver.resolve({}, nullptr).empty());
    EXPECT_EQ(calls, 1);
}

TEST(EngineResolvers, ShortConverterReportsMismatchWithTheirSource) {
    struct Case {
        std::shared_ptr<PinyinResolver> resolver;
        const char* source;
        const char* message;
    };
    const std::vector<Case> cases = {
        {std::make_shared<PypinyinResolver>(
             [](std::span<const std::string>) { return std::vector<std::string>{"yin2"}; }),
         "pinyin.pypinyin", "pypinyin returned 1 syllables for 2-char input; dropping pinyin"},
        {std::make_shared<G2pmPinyinResolver>(
             [](std::string_view) { return std::vector<std::string>{"yin2"}; }),
         "pinyin.g2pm", "g2pM returned 1 syllables for 2-char input; dropping pinyin"},
    };
    for (const auto& c : cases) {
        core::FrontendContext ctx("cn_current");
        const auto out = c.resolver->resolve(tokens_of({"银行"}), &ctx);
        EXPECT_FALSE(out[0].pinyin);
        ASSERT_EQ(ctx.warnings->size(), 1u);
        EXPECT_EQ(ctx.warnings->warnings()[0].source, c.source);
        EXPECT_EQ(ctx.warnings->warnings()[0].message, c.message);
    }
}

TEST(EngineResolvers, EmptyConverterIsRefused) {
    EXPECT_THROW(PypinyinResolver(nullptr), core::ValueError);
    EXPECT_THROW(PypinyinResolver(std::shared_ptr<const PinyinConverter>(), "pypinyin"),
                 core::ValueError);
    EXPECT_THROW(G2pmPinyinResolver(nullptr), core::ValueError);
    EXPECT_THROW(G2pwPinyinResolver(nullptr), core::ValueError);
}

// ---- the shipped dictionary ----

TEST(PypinyinLoader, ReadsTheShippedDictionary) {
    ASSERT_TRUE(pypinyin_probe()()) << "the shipped pinyin resource is missing";
    const auto resolver = load_pypinyin_resolver();
    const auto out = resolver->resolve(tokens_of({"银行", "音乐", "重庆", "长大", "的"}), nullptr);
    EXPECT_EQ(readings(out), (std::vector<std::optional<std::string>>{
                                 "yin2 hang2", "yin1 yue4", "chong2 qing4", "zhang3 da4", "de5"}));
}

TEST(PypinyinLoader, DictionaryConverterReadsAsTheConverterFunctionDoes) {
    const auto converter = std::make_shared<const PinyinConverter>(PinyinDictionary::shipped());
    const PypinyinResolver direct(converter, "pypinyin");
    const PypinyinResolver through_function([converter](std::span<const std::string> words) {
        return converter->convert_words(words);
    });
    const std::vector<std::vector<std::string>> sentences = {
        {"我们", "去", "银行", "数一数", "长长", "的", "队"},
        {"重庆", "A", "3", "，", "长江", "大桥"},
        {"的"},
        {"中华人民共和国", "成立", "了"},
    };
    for (const auto& words : sentences) {
        core::FrontendContext ctx("cn_current");
        const auto tokens = tokens_of(words);
        const auto want = through_function.resolve(tokens, &ctx);
        EXPECT_EQ(direct.resolve(tokens, &ctx), want);
        EXPECT_TRUE(ctx.warnings->empty());
    }
}

// ---- g2pM ----

TEST(G2pmConverter, AsksForTonesAndCharSplitAndRewritesUColon) {
    G2pmCallOptions asked;
    const auto converter = g2pm_converter([&](std::string_view, const G2pmCallOptions& options) {
        asked = options;
        return std::vector<std::string>{"nu:3", "lu:e4", "de5", "zhong1", "u:u:2"};
    });
    EXPECT_EQ(converter("女略的中x"), (std::vector<std::string>{"n\u00fc3", "l\u00fce4", "de5",
                                                                "zhong1", "\u00fc\u00fc2"}));
    EXPECT_TRUE(asked.tone);
    EXPECT_TRUE(asked.char_split);
}

TEST(G2pmLoader, MissingEngineIsModuleNotFoundAndThroughTheRegistryMissingExtra) {
    EXPECT_THROW(load_g2pm_resolver(), core::ModuleNotFoundError);
    EXPECT_FALSE(g2pm_probe()());
    try {
        resolver_registry().get("g2pm");
        FAIL() << "g2pm loaded on a machine without it";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "g2pm");
        EXPECT_EQ(error.extra(), "g2pm");
        EXPECT_EQ(error.missing_module(), "g2pM");
    }
}

TEST(G2pmLoader, ModelThatCannotBeBuiltIsMissingExtraWithCause) {
    G2pmEnvironment env{
        .import_engine = [] {},
        .build_model = []() -> G2pmModel { throw core::OSError("bad model data"); }};
    try {
        load_g2pm_resolver(env);
        FAIL();
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "g2pm");
        EXPECT_EQ(error.extra(), "g2pm");
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("adapter 'g2pm' requires optional dependency group 'g2pm'.", 0),
                  0u);
        EXPECT_NE(message.find("\nthe g2pM model could not be loaded ("), std::string::npos);
        EXPECT_NE(message.find("a Kelvara build that includes the g2pM pinyin model"),
                  std::string::npos);
        EXPECT_TRUE(core::cause_of(error));
    }
}

TEST(G2pmLoader, ProgrammingErrorPassesUnchanged) {
    G2pmEnvironment env{
        .import_engine = [] {},
        .build_model = []() -> G2pmModel { throw core::AttributeError("no G2pM"); }};
    EXPECT_THROW(load_g2pm_resolver(env), core::AttributeError);
}

TEST(G2pmLoader, BuiltModelServesResolve) {
    int builds = 0;
    G2pmEnvironment env{.import_engine = [] {},
                        .build_model = [&]() -> G2pmModel {
                            ++builds;
                            return [](std::string_view, const G2pmCallOptions&) {
                                return std::vector<std::string>{"nu:3", "er2"};
                            };
                        }};
    const auto resolver = load_g2pm_resolver(env);
    EXPECT_EQ(builds, 1);
    const auto out = resolver->resolve(tokens_of({"女儿"}), nullptr);
    EXPECT_EQ(out[0].pinyin, "n\u00fc3 er2");
}

// ---- g2pW ----

G2pwPredictor fixed(G2pwPrediction prediction, int* calls = nullptr) {
    return [prediction, calls](std::span<const std::string> sentences) {
        if (calls != nullptr) ++*calls;
        EXPECT_EQ(sentences.size(), 1u);
        return prediction;
    };
}

TEST(G2pwResolverTest, ReadsTheFirstSentenceOfTheBatch) {
    int calls = 0;
    const G2pwPinyinResolver resolver(
        fixed({.syllables = {{"chong2", "qing4", "de5"}, {"ignored"}}}, &calls));
    EXPECT_EQ(resolver.name(), "g2pw");
    EXPECT_EQ(resolver.low_confidence_threshold(), 0.75);
    const auto out = resolver.resolve(tokens_of({"重庆", "的"}), nullptr);
    EXPECT_EQ(readings(out), (std::vector<std::optional<std::string>>{"chong2 qing4", "de5"}));
    EXPECT_FALSE(out[0].confidence);
    EXPECT_TRUE(resolver.resolve({}, nullptr).empty());
    EXPECT_EQ(calls, 1);
}

TEST(G2pwResolverTest, AbsentEntryContributesNothing) {
    const G2pwPinyinResolver resolver(fixed({.syllables = {{std::nullopt, "qing4"}}}));
    const auto out = resolver.resolve(tokens_of({"x庆"}), nullptr);
    EXPECT_EQ(out[0].pinyin, "qing4");
}

TEST(G2pwResolverTest, EmptyBatchIsAMismatch) {
    const G2pwPinyinResolver resolver(fixed({.syllables = {}}));
    core::FrontendContext ctx("cn_current");
    const auto out = resolver.resolve(tokens_of({"重庆", "的"}), &ctx);
    EXPECT_FALSE(out[0].pinyin);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].message,
              "g2pW returned 0 syllables for 3-char input; dropping pinyin");
    EXPECT_EQ(ctx.warnings->warnings()[0].source, "pinyin.g2pw");
}

TEST(G2pwResolverTest, ConfidencesGiveTheMinimumAndWarnBelowTheThreshold) {
    struct Case {
        double threshold;
        std::vector<double> confidences;
        std::vector<std::string> warned;
    };
    const std::vector<Case> cases = {
        {0.75, {0.9, 0.6, 0.75}, {"长大"}},
        {0.75, {0.9, 0.9, 0.74}, {"的"}},
        {0.5, {0.9, 0.6, 0.75}, {}},
    };
    for (const auto& c : cases) {
        const G2pwPinyinResolver resolver(
            fixed({.syllables = {{"zhang3", "da4", "de5"}}, .confidences = {{c.confidences}}}),
            {.low_confidence_threshold = c.threshold});
        core::FrontendContext ctx("cn_current");
        const auto out = resolver.resolve(tokens_of({"长大", "的"}), &ctx);
        EXPECT_EQ(out[0].confidence, std::min(c.confidences[0], c.confidences[1]));
        EXPECT_EQ(out[1].confidence, c.confidences[2]);
        std::vector<std::string> warned;
        for (const auto& w : *ctx.warnings) {
            EXPECT_EQ(w.code, "LOW_CONFIDENCE_PINYIN");
            EXPECT_EQ(w.source, "pinyin.g2pw");
            warned.push_back(*w.surface);
        }
        EXPECT_EQ(warned, c.warned);
    }
}

class G2pwLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kelvara-g2pw-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // A packaged program keeps its models beside itself: the override
        // then decides the folder, not the working folder.
        core::models::set_packaged_application(true);
        core::models::set_program_folder_override(root_);
    }
    void TearDown() override {
        core::models::set_program_folder_override(std::nullopt);
        core::models::set_packaged_application(false);
        fs::remove_all(root_);
    }
    fs::path model_dir() const { return root_ / "models" / "g2pw"; }

    fs::path root_;
};

struct FakeConverter final : G2pwConverterHandle {
    int workers = -1;
    void set_num_workers(int n) override { workers = n; }
    G2pwPrediction predict(std::span<const std::string>) override {
        return {.syllables = {{"zhong1", "guo2"}}};
    }
};

TEST_F(G2pwLoaderTest, MissingEngineFailsBeforeTheFolderIsMade) {
    EXPECT_THROW(load_g2pw_resolver(), core::ModuleNotFoundError);
    EXPECT_FALSE(fs::exists(root_ / "models"));
    EXPECT_THROW(resolver_registry().get("g2pw"), core::MissingExtraError);
    EXPECT_FALSE(g2pw_probe()());
}

TEST_F(G2pwLoaderTest, WithoutVersionFileTheModelIsNotInstalled) {
    bool built = false;
    G2pwEnvironment env{.import_engine = [] {},
                        .build_converter =
                            [&](const std::string&, const std::string&) {
                                built = true;
                                return std::make_shared<FakeConverter>();
                            }};
    for (const char* layout : {"empty", "other files", "version folder"}) {
        SCOPED_TRACE(layout);
        fs::remove_all(root_ / "models");
        fs::create_directories(model_dir());
        if (std::string(layout) == "other files") std::ofstream(model_dir() / "model.onnx") << "x";
        if (std::string(layout) == "version folder")
            fs::create_directories(model_dir() / "version");
        try {
            load_g2pw_resolver(env);
            FAIL();
        } catch (const core::ModelNotInstalledError& error) {
            EXPECT_EQ(error.model_id(), "g2pw_polyphone_v2");
            EXPECT_EQ(error.install_dir(), model_dir());
            EXPECT_EQ(std::string(error.what()),
                      "model 'g2pw_polyphone_v2' is not installed at " + model_dir().string() +
                          ". Install the model files there to enable this adapter.");
        }
        EXPECT_TRUE(fs::is_directory(model_dir()));
    }
    EXPECT_FALSE(built);
}

TEST_F(G2pwLoaderTest, InstalledModelBuildsWithPinyinStyleAndNoWorkers) {
    fs::create_directories(model_dir());
    std::ofstream(model_dir() / "version") << "2\n";
    auto converter = std::make_shared<FakeConverter>();
    std::string dir_seen, style_seen;
    G2pwEnvironment env{.import_engine = [] {},
                        .build_converter =
                            [&](const std::string& dir, const std::string& style) {
                                dir_seen = dir;
                                style_seen = style;
                                return converter;
                            }};
    const auto resolver = load_g2pw_resolver(env);
    EXPECT_EQ(fs::path(dir_seen), model_dir());
    EXPECT_EQ(style_seen, "pinyin");
    EXPECT_EQ(converter->workers, 0);
    EXPECT_EQ(resolver->resolve(tokens_of({"中国"}), nullptr)[0].pinyin, "zhong1 guo2");
}

TEST_F(G2pwLoaderTest, ConstructionFailureIsNotInstalledUnlessItIsADefect) {
    fs::create_directories(model_dir());
    std::ofstream(model_dir() / "version") << "2\n";
    G2pwEnvironment broken{
        .import_engine = [] {},
        .build_converter = [](const std::string&,
                              const std::string&) -> std::shared_ptr<G2pwConverterHandle> {
            throw core::RuntimeError("truncated weights");
        }};
    try {
        load_g2pw_resolver(broken);
        FAIL();
    } catch (const core::ModelNotInstalledError& error) {
        EXPECT_TRUE(core::cause_of(error));
    }
    G2pwEnvironment defect{
        .import_engine = [] {},
        .build_converter = [](const std::string&, const std::string&)
            -> std::shared_ptr<G2pwConverterHandle> { throw core::NameError("undefined"); }};
    EXPECT_THROW(load_g2pw_resolver(defect), core::NameError);
}

}  // namespace
}  // namespace kelvara::frontend::zh
