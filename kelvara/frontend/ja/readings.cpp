#include "kelvara/frontend/ja/readings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/frontend/ja/table_json.hpp"

namespace kelvara::frontend::ja {

namespace {

constexpr std::string_view SCHEMA = "kelvara.ja.readings/1";
constexpr std::size_t MAX_DEPTH = 8;
constexpr std::string_view NOUN_POS = "名詞";

using table_json::refuse;
using table_json::text_of;

std::vector<std::string> texts_of(const core::Json& value, const std::string& origin,
                                  const std::string& what) {
    if (!value.is_array()) refuse(origin, what + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(text_of(item, origin, what + " entry"));
    return out;
}

// The entries of the list `name` of a table: objects of a surface, the
// native reading the analyzer gives it and the reading it takes beside a
// Latin word (and a note); `more(entry, key, field, where)` reads a further
// field the entry knows and says whether it did.
template <typename Entry, typename More>
std::vector<Entry> foreign_entries(const core::Json& data, const std::string& name,
                                   const std::string& origin, More&& more) {
    std::vector<Entry> out;
    if (!data.contains(name)) return out;
    if (!data[name].is_array()) refuse(origin, name + " must be a list");
    std::size_t at = 0;
    for (const auto& entry : data[name]) {
        const std::string where = name + "[" + std::to_string(at++) + "]";
        if (!entry.is_object() || !entry.contains("surface") || !entry.contains("native") ||
            !entry.contains("reading"))
            refuse(origin, where + " must be an object of surface, native and reading");
        Entry read;
        for (const auto& [key, field] : entry.items()) {
            if (key == "surface") {
                read.surface = text_of(field, origin, where + " surface");
            } else if (key == "native") {
                read.native = text_of(field, origin, where + " native");
            } else if (key == "reading") {
                read.reading = text_of(field, origin, where + " reading");
            } else if (key != "note" && !more(read, key, field, where)) {
                refuse(origin, where + " has an unknown field " + key);
            }
        }
        out.push_back(std::move(read));
    }
    return out;
}

bool is_kanji_noun(const JapaneseToken& token) {
    if (!token.pos || !token.pos->starts_with(NOUN_POS)) return false;
    const std::u32string text = core::to_u32(token.surface, core::OnInvalidUtf8::replace);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_kanji);
}

bool is_katakana_word(const JapaneseToken& token) {
    const std::u32string text = core::to_u32(token.surface, core::OnInvalidUtf8::replace);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_katakana);
}

bool touches(const JapaneseToken& before, const JapaneseToken& after) {
    return before.span && after.span && before.span->end() == after.span->start();
}

bool matches(const ReadingOverride& rule, const std::vector<JapaneseToken>& tokens, std::size_t at,
             const JapaneseToken* prev) {
    const std::size_t n = rule.surfaces.size();
    if (at + n > tokens.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
        const JapaneseToken& token = tokens[at + k];
        if (!token.span || token.surface != rule.surfaces[k]) return false;
        if (k > 0 && !touches(tokens[at + k - 1], token)) return false;
    }
    const JapaneseToken& first = tokens[at];
    if (!rule.pos.empty()) {
        if (!first.pos) return false;
        const bool listed = std::any_of(rule.pos.begin(), rule.pos.end(),
                                        [&](const auto& p) { return first.pos->starts_with(p); });
        if (!listed) return false;
    }
    if (!rule.before_pos.empty()) {
        const std::size_t next = at + n;
        if (next >= tokens.size() || !tokens[next].pos || !touches(tokens[next - 1], tokens[next]))
            return false;
        const std::string& after = *tokens[next].pos;
        const bool listed = std::any_of(rule.before_pos.begin(), rule.before_pos.end(),
                                        [&](const auto& p) { return after.starts_with(p); });
        if (!listed) return false;
    }
    if (!rule.before_surface.empty()) {
        const std::size_t next = at + n;
        if (next >= tokens.size() || !touches(tokens[next - 1], tokens[next])) return false;
        const std::string& after = tokens[next].surface;
        if (std::find(rule.before_surface.begin(), rule.before_surface.end(), after) ==
            rule.before_surface.end())
            return false;
    }
    if (rule.before_nothing) {
        const std::size_t next = at + n;
        if (next < tokens.size() && touches(tokens[next - 1], tokens[next])) return false;
    }
    if (rule.after_nothing && prev != nullptr && touches(*prev, first)) return false;
    if (!rule.next_but_one_surface.empty() || !rule.next_but_one_pos.empty()) {
        const std::size_t next = at + n + 1;
        if (next >= tokens.size() || !touches(tokens[next - 1], tokens[next])) return false;
        const JapaneseToken& token = tokens[next];
        const bool surface =
            std::find(rule.next_but_one_surface.begin(), rule.next_but_one_surface.end(),
                      token.surface) != rule.next_but_one_surface.end();
        const bool pos =
            token.pos && std::any_of(rule.next_but_one_pos.begin(), rule.next_but_one_pos.end(),
                                     [&](const auto& p) { return token.pos->starts_with(p); });
        if (!surface && !pos) return false;
    }
    if (!rule.after_pos.empty()) {
        if (prev == nullptr || !prev->pos || !touches(*prev, first)) return false;
        const bool listed = std::any_of(rule.after_pos.begin(), rule.after_pos.end(),
                                        [&](const auto& p) { return prev->pos->starts_with(p); });
        if (!listed) return false;
    }
    if (!rule.after_form.empty()) {
        if (prev == nullptr || !prev->conjugation || !touches(*prev, first)) return false;
        const bool listed =
            std::any_of(rule.after_form.begin(), rule.after_form.end(),
                        [&](const auto& f) { return prev->conjugation->starts_with(f); });
        if (!listed) return false;
    }
    if (!rule.after_reading_end.empty()) {
        if (prev == nullptr || !prev->reading || !touches(*prev, first)) return false;
        const std::string& before = *prev->reading;
        const bool listed =
            std::any_of(rule.after_reading_end.begin(), rule.after_reading_end.end(),
                        [&](const auto& end) { return before.ends_with(end); });
        if (!listed) return false;
    }
    if (!rule.after_surface.empty()) {
        if (prev == nullptr || !touches(*prev, first)) return false;
        if (std::find(rule.after_surface.begin(), rule.after_surface.end(), prev->surface) ==
            rule.after_surface.end())
            return false;
    }
    if (rule.after_kanji_noun) {
        if (prev == nullptr || !is_kanji_noun(*prev) || !touches(*prev, first)) return false;
    }
    if (rule.after_katakana) {
        if (prev == nullptr || !is_katakana_word(*prev) || !touches(*prev, first)) return false;
    }
    if (rule.before_katakana) {
        const std::size_t next = at + n;
        if (next >= tokens.size() || !is_katakana_word(tokens[next]) ||
            !touches(tokens[next - 1], tokens[next]))
            return false;
    }
    return true;
}

}  // namespace

