// The THULAC analyzer: cut output into spanned tokens, and the loader's
// package and model-file checks over a fake environment.
#include "kelvara/frontend/zh/analyzer/adapters/thulac.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace zh = kelvara::frontend::zh;
namespace core = kelvara::core;
using core::Span;
using Pairs = std::vector<std::pair<std::string, std::string>>;

zh::ThulacChineseAnalyzer analyzer_returning(Pairs pairs, int* calls = nullptr) {
    return zh::ThulacChineseAnalyzer([pairs = std::move(pairs), calls](std::string_view) {
        if (calls != nullptr) ++*calls;
        return pairs;
    });
}

struct CutCase {
    const char* name;
    std::string text;
    Pairs pairs;
    std::vector<std::string> surfaces;
    std::vector<Span> spans;
    std::vector<std::string> codes;
};

class ThulacCutTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(ThulacCutTable, TokensSpansAndWarnings) {
    const CutCase& c = GetParam();
    core::FrontendContext ctx("test");
    const auto tokens = analyzer_returning(c.pairs).analyze(c.text, &ctx);
    std::vector<std::string> surfaces;
    std::vector<Span> spans;
    for (const auto& t : tokens) {
        surfaces.push_back(t.surface);
        EXPECT_FALSE(t.pos.has_value()) << "THULAC tags are never carried";
        ASSERT_TRUE(t.span.has_value());
        spans.push_back(*t.span);
    }
    EXPECT_EQ(surfaces, c.surfaces);
    EXPECT_EQ(spans, c.spans);
    std::vector<std::string> codes;
    for (const auto& w : ctx.warnings->warnings()) {
        codes.push_back(w.code);
        EXPECT_EQ(w.source, std::optional<std::string>("zh.thulac"));
    }
    EXPECT_EQ(codes, c.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ThulacCutTable,
    ::testing::Values(CutCase{"repeated_word",
                              "很好，很好",
                              {{"很好", ""}, {"，", ""}, {"很好", ""}},
                              {"很好", "，", "很好"},
                              {Span(0, 2), Span(2, 3), Span(3, 5)},
                              {}},
                      CutCase{"blank_entries_dropped",
                              "很好\n很好",
                              {{"很好", ""}, {"", ""}, {"\n", ""}, {"  ", ""}, {"很好", ""}},
                              {"很好", "很好"},
                              {Span(0, 2), Span(3, 5)},
                              {"THULAC_SKIPPED_CHARS"}},
                      CutCase{"blank_entries_without_gap",
                              "很好很好",
                              {{"很好", ""}, {" ", ""}, {"很好", ""}},
                              {"很好", "很好"},
                              {Span(0, 2), Span(2, 4)},
                              {}},
                      CutCase{"tags_ignored",
                              "很好",
                              {{"很", "d"}, {"好", "a"}},
                              {"很", "好"},
                              {Span(0, 1), Span(1, 2)},
                              {}},
                      CutCase{"dropped_character_reported",
                              "我★们",
                              {{"我", ""}, {"们", ""}},
                              {"我", "们"},
                              {Span(0, 1), Span(2, 3)},
                              {"THULAC_SKIPPED_CHARS"}},
                      CutCase{"invented_word_reported",
                              "我们",
                              {{"我", ""}, {"他", ""}},
                              {"我", "他"},
                              {Span(0, 1), Span(1, 2)},
                              {"THULAC_WORD_NOT_IN_TEXT"}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(ThulacAnalyzer, SkippedCharacterWarningNamesTheGap) {
    core::FrontendContext ctx("test");
    analyzer_returning({{"我", ""}, {"们", ""}}).analyze("我★们", &ctx);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings().front();
    EXPECT_EQ(w.message, "THULAC skipped 1 char(s) before word '们'; gap text: '★'");
    EXPECT_EQ(w.surface, std::optional<std::string>("★"));
    EXPECT_EQ(w.span, std::optional<Span>(Span(1, 2)));
}

TEST(ThulacAnalyzer, EmptyTextNeverReachesCut) {
    int calls = 0;
    const auto analyzer = analyzer_returning({{"x", ""}}, &calls);
    EXPECT_TRUE(analyzer.analyze("", nullptr).empty());
    EXPECT_EQ(calls, 0);
    analyzer.analyze("x", nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(ThulacAnalyzer, CutErrorsPassThrough) {
    const zh::ThulacChineseAnalyzer analyzer(
        [](std::string_view) -> Pairs { throw core::RuntimeError("segmenter crashed"); });
    EXPECT_THROW(analyzer.analyze("很好", nullptr), core::RuntimeError);
    EXPECT_THROW(zh::ThulacChineseAnalyzer(nullptr), core::TypeError);
}

// A fake THULAC package in a scratch folder: thulac/__init__ with models/.
class ThulacLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvara-thulac-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        package_ = root_ / "thulac";
        models_ = package_ / "models";
        fs::create_directories(models_);
        code_file_ = package_ / "module.so";
        std::ofstream(*code_file_) << "code";
        env_.is_installed = [] { return true; };
        env_.import_engine = [this]() -> std::optional<fs::path> {
            ++imports_;
            return code_file_;
        };
        env_.build_segmenter = [this]() -> zh::ThulacCutFn {
            ++builds_;
            return [](std::string_view) { return Pairs{{"很好", ""}}; };
        };
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void write_model(const char* name, const std::string& bytes) {
        std::ofstream(models_ / name, std::ios::binary) << bytes;
    }
    static std::string model_hint(const fs::path& path) {
        return "THULAC segmentation model " + path.filename().string() +
               " is missing or empty (expected at " + path.string() +
               "); it ships with the thulac package, so reinstalling restores it.";
    }
    static std::string missing_extra_message(const std::string& hint) {
        return "adapter 'thulac' requires optional dependency group 'thulac'. This build lacks "
               "the THULAC analyzer, and no Debian package provides it.\n" +
               hint;
    }

    zh::ThulacEnvironment env_;
    fs::path root_, package_, models_;
    std::optional<fs::path> code_file_;
    int imports_ = 0, builds_ = 0;
};

TEST_F(ThulacLoader, BuildsTheSegmenterWhenBothModelFilesArePresent) {
    write_model("cws_model.bin", "m");
    write_model("cws_dat.bin", "d");
    const auto analyzer = zh::load_thulac_analyzer(env_);
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->analyze("很好", nullptr).size(), 1u);
    zh::load_thulac_analyzer(env_);
    EXPECT_EQ(builds_, 2);
}

struct ModelFilesCase {
    const char* name;
    std::optional<std::string> model;  // absent: no file
    std::optional<std::string> dat;
    const char* named;  // the file the hint names
};

class ThulacModelFiles : public ThulacLoader,
                         public ::testing::WithParamInterface<ModelFilesCase> {};

TEST_P(ThulacModelFiles, FirstUnusableFileIsNamed) {
    const ModelFilesCase& c = GetParam();
    if (c.model) write_model("cws_model.bin", *c.model);
    if (c.dat) write_model("cws_dat.bin", *c.dat);
    try {
        zh::load_thulac_analyzer(env_);
        FAIL() << "unusable model files must be refused";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "thulac");
        EXPECT_EQ(error.extra(), "thulac");
        EXPECT_EQ(error.what(), missing_extra_message(model_hint(models_ / c.named)));
    }
    EXPECT_EQ(builds_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ThulacModelFiles,
    ::testing::Values(ModelFilesCase{"both_missing", std::nullopt, std::nullopt, "cws_model.bin"},
                      ModelFilesCase{"dat_empty", "m", "", "cws_dat.bin"},
                      ModelFilesCase{"dat_missing", "m", std::nullopt, "cws_dat.bin"},
                      ModelFilesCase{"model_empty", "", "d", "cws_model.bin"}),
    [](const ::testing::TestParamInfo<ModelFilesCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(ThulacLoader, AFolderInPlaceOfAModelFileIsMissing) {
    fs::create_directories(models_ / "cws_model.bin");
    write_model("cws_dat.bin", "d");
    EXPECT_THROW(zh::ensure_cws_models_present(models_), core::MissingExtraError);
}

TEST_F(ThulacLoader, BareFolderWithoutCodeIsRefusedBeforeTheModelCheck) {
    code_file_ = std::nullopt;
    try {
        zh::load_thulac_analyzer(env_);
        FAIL() << "a code-less thulac folder must be refused";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.what(),
                  missing_extra_message(
                      "a directory named 'thulac' is importable but contains no code (a namespace "
                      "package) — usually the data directory an older install left behind. Delete "
                      "it, or reinstall the extra to restore the package."));
        EXPECT_FALSE(error.missing_module().has_value());
    }
    EXPECT_EQ(builds_, 0);
}

TEST_F(ThulacLoader, ConstructorFailuresPassThrough) {
    write_model("cws_model.bin", "m");
    write_model("cws_dat.bin", "d");
    env_.build_segmenter = []() -> zh::ThulacCutFn { throw core::RuntimeError("bad model"); };
    EXPECT_THROW(zh::load_thulac_analyzer(env_), core::RuntimeError);
}

TEST(ThulacOnThisMachine, RealLoaderReportsMissingExtraAndProbeIsFalse) {
    EXPECT_THROW(zh::load_thulac_analyzer(), core::ModuleNotFoundError);
    EXPECT_FALSE(zh::thulac_probe()());
    core::Registry<zh::ChineseAnalyzer> registry("zh_analyzer");
    registry.register_adapter(
        "thulac", [] { return zh::load_thulac_analyzer(); },
        {.extra = std::string(zh::THULAC_EXTRA), .probe = zh::thulac_probe()});
    EXPECT_FALSE(registry.available("thulac"));
    try {
        registry.get("thulac");
        FAIL() << "THULAC is not installed here";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "thulac");
        EXPECT_EQ(error.missing_module(), std::optional<std::string>("thulac"));
    }
}

}  // namespace
