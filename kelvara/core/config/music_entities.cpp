#include "kelvara/core/config/music_entities.hpp"

#include <deque>
#include <string>

namespace kelvara::core::config {

namespace {

// Entity names built at run time ("quarter_or_64th_C", "digit_upper_7")
// need storage that outlives the returned views; a deque never moves them.
std::string_view keep(std::deque<std::string>& store, std::string text) {
    store.push_back(std::move(text));
    return store.back();
}

}  // namespace

const std::vector<MusicEntityRef>& required_music_entities() {
    static const std::vector<MusicEntityRef> list = [] {
        static std::deque<std::string> names;
        std::vector<MusicEntityRef> out;
        for (const auto base : MUSIC_NOTE_BASES) {
            for (const auto step : MUSIC_STEPS) {
                out.push_back({"notes", keep(names, std::string(base) + "_" + std::string(step))});
            }
        }
        for (const auto name : {MUSIC_VALUE_SIGN_LARGE, MUSIC_VALUE_SIGN_SMALL,
                                MUSIC_VALUE_SIGN_256, MUSIC_DOT_ENTITY}) {
            out.push_back({"notes", name});
        }
        for (const auto name : MUSIC_REST_ENTITIES) out.push_back({"rests", name});
        for (const auto name : MUSIC_OCTAVE_ENTITIES) out.push_back({"octaves", name});
        for (const auto name : MUSIC_ACCIDENTAL_ENTITIES) out.push_back({"accidentals_key", name});
        for (const auto name : MUSIC_INTERVAL_ENTITIES) out.push_back({"intervals", name});
        out.push_back({"intervals", MUSIC_INTERVAL_OCTAVE});
        for (const auto name :
             {"number_sign", "word_sign", "abbreviation_period", "tuplet_prefix"}) {
            out.push_back({"numerals", name});
        }
        for (int digit = 0; digit < 10; ++digit) {
            out.push_back({"numerals", keep(names, "digit_upper_" + std::to_string(digit))});
            out.push_back({"numerals", keep(names, "digit_lower_" + std::to_string(digit))});
        }
        return out;
    }();
    return list;
}

}  // namespace kelvara::core::config
