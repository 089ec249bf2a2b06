// The typed feature record: every key read from its JSON value once, with
// the readers' defaults when absent; what is amiss is reported at load
// naming its key; the shipped profiles load without any such report.
#include "kelvara/core/config/features.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "support/test_support.hpp"

namespace {

namespace cfg = kelvara::core::config;
namespace fs = std::filesystem;
using kelvara::core::Json;
using kelvara::core::WarningCollector;

// {"a": {"b": value}} for the dotted key "a.b".
Json nested(std::string_view key, const Json& value) {
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return Json{{std::string(key), value}};
    return Json{{std::string(key.substr(0, dot)), nested(key.substr(dot + 1), value)}};
}

std::string problem_keys(const cfg::ProfileFeatures& typed) {
    std::string out;
    for (const auto& problem : typed.problems) {
        if (!out.empty()) out += ' ';
        out += problem.code + "@" + problem.key;
    }
    return out;
}

// ---- switches ----------------------------------------------------------------------

struct SwitchRow {
    const char* key;
    std::function<bool(const cfg::ProfileFeatures&)> field;
    bool unset;  // the readers' default
};

const std::vector<SwitchRow>& switch_rows() {
    using F = const cfg::ProfileFeatures&;
    static const std::vector<SwitchRow> rows = {
        {"math.atomic_script_lower_digit", [](F f) { return f.math.atomic_script_lower_digit; },
         false},
        {"math.number_sign", [](F f) { return f.math.number_sign; }, true},
        {"math.op_spacing", [](F f) { return f.math.op_spacing; }, true},
        {"math.simplify_fraction", [](F f) { return f.math.simplify_fraction; }, true},
        {"math.simplify_script", [](F f) { return f.math.simplify_script; }, true},
        {"music.accidental_persist_in_measure",
         [](F f) { return f.music.accidental_persist_in_measure; }, true},
        {"music.in_accord_marker", [](F f) { return f.music.in_accord_marker; }, true},
        {"music.show_chord_symbols", [](F f) { return f.music.show_chord_symbols; }, true},
        {"music.show_clef", [](F f) { return f.music.show_clef; }, true},
        {"music.show_dynamics", [](F f) { return f.music.show_dynamics; }, true},
        {"music.show_fingering", [](F f) { return f.music.show_fingering; }, true},
        {"music.show_key_signature", [](F f) { return f.music.show_key_signature; }, true},
        {"music.show_lyrics", [](F f) { return f.music.show_lyrics; }, true},
        {"music.show_ornaments", [](F f) { return f.music.show_ornaments; }, true},
        {"music.show_string_techniques", [](F f) { return f.music.show_string_techniques; }, true},
        {"music.show_time_signature", [](F f) { return f.music.show_time_signature; }, true},
        {"music.show_words", [](F f) { return f.music.show_words; }, true},
        {"music.value_signs", [](F f) { return f.music.value_signs; }, true},
        {"number.sign", [](F f) { return f.number.sign; }, true},
        {"zh.tone", [](F f) { return f.zh.tone; }, true},
        {"zh.tone_omit_neutral", [](F f) { return f.zh.tone_omit_neutral; }, true},
    };
    return rows;
}

// A stored value and the truth the switches read it with: false, null,
// zero, the empty text and an empty group or list are off.
struct Truth {
    const char* json;
    bool on;
};
const Truth kTruths[] = {
    {"true", true}, {"false", false}, {"1", true},      {"0", false},        {"2.5", true},
    {"0.0", false}, {"\"\"", false},  {"\"no\"", true}, {"null", false},     {"[]", false},
    {"[0]", true},  {"{}", false},    {"-1", true},     {"\"false\"", true},
};

TEST(TypedSwitches, UnsetKeysTakeTheReadersDefaults) {
    const cfg::ProfileFeatures typed = cfg::read_profile_features(Json::object());
    for (const SwitchRow& row : switch_rows()) EXPECT_EQ(row.field(typed), row.unset) << row.key;
    EXPECT_TRUE(typed.problems.empty());
    // A table that is no object reads as empty.
    const cfg::ProfileFeatures odd = cfg::read_profile_features(Json(3));
    for (const SwitchRow& row : switch_rows()) EXPECT_EQ(row.field(odd), row.unset) << row.key;
}

TEST(TypedSwitches, StoredValuesAreReadByTheirTruthAndOnlyBooleansPassUnreported) {
    for (const SwitchRow& row : switch_rows()) {
        for (const Truth& truth : kTruths) {
            const Json value = Json::parse(truth.json);
            const cfg::ProfileFeatures typed = cfg::read_profile_features(nested(row.key, value));
            EXPECT_EQ(row.field(typed), truth.on) << row.key << " = " << truth.json;
            const std::string expected =
                value.is_boolean() ? "" : std::string("CONFIG_FEATURE_BAD_VALUE@") + row.key;
            EXPECT_EQ(problem_keys(typed), expected) << row.key << " = " << truth.json;
        }
    }
}

TEST(TypedSwitches, AFlatSpellingOfADottedKeyIsNotTheFeature) {
    const cfg::ProfileFeatures typed =
        cfg::read_profile_features(Json::parse(R"({"zh.tone": false, "music": {"show_clef": 0}})"));
    EXPECT_TRUE(typed.zh.tone);
    EXPECT_FALSE(typed.music.show_clef);
}

// ---- choices, texts and strict booleans -----------------------------------------------

std::string octave(cfg::OctaveRule rule) {
    switch (rule) {
        case cfg::OctaveRule::interval16:
            return "interval16";
        case cfg::OctaveRule::every_measure:
            return "every_measure";
        case cfg::OctaveRule::always:
            return "always";
    }
    return "?";
}

std::string bar_print(cfg::BarLinePrint mode) {
    switch (mode) {
        case cfg::BarLinePrint::skip:
            return "skip";
        case cfg::BarLinePrint::dotted:
            return "dotted";
        case cfg::BarLinePrint::space:
            return "space";
    }
    return "?";
}

struct ChoiceRow {
    const char* key;
    const char* json;  // the stored value; nullptr: absent
    std::function<std::string(const cfg::ProfileFeatures&)> field;
    const char* expected;
    const char* problem;  // the code reported, "" for none
};

using F = const cfg::ProfileFeatures&;
const auto kOctave = [](F f) { return octave(f.music.octave_rule); };
const auto kBarPrint = [](F f) { return bar_print(f.music.bar_line_print); };
const auto kLyrics = [](F f) {
    return std::string(f.music.lyrics_form == cfg::LyricsForm::inline_text ? "inline" : "marker");
};
const auto kTuplet = [](F f) {
    return std::string(f.music.tuplet_form == cfg::TupletForm::three_cell ? "three_cell"
                                                                          : "single_cell");
};
const auto kSeparator = [](F f) {
    return std::string(f.music.measure_separator_space ? "space" : "none");
};
const auto kNote = [](F f) { return f.music.unreadable_score_note; };
const auto kKeyHeading = [](F f) { return f.graphics.key_heading; };
const auto kUntranscribable = [](F f) { return f.punctuation.untranscribable_note; };
const auto kOrdered = [](F f) { return f.list.ordered_marker; };
const auto kUnordered = [](F f) { return f.list.unordered_marker; };
const auto kOrdinalBlank = [](F f) {
    return std::string(f.list.blank_after_ordinal ? "on" : "off");
};
const auto kStrategy = [](F f) {
    return f.zh.tone_strategy_not_text.empty() ? f.zh.tone_strategy
                                               : "not text " + f.zh.tone_strategy_not_text;
};
const auto kBlank = [](F f) { return std::string(f.number.blank_after_digits ? "on" : "off"); };
const auto kChem = [](F f) { return std::string(f.input.docx_detect_chemistry ? "on" : "off"); };
const auto kMathtype = [](F f) { return f.input.docx_mathtype_fallback; };
const auto kLinks = [](F f) { return std::string(f.input.markdown_link_addresses ? "on" : "off"); };
const auto kNothing = [](F) { return std::string("-"); };

constexpr const char* BAD = "CONFIG_FEATURE_BAD_VALUE";
constexpr const char* UNSUPPORTED = "MUSIC_UNSUPPORTED_NOTATION";

TEST(TypedChoices, EachKeyFromItsStoredValue) {
    const std::vector<ChoiceRow> rows = {
        {"music.octave_rule", nullptr, kOctave, "interval16", ""},
        {"music.octave_rule", "\"always\"", kOctave, "always", ""},
        {"music.octave_rule", "\"every_measure\"", kOctave, "every_measure", ""},
        {"music.octave_rule", "\"interval16\"", kOctave, "interval16", ""},
        {"music.octave_rule", "\"ALWAYS\"", kOctave, "interval16", BAD},
        {"music.octave_rule", "\"\"", kOctave, "interval16", BAD},
        {"music.octave_rule", "3", kOctave, "interval16", BAD},
        {"music.bar_line_print", nullptr, kBarPrint, "skip", ""},
        {"music.bar_line_print", "\"dotted\"", kBarPrint, "dotted", ""},
        {"music.bar_line_print", "\"space\"", kBarPrint, "space", ""},
        {"music.bar_line_print", "\"skip\"", kBarPrint, "skip", ""},
        {"music.bar_line_print", "\"heavy\"", kBarPrint, "skip", UNSUPPORTED},
        {"music.bar_line_print", "true", kBarPrint, "skip", BAD},
        {"music.lyrics_form", nullptr, kLyrics, "marker", ""},
        {"music.lyrics_form", "\"inline\"", kLyrics, "inline", ""},
        {"music.lyrics_form", "\"marker\"", kLyrics, "marker", ""},
        {"music.lyrics_form", "\"below_score\"", kLyrics, "marker", UNSUPPORTED},
        {"music.lyrics_form", "0", kLyrics, "marker", BAD},
        {"music.tuplet_form", nullptr, kTuplet, "single_cell", ""},
        {"music.tuplet_form", "\"three_cell\"", kTuplet, "three_cell", ""},
        {"music.tuplet_form", "\"one\"", kTuplet, "single_cell", UNSUPPORTED},
        {"music.measure_separator", nullptr, kSeparator, "space", ""},
        {"music.measure_separator", "\"space\"", kSeparator, "space", ""},
        {"music.measure_separator", "\"none\"", kSeparator, "none", ""},
        {"music.measure_separator", "\"\"", kSeparator, "none", ""},
        {"music.measure_separator", "true", kSeparator, "none", BAD},
        {"music.measure_separator", "5", kSeparator, "none", BAD},
        {"music.unreadable_score_note", nullptr, kNote, "score could not be read", ""},
        {"music.unreadable_score_note", "\"no score\"", kNote, "no score", ""},
        {"music.unreadable_score_note", "\"\"", kNote, "", ""},
        {"music.unreadable_score_note", "7", kNote, "score could not be read", BAD},
        {"graphics.key_heading", nullptr, kKeyHeading, "", ""},
        {"graphics.key_heading", "\"图例\"", kKeyHeading, "图例", ""},
        {"graphics.key_heading", "true", kKeyHeading, "", BAD},
        {"punctuation.untranscribable_note", nullptr, kUntranscribable, "", ""},
        {"punctuation.untranscribable_note", "\"no rule {code}\"", kUntranscribable,
         "no rule {code}", ""},
        {"punctuation.untranscribable_note", "3", kUntranscribable, "", BAD},
        {"music.dot_form", "\"separate\"", kNothing, "-", ""},
        {"music.dot_form", "\"combined\"", kNothing, "-", UNSUPPORTED},
        {"music.dynamics_form", "\"abbreviated\"", kNothing, "-", ""},
        {"music.dynamics_form", "\"full\"", kNothing, "-", UNSUPPORTED},
        {"music.dynamics_form", "5", kNothing, "-", BAD},
        {"music.in_accord_form", "\"full_measure\"", kNothing, "-", ""},
        {"music.in_accord_form", "\"part_measure\"", kNothing, "-", UNSUPPORTED},
        {"music.volta_style", "\"numeric\"", kNothing, "-", ""},
        {"music.volta_style", "\"letter\"", kNothing, "-", UNSUPPORTED},
        {"music.expand_repeats", "false", kNothing, "-", ""},
        {"music.expand_repeats", "true", kNothing, "-", UNSUPPORTED},
        {"list.ordered_marker", nullptr, kOrdered, ".", ""},
        {"list.ordered_marker", "\")\"", kOrdered, ")", ""},
        {"list.ordered_marker", "5", kOrdered, "5", BAD},
        {"list.unordered_marker", nullptr, kUnordered, "\u00b7", ""},
        {"list.unordered_marker", "\"*\"", kUnordered, "*", ""},
        {"list.unordered_marker", "true", kUnordered, "true", BAD},
        {"list.blank_after_ordinal", nullptr, kOrdinalBlank, "off", ""},
        {"list.blank_after_ordinal", "true", kOrdinalBlank, "on", ""},
        {"list.blank_after_ordinal", "\"yes\"", kOrdinalBlank, "off", BAD},
        {"zh.tone_strategy", nullptr, kStrategy, "basic", ""},
        {"zh.tone_strategy", "\"ncb_omission\"", kStrategy, "ncb_omission", ""},
        {"zh.tone_strategy", "\"nonesuch\"", kStrategy, "nonesuch", ""},
        {"zh.tone_strategy", "true", kStrategy, "not text True", BAD},
        {"zh.tone_strategy", "null", kStrategy, "not text None", BAD},
        {"number.blank_after_digits", nullptr, kBlank, "off", ""},
        {"number.blank_after_digits", "true", kBlank, "on", ""},
        {"number.blank_after_digits", "false", kBlank, "off", ""},
        {"number.blank_after_digits", "1", kBlank, "off", BAD},
        {"input.docx.detect_chemistry", nullptr, kChem, "off", ""},
        {"input.docx.detect_chemistry", "true", kChem, "on", ""},
        {"input.docx.detect_chemistry", "\"yes\"", kChem, "off", BAD},
        {"input.docx.mathtype_fallback", nullptr, kMathtype, "off", ""},
        {"input.docx.mathtype_fallback", "\"libreoffice\"", kMathtype, "libreoffice", ""},
        {"input.docx.mathtype_fallback", "1", kMathtype, "off", BAD},
        {"input.markdown.link_addresses", nullptr, kLinks, "off", ""},
        {"input.markdown.link_addresses", "true", kLinks, "on", ""},
        {"input.markdown.link_addresses", "\"yes\"", kLinks, "off", BAD},
    };
    for (const ChoiceRow& row : rows) {
        const Json features =
            row.json == nullptr ? Json::object() : nested(row.key, Json::parse(row.json));
        const cfg::ProfileFeatures typed = cfg::read_profile_features(features);
        const std::string shown = std::string(row.key) + " = " + (row.json ? row.json : "unset");
        EXPECT_EQ(row.field(typed), row.expected) << shown;
        const std::string problem =
            *row.problem == '\0' ? "" : std::string(row.problem) + "@" + row.key;
        EXPECT_EQ(problem_keys(typed), problem) << shown;
        for (const auto& reported : typed.problems) {
            EXPECT_NE(reported.message.find(row.key), std::string::npos) << reported.message;
        }
    }
}

TEST(TypedChoices, MessagesOfTheReport) {
    const auto message = [](std::string_view key, const char* json) {
        const auto typed = cfg::read_profile_features(nested(key, Json::parse(json)));
        return typed.problems.empty() ? std::string() : typed.problems.front().message;
    };
    EXPECT_EQ(message("music.dynamics_form", "\"full\""),
              "music.dynamics_form='full' is not supported (only 'abbreviated' is supported); "
              "falling back");
    EXPECT_EQ(message("music.tuplet_form", "\"one\""),
              "music.tuplet_form='one' is not supported (only 'single_cell' and 'three_cell' are "
              "supported); falling back");
    EXPECT_EQ(message("music.bar_line_print", "\"heavy\""),
              "music.bar_line_print='heavy' is not supported (only 'skip', 'dotted' and 'space' "
              "are); skipped");
    EXPECT_EQ(message("music.lyrics_form", "\"below_score\""),
              "music.lyrics_form='below_score' needs renderer support (handled: 'marker' / "
              "'inline'); falling back to marker");
    EXPECT_EQ(message("music.expand_repeats", "1"),
              "flag 'music.expand_repeats' takes bool, got int 1");
    EXPECT_EQ(message("zh.tone_strategy", "true"), "flag 'zh.tone_strategy' takes str, got bool");
    EXPECT_EQ(message("music.octave_rule", "\"never\""),
              "flag 'music.octave_rule' takes one of ['always', 'every_measure', 'interval16'], "
              "got 'never'; the octave rule 'interval16' is used");
}

TEST(TypedChoices, AFormOfSwitchedOffSignsIsNotReported) {
    const auto typed = cfg::read_profile_features(Json::parse(
        R"({"music": {"show_lyrics": false, "lyrics_form": "below_score",
                      "show_dynamics": false, "dynamics_form": "full"}})"));
    EXPECT_EQ(problem_keys(typed), "");
    EXPECT_EQ(problem_keys(cfg::read_profile_features(
                  Json::parse(R"({"music": {"show_lyrics": true, "lyrics_form": "x"}})"))),
              "MUSIC_UNSUPPORTED_NOTATION@music.lyrics_form");
}

