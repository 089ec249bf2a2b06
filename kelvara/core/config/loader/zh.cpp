#include "kelvara/core/config/loader/zh.hpp"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core::config::loader {

namespace fs = std::filesystem;

namespace {

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

bool is_absent(const Json* value) { return value == nullptr || value->is_null(); }

bool truth_of(const Json* value) { return value != nullptr && json_truth(*value); }

// The _id of an entry as the missing-surface messages show it.
std::string entry_id(const Json& entry) {
    const Json* id = member(entry, "_id");
    return id != nullptr ? repr(*id) : std::string("'?'");
}

// A non-empty text surface, or nullptr.
const std::string* surface_of(const Json& entry) {
    const Json* surface = member(entry, "surface");
    if (surface == nullptr || !surface->is_string()) return nullptr;
    const auto& text = surface->get_ref<const std::string&>();
    return text.empty() ? nullptr : &text;
}

std::size_t token_count(std::string_view text) {
    std::size_t count = 0;
    bool in_token = false;
    for (char32_t c : to_u32(text)) {
        const bool space = is_white_space(c);
        if (!space && !in_token) ++count;
        in_token = !space;
    }
    return count;
}

std::optional<Cells> resolve_cell_ref_list(const Json* refs, const CellPool& cells_pool,
                                           const std::string& surface, const char* field_label,
                                           const std::string& path, bool required) {
    static const Json null_value;
    return resolve_cell_refs(refs != nullptr ? *refs : null_value, cells_pool,
                             "char_overrides[" + repr(surface) + "]." + field_label,
                             {.file = path, .required = required, .blank_ref = std::nullopt});
}

Shorthand build_shorthand(const Json& value, const CellPool& cells_pool, const std::string& surface,
                          const std::string& path) {
    if (!value.is_object()) {
        throw ConfigurationError(path + ": char_overrides[" + repr(surface) +
                                 "].shorthand must be an object");
    }
    Shorthand out;
    // required: an absent list raises, so the result is always present here
    out.cells = resolve_cell_ref_list(member(value, "cells"), cells_pool, surface,
                                      "shorthand.cells", path, true)
                    .value_or(Cells{});
    out.boundary_exception = truth_of(member(value, "boundary_exception"));
    out.boundary_spelling =
        resolve_cell_ref_list(member(value, "boundary_spelling"), cells_pool, surface,
                              "shorthand.boundary_spelling", path, false);
    return out;
}

std::optional<std::string> declared_pinyin(const Json* raw, const std::string& surface,
                                           const std::string& path) {
    if (is_absent(raw)) return std::nullopt;
    if (!raw->is_string() || token_count(raw->get_ref<const std::string&>()) != 1) {
        throw ConfigurationError(path + ": char_overrides[" + repr(surface) +
                                 "]._pinyin must be one pinyin syllable like 'de0', got " +
                                 repr(*raw));
    }
    return raw->get<std::string>();
}

// Walks the entries of an override section ('char_overrides' or
// 'word_overrides'): the section is an object whose 'entries' is a list of
// objects, each with a non-empty text surface, handed to `visit` in order.
template <class Visit>
void for_each_override_entry(const Json& section, const std::string& name, const std::string& path,
                             Visit visit) {
    if (!section.is_object()) {
        throw ConfigurationError(path + ": '" + name + "' must be an object, got " +
                                 kind_name(section));
    }
    const Json* entries = member(section, "entries");
    if (entries == nullptr || !entries->is_array()) {
        throw ConfigurationError(path + ": '" + name + ".entries' must be a list");
    }
    std::size_t index = 0;
    for (const Json& entry : *entries) {
        if (!entry.is_object()) {
            throw ConfigurationError(path + ": " + name + " entry " + std::to_string(index) +
                                     " must be an object, got " + kind_name(entry) + ": " +
                                     repr(entry));
        }
        const std::string* surface = surface_of(entry);
        if (surface == nullptr) {
            throw ConfigurationError(path + ": " + name + " entry missing 'surface' (id " +
                                     entry_id(entry) + ")");
        }
        visit(entry, *surface);
        ++index;
    }
}

}  // namespace

CompoundSet load_compounds(const fs::path& base, const TableRef& relative) {
    if (!relative || relative->empty()) return {};
    const fs::path path = table_path(base, *relative);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw ConfigurationError("compounds resource not found: " + path.string());
    }
    const auto payload_held = read_json_shared(path);
    const Json& payload = *payload_held;
    const Json* words = member(payload, "compounds");
    static const Json empty_list = Json::array();
    if (words == nullptr) words = &empty_list;
    if (!words->is_array()) {
        throw ConfigurationError(path.string() +
                                 ": 'compounds' must be a list of word strings, got " +
                                 kind_name(*words));
    }
    CompoundSet out;
    for (const Json& word : *words) {
        if (word.is_string() && !word.get_ref<const std::string&>().empty()) {
            out.insert(word.get<std::string>());
        }
    }
    return out;
}

