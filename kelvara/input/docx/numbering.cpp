#include "kelvara/input/docx/numbering.hpp"

#include <cstdint>
#include <iterator>

#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/props.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

constexpr std::string_view NUMBERING_TYPE_SUFFIX = "/numbering";

std::string attr(const core::Element& elem, std::string_view name) {
    return ns_attr(elem, W_PREFIX, name).value_or("");
}

const core::Element* w_child(const core::Element& elem, std::string_view name) {
    return first(elem, std::string(W_PREFIX) + std::string(name));
}

// Level → definition, from the w:lvl children of an abstract definition.
std::map<std::int64_t, ListLevel> level_formats(const core::Element& abstract) {
    std::map<std::int64_t, ListLevel> out;
    for (const auto& child : abstract.children) {
        if (!child || local_of(*child) != "lvl") continue;
        const auto level = parse_decimal_integer(attr(*child, "ilvl"));
        if (!level) continue;
        ListLevel def;
        if (const auto* num_fmt = w_child(*child, "numFmt")) def.format = attr(*num_fmt, "val");
        // A level without w:start starts at zero (ECMA-376 Part 1 §17.9.26):
        // LibreOffice writes none for a list numbered from 0.
        def.start = 0;
        if (const auto* start = w_child(*child, "start")) {
            def.start = parse_decimal_integer(attr(*start, "val")).value_or(1);
        }
        if (const auto* text = w_child(*child, "lvlText")) def.text = attr(*text, "val");
        if (const auto* restart = w_child(*child, "lvlRestart")) {
            def.restart = parse_decimal_integer(attr(*restart, "val"));
        }
        if (const auto* ppr = w_child(*child, "pPr")) {
            if (const auto* ind = w_child(*ppr, "ind")) def.text_indent = left_indent_of(*ind);
        }
        out.emplace(*level, std::move(def));
    }
    return out;
}

}  // namespace

Numbering Numbering::from_part(const core::Element& root) {
    Numbering numbering;
    for (const auto& child : root.children) {
        if (child && local_of(*child) == "abstractNum") {
            numbering.abstracts_.emplace(attr(*child, "abstractNumId"), level_formats(*child));
        }
    }
    for (const auto& child : root.children) {
        if (!child || local_of(*child) != "num") continue;
        const auto* abstract_id = w_child(*child, "abstractNumId");
        if (abstract_id == nullptr) continue;
        List list{.abstract_id = attr(*abstract_id, "val"), .overrides = {}, .start_overrides = {}};
        // A level override may bring a level definition of its own, or only
        // a new first number.
        for (const auto& override_slot : child->children) {
            if (!override_slot || local_of(*override_slot) != "lvlOverride") continue;
            for (auto& [level, def] : level_formats(*override_slot)) {
                list.overrides[level] = std::move(def);
            }
            const auto level = parse_decimal_integer(attr(*override_slot, "ilvl"));
            const auto* start = w_child(*override_slot, "startOverride");
            if (!level || start == nullptr) continue;
            if (const auto value = parse_decimal_integer(attr(*start, "val"))) {
                list.start_overrides[*level] = *value;
            }
        }
        numbering.lists_.emplace(attr(*child, "numId"), std::move(list));
    }
    return numbering;
}

bool ListLevel::ordered() const noexcept {
    return format != "bullet" && format != "none" && !format.empty();
}

bool ListLevel::shows_no_label() const noexcept {
    // A "none" level writes its number as nothing, so only a label's other
    // characters would show.
    if (format == "none") return text.find_first_not_of(" \t%0123456789") == std::string::npos;
    return format == "bullet" && !text.empty() &&
           text.find_first_not_of(" \t") == std::string::npos;
}

std::optional<bool> Numbering::ordered(std::string_view num_id, std::int64_t level) const {
    const auto def = this->level(num_id, level);
    if (!def) return std::nullopt;
    return def->ordered();
}

