// The HanLP analyzer: document keys, tags, span recovery, and the loader's
// version, model-folder and engine checks over a fake environment.
#include "kelvara/frontend/zh/analyzer/adapters/hanlp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/models/asset_registry.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace zh = kelvara::frontend::zh;
namespace core = kelvara::core;
using core::Span;
using zh::HanLPDocument;

using Entries = std::map<std::string, std::optional<std::vector<std::string>>, std::less<>>;

zh::HanLPChineseAnalyzer analyzer_returning(Entries entries, int* calls = nullptr) {
    return zh::HanLPChineseAnalyzer([entries = std::move(entries), calls](std::string_view) {
        if (calls != nullptr) ++*calls;
        return HanLPDocument{.entries = entries};
    });
}

std::vector<std::optional<std::string>> tags_of(const std::vector<zh::ChineseToken>& tokens) {
    std::vector<std::optional<std::string>> out;
    for (const auto& t : tokens) out.push_back(t.pos);
    return out;
}

std::vector<std::string> surfaces_of(const std::vector<zh::ChineseToken>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(t.surface);
    return out;
}

using Strings = std::vector<std::string>;
using Tags = std::vector<std::optional<std::string>>;

// ---- Reading the document ------------------------------------------------

struct DocCase {
    const char* name;
    Entries entries;
    Strings words;
    Tags tags;
};

class HanLPDocumentTable : public ::testing::TestWithParam<DocCase> {};

TEST_P(HanLPDocumentTable, WordsAndTagsComeFromTheFirstPresentKey) {
    const DocCase& c = GetParam();
    const auto tokens = analyzer_returning(c.entries).analyze("我们很好", nullptr);
    EXPECT_EQ(surfaces_of(tokens), c.words);
    EXPECT_EQ(tags_of(tokens), c.tags);
}

const Strings FINE{"我们", "很", "好"};
const Strings COARSE{"我们", "很好"};

INSTANTIATE_TEST_SUITE_P(
    Keys, HanLPDocumentTable,
    ::testing::Values(
        DocCase{"fine_before_coarse",
                {{"tok/fine", FINE}, {"tok/coarse", COARSE}},
                FINE,
                {std::nullopt, std::nullopt, std::nullopt}},
        DocCase{"coarse_when_no_fine",
                {{"tok/coarse", COARSE}, {"tok", FINE}},
                COARSE,
                {std::nullopt, std::nullopt}},
        DocCase{"absent_fine_falls_through",
                {{"tok/fine", std::nullopt}, {"tok/coarse", COARSE}},
                COARSE,
                {std::nullopt, std::nullopt}},
        DocCase{"plain_tok",
                {{"tok", COARSE}, {"ner", Strings{"x"}}},
                COARSE,
                {std::nullopt, std::nullopt}},
        DocCase{"empty_word_list_ends_search", {{"tok/fine", Strings{}}, {"tok", COARSE}}, {}, {}},
        DocCase{"ctb_before_pku_and_pos",
                {{"tok/fine", COARSE},
                 {"pos/ctb", Strings{"PN", "VA"}},
                 {"pos/pku", Strings{"r", "a"}},
                 {"pos", Strings{"x", "y"}}},
                COARSE,
                {"PN", "VA"}},
        DocCase{"pku_when_no_ctb",
                {{"tok/fine", COARSE}, {"pos/pku", Strings{"r", "a"}}, {"pos", Strings{"x", "y"}}},
                COARSE,
                {"r", "a"}},
        DocCase{"absent_ctb_falls_through",
                {{"tok/fine", COARSE}, {"pos/ctb", std::nullopt}, {"pos", Strings{"x", "y"}}},
                COARSE,
                {"x", "y"}},
        DocCase{"empty_tag_list_gives_no_tags",
                {{"tok/fine", COARSE}, {"pos/ctb", Strings{}}},
                COARSE,
                {std::nullopt, std::nullopt}},
        DocCase{"fewer_tags_than_words",
                {{"tok/fine", Strings{"我", "们", "很", "好"}}, {"pos/ctb", Strings{"PN", "X"}}},
                Strings{"我", "们", "很", "好"},
                {"PN", "X", std::nullopt, std::nullopt}},
        DocCase{"extra_tags_ignored",
                {{"tok/fine", COARSE}, {"pos/ctb", Strings{"PN", "VA", "Z", "W"}}},
                COARSE,
                {"PN", "VA"}}),
    [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.name); });