ReadingOverrides ReadingOverrides::from_json(const core::Json& data, const std::string& origin) {
    const core::Json& entries = table_json::entries_of(data, origin, SCHEMA, "readings");
    ReadingOverrides out;
    std::size_t index = 0;
    for (const auto& entry : entries) {
        const std::string where = "readings[" + std::to_string(index++) + "]";
        if (!entry.is_object()) refuse(origin, where + " must be an object");
        ReadingOverride rule;
        for (const auto& [key, field] : entry.items()) {
            if (key == "surface") {
                rule.surfaces = {text_of(field, origin, where + " surface")};
            } else if (key == "surfaces") {
                rule.surfaces = texts_of(field, origin, where + " surfaces");
            } else if (key == "pos") {
                rule.pos = texts_of(field, origin, where + " pos");
            } else if (key == "after_kanji_noun") {
                if (!field.is_boolean())
                    refuse(origin, where + " after_kanji_noun must be true or false");
                rule.after_kanji_noun = field.get<bool>();
            } else if (key == "before_nothing") {
                if (!field.is_boolean())
                    refuse(origin, where + " before_nothing must be true or false");
                rule.before_nothing = field.get<bool>();
            } else if (key == "after_nothing") {
                if (!field.is_boolean())
                    refuse(origin, where + " after_nothing must be true or false");
                rule.after_nothing = field.get<bool>();
            } else if (key == "after_katakana") {
                if (!field.is_boolean())
                    refuse(origin, where + " after_katakana must be true or false");
                rule.after_katakana = field.get<bool>();
            } else if (key == "before_katakana") {
                if (!field.is_boolean())
                    refuse(origin, where + " before_katakana must be true or false");
                rule.before_katakana = field.get<bool>();
            } else if (key == "after_pos") {
                rule.after_pos = texts_of(field, origin, where + " after_pos");
            } else if (key == "after_form") {
                rule.after_form = texts_of(field, origin, where + " after_form");
            } else if (key == "after_reading_end") {
                rule.after_reading_end = texts_of(field, origin, where + " after_reading_end");
            } else if (key == "after_surface") {
                rule.after_surface = texts_of(field, origin, where + " after_surface");
            } else if (key == "before_pos") {
                rule.before_pos = texts_of(field, origin, where + " before_pos");
            } else if (key == "before_surface") {
                rule.before_surface = texts_of(field, origin, where + " before_surface");
            } else if (key == "next_but_one_surface") {
                rule.next_but_one_surface =
                    texts_of(field, origin, where + " next_but_one_surface");
            } else if (key == "next_but_one_pos") {
                rule.next_but_one_pos = texts_of(field, origin, where + " next_but_one_pos");
            } else if (key == "set_pos") {
                rule.set_pos = text_of(field, origin, where + " set_pos");
            } else if (key == "reading") {
                rule.reading = text_of(field, origin, where + " reading");
            } else if (key == "rest") {
                if (!field.is_object() || !field.contains("surface") ||
                    !field.contains("reading") || !field.contains("pos") || field.size() != 3)
                    refuse(origin, where + " rest must be an object of surface, reading and pos");
                rule.rest = ReadingOverride::Rest{
                    .surface = text_of(field["surface"], origin, where + " rest surface"),
                    .reading = text_of(field["reading"], origin, where + " rest reading"),
                    .pos = text_of(field["pos"], origin, where + " rest pos")};
            } else if (key != "note") {
                refuse(origin, where + " has an unknown field " + key);
            }
        }
        if (rule.surfaces.empty()) refuse(origin, where + " names no surface");
        if (rule.reading.empty()) refuse(origin, where + " gives no reading");
        out.rules_.push_back(std::move(rule));
    }
    out.after_foreign_ = foreign_entries<ForeignSuffixReading>(
        data, "after_foreign", origin,
        [&](ForeignSuffixReading& suffix, const std::string& key, const core::Json& field,
            const std::string& where) {
            if (key != "after_words_only") return false;
            if (!field.is_boolean())
                refuse(origin, where + " after_words_only must be true or false");
            suffix.after_words_only = field.get<bool>();
            return true;
        });
    out.before_foreign_ = foreign_entries<ForeignPrefixReading>(
        data, "before_foreign", origin,
        [](ForeignPrefixReading&, const std::string&, const core::Json&, const std::string&) {
            return false;
        });
    // Longer runs first, so 空 + 行 wins over 行 alone; table order otherwise.
    std::stable_sort(out.rules_.begin(), out.rules_.end(), [](const auto& a, const auto& b) {
        return a.surfaces.size() > b.surfaces.size();
    });
    for (std::size_t i = 0; i < out.rules_.size(); ++i)
        out.by_first_[out.rules_[i].surfaces.front()].push_back(i);
    return out;
}

