// The case files of music braille measures (tests/data/backend/music/
// notations.txt for the signs around notes, octave_marks.txt for octave
// marks), each measure written through the music backend's entry with a
// shipped profile.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "../music_fixtures.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara_test::music;

cfg::ProfilePtr shipped(const std::string& name, const std::string& features) {
    static std::map<std::string, cfg::ProfilePtr> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, cfg::load_profile(name)).first;
    const auto overrides = kelvara::core::Json::parse(features);
    return found->second->with_features(overrides);
}

void check_case_file(const std::string& name, std::size_t min_rows) {
    const auto rows =
        kelvara_test::read_line_cases(kelvara_test::data_dir() / "backend" / "music" / name,
                                      {.separator = " | ", .min_fields = 4, .max_fields = 4});
    EXPECT_GE(rows.size(), min_rows) << name << ": the case list was cut short";
    for (const auto& row : rows) {
        const auto profile = shipped(row.fields[0], row.fields[1]);
        auto ctx = make_ctx();
        const kelvara::ir::serde::XmlTree tree =
            xml("<score-partwise><part id=\"P1\"><measure number=\"1\">" + row.fields[2] +
                "</measure></part></score-partwise>");
        const auto cells = kelvara::backend::music::translate_tree(tree, ctx, *profile, {});
        EXPECT_EQ(dots_text(cells), row.fields[3]) << name << " line " << row.line;
        EXPECT_TRUE(ctx.warnings->empty())
            << name << " line " << row.line << ": " << messages(*ctx.warnings);
    }
}

TEST(MusicNotationCases, EveryListedMeasureGivesItsBraille) {
    check_case_file("notations.txt", 15);
}

TEST(MusicOctaveMarkCases, EveryListedMeasureGivesItsBraille) {
    check_case_file("octave_marks.txt", 12);
}

}  // namespace