TEST(HanLPAnalyzer, DocumentWithoutWordKeysNamesItsType) {
    const zh::HanLPChineseAnalyzer analyzer([](std::string_view) {
        return HanLPDocument{.type_name = "list", .entries = {{"pos/ctb", Strings{"PN"}}}};
    });
    try {
        analyzer.analyze("我们", nullptr);
        FAIL() << "a document without words must be refused";
    } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "unrecognized HanLP doc shape: list");
    }
    const HanLPDocument only_absent{.entries = {{"tok/fine", std::nullopt}, {"tok", std::nullopt}}};
    EXPECT_THROW(zh::hanlp_extract_words(only_absent), core::ValueError);
    EXPECT_FALSE(zh::hanlp_extract_pos(only_absent).has_value());
}

TEST(HanLPAnalyzer, EmptyTextNeverReachesThePipeline) {
    int calls = 0;
    const auto analyzer = analyzer_returning({{"tok", COARSE}}, &calls);
    EXPECT_TRUE(analyzer.analyze("", nullptr).empty());
    EXPECT_EQ(calls, 0);
    analyzer.analyze("我们很好", nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(HanLPAnalyzer, PipelineGetsTheWholeTextOnce) {
    std::vector<std::string> seen;
    const zh::HanLPChineseAnalyzer analyzer([&seen](std::string_view text) {
        seen.emplace_back(text);
        return HanLPDocument{.entries = {{"tok", Strings{"很好", "，", "很好"}}}};
    });
    const auto tokens = analyzer.analyze("很好，很好", nullptr);
    EXPECT_EQ(seen, Strings{"很好，很好"});
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[2].span, std::optional<Span>(Span(3, 5)));
}

TEST(HanLPAnalyzer, SpanRecoveryReportsUnderHanLPCodes) {
    core::FrontendContext ctx("test");
    const auto tokens =
        analyzer_returning({{"tok", Strings{"很", "好", "吗"}}}).analyze("很，好", &ctx);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].span, std::optional<Span>(Span(2, 3)));
    EXPECT_EQ(tokens[2].span, std::optional<Span>(Span(3, 3)));
    ASSERT_EQ(ctx.warnings->size(), 2u);
    const auto& skipped = ctx.warnings->warnings()[0];
    EXPECT_EQ(skipped.code, "HANLP_SKIPPED_CHARS");
    EXPECT_EQ(skipped.message, "HanLP skipped 1 char(s) before word '好'; gap text: '，'");
    EXPECT_EQ(skipped.source, std::optional<std::string>("zh.hanlp"));
    const auto& missing = ctx.warnings->warnings()[1];
    EXPECT_EQ(missing.code, "HANLP_WORD_NOT_IN_TEXT");
    EXPECT_EQ(missing.message, "HanLP returned word '吗' not found in source at cursor 3");
    EXPECT_EQ(missing.span, std::optional<Span>(Span(3, 4)));
}

TEST(HanLPAnalyzer, BlankWordsAreSearchedNotSkipped) {
    const auto tokens =
        analyzer_returning({{"tok", Strings{"a", " ", "", "b"}}}).analyze("a b", nullptr);
    EXPECT_EQ(surfaces_of(tokens), (Strings{"a", " ", "", "b"}));
    EXPECT_EQ(tokens[1].span, std::optional<Span>(Span(1, 2)));
    EXPECT_EQ(tokens[2].span, std::optional<Span>(Span(2, 2)));
}

TEST(HanLPAnalyzer, PipelineErrorsPassThrough) {
    const zh::HanLPChineseAnalyzer analyzer(
        [](std::string_view) -> HanLPDocument { throw core::RuntimeError("CUDA out of memory"); });
    EXPECT_THROW(analyzer.analyze("很好", nullptr), core::RuntimeError);
    EXPECT_THROW(zh::HanLPChineseAnalyzer(nullptr), core::TypeError);
}

// ---- The loader ----------------------------------------------------------