// Every key whose overrides are judged by kind is typed here too: a value
// of another kind is reported under its name.
TEST(TypedChoices, EveryKeyOfTheOverrideTypeTableIsRead) {
    ASSERT_FALSE(cfg::FEATURE_TYPES.empty());
    for (const auto& [key, kind] : cfg::FEATURE_TYPES) {
        const Json other_kind = kind == "bool" ? Json("x") : Json(12345);
        const cfg::ProfileFeatures typed = cfg::read_profile_features(nested(key, other_kind));
        const bool named = std::any_of(
            typed.problems.begin(), typed.problems.end(),
            [&](const auto& problem) { return problem.code == BAD && problem.key == key; });
        EXPECT_TRUE(named) << key << ": " << problem_keys(typed);
    }
}

// ---- mark tables ------------------------------------------------------------------------

TEST(TypedMarkTables, EntriesOfTheRightShapeAreKeptAndTheOthersReported) {
    const auto typed = cfg::read_profile_features(Json::parse(R"({"punctuation": {
        "prose_forms": {"<": "〈", ">": 5},
        "stop_after_word": {".": "。"},
        "ends_formula": {",": "，", ";": 1},
        "between_numbers": [":"],
        "sign_of_number": {"-": "−"},
        "dot_run": {".": "……", "。": null},
        "straight_quotes": {"\"": ["“", "”"], "'": ["‘"], "`": ["‘", 1]}
    }})"));
    const auto& p = typed.punctuation;
    ASSERT_NE(p.prose_forms.find("<"), nullptr);
    EXPECT_EQ(*p.prose_forms.find("<"), "〈");
    EXPECT_EQ(p.prose_forms.find(">"), nullptr);
    ASSERT_NE(p.stop_after_word.find("."), nullptr);
    EXPECT_EQ(*p.stop_after_word.find("."), "。");
    ASSERT_NE(p.ends_formula.find(","), nullptr);
    EXPECT_EQ(*p.ends_formula.find(","), "，");
    EXPECT_EQ(p.ends_formula.find(";"), nullptr);
    EXPECT_EQ(p.between_numbers.size(), 0u);
    EXPECT_EQ(*p.sign_of_number.find("-"), "−");
    EXPECT_EQ(p.dot_run.size(), 1u);
    ASSERT_NE(p.straight_quotes.find("\""), nullptr);
    EXPECT_EQ(p.straight_quotes.find("\"")->first, "“");
    EXPECT_EQ(p.straight_quotes.find("\"")->second, "”");
    EXPECT_EQ(p.straight_quotes.find("'"), nullptr);
    EXPECT_EQ(p.straight_quotes.find("`"), nullptr);
    EXPECT_EQ(problem_keys(typed),
              "CONFIG_FEATURE_BAD_VALUE@punctuation.straight_quotes "
              "CONFIG_FEATURE_BAD_VALUE@punctuation.straight_quotes "
              "CONFIG_FEATURE_BAD_VALUE@punctuation.ends_formula "
              "CONFIG_FEATURE_BAD_VALUE@punctuation.between_numbers "
              "CONFIG_FEATURE_BAD_VALUE@punctuation.dot_run "
              "CONFIG_FEATURE_BAD_VALUE@punctuation.prose_forms");
}