std::optional<ListLevel> Numbering::level(std::string_view num_id, std::int64_t level) const {
    const auto list = lists_.find(num_id);
    if (list == lists_.end()) return std::nullopt;
    std::optional<ListLevel> out;
    if (const auto own = list->second.overrides.find(level); own != list->second.overrides.end()) {
        out = own->second;
    } else {
        const auto abstract = abstracts_.find(list->second.abstract_id);
        if (abstract == abstracts_.end()) return std::nullopt;
        const auto found = abstract->second.find(level);
        if (found == abstract->second.end()) return std::nullopt;
        out = found->second;
    }
    if (const auto start = list->second.start_overrides.find(level);
        start != list->second.start_overrides.end()) {
        out->start = start->second;
    }
    return out;
}

std::optional<std::string> Numbering::abstract_of(std::string_view num_id) const {
    const auto list = lists_.find(num_id);
    if (list == lists_.end()) return std::nullopt;
    return list->second.abstract_id;
}

std::optional<std::int64_t> Numbering::start_override(std::string_view num_id,
                                                      std::int64_t level) const {
    const auto list = lists_.find(num_id);
    if (list == lists_.end()) return std::nullopt;
    const auto found = list->second.start_overrides.find(level);
    if (found == list->second.start_overrides.end()) return std::nullopt;
    return found->second;
}

std::string ListCounters::list_key(const std::string& num_id) const {
    if (numbering_ != nullptr) {
        if (auto abstract = numbering_->abstract_of(num_id)) return "a" + *abstract;
    }
    return "n" + num_id;
}

std::string ListCounters::format_of(const std::string& num_id, std::int64_t level) const {
    if (numbering_ == nullptr) return {};
    const auto def = numbering_->level(num_id, level);
    return def ? def->format + "|" + def->text : std::string();
}

std::optional<std::string> list_numbering_of(std::string_view word_format) {
    static constexpr std::pair<std::string_view, std::string_view> formats[] = {
        {"lowerLetter", "lower_letter"},
        {"upperLetter", "upper_letter"},
        {"lowerRoman", "lower_roman"},
        {"upperRoman", "upper_roman"},
    };
    for (const auto& [word, ir_name] : formats) {
        if (word_format == word) return std::string(ir_name);
    }
    return std::nullopt;
}

bool ListCounters::fresh(const std::string& num_id, std::int64_t level) const {
    if (seen_.contains({num_id, level})) return false;
    return numbering_ == nullptr || !numbering_->start_override(num_id, level);
}

void ListCounters::resume(const std::string& num_id, std::int64_t level, std::int64_t count) {
    counts_[list_key(num_id)][level] = count;
}

std::int64_t ListCounters::next(const std::string& num_id, std::int64_t level) {
    auto& counts = counts_[list_key(num_id)];
    const auto def = numbering_ != nullptr ? numbering_->level(num_id, level) : std::nullopt;
    const bool first_use = seen_.emplace(num_id, level).second;
    const auto override_start = first_use && numbering_ != nullptr
                                    ? numbering_->start_override(num_id, level)
                                    : std::nullopt;
    std::int64_t number = def ? def->start : 1;
    if (override_start) {
        number = *override_start;
    } else if (const auto found = counts.find(level); found != counts.end()) {
        number = found->second < INT64_MAX ? found->second + 1 : found->second;
    }
    counts[level] = number;
    // Deeper levels start again unless their rule names a level above this
    // one (or never).
    for (auto it = counts.upper_bound(level); it != counts.end();) {
        const auto deeper =
            numbering_ != nullptr ? numbering_->level(num_id, it->first) : std::nullopt;
        const auto restart = deeper ? deeper->restart : std::nullopt;
        const bool restarts = !restart || (*restart != 0 && level < *restart);
        it = restarts ? counts.erase(it) : std::next(it);
    }
    return number;
}

Numbering build_numbering(const Package& package) {
    for (const auto& rel : package.relationships()) {
        if (rel.is_external || !rel.type.ends_with(NUMBERING_TYPE_SUFFIX)) continue;
        try {
            return Numbering::from_part(*package.part_xml(rel.target_partname));
        } catch (const core::Error&) {
            // Unreadable definitions only cost the lists their numbers.
            return {};
        }
    }
    return {};
}

}  // namespace kelvara::input::docx