std::optional<std::string> ReadingOverrides::reading_after_foreign(std::string_view surface,
                                                                   std::string_view reading,
                                                                   bool after_mark) const {
    for (const ForeignSuffixReading& suffix : after_foreign_) {
        if (after_mark && suffix.after_words_only) continue;
        if (!surface.starts_with(suffix.surface) || !reading.starts_with(suffix.native)) continue;
        // Only the suffix and the kana after it (内で, 名を): a longer word
        // that opens with it (名前, 内側) has a reading of its own.
        const std::string_view rest = surface.substr(suffix.surface.size());
        const std::string_view read_rest = reading.substr(suffix.native.size());
        if (!rest.empty() &&
            (!is_all_kana(rest) || core::to_utf8(to_katakana_text(core::to_u32(
                                       rest, core::OnInvalidUtf8::replace))) != read_rest))
            continue;
        if (rest.empty() && !read_rest.empty()) continue;
        return suffix.reading + std::string(read_rest);
    }
    return std::nullopt;
}

std::optional<std::string> ReadingOverrides::reading_before_foreign(
    std::string_view surface, std::string_view reading) const {
    for (const ForeignPrefixReading& prefix : before_foreign_) {
        if (surface == prefix.surface && reading == prefix.native) return prefix.reading;
    }
    return std::nullopt;
}

