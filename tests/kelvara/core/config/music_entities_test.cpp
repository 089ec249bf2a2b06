#include "kelvara/core/config/music_entities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/validator.hpp"
#include "kelvara/core/errors.hpp"

namespace {

namespace cfg = kelvara::core::config;

TEST(RequiredMusicEntities, NamesEveryNoteShapeOnceAndNoEntryTwice) {
    const auto& list = cfg::required_music_entities();
    std::set<std::string> seen;
    for (const auto& ref : list) {
        EXPECT_TRUE(seen.insert(std::string(ref.topic) + "." + std::string(ref.entity)).second)
            << ref.topic << "." << ref.entity;
    }
    // 7 steps in 6 shapes, four value and dot signs.
    for (const char* entity : {"whole_or_16th_C", "note_256th_B", "breve_a_G", "eighth_or_128th_F",
                               "value_sign_256th_notes", "dot_added_value"}) {
        EXPECT_TRUE(seen.contains(std::string("notes.") + entity)) << entity;
    }
    for (const char* entry :
         {"rests.breve_rest_a", "octaves.above_seventh_octave", "numerals.digit_lower_0",
          "numerals.digit_upper_9", "intervals.octave", "tremolo.alternation_128ths",
          "instruments.strings.artificial_harmonic", "in_accord.full_measure_in_accord",
          "articulations.staccato", "articulations.strong_accent", "articulations.fermata"}) {
        EXPECT_TRUE(seen.contains(entry)) << entry;
    }
}

TEST(RequiredMusicEntities, ShippedProfilesDefineThemAll) {
    for (const char* name : {"cn_current", "cn_ncb", "ja_current"}) {
        const auto profile = cfg::load_profile(name);
        for (const auto& ref : cfg::required_music_entities()) {
            EXPECT_NE(profile->music_cell(ref.topic, ref.entity), nullptr)
                << name << ": " << ref.topic << "." << ref.entity;
        }
        EXPECT_NO_THROW(cfg::validate_required_music_entities(*profile, name));
    }
}

// A gap used to leave the sign out of the braille without a word; the
// profile is now refused, naming the gap.
TEST(RequiredMusicEntities, AGapRefusesTheProfile) {
    cfg::BrailleProfileFields fields = cfg::load_profile("cn_ncb")->fields();
    cfg::CellTable intervals;
    for (const auto& [name, cells] : *fields.music.find("intervals")) {
        if (name != "third") intervals.insert_or_assign(name, cells);
    }
    fields.music.insert_or_assign("intervals", intervals);
    const cfg::BrailleProfile profile(std::move(fields));
    try {
        cfg::validate_required_music_entities(profile, "p.json");
        FAIL() << "a profile without intervals.third passed";
    } catch (const kelvara::core::ConfigurationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "p.json: the music tables lack 1 sign(s) the music backend writes "
                  "(intervals.third); without them those signs would be left out of the braille "
                  "\u2014 add them to the topic files");
    }
}

TEST(RequiredMusicEntities, LongListsAreCut) {
    const cfg::BrailleProfile profile(cfg::BrailleProfileFields{.name = "x", .language = "zh-CN"});
    try {
        cfg::validate_required_music_entities(profile, "p.json");
        FAIL() << "an empty profile passed";
    } catch (const kelvara::core::ConfigurationError& e) {
        const std::string message = e.what();
        const std::string count = std::to_string(cfg::required_music_entities().size());
        EXPECT_EQ(message.rfind("p.json: the music tables lack " + count + " sign(s)", 0), 0u)
            << message;
        EXPECT_NE(message.find("notes.whole_or_16th_C, notes.whole_or_16th_D"), std::string::npos);
        EXPECT_NE(
            message.find(" and " + std::to_string(cfg::required_music_entities().size() - 12) +
                         " more)"),
            std::string::npos)
            << message;
    }
}

}  // namespace
