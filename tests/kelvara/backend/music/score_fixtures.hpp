#pragma once
// Whole scores through the music backend's entry, for the handler tests.
#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/validator.hpp"
#include "music_fixtures.hpp"

namespace kelvara_test::music {

struct Translation {
    std::vector<kelvara::ir::BrailleCell> cells;
    std::shared_ptr<kelvara::core::WarningCollector> warnings;
};

// One score translated with the BANA profile and the given features. What
// the features hold amiss comes first among the warnings, as the loader
// reports it before anything is translated.
inline Translation translate_score(const std::string& score, const char* features = "{}",
                                   std::optional<kelvara::core::Span> span = std::nullopt) {
    const auto json = kelvara::core::Json::parse(features);
    const auto profile = bana_profile(&json);
    auto ctx = make_ctx();
    kelvara::core::config::warn_feature_problems(*profile, "bana.json", *ctx.warnings);
    const kelvara::ir::serde::XmlTree tree = xml(score);
    auto cells = kelvara::backend::music::translate_tree(tree, ctx, *profile, {.span = span});
    return {std::move(cells), ctx.warnings};
}

// A table case: the measures of a one-part score, the profile features,
// then the expected cells ("-" between cells, "0" a blank one) and warning
// codes.
struct ScoreCase {
    const char* name;
    std::vector<std::string> measures;
    const char* features;
    const char* dots;
    const char* codes;
};

inline void expect_scores(const std::vector<ScoreCase>& cases) {
    for (const ScoreCase& c : cases) {
        const Translation t = translate_score(score_of(c.measures), c.features);
        EXPECT_EQ(dots_text(t.cells), c.dots) << c.name;
        EXPECT_EQ(codes(*t.warnings), c.codes) << c.name << ": " << messages(*t.warnings);
    }
}

}  // namespace kelvara_test::music