std::shared_ptr<const ReadingOverrides> ReadingOverrides::shipped() {
    static const std::shared_ptr<const ReadingOverrides> instance = [] {
        const auto path = core::data_root() / "resources" / "ja" / "readings.json";
        return std::make_shared<const ReadingOverrides>(
            from_json(core::config::read_json(path, MAX_DEPTH), path.string()));
    }();
    return instance;
}

void ReadingOverrides::apply(std::vector<JapaneseToken>& tokens) const {
    const auto rules_for = [&](const JapaneseToken& token) -> const std::vector<std::size_t>* {
        const auto found = by_first_.find(std::string_view(token.surface));
        return found == by_first_.end() ? nullptr : &found->second;
    };
    // Most runs hold no morpheme that any rule opens with: they stay as they are.
    if (std::none_of(tokens.begin(), tokens.end(),
                     [&](const JapaneseToken& token) { return rules_for(token) != nullptr; }))
        return;
    std::vector<JapaneseToken> out;
    out.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size();) {
        const ReadingOverride* hit = nullptr;
        if (const std::vector<std::size_t>* candidates = rules_for(tokens[i])) {
            for (const std::size_t r : *candidates) {
                if (matches(rules_[r], tokens, i, out.empty() ? nullptr : &out.back())) {
                    hit = &rules_[r];
                    break;
                }
            }
        }
        if (hit == nullptr) {
            out.push_back(std::move(tokens[i]));
            ++i;
            continue;
        }
        const std::size_t n = hit->surfaces.size();
        JapaneseToken merged = std::move(tokens[i]);
        for (std::size_t k = 1; k < n; ++k) merged.surface += tokens[i + k].surface;
        merged.span = core::Span(merged.span->start(), tokens[i + n - 1].span->end());
        merged.reading = hit->reading;
        // The reading given is the table's, not the dictionary entry's the
        // origin came with.
        merged.origin.reset();
        if (hit->set_pos) merged.pos = hit->set_pos;
        i += n;
        if (!hit->rest) {
            out.push_back(std::move(merged));
            continue;
        }
        // The run ends in a word of its own, cut from it with its reading
        // and part of speech (について: に, then the verb ついて).
        const auto rest_length = static_cast<std::int64_t>(
            core::to_u32(hit->rest->surface, core::OnInvalidUtf8::replace).size());
        const std::int64_t end = merged.span->end();
        if (rest_length >= merged.span->length() || !merged.surface.ends_with(hit->rest->surface)) {
            out.push_back(std::move(merged));
            continue;
        }
        merged.surface.resize(merged.surface.size() - hit->rest->surface.size());
        merged.span = core::Span(merged.span->start(), end - rest_length);
        out.push_back(std::move(merged));
        out.push_back(JapaneseToken{.surface = hit->rest->surface,
                                    .reading = hit->rest->reading,
                                    .pos = hit->rest->pos,
                                    .span = core::Span(end - rest_length, end)});
    }
    tokens = std::move(out);
}

}  // namespace kelvara::frontend::ja
