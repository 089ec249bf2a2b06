#include "kelvara/core/config/features.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/json_truthy.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::core::config {

namespace {

constexpr std::string_view BAD_VALUE = "CONFIG_FEATURE_BAD_VALUE";
constexpr std::string_view UNSUPPORTED = "MUSIC_UNSUPPORTED_NOTATION";

// The switches, each with the field it sets. The field's initial value is
// the reader's default.
template <class Group>
struct Switch {
    std::string_view key;
    bool Group::*field;
};

constexpr Switch<MathFeatures> MATH_SWITCHES[] = {
    {"math.atomic_script_lower_digit", &MathFeatures::atomic_script_lower_digit},
    {"math.number_sign", &MathFeatures::number_sign},
    {"math.op_spacing", &MathFeatures::op_spacing},
    {"math.simplify_fraction", &MathFeatures::simplify_fraction},
    {"math.simplify_script", &MathFeatures::simplify_script},
};

constexpr Switch<MusicFeatures> MUSIC_SWITCHES[] = {
    {"music.accidental_persist_in_measure", &MusicFeatures::accidental_persist_in_measure},
    {"music.expand_repeats", &MusicFeatures::expand_repeats},
    {"music.in_accord_marker", &MusicFeatures::in_accord_marker},
    {"music.measure_numbers", &MusicFeatures::measure_numbers},
    {"music.show_chord_symbols", &MusicFeatures::show_chord_symbols},
    {"music.show_clef", &MusicFeatures::show_clef},
    {"music.show_dynamics", &MusicFeatures::show_dynamics},
    {"music.show_fingering", &MusicFeatures::show_fingering},
    {"music.show_key_signature", &MusicFeatures::show_key_signature},
    {"music.show_lyrics", &MusicFeatures::show_lyrics},
    {"music.show_ornaments", &MusicFeatures::show_ornaments},
    {"music.show_string_techniques", &MusicFeatures::show_string_techniques},
    {"music.show_time_signature", &MusicFeatures::show_time_signature},
    {"music.show_words", &MusicFeatures::show_words},
    {"music.value_signs", &MusicFeatures::value_signs},
};

constexpr Switch<ZhFeatures> ZH_SWITCHES[] = {
    {"zh.tone", &ZhFeatures::tone},
    {"zh.tone_omit_neutral", &ZhFeatures::tone_omit_neutral},
};

class Reader {
  public:
    Reader(const Json& features, std::vector<FeatureProblem>& problems)
        : features_(features), problems_(problems) {}

    const Json* find(std::string_view key) const { return feature_find(features_, key); }

    void report(std::string_view code, std::string_view key, std::string message) {
        problems_.push_back({std::string(code), std::string(key), std::move(message)});
    }

    // The same reason an override of the wrong kind is refused with.
    void wrong_kind(std::string_view key, std::string_view kind, const Json& value) {
        report(BAD_VALUE, key,
               "flag " + repr(key) + " takes " + std::string(kind) + ", got " + kind_name(value) +
                   (value.is_boolean() ? std::string() : std::string(" ").append(repr(value))));
    }

    template <class Group>
    void switches(Group& group, const auto& table) {
        for (const Switch<Group>& entry : table) {
            const Json* value = find(entry.key);
            if (value == nullptr) continue;
            if (!value->is_boolean()) wrong_kind(entry.key, "bool", *value);
            group.*entry.field = truthy(*value);
        }
    }

    // The stored text, or nullptr (absent, or reported as no text).
    const std::string* text(std::string_view key) {
        const Json* value = find(key);
        if (value == nullptr) return nullptr;
        if (!value->is_string()) {
            wrong_kind(key, "str", *value);
            return nullptr;
        }
        return &value->get_ref<const std::string&>();
    }

    // A choice of which the engine writes only `written`: another text is
    // reported as written in that form instead.
    void single_form(std::string_view key, std::string_view written, bool read) {
        const std::string* value = text(key);
        if (value == nullptr || *value == written || !read) return;
        unsupported_form(key, *value, "only " + repr(written) + " is supported");
    }

    void unsupported_form(std::string_view key, const std::string& value,
                          std::string_view supported) {
        report(UNSUPPORTED, key,
               std::string(key) + "=" + repr(value) + " is not supported (" +
                   std::string(supported) + "); falling back");
    }