// ---- at load and on override -------------------------------------------------------------

// A profile written beside the test: the shipped cn_current document with
// its feature table replaced. Its tables resolve against the shipped ones.
class ProbeProfile {
  public:
    explicit ProbeProfile(const Json& features)
        : folder_(fs::temp_directory_path() /
                  ("kelvara_features_test_" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        Json document = Json::parse(
            kelvara_test::read_file(cfg::PACKAGE_ROOT / "profiles" / "cn_current.json"));
        document["name"] = "feature_probe";
        document["features"] = features;
        std::ofstream(folder_ / "feature_probe.json") << document.dump();
    }
    ~ProbeProfile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ProbeProfile(const ProbeProfile&) = delete;
    ProbeProfile& operator=(const ProbeProfile&) = delete;

    cfg::ProfilePtr load(WarningCollector& warnings) const {
        return cfg::load_profile("feature_probe", std::nullopt,
                                 {.extra_search_paths = {folder_}, .warnings = &warnings});
    }
    std::string file() const { return (folder_ / "feature_probe.json").string(); }

  private:
    fs::path folder_;
};

TEST(FeaturesAtLoad, EachProblemIsOneWarningNamingItsKey) {
    const ProbeProfile probe(Json::parse(R"({
        "zh": {"tone": true},
        "music": {"octave_rule": "never", "show_clef": "no", "dynamics_form": "full"}
    })"));
    WarningCollector warnings;
    const cfg::ProfilePtr profile = probe.load(warnings);
    // The values are still read as they always were.
    EXPECT_EQ(profile->typed_features().music.octave_rule, cfg::OctaveRule::interval16);
    EXPECT_TRUE(profile->typed_features().music.show_clef);

    std::vector<std::string> seen;
    for (const auto& warning : warnings.warnings()) {
        if (warning.code != BAD && warning.code != UNSUPPORTED) continue;
        ASSERT_TRUE(warning.surface.has_value());
        EXPECT_EQ(warning.source, "config");
        EXPECT_NE(warning.message.find(*warning.surface), std::string::npos) << warning.message;
        if (warning.code == BAD) {
            EXPECT_EQ(warning.message.rfind(probe.file() + ": ", 0), 0u) << warning.message;
        }
        seen.push_back(warning.code + "@" + *warning.surface);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "CONFIG_FEATURE_BAD_VALUE@music.show_clef",
                        "CONFIG_FEATURE_BAD_VALUE@music.octave_rule",
                        "MUSIC_UNSUPPORTED_NOTATION@music.dynamics_form",
                    }));
}