// A scratch model folder, HANLP_HOME saved and restored, and an environment
// whose every step is recorded.
class HanLPLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* saved = std::getenv("HANLP_HOME");
        saved_home_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        unsetenv("HANLP_HOME");
        char pattern[] = "/tmp/kelvara-hanlp-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        home_ = root_ / "models" / "hanlp";
        install_dir_ =
            home_ / "mtl" / "close_tok_pos_ner_srl_dep_sdp_con_electra_small_20210111_124159";
        env_.installed_version = [this](std::string_view package) -> std::optional<std::string> {
            if (auto it = versions_.find(std::string(package)); it != versions_.end())
                return it->second;
            return std::nullopt;
        };
        env_.model_home = [this] {
            const std::lock_guard lock(record_mutex_);
            ++home_calls_;
            fs::create_directories(home_);
            return home_;
        };
        env_.import_engine = [this] {
            const std::lock_guard lock(record_mutex_);
            ++imports_;
            home_seen_at_import_ = std::getenv("HANLP_HOME") ? std::getenv("HANLP_HOME") : "";
            if (!versions_.contains("hanlp")) {
                throw core::ModuleNotFoundError("No module named 'hanlp'", "hanlp");
            }
        };
        env_.build_pipeline = [this]() -> zh::HanLPPipeline {
            {
                const std::lock_guard lock(record_mutex_);
                ++builds_;
            }
            return [](std::string_view) {
                return HanLPDocument{
                    .entries = {{"tok/fine", Strings{"很好"}}, {"pos/ctb", Strings{"VA"}}}};
            };
        };
    }

    void TearDown() override {
        if (saved_home_)
            setenv("HANLP_HOME", saved_home_->c_str(), 1);
        else
            unsetenv("HANLP_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void install_model() {
        fs::create_directories(install_dir_);
        std::ofstream(install_dir_ / "config.json") << "{}";
    }

    std::map<std::string, std::string> versions_{{"hanlp", "2.1.0"}};
    zh::HanLPEnvironment env_;
    fs::path root_, home_, install_dir_;
    std::optional<std::string> saved_home_;
    // The recording environment is shared by the threads of the concurrency test.
    std::mutex record_mutex_;
    int home_calls_ = 0, imports_ = 0, builds_ = 0;
    std::string home_seen_at_import_;
};

struct VersionCase {
    const char* name;
    std::optional<std::string> hanlp;
    std::optional<std::string> transformers;
    bool refused;
};

class TransformersVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(TransformersVersions, RefusesExactlyWhatTheRequirementExcludes) {
    const VersionCase& c = GetParam();
    zh::HanLPEnvironment env;
    env.installed_version = [&c](std::string_view package) -> std::optional<std::string> {
        return package == "hanlp"          ? c.hanlp
               : package == "transformers" ? c.transformers
                                           : std::nullopt;
    };
    if (c.refused) {
        EXPECT_THROW(zh::check_transformers_compatibility(env), core::IncompatibleDependencyError);
    } else {
        EXPECT_NO_THROW(zh::check_transformers_compatibility(env));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TransformersVersions,
    ::testing::Values(VersionCase{"major_5", "2.1.0", "5.0.0", true},
                      VersionCase{"major_10", "2.1.0", "10.2", true},
                      VersionCase{"huge_major", "2.1.0", "99999999999999999999999.0", true},
                      // The requirement reads "<4.55": the 4.55 line and later
                      // 4.x releases are refused too, not only 5.x.
                      VersionCase{"first_excluded_minor", "2.1.0", "4.55.0", true},
                      VersionCase{"later_minor", "2.1.0", "4.56.1", true},
                      VersionCase{"pre_release_of_excluded", "2.1.0", "4.55.0.dev0", true},
                      VersionCase{"release_candidate_of_excluded", "2.1.0", "4.55rc1", true},
                      VersionCase{"last_allowed_line", "2.1.0", "4.54.1", false},
                      VersionCase{"older_major", "2.1.0", "3.99.0", false},
                      VersionCase{"major_only", "2.1.0", "4", false},
                      VersionCase{"non_numeric_major", "2.1.0", "dev.5", false},
                      VersionCase{"empty_version", "2.1.0", "", false},
                      VersionCase{"transformers_absent", "2.1.0", std::nullopt, false},
                      VersionCase{"hanlp_absent", std::nullopt, "5.0.0", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(HanLPLoader, IncompatibleTransformersIsRefusedBeforeAnyFolderOrEnvironmentChange) {
    versions_["transformers"] = "4.56.1";
    try {
        zh::load_hanlp_analyzer(env_);
        FAIL() << "transformers 4.56.1 does not meet <4.55";
    } catch (const core::IncompatibleDependencyError& error) {
        EXPECT_EQ(error.adapter(), "hanlp");
        EXPECT_EQ(error.dependency(), "transformers");
        EXPECT_EQ(error.installed(), "4.56.1");
        EXPECT_EQ(error.requirement(), "<4.55");
        EXPECT_EQ(std::string(error.what()),
                  "adapter 'hanlp' is installed but its dependency 'transformers' 4.56.1 is known "
                  "to be incompatible: transformers 5.0 removed BertTokenizer.encode_plus, which "
                  "HanLP still calls at inference time. Install a compatible version: " +
                      core::install_requirement_command("transformers<4.55"));
    }
    EXPECT_EQ(home_calls_, 0);
    EXPECT_EQ(imports_, 0);
    EXPECT_EQ(std::getenv("HANLP_HOME"), nullptr);
}

TEST_F(HanLPLoader, MissingHanLPIsAMissingExtraEvenWithBrokenTransformers) {
    versions_.erase("hanlp");
    versions_["transformers"] = "5.0.0";
    EXPECT_THROW(zh::load_hanlp_analyzer(env_), core::ModuleNotFoundError);
    EXPECT_EQ(builds_, 0);

    core::Registry<zh::ChineseAnalyzer> registry("zh_analyzer");
    registry.register_adapter("hanlp", [this] { return zh::load_hanlp_analyzer(env_); },
                              {.extra = std::string(zh::HANLP_EXTRA)});
    try {
        registry.get("hanlp");
        FAIL() << "a missing engine must surface as MissingExtraError";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "hanlp");
        EXPECT_EQ(error.extra(), "hanlp");
        EXPECT_EQ(error.missing_module(), std::optional<std::string>("hanlp"));
    }
}

TEST_F(HanLPLoader, MissingOrEmptyInstallFolderIsRefusedBeforeTheEngineBuilds) {
    const std::string expected = "model 'hanlp_mtl_electra_small_zh' is not installed at " +
                                 install_dir_.string() +
                                 ". Install the model files there to enable this adapter.";
    for (bool create_empty : {false, true}) {
        if (create_empty) fs::create_directories(install_dir_);
        try {
            zh::load_hanlp_analyzer(env_);
            FAIL() << "no model files: must be refused";
        } catch (const core::ModelNotInstalledError& error) {
            EXPECT_EQ(error.what(), expected);
            EXPECT_EQ(error.model_id(), "hanlp_mtl_electra_small_zh");
            EXPECT_EQ(error.install_dir(), install_dir_);
        }
    }
    EXPECT_EQ(builds_, 0);
    // Loading was attempted, so HANLP_HOME was published first.
    EXPECT_EQ(home_seen_at_import_, home_.string());
}

TEST_F(HanLPLoader, AnyEntryCountsAsAnInstalledModel) {
    fs::create_directories(install_dir_ / "sub");
    EXPECT_NO_THROW(zh::ensure_hanlp_model_installed(home_));
    fs::remove(install_dir_ / "sub");
    std::ofstream(install_dir_ / "x") << "";
    EXPECT_NO_THROW(zh::ensure_hanlp_model_installed(home_));
    fs::remove(install_dir_ / "x");
    EXPECT_THROW(zh::ensure_hanlp_model_installed(home_), core::ModelNotInstalledError);
    // A file where the folder should be is not an installed model.
    fs::remove(install_dir_);
    std::ofstream(install_dir_) << "x";
    EXPECT_THROW(zh::ensure_hanlp_model_installed(home_), core::ModelNotInstalledError);
}

TEST_F(HanLPLoader, SuccessfulLoadPublishesHomeAndAnalyzes) {
    install_model();
    const auto analyzer = zh::load_hanlp_analyzer(env_);
    ASSERT_NE(analyzer, nullptr);
    ASSERT_NE(std::getenv("HANLP_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HANLP_HOME")), home_.string());
    EXPECT_EQ(home_seen_at_import_, home_.string());
    const auto tokens = analyzer->analyze("很好", nullptr);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].pos, std::optional<std::string>("VA"));
    EXPECT_EQ(tokens[0].span, std::optional<Span>(Span(0, 2)));
    // Each load builds a new pipeline.
    zh::load_hanlp_analyzer(env_);
    EXPECT_EQ(builds_, 2);
}

