// The profile header is included by every braille backend, so it must not
// pull in the JSON library: it holds its JSON values as core::JsonValue, and
// the walks that hand out JSON (profile_json.hpp) and a JsonValue's access to
// its value (json_value_json.hpp) name Json by declaration only. This file
// includes nothing else of JSON and fails to build when one of these headers
// (or one they include) brings the full library in. Its tests use a profile
// through these headers alone.
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/json_value_json.hpp"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a profile header includes <nlohmann/json.hpp>; hold JSON values as core::JsonValue"
#endif

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

using namespace kelvara::core;
using namespace kelvara::core::config;

template <class T, class = void>
struct is_complete : std::false_type {};
template <class T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
static_assert(!is_complete<nlohmann::ordered_json>::value,
              "profile.hpp must leave the JSON type incomplete");

BrailleProfileFields small_fields() {
    BrailleProfileFields fields{.name = "light", .language = "zh-Hans"};
    OrderedMap<JsonValue> sections;
    sections.insert_or_assign("kind_spec", JsonValue::integer(3));
    fields.music_sections.insert_or_assign("notes", std::move(sections));
    OrderedMap<LangRecord> records;
    records.insert_or_assign("rule", LangRecord(JsonValue::integer(7)));
    fields.lang_records.insert_or_assign("zh", std::move(records));
    return fields;
}

// Boxed values compare by what they hold: two profiles built apart (each
// with its own boxes) are equal, and a changed box makes them differ.
TEST(ProfileHeader, BoxedValuesCompareByValue) {
    const BrailleProfile a(small_fields());
    const BrailleProfile b(small_fields());
    EXPECT_TRUE(a == b);

    BrailleProfileFields features_differ = small_fields();
    features_differ.features = JsonValue::integer(1);
    EXPECT_FALSE(a == BrailleProfile(std::move(features_differ)));

    BrailleProfileFields sections_differ = small_fields();
    sections_differ.music_sections.find("notes")->insert_or_assign("kind_spec",
                                                                   JsonValue::integer(4));
    EXPECT_FALSE(a == BrailleProfile(std::move(sections_differ)));

    EXPECT_TRUE(
        lang_record_equal(LangRecord(JsonValue::integer(7)), LangRecord(JsonValue::integer(7))));
    EXPECT_FALSE(
        lang_record_equal(LangRecord(JsonValue::integer(7)), LangRecord(JsonValue::integer(8))));
}

// A copy owns its own values: changing the copy leaves the source as it was.
TEST(ProfileHeader, CopyOwnsItsValues) {
    const BrailleProfile source(small_fields());
    BrailleProfile copy(source);
    EXPECT_TRUE(copy == source);
    copy.features = JsonValue::integer(2);
    copy.music_sections.find("notes")->insert_or_assign("kind_spec", JsonValue::integer(5));
    EXPECT_FALSE(copy == source);
    EXPECT_TRUE(source == BrailleProfile(small_fields()));
}

// Lookups hand out the stored values themselves, and nothing for a miss.
TEST(ProfileHeader, LookupsReachTheStoredValues) {
    const BrailleProfile profile(small_fields());
    EXPECT_EQ(profile_feature(profile, "zh.tone"), nullptr);  // the default features are empty
    EXPECT_EQ(profile_music_section(profile, "notes", "kind_spec"),
              &profile.music_sections.find("notes")->find("kind_spec")->get());
    EXPECT_EQ(profile_music_section(profile, "notes", "other"), nullptr);
    EXPECT_EQ(profile_music_section(profile, "chords", "kind_spec"), nullptr);

    const LangRecord* rule = profile.lang_record("rule");
    ASSERT_NE(rule, nullptr);
    ASSERT_TRUE(std::holds_alternative<JsonValue>(*rule));
    EXPECT_TRUE(std::get<JsonValue>(*rule) == JsonValue::integer(7));
    EXPECT_TRUE(std::get<JsonValue>(profile.lang_record("missing", JsonValue::integer(9))) ==
                JsonValue::integer(9));
}

}  // namespace