std::optional<NcbToneOmission> load_zh_exceptions_tone_omission(const Json* section,
                                                                const std::string& path) {
    if (is_absent(section)) return std::nullopt;
    if (!section->is_object()) {
        throw ConfigurationError(path + ": 'tone_omission' must be an object, got " +
                                 kind_name(*section));
    }
    const Json* by_initial = member(*section, "by_initial");
    const Json* zero_initial = member(*section, "zero_initial");
    if (by_initial == nullptr || !by_initial->is_object() || zero_initial == nullptr ||
        !zero_initial->is_object()) {
        throw ConfigurationError(
            path + ": 'tone_omission' missing required 'by_initial' / 'zero_initial' sub-objects");
    }
    for (const auto& [initial, rule] : by_initial->items()) {
        if (!rule.is_object()) {
            throw ConfigurationError(path + ": 'tone_omission.by_initial." + repr(initial) +
                                     "' must be an object (e.g. {\"omit_tone\": ...}), got " +
                                     kind_name(rule));
        }
    }
    NcbToneOmission out;
    out.by_initial = *by_initial;
    out.zero_initial = *zero_initial;
    const Json* boundary = member(*section, "boundary_rule");
    if (boundary != nullptr && boundary->is_object()) {
        const Json* enabled = member(*boundary, "enabled");
        out.boundary_rule_enabled = enabled == nullptr || json_truth(*enabled);
    }
    return out;
}

std::optional<NcbCharOverrides> load_zh_exceptions_char_overrides(const Json* section,
                                                                  const CellPool& cells_pool,
                                                                  const std::string& path) {
    if (is_absent(section)) return std::nullopt;
    NcbCharOverrides out;
    for_each_override_entry(
        *section, "char_overrides", path, [&](const Json& entry, const std::string& surface) {
            if (out.by_char.contains(surface)) {
                throw ConfigurationError(path + ": duplicate char_overrides for surface " +
                                         repr(surface));
            }
            CharOverride record;
            record.surface = surface;
            if (const Json* shorthand = member(entry, "shorthand"); !is_absent(shorthand)) {
                record.shorthand = build_shorthand(*shorthand, cells_pool, surface, path);
            }
            record.keep_tone = truth_of(member(entry, "keep_tone"));
            record.pinyin = declared_pinyin(member(entry, "_pinyin"), surface, path);
            out.by_char.insert_or_assign(surface, std::move(record));
        });
    return out;
}

std::optional<NcbWordOverrides> load_zh_exceptions_word_overrides(const Json* section,
                                                                  const std::string& path) {
    if (is_absent(section)) return std::nullopt;
    NcbWordOverrides out;
    for_each_override_entry(
        *section, "word_overrides", path, [&](const Json& entry, const std::string& surface) {
            const Json* flags = member(entry, "keep_tone_per_char");
            if (flags == nullptr || !flags->is_array()) {
                throw ConfigurationError(
                    path + ": word_overrides[" + repr(surface) +
                    "].keep_tone_per_char must be a list, got " +
                    (flags == nullptr ? std::string("NoneType") : kind_name(*flags)));
            }
            const std::size_t surface_length = cp_length(surface);
            if (flags->size() != surface_length) {
                throw ConfigurationError(path + ": word_overrides[" + repr(surface) +
                                         "].keep_tone_per_char length " +
                                         std::to_string(flags->size()) + " != surface length " +
                                         std::to_string(surface_length));
            }
            if (out.by_word.contains(surface)) {
                throw ConfigurationError(path + ": duplicate word_overrides for surface " +
                                         repr(surface));
            }
            std::vector<bool> keep;
            keep.reserve(flags->size());
            for (const Json& flag : *flags) keep.push_back(json_truth(flag));
            out.by_word.insert_or_assign(surface, std::move(keep));
        });
    return out;
}

std::shared_ptr<const NcbExceptions> load_zh_exceptions(const fs::path& base,
                                                        const TableRef& relative,
                                                        const CellPool& cells_pool) {
    if (!relative || relative->empty()) return nullptr;
    const fs::path path = table_path(base, *relative);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw ConfigurationError("NCB exceptions resource not found: " + path.string());
    }
    const auto payload_held = read_json_shared(path);
    const Json& payload = *payload_held;
    const std::string path_text = path.string();
    auto out = std::make_shared<NcbExceptions>();
    out->tone_omission =
        load_zh_exceptions_tone_omission(member(payload, "tone_omission"), path_text);
    out->char_overrides =
        load_zh_exceptions_char_overrides(member(payload, "char_overrides"), cells_pool, path_text);
    out->word_overrides =
        load_zh_exceptions_word_overrides(member(payload, "word_overrides"), path_text);
    return out;
}

}  // namespace kelvara::core::config::loader
