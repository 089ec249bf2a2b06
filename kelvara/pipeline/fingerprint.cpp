#include "kelvara/pipeline/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/frontend/graphics/registry.hpp"
#include "kelvara/frontend/ja/registry.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/pipeline/boundary_registry.hpp"
#include "kelvara/pipeline/digest.hpp"
#include "kelvara/pipeline/language_frontends.hpp"

namespace kelvara::pipeline {

namespace {

namespace cfg = core::config;

// Appends the canonical text of one value. One overload per kind of value a
// profile or a configuration holds.
class Canon {
  public:
    std::string out;

    void text(const std::string& value) { out += core::repr(value); }
    void boolean(bool value) { out += value ? "True" : "False"; }
    void none() { out += "None"; }

    // A list: "[" then each item and a comma, then "]".
    template <class Range, class Write>
    void list(const Range& items, Write write) {
        out += '[';
        for (const auto& item : items) {
            write(item);
            out += ',';
        }
        out += ']';
    }

    // A map: "{" then key:value, for each entry, keys by printed form sorted
    // by code point, then "}".
    template <class Item, class Write>
    void sorted_map(std::vector<std::pair<std::string, const Item*>> items, Write write) {
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (const auto& [key, item] : items) {
            out += key;
            out += ':';
            write(*item);
            out += ',';
        }
        out += '}';
    }

    // A record: Name(field=value,...) with the fields written by `fields`.
    template <class Fields>
    void record(std::string_view name, Fields fields) {
        out += name;
        out += '(';
        fields();
        out += ')';
    }

    void json(const core::Json& value) {
        if (value.is_object()) {
            std::vector<std::pair<std::string, const core::Json*>> items;
            for (auto it = value.begin(); it != value.end(); ++it) {
                items.emplace_back(core::repr(it.key()), &it.value());
            }
            sorted_map(std::move(items), [this](const core::Json& item) { json(item); });
        } else if (value.is_array()) {
            list(value, [this](const core::Json& item) { json(item); });
        } else {
            out += core::repr(value);
        }
    }

    void mask(const cfg::CellMask& cell) {
        list(cell, [this](int dot) { out += core::repr(dot); });
    }

    void cells(const cfg::Cells& sequence) {
        list(sequence, [this](const cfg::CellMask& cell) { mask(cell); });
    }

    void value(const std::string& v) { text(v); }
    void value(bool v) { boolean(v); }
    void value(int v) { out += core::repr(static_cast<std::int64_t>(v)); }
    void value(const core::Json& v) { json(v); }
    void value(const cfg::CellMask& v) { mask(v); }
    void value(const cfg::Cells& v) { cells(v); }
    void value(const cfg::SpacePair& v) {
        list(std::array<bool, 2>{v.first, v.second}, [this](bool b) { boolean(b); });
    }
    void value(const std::vector<bool>& v) {
        list(v, [this](bool b) { boolean(b); });
    }
    void value(const std::vector<std::string>& v) {
        list(v, [this](const std::string& s) { text(s); });
    }
    template <class V>
    void value(const std::optional<V>& v) {
        if (v) {
            value(*v);
        } else {
            none();
        }
    }

    // A map: keys by printed form, sorted by code point.
    template <class Iterable>
    void map(const Iterable& entries) {
        using Item = std::remove_cvref_t<decltype(entries.begin()->second)>;
        std::vector<std::pair<std::string, const Item*>> items;
        for (const auto& [key, item] : entries) items.emplace_back(core::repr(key), &item);
        sorted_map(std::move(items), [this](const Item& item) { value(item); });
    }

    template <class V>
    void value(const cfg::OrderedMap<V>& v) {
        map(v);
    }
    template <class V>
    void value(const std::map<std::string, V>& v) {
        map(v);
    }

