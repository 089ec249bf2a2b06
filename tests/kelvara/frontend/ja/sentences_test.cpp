// Japanese sentences kept as data (tests/data/ja/sentences.txt): analyzer
// tokens to spaced words and connectors, and whole texts through the
// Japanese frontend with the kana analyzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/boundary.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/case_file.hpp"

namespace {

using namespace kelvara;
using frontend::ja::JapaneseToken;

struct Case {
    int line;
    std::string kind;
    std::string input;
    std::string expected;
};

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    for (auto& row : kelvara_test::read_line_cases(
             std::filesystem::path(KELVARA_TEST_DATA) / "ja" / "sentences.txt",
             {.separator = " | ", .min_fields = 3, .max_fields = 3})) {
        cases.push_back({row.line, std::move(row.fields[0]), std::move(row.fields[1]),
                         std::move(row.fields[2])});
    }
    return cases;
}

std::string show(const std::vector<ir::InlinePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        switch (node->kind()) {
            case ir::InlineKind::word:
                out += node->surface + "[" +
                       static_cast<const ir::Word&>(*node).reading.value_or("") + "]";
                break;
            case ir::InlineKind::space:
                out += "_";
                break;
            case ir::InlineKind::number:
                out += "#" + node->surface;
                break;
            case ir::InlineKind::connector:
                out += "+";
                break;
            default:
                out += '<' + std::string(node->tag()) + ":" + node->surface + ">";
        }
    }
    return out;
}

std::optional<std::string> field(const std::string& value) {
    if (value == "-") return std::nullopt;
    return value;
}

// Runs of tokens between numbers, laid out one after the other as the
// pipeline lays out segments, then the connector pass over the whole leaf.
std::vector<ir::InlinePtr> from_tokens(const std::string& line) {
    std::vector<ir::InlinePtr> leaf;
    std::vector<JapaneseToken> run;
    std::int64_t offset = 0;
    std::int64_t run_start = 0;
    const auto flush = [&] {
        auto nodes = frontend::ja::tokens_to_inline(run, run_start);
        leaf.insert(leaf.end(), nodes.begin(), nodes.end());
        run.clear();
    };
    for (const auto& item : kelvara_test::split_fields(line, "")) {
        if (item.starts_with("#")) {
            flush();
            const std::string digits = item.substr(1);
            const auto length = static_cast<std::int64_t>(digits.size());
            leaf.push_back(
                std::make_shared<const ir::Number>(digits, core::Span(offset, offset + length)));
            offset += length;
            run_start = offset;
            continue;
        }
        const auto parts = kelvara_test::split_fields(item, "/");
        EXPECT_TRUE(parts.size() == 3u || parts.size() == 4u) << item;
        if (parts.size() != 3 && parts.size() != 4) continue;
        const auto length = static_cast<std::int64_t>(core::cp_length(parts[0]));
        run.push_back({.surface = parts[0],
                       .reading = field(parts[1]),
                       .pos = field(parts[2]),
                       .span = core::Span(offset - run_start, offset - run_start + length),
                       .conjugation = parts.size() == 4 ? field(parts[3]) : std::nullopt});
        offset += length;
    }
    flush();
    return frontend::ja::ja_boundary(std::move(leaf));
}

std::vector<ir::InlinePtr> from_text(const std::string& text) {
    pipeline::FrontendDriver driver;
    driver.profile = "test";
    driver.profile_obj = std::make_shared<core::config::BrailleProfile>(
        core::config::BrailleProfileFields{.name = "test", .language = "ja-JP"});
    driver.analyzer = "kana";
    driver.resolver = "auto";
    core::FrontendContext ctx("test", {.options = driver.frontend_options()});
    return driver.run_frontend(text, ctx);
}

TEST(JapaneseSentences, AsATranscriberWritesThem) {
    const auto cases = load_cases();
    ASSERT_GE(cases.size(), 25u);
    for (const auto& c : cases) {
        if (c.kind == "tokens") {
            EXPECT_EQ(show(from_tokens(c.input)), c.expected) << "line " << c.line;
        } else if (c.kind == "text") {
            EXPECT_EQ(show(from_text(c.input)), c.expected) << "line " << c.line;
        } else {
            ADD_FAILURE() << "line " << c.line << ": unknown kind " << c.kind;
        }
    }
}

}  // namespace