    // A table mark -> mark; entries that are no text are skipped.
    void mark_table(std::string_view key, OrderedMap<std::string>& into) {
        const Json* table = group(key);
        if (table == nullptr) return;
        for (const auto& [mark, form] : table->items()) {
            if (form.is_string()) {
                into.insert_or_assign(mark, form.get<std::string>());
            } else {
                report(BAD_VALUE, key,
                       "feature " + repr(key) + " names for " + repr(mark) +
                           " a mark that is no text: " + repr(form) + "; the entry is not read");
            }
        }
    }

    void quote_table(std::string_view key, OrderedMap<std::pair<std::string, std::string>>& into,
                     std::string_view pair_name = "[opening, closing]") {
        const Json* table = group(key);
        if (table == nullptr) return;
        for (const auto& [mark, pair] : table->items()) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
                into.insert_or_assign(mark,
                                      {pair[0].get<std::string>(), pair[1].get<std::string>()});
            } else {
                report(BAD_VALUE, key,
                       "feature " + repr(key) + " entry " + repr(mark) + " must be the pair " +
                           std::string(pair_name) + ", got " + repr(pair) +
                           "; the entry is not read");
            }
        }
    }

  private:
    const Json* group(std::string_view key) {
        const Json* table = find(key);
        if (table == nullptr) return nullptr;
        if (!table->is_object()) {
            report(BAD_VALUE, key,
                   "feature " + repr(key) + " must be an object mapping a mark to its form, got " +
                       kind_name(*table) + "; it is not read");
            return nullptr;
        }
        return table;
    }

    const Json& features_;
    std::vector<FeatureProblem>& problems_;
};

void read_input(Reader& in, InputFeatures& input) {
    if (const Json* chem = in.find("input.docx.detect_chemistry")) {
        if (!chem->is_boolean()) in.wrong_kind("input.docx.detect_chemistry", "bool", *chem);
        input.docx_detect_chemistry = chem->is_boolean() && chem->get<bool>();
    }
    if (const std::string* fallback = in.text("input.docx.mathtype_fallback")) {
        input.docx_mathtype_fallback = *fallback;
    }
    if (const Json* links = in.find("input.markdown.link_addresses")) {
        if (!links->is_boolean()) in.wrong_kind("input.markdown.link_addresses", "bool", *links);
        input.markdown_link_addresses = links->is_boolean() && links->get<bool>();
    }
}

void read_music(Reader& in, MusicFeatures& music) {
    in.switches(music, MUSIC_SWITCHES);

    if (const Json* rule = in.find("music.octave_rule")) {
        static constexpr std::pair<std::string_view, OctaveRule> RULES[] = {
            {"always", OctaveRule::always},
            {"every_measure", OctaveRule::every_measure},
            {"interval16", OctaveRule::interval16},
        };
        const auto found = std::find_if(std::begin(RULES), std::end(RULES), [&](const auto& row) {
            return rule->is_string() && rule->get_ref<const std::string&>() == row.first;
        });
        if (found != std::end(RULES)) {
            music.octave_rule = found->second;
        } else {
            in.report(BAD_VALUE, "music.octave_rule",
                      "flag 'music.octave_rule' takes one of ['always', 'every_measure', "
                      "'interval16'], got " +
                          repr(*rule) + "; the octave rule 'interval16' is used");
        }
    }

    if (const std::string* mode = in.text("music.bar_line_print")) {
        if (*mode == "dotted") {
            music.bar_line_print = BarLinePrint::dotted;
        } else if (*mode == "space") {
            music.bar_line_print = BarLinePrint::space;
        } else if (*mode != "skip") {
            in.report(UNSUPPORTED, "music.bar_line_print",
                      "music.bar_line_print=" + repr(*mode) +
                          " is not supported (only 'skip', 'dotted' and 'space' are); skipped");
        }
    }

    if (const std::string* form = in.text("music.lyrics_form")) {
        if (*form == "inline") {
            music.lyrics_form = LyricsForm::inline_text;
        } else if (*form != "marker" && music.show_lyrics) {
            in.report(UNSUPPORTED, "music.lyrics_form",
                      "music.lyrics_form=" + repr(*form) +
                          " needs renderer support (handled: 'marker' / 'inline'); falling back "
                          "to marker");
        }
    }

    if (const std::string* form = in.text("music.tuplet_form")) {
        if (*form == "three_cell") {
            music.tuplet_form = TupletForm::three_cell;
        } else if (*form != "single_cell") {
            in.unsupported_form("music.tuplet_form", *form,
                                "only 'single_cell' and 'three_cell' are supported");
        }
    }

    if (const Json* separator = in.find("music.measure_separator")) {
        // Only the text "space" keeps the blank; any other value turns it off.
        if (!separator->is_string()) in.wrong_kind("music.measure_separator", "str", *separator);
        music.measure_separator_space = separator->is_string() && *separator == "space";
    }

    if (const std::string* layout = in.text("music.layout")) music.layout = *layout;
    if (const std::string* note = in.text("music.unreadable_score_note")) {
        music.unreadable_score_note = *note;
    }

    in.single_form("music.dot_form", "separate", true);
    in.single_form("music.dynamics_form", "abbreviated", music.show_dynamics);
    in.single_form("music.in_accord_form", "full_measure", true);
    in.single_form("music.volta_style", "numeric", true);
    if (music.expand_repeats) {
        in.report(UNSUPPORTED, "music.expand_repeats",
                  "music.expand_repeats=True is not supported (repeats are written as repeat "
                  "signs); falling back");
    }
}