    void value(const cfg::NcbToneOmission& v) {
        record("NcbToneOmission", [&] {
            field("by_initial", v.by_initial);
            field("zero_initial", v.zero_initial);
            field("boundary_rule_enabled", v.boundary_rule_enabled);
        });
    }
    void value(const cfg::Shorthand& v) {
        record("Shorthand", [&] {
            field("cells", v.cells);
            field("boundary_exception", v.boundary_exception);
            field("boundary_spelling", v.boundary_spelling);
        });
    }
    void value(const cfg::CharOverride& v) {
        record("CharOverride", [&] {
            field("surface", v.surface);
            field("shorthand", v.shorthand);
            field("keep_tone", v.keep_tone);
            field("pinyin", v.pinyin);
        });
    }
    void value(const cfg::NcbCharOverrides& v) {
        record("NcbCharOverrides", [&] { field("by_char", v.by_char); });
    }
    void value(const cfg::NcbWordOverrides& v) {
        record("NcbWordOverrides", [&] { field("by_word", v.by_word); });
    }
    void value(const cfg::NcbExceptions& v) {
        record("NcbExceptions", [&] {
            field("tone_omission", v.tone_omission);
            field("char_overrides", v.char_overrides);
            field("word_overrides", v.word_overrides);
        });
    }
    void value(const cfg::CompoundSet& v) {
        std::vector<std::string> printed;
        printed.reserve(v.size());
        for (const auto& s : v) printed.push_back(core::repr(s));
        std::sort(printed.begin(), printed.end());
        out += '{';
        for (const auto& p : printed) out += p;
        out += '}';
    }
    void value(const cfg::LangRecord& v) {
        std::visit(
            [this](const auto& held) {
                using T = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<T, core::Json>) {
                    json(held);
                } else if constexpr (std::is_same_v<T, core::JsonValue>) {
                    json(*held);
                } else if (held) {
                    value(*held);
                } else {
                    none();
                }
            },
            v);
    }

    template <class V>
    void field(std::string_view name, const V& v) {
        out += name;
        out += '=';
        value(v);
        out += ',';
    }
};

}  // namespace

std::string canonical_profile_text(const cfg::BrailleProfile& p) {
    Canon c;
    c.record("BrailleProfile", [&] {
        c.field("name", p.name);
        c.field("language", p.language);
        c.field("cell", p.cell);
        c.field("features", p.features);
        c.field("punctuation", p.punctuation);
        c.field("punctuation_spacing", p.punctuation_spacing);
        // Written only when set, so a profile without wide gaps keeps its text.
        if (!p.punctuation_space_after_cells.empty())
            c.field("punctuation_space_after_cells", p.punctuation_space_after_cells);
        c.field("digits", p.digits);
        c.field("number_sign", p.number_sign);
        c.field("decimal_point", p.decimal_point);
        c.field("thousands_sep", p.thousands_sep);
        c.field("connector", p.connector);
        // A group read on first use is written as the digest of its sources,
        // so that the text is the same before and after the group is read.
        const cfg::DeferredTables& deferred = p.deferred_tables();
        if (deferred.math) {
            c.field("math_structures", p.math_structures);
            c.field("math_sources", deferred.math->digest);
        } else {
            c.field("math_symbols", p.math_symbols);
            c.field("math_functions", p.math_functions);
            c.field("math_structures", p.math_structures);
            c.field("math_digits_lower", p.math_digits_lower);
            c.field("math_symbol_spacing", p.math_symbol_spacing);
            c.field("math_symbol_roles", p.math_symbol_roles);
            c.field("math_symbol_accent_marks", p.math_symbol_accent_marks);
            c.field("math_symbol_script_prefix_flags", p.math_symbol_script_prefix_flags);
            c.field("math_symbol_indicator_flags", p.math_symbol_indicator_flags);
            c.field("math_function_big_op_flags", p.math_function_big_op_flags);
            c.field("math_function_script_prefix_flags", p.math_function_script_prefix_flags);
        }
        c.field("latin_letters", p.latin_letters);
        c.field("greek_letters", p.greek_letters);
        if (deferred.music) {
            c.field("music_sources", deferred.music->digest);
        } else {
            c.field("music", p.music);
            // These two names stay as digests made earlier have them.
            c.field("music_specs", p.music_sections);
        }
        c.field("phonetic", p.phonetic);
        c.field("lang_tables", p.lang_tables);
        c.field("lang_specs", p.lang_records);
    });
    return std::move(c.out);
}

