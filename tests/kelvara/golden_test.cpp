// Whole texts and the braille a reader should get, kept as data in
// tests/data/golden/*.txt so that a change anywhere in the engine is seen as a
// reader meets it: in a sentence, with its words, marks and blanks together.
//
// Each case has a `text` (plain text unless `format` says "markdown"; read by
// the analyzer `analyzer` names, "auto" unless it says) and one
// line per profile with the expected Unicode braille of the whole text, as the
// command line prints it (blank cells U+2800, block breaks written as "\n").
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/registry.hpp"
#include "support/case_file.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;

const std::set<std::string>& non_profile_keys() {
    static const std::set<std::string> keys{"text", "format", "analyzer", "note"};
    return keys;
}

const pipeline::Pipeline& pipeline_for(const std::string& profile,
                                       const std::string& analyzer = "auto") {
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<pipeline::Pipeline>>
        pipelines;
    auto& slot = pipelines[{profile, analyzer}];
    if (!slot)
        slot = std::make_unique<pipeline::Pipeline>(
            pipeline::PipelineOptions{.profile = profile, .analyzer = analyzer});
    return *slot;
}

std::string braille_of(const pipeline::Pipeline& p, const std::string& text,
                       const std::string& format) {
    auto doc = std::make_shared<ir::DocumentIR>(p.parse_text(text, {.format = format}));
    const auto result = p.translate_document(std::move(doc));
    auto out = result.render(renderer::renderer_registry(), std::string("unicode"));
    std::string braille = std::get<core::RenderedText>(out).text;
    while (!braille.empty() && braille.back() == '\n') braille.pop_back();
    return braille;
}

// Where two braille texts part, as "cell N: expected X, got Y, after ...".
std::string first_difference(const std::string& expected, const std::string& got) {
    const std::u32string a = core::to_u32(expected);
    const std::u32string b = core::to_u32(got);
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const auto piece = [](const std::u32string& s, std::size_t at) {
        return at < s.size() ? core::to_utf8(s.substr(at, 6)) : std::string("(end)");
    };
    const std::size_t from = i >= 6 ? i - 6 : 0;
    return "first difference at cell " + std::to_string(i) + " (after '" +
           core::to_utf8(a.substr(from, i - from)) + "'): expected '" + piece(a, i) + "', got '" +
           piece(b, i) + "'";
}

std::vector<fs::path> golden_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kelvara_test::data_dir() / "golden")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GoldenTexts, EveryCaseGivesItsBrailleInEveryProfileItNames) {
    std::size_t compared = 0;
    for (const auto& file : golden_files()) {
        for (const auto& record : kelvara_test::read_record_cases(file)) {
            const auto at = kelvara_test::where(file, record.line) + " (" + record.title + ")";
            const auto text = record.get("text");
            if (!text) {
                ADD_FAILURE() << at << " has no text";
                continue;
            }
            const std::string format = record.get("format").value_or("plain");
            const std::string analyzer = record.get("analyzer").value_or("auto");
            std::size_t profiles = 0;
            for (const auto& field : record.fields) {
                if (non_profile_keys().count(field.key)) continue;
                ++profiles;
                const auto expected = kelvara_test::unescape_breaks(field.value);
                std::string got;
                try {
                    got = braille_of(pipeline_for(field.key, analyzer),
                                     kelvara_test::unescape_breaks(*text), format);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << at << ", " << field.key << ": " << e.what();
                    continue;
                }
                ++compared;
                if (got != expected) {
                    ADD_FAILURE() << kelvara_test::where(file, field.line) << " (" << record.title
                                  << "), " << field.key << "\n  text:     " << *text
                                  << "\n  expected: " << expected << "\n  got:      " << got
                                  << "\n  " << first_difference(expected, got);
                }
            }
            if (profiles == 0) ADD_FAILURE() << at << " names no profile";
        }
    }
    EXPECT_GT(compared, 0u) << "no golden case was compared";
}

// The harness itself: a case that is plainly wrong must fail, and the line
// reader must report a malformed line instead of dropping it silently.
TEST(GoldenTexts, HarnessReportsAMismatchAndAMalformedFile) {
    const auto& p = pipeline_for("cn_current");
    const auto braille = braille_of(p, "一", "plain");
    EXPECT_FALSE(braille.empty());
    EXPECT_NE(first_difference(braille, braille + "⠀").find("expected '(end)'"), std::string::npos);

    const kelvara_test::ScratchDir scratch("golden_harness");
    const auto bad = scratch.path() / "bad.txt";
    kelvara_test::write_bytes(bad, "text | before any title\n## one\nnot a field\n## two\n");
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        const auto records = kelvara_test::read_record_cases(bad);
        EXPECT_TRUE(records.empty());
    }
    // Before the first title, a line that is no field, and two records without fields.
    EXPECT_EQ(failures.size(), 4);
    for (int i = 0; i < failures.size(); ++i) {
        EXPECT_NE(std::string(failures.GetTestPartResult(i).message()).find("bad.txt line"),
                  std::string::npos);
    }
}

}  // namespace