void read_number(Reader& in, NumberFeatures& number) {
    if (const Json* sign = in.find("number.sign")) {
        if (!sign->is_boolean()) in.wrong_kind("number.sign", "bool", *sign);
        number.sign = truthy(*sign);
    }
    if (const Json* blank = in.find("number.blank_after_digits")) {
        if (!blank->is_boolean()) in.wrong_kind("number.blank_after_digits", "bool", *blank);
        number.blank_after_digits = blank->is_boolean() && blank->get<bool>();
    }
}

void read_punctuation(Reader& in, PunctuationFeatures& punctuation) {
    in.quote_table("punctuation.straight_quotes", punctuation.straight_quotes);
    in.quote_table("punctuation.apostrophes", punctuation.apostrophes, "[apostrophe, opening]");
    in.mark_table("punctuation.stop_after_word", punctuation.stop_after_word);
    in.mark_table("punctuation.ends_formula", punctuation.ends_formula);
    in.mark_table("punctuation.between_numbers", punctuation.between_numbers);
    in.mark_table("punctuation.sign_of_number", punctuation.sign_of_number);
    in.mark_table("punctuation.dot_run", punctuation.dot_run);
    in.mark_table("punctuation.prose_forms", punctuation.prose_forms);
    if (const std::string* note = in.text("punctuation.untranscribable_note")) {
        punctuation.untranscribable_note = *note;
    }
}

void read_list(Reader& in, ListFeatures& list) {
    const auto marker = [&](std::string_view key, std::string& into) {
        const Json* value = in.find(key);
        if (value == nullptr) return;
        if (!value->is_string()) in.wrong_kind(key, "str", *value);
        into = value->is_string() ? value->get<std::string>() : value->dump();
    };
    marker("list.ordered_marker", list.ordered_marker);
    marker("list.unordered_marker", list.unordered_marker);
    if (const Json* blank = in.find("list.blank_after_ordinal")) {
        if (!blank->is_boolean()) in.wrong_kind("list.blank_after_ordinal", "bool", *blank);
        list.blank_after_ordinal = blank->is_boolean() && blank->get<bool>();
    }
}

void read_graphics(Reader& in, GraphicsFeatures& graphics) {
    if (const std::string* heading = in.text("graphics.key_heading")) {
        graphics.key_heading = *heading;
    }
}

void read_zh(Reader& in, ZhFeatures& zh) {
    in.switches(zh, ZH_SWITCHES);
    if (const Json* strategy = in.find("zh.tone_strategy")) {
        if (strategy->is_string()) {
            zh.tone_strategy = strategy->get<std::string>();
        } else {
            in.wrong_kind("zh.tone_strategy", "str", *strategy);
            zh.tone_strategy_not_text = repr(*strategy);
        }
    }
}

}  // namespace

ProfileFeatures read_profile_features(const JsonValue& features) {
    ProfileFeatures typed;
    Reader in(*features, typed.problems);
    read_input(in, typed.input);
    in.switches(typed.math, MATH_SWITCHES);
    read_music(in, typed.music);
    read_number(in, typed.number);
    read_punctuation(in, typed.punctuation);
    read_list(in, typed.list);
    read_zh(in, typed.zh);
    read_graphics(in, typed.graphics);
    return typed;
}

std::vector<FeatureProblem> new_feature_problems(const ProfileFeatures& before,
                                                 const ProfileFeatures& after) {
    std::vector<FeatureProblem> added;
    for (const FeatureProblem& problem : after.problems) {
        if (std::find(before.problems.begin(), before.problems.end(), problem) ==
            before.problems.end()) {
            added.push_back(problem);
        }
    }
    return added;
}

}  // namespace kelvara::core::config