TEST_F(HanLPLoader, EngineLoadFailureBecomesModelNotInstalledWithCause) {
    install_model();
    env_.build_pipeline = []() -> zh::HanLPPipeline {
        throw core::RuntimeError("truncated weights");
    };
    try {
        zh::load_hanlp_analyzer(env_);
        FAIL() << "a failing engine load must be refused";
    } catch (const core::ModelNotInstalledError& error) {
        EXPECT_EQ(error.install_dir(), install_dir_);
        const auto cause = core::cause_of(error);
        ASSERT_NE(cause, nullptr);
        try {
            std::rethrow_exception(cause);
        } catch (const core::RuntimeError& inner) {
            EXPECT_STREQ(inner.what(), "truncated weights");
        }
    }
}

TEST_F(HanLPLoader, ProgrammingErrorsFromTheEnginePassUnchanged) {
    install_model();
    env_.build_pipeline = []() -> zh::HanLPPipeline {
        throw core::AttributeError("no attribute 'mtl'");
    };
    EXPECT_THROW(zh::load_hanlp_analyzer(env_), core::AttributeError);
}

TEST_F(HanLPLoader, ConcurrentLoadsAgreeOnHome) {
    install_model();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                if (zh::load_hanlp_analyzer(env_)) ++ok;
            } catch (...) {
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(std::string(std::getenv("HANLP_HOME")), home_.string());
}

TEST_F(HanLPLoader, ProbeAsksForTheInstalledPackage) {
    EXPECT_TRUE(zh::hanlp_probe(env_)());
    versions_.erase("hanlp");
    EXPECT_FALSE(zh::hanlp_probe(env_)());
    EXPECT_FALSE(zh::hanlp_probe()());
}

// This build carries no HanLP: the real loader reports the missing extra
// through the registry, and the model asset is listed without a folder.
class HanLPOnThisMachine : public HanLPLoader {
  protected:
    void SetUp() override {
        HanLPLoader::SetUp();
        core::models::set_packaged_application(true);
        core::models::set_program_folder_override(root_ / "program");
        fs::create_directories(root_ / "program");
    }
    void TearDown() override {
        core::models::set_program_folder_override(std::nullopt);
        core::models::set_packaged_application(false);
        HanLPLoader::TearDown();
    }
};

TEST_F(HanLPOnThisMachine, RealLoaderReportsMissingExtra) {
    core::Registry<zh::ChineseAnalyzer> registry("zh_analyzer");
    registry.register_adapter("hanlp", [] { return zh::load_hanlp_analyzer(); },
                              {.extra = std::string(zh::HANLP_EXTRA), .probe = zh::hanlp_probe()});
    EXPECT_FALSE(registry.available("hanlp"));
    try {
        registry.get("hanlp");
        FAIL() << "HanLP is not installed here";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "adapter 'hanlp' requires optional dependency group 'hanlp'. This build lacks "
                  "the HanLP analyzer, and no Debian package provides it.\n(the missing import "
                  "was: hanlp)");
    }
}

TEST_F(HanLPOnThisMachine, ModelAssetIsRegisteredWithoutCreatingItsFolder) {
    zh::register_hanlp_model_asset();
    const auto asset = core::models::get_asset("hanlp_mtl_electra_small_zh");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->display_name_key(), "model.hanlp_mtl_electra_small_zh.display_name");
    const fs::path expected_home = root_ / "program" / "models" / "hanlp";
    EXPECT_FALSE(fs::exists(expected_home));
    EXPECT_EQ(
        asset->install_dir(),
        expected_home / "mtl" / "close_tok_pos_ner_srl_dep_sdp_con_electra_small_20210111_124159");
    EXPECT_FALSE(asset->is_installed());
}

}  // namespace