TEST(FeaturesAtLoad, AStrictCollectorStopsTheLoadAtTheFirstProblem) {
    const ProbeProfile probe(Json::parse(R"({"number": {"sign": 0}})"));
    WarningCollector strict(kelvara::core::RunMode::strict);
    EXPECT_THROW(probe.load(strict), kelvara::core::StrictModeError);
}

TEST(FeaturesAtLoad, ShippedProfilesCarryNoFeatureProblem) {
    std::size_t profiles = 0;
    for (const auto& entry : fs::directory_iterator(cfg::PACKAGE_ROOT / "profiles")) {
        if (entry.path().extension() != ".json") continue;
        ++profiles;
        const std::string name = entry.path().stem().string();
        WarningCollector warnings;
        const cfg::ProfilePtr profile =
            cfg::load_profile(name, std::nullopt, {.warnings = &warnings});
        EXPECT_EQ(problem_keys(profile->typed_features()), "") << name;
        for (const auto& warning : warnings.warnings()) {
            EXPECT_NE(warning.code, BAD) << name << ": " << warning.message;
            EXPECT_NE(warning.code, UNSUPPORTED) << name << ": " << warning.message;
        }
    }
    EXPECT_GE(profiles, 3u);
}

TEST(FeaturesOnOverride, TheCopyIsTypedAnewAndOnlyWhatTheOverrideBroughtIsReported) {
    const ProbeProfile probe(Json::parse(R"({"music": {"show_words": 1}})"));
    WarningCollector load_warnings;
    const cfg::ProfilePtr loaded = probe.load(load_warnings);
    ASSERT_EQ(problem_keys(loaded->typed_features()), "CONFIG_FEATURE_BAD_VALUE@music.show_words");

    WarningCollector warnings;
    const cfg::ProfilePtr copy = loaded->with_features(
        Json{{"music.show_clef", false}, {"music.dynamics_form", "full"}}, &warnings);
    EXPECT_FALSE(copy->typed_features().music.show_clef);
    EXPECT_TRUE(loaded->typed_features().music.show_clef);
    ASSERT_EQ(warnings.warnings().size(), 1u);
    const auto& warning = warnings.warnings()[0];
    EXPECT_EQ(warning.code, UNSUPPORTED);
    EXPECT_EQ(warning.surface, "music.dynamics_form");
    EXPECT_EQ(warning.source, "config");
    EXPECT_EQ(warning.message,
              "music.dynamics_form='full' is not supported (only 'abbreviated' is supported); "
              "falling back");

    // A further override of another key does not repeat it.
    WarningCollector again;
    const cfg::ProfilePtr second = copy->with_features(Json{{"music.show_clef", true}}, &again);
    EXPECT_TRUE(second->typed_features().music.show_clef);
    EXPECT_TRUE(again.warnings().empty());
}

}  // namespace