std::string profile_digest(const cfg::BrailleProfile& profile) {
    return sha256_hex(canonical_profile_text(profile));
}

std::string canonical_configuration_text(std::string_view digest, const FingerprintInputs& in) {
    Canon c;
    const auto pair = [&c](std::string_view name, auto&& write) {
        c.out += '[';
        c.text(std::string(name));
        c.out += ',';
        write();
        c.out += ",],";
    };
    c.out += '[';
    pair("fp", [&] { c.text(std::string(FINGERPRINT_VERSION)); });
    pair("kelvara", [&] { c.text(std::string(ENGINE_VERSION)); });
    pair("profile", [&] { c.text(std::string(digest)); });
    pair("mode", [&] { c.text(in.mode); });
    pair("analyzer", [&] { c.text(in.analyzer); });
    pair("resolver", [&] { c.text(in.resolver); });
    pair("user_pinyin_dict", [&] { c.value(in.user_pinyin_dict); });
    pair("user_seg_dict", [&] { c.value(in.user_seg_dict); });
    c.out += ']';
    return std::move(c.out);
}

std::string compilation_fingerprint(const cfg::BrailleProfile& profile,
                                    const FingerprintInputs& inputs) {
    return sha256_hex(canonical_configuration_text(profile_digest(profile), inputs));
}

GenerationVector registries_generation() {
    return GenerationVector{
        language_frontend_registry().generation(),
        boundary_registry().generation(),
        backend::language_backend_registry().generation(),
        frontend::zh::analyzer_registry().generation(),
        frontend::ja::analyzer_registry().generation(),
        frontend::zh::resolver_registry().generation(),
        frontend::math::math_source_registry().generation(),
        frontend::music::music_source_registry().generation(),
        frontend::graphics::graphic_source_registry().generation(),
    };
}

std::string fold_runtime_identity(std::string_view base, const GenerationVector& generations,
                                  std::string_view asset_resolver_id) {
    std::string gens;
    for (std::size_t i = 0; i < generations.size(); ++i) {
        if (i != 0) gens += ',';
        gens += std::to_string(generations[i]);
    }
    return sha256_hex({base, "|gen|", gens, "|asset|", asset_resolver_id});
}

namespace {

struct TokenTable {
    std::mutex lock;
    std::uint64_t counter = 0;
    // The token of each live resolver object; an entry whose object is gone
    // is retired on the next visit, and its token is never reused.
    std::map<const core::GraphicAssetResolver*,
             std::pair<std::weak_ptr<const core::GraphicAssetResolver>, std::string>>
        tokens;
};

TokenTable& token_table() {
    static TokenTable table;
    return table;
}

}  // namespace

std::string asset_resolver_identity(
    const std::shared_ptr<const core::GraphicAssetResolver>& resolver) {
    if (!resolver) return {};
    if (auto declared = resolver->cache_identity()) return "declared:" + *declared;
    auto& table = token_table();
    std::lock_guard guard(table.lock);
    for (auto it = table.tokens.begin(); it != table.tokens.end();) {
        it = it->second.first.expired() ? table.tokens.erase(it) : std::next(it);
    }
    auto found = table.tokens.find(resolver.get());
    if (found != table.tokens.end()) return found->second.second;
    std::string token = "instance:" + std::to_string(++table.counter);
    table.tokens.emplace(resolver.get(), std::make_pair(std::weak_ptr(resolver), token));
    return token;
}

}  // namespace kelvara::pipeline
