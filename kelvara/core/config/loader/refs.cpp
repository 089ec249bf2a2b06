#include "kelvara/core/config/loader/refs.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvara/core/config/file_read.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::core::config::loader {

namespace {

std::string prefix_of(std::string_view file) {
    return file.empty() ? std::string() : std::string(file) + ": ";
}

// Deeper chains of references between entries than this are refused: each
// level costs stack, and no real table comes near it.
constexpr std::size_t kMaxReferenceDepth = 512;

[[noreturn]] void too_many_cells_in_entry(std::string_view name, std::string_view file) {
    throw ConfigurationError(prefix_of(file) + "entry " + repr(name) + " expands to more than " +
                             std::to_string(MAX_CELLS_PER_ENTRY) +
                             " cells; an entry is a few cells long (are its references repeated?)");
}

}  // namespace

// ---- where a reference points ---------------------------------------------------

bool is_contained_reference(std::string_view relative) {
    if (relative.empty()) return true;
    if (relative.front() == '/' || relative.front() == '\\') return false;
    if (relative.size() >= 2 && relative[1] == ':') return false;  // drive prefix
    if (relative.find('\0') != std::string_view::npos) return false;
    long depth = 0;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::filesystem::path table_path(const std::filesystem::path& base, std::string_view relative) {
    // A profile from a caller's folder must not reach files outside the base
    // folder through its table references.
    if (!is_contained_reference(relative)) {
        throw ConfigurationError("table reference " + repr(relative) + " leaves the base folder " +
                                 base.string() + "; table references are relative paths inside it");
    }
    // A name inside the folder may still be a link that leads out of it.
    std::filesystem::path target = base / std::filesystem::path(std::string(relative));
    check_real_path_inside(base, target, relative);
    return target;
}

// ---- the cell pool and cell descriptions --------------------------------------

CellPool load_cells_pool(const std::filesystem::path& base, const TableRef& relative) {
    CellPool pool;
    if (!relative || relative->empty()) return pool;
    const std::filesystem::path path = table_path(base, *relative);
    const auto doc_held = read_json_shared(path);
    const Json& doc = *doc_held;
    for (const auto& [key, value] : doc.items()) {
        if (is_metadata_key(key)) continue;
        bool well_formed = value.is_array();
        if (well_formed) {
            for (const Json& element : value) {
                if (!element.is_number_integer()) {
                    well_formed = false;
                    break;
                }
            }
        }
        if (!well_formed) {
            throw ConfigurationError(path.string() + ": cells-pool entry " + repr(key) +
                                     " must be a bare list of dot indices (1..8), got " +
                                     repr(value) +
                                     ". (A malformed entry was silently skipped before, so every "
                                     "table referencing it failed "
                                     "later as an unresolvable reference \xE2\x80\x94 pointing at "
                                     "the referrer, not at this entry.)");
        }
        pool.insert_or_assign(key, to_dots(value));
    }
    return pool;
}

namespace {

bool all_of(const Json& array, bool (*test)(const Json&)) {
    for (const Json& element : array) {
        if (!test(element)) return false;
    }
    return true;
}

bool is_text(const Json& value) { return value.is_string(); }
bool is_array(const Json& value) { return value.is_array(); }
bool is_not_array(const Json& value) { return !value.is_array(); }

}  // namespace

std::optional<Cells> desc_to_cells(const Json& desc, const CellResolver& resolve,
                                   std::string_view name, std::string_view file) {
    const Json* refs = nullptr;
    Json single_ref;
    if (desc.is_string()) {
        single_ref = Json::array({desc});
        refs = &single_ref;
    } else if (desc.is_array()) {
        if (desc.empty()) return Cells{};
        // Numbers (and booleans, which to_dots refuses) are literal dots.
        if (all_of(desc, is_dot_like)) return Cells{to_dots(desc)};
        if (!all_of(desc, is_text)) return std::nullopt;
        refs = &desc;
    } else if (desc.is_object()) {
        if (auto cells = desc.find("cells"); cells != desc.end()) {
            if (!cells->is_array()) {
                throw ConfigurationError(prefix_of(file) + "entry " + repr(name) +
                                         " has a non-list 'cells' value " + repr(*cells) +
                                         "; wrap a single ref in a list, e.g. [\"c_235\"]. (A bare "
                                         "string was silently dropped "
                                         "before, leaving a symbol with a role but no braille.)");
            }
            if (!all_of(*cells, is_text)) {
                throw ConfigurationError(prefix_of(file) + "entry " + repr(name) +
                                         " has a non-string item in 'cells' " + repr(*cells) +
                                         "; every item must be a cells-pool ref string. "
                                         "(Non-strings were silently filtered "
                                         "before, producing a PARTIAL cell sequence \xE2\x80\x94 "
                                         "braille that looks legal and is not.)");
            }
            refs = &*cells;
        } else if (auto dots = desc.find("dots"); dots != desc.end()) {
            return coerce_dots_field(*dots);
        } else {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }

    Cells out;
    for (const Json& ref : *refs) {
        const std::string& text = ref.get_ref<const std::string&>();
        auto cells = resolve(text);
        if (!cells) {
            throw ConfigurationError(prefix_of(file) + "entry " + repr(name) +
                                     " references unknown " + repr(text));
        }
        // Entries that refer to each other several times double at every
        // level; the sum is checked before it is built.
        if (cells->size() > MAX_CELLS_PER_ENTRY - out.size()) too_many_cells_in_entry(name, file);
        out.insert(out.end(), cells->begin(), cells->end());
    }
    return out;
}

std::optional<Cells> resolve_cell_refs(const Json& refs, const CellPool& pool,
                                       std::string_view err_ctx, const CellRefsOptions& options) {
    const std::string prefix = prefix_of(options.file) + std::string(err_ctx);
    if (refs.is_null()) {
        if (options.required) throw ConfigurationError(prefix + " required");
        return std::nullopt;
    }
    if (!refs.is_array()) {
        throw ConfigurationError(prefix + " must be a list of cell-pool refs, got " +
                                 kind_name(refs));
    }
    Cells out;
    out.reserve(refs.size());
    for (const Json& ref : refs) {
        if (!ref.is_string())
            throw ConfigurationError(prefix + " contains non-string ref " + repr(ref));
        const std::string& text = ref.get_ref<const std::string&>();
        if (options.blank_ref && text == *options.blank_ref) {
            out.emplace_back();
            continue;
        }
        const CellMask* cell = pool.find(text);
        if (cell == nullptr)
            throw ConfigurationError(prefix + " references unknown cell " + repr(text));
        out.push_back(*cell);
    }
    return out;
}

std::optional<Cells> coerce_dots_field(const Json& dots) {
    if (!dots.is_array()) return std::nullopt;
    if (dots.empty()) return Cells{};
    // One cell unless the elements are cells themselves; anything that is not
    // a dot number then fails loudly in to_dots instead of being dropped.
    if (all_of(dots, is_not_array)) return Cells{to_dots(dots)};
    if (!all_of(dots, is_array)) return std::nullopt;
    Cells out;
    out.reserve(dots.size());
    for (const Json& cell : dots) out.push_back(to_dots(cell));
    return out;
}

std::optional<Cells> extract_cells(const Json& value) {
    if (value.is_object()) {
        auto dots = value.find("dots");
        if (dots == value.end()) return std::nullopt;
        return coerce_dots_field(*dots);
    }
    if (value.is_array()) return coerce_dots_field(value);
    return std::nullopt;
}

bool is_cell_object(const Json& node) {
    return node.is_object() &&
           (node.contains("cells") || node.contains("dots") || node.contains("parts"));
}

// ---- table references and sections ------------------------------------------------

Json section(const Json& tables, std::string_view key) {
    if (tables.is_object()) {
        auto member = tables.find(std::string(key));
        if (member != tables.end() && member->is_object()) return *member;
    }
    return Json::object();
}

std::optional<Json> table_ref(const Json& tables, std::string_view section_name,
                              std::string_view key) {
    if (!tables.is_object()) return std::nullopt;
    auto sub = tables.find(std::string(section_name));
    if (sub != tables.end() && sub->is_object()) {
        auto member = sub->find(std::string(key));
        if (member != sub->end()) return *member;
    }
    auto member = tables.find(std::string(key));
    if (member != tables.end()) return *member;
    return std::nullopt;
}

TableRef table_ref_text(const Json& tables, std::string_view section_name, std::string_view key) {
    auto value = table_ref(tables, section_name, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

Json read_section(const std::filesystem::path& base, const TableRef& relative,
                  std::string_view section_name) {
    if (!relative || relative->empty()) return Json::object();
    const auto doc_held = read_json_shared(table_path(base, *relative));
    const Json& doc = *doc_held;
    auto member = doc.find(std::string(section_name));
    if (member != doc.end() && member->is_object()) return *member;
    return Json::object();
}

DotsTable load_table(const std::filesystem::path& base, const TableRef& relative,
                     const CellPool& pool, const std::optional<std::string>& group) {
    if (!relative || relative->empty()) return {};
    const auto doc_held = read_json_shared(table_path(base, *relative));
    const Json& doc = *doc_held;
    if (group && !group->empty()) {
        auto member = doc.find(*group);
        if (member != doc.end() && member->is_object()) return resolve_dots_table(*member, pool);
    }
    return resolve_dots_table(doc, pool);
}

// ---- whole-table resolution -----------------------------------------------------------

namespace {

class TableResolver {
  public:
    TableResolver(const Json& payload, const CellPool& pool, std::string_view file)
        : pool_(pool),
          file_(file),
          resolver_([this](const std::string& name) { return resolve(name); }) {
        if (!payload.is_object()) return;
        order_.reserve(payload.size());
        for (const auto& [key, value] : payload.items()) {
            if (is_metadata_key(key)) continue;
            if (entries_.emplace(key, &value).second) order_.push_back(key);
        }
    }

    CellTable run() {
        for (const std::string& key : order_) resolve(key);
        return std::move(out_);
    }

  private:
    std::optional<Cells> resolve(const std::string& name) {
        if (const Cells* done = out_.find(name)) return *done;
        if (const CellMask* cell = pool_.find(name)) return Cells{*cell};
        auto entry = entries_.find(name);
        if (entry == entries_.end() || entry->second->is_null()) return std::nullopt;
        if (resolving_set_.count(name) != 0) {
            std::string chain;
            for (const std::string& step : resolving_) chain += step + " -> ";
            chain += name;
            throw ConfigurationError(prefix_of(file_) + "composition cycle at " + repr(name) +
                                     " (chain: " + chain + ")");
        }
        if (resolving_.size() >= kMaxReferenceDepth) {
            throw ConfigurationError(prefix_of(file_) + "entry " + repr(name) +
                                     " sits at the end of a chain of more than " +
                                     std::to_string(kMaxReferenceDepth) +
                                     " references between entries; flatten the table");
        }
        resolving_.push_back(name);
        resolving_set_.insert(name);
        struct Pop {
            TableResolver& self;
            ~Pop() {
                self.resolving_set_.erase(self.resolving_.back());
                self.resolving_.pop_back();
            }
        } pop{*this};
        auto cells = desc_to_cells(*entry->second, resolver_, name, file_);
        if (cells) {
            // Literal dots are not summed by desc_to_cells; the same cap holds.
            if (cells->size() > MAX_CELLS_PER_ENTRY) too_many_cells_in_entry(name, file_);
            total_cells_ += cells->size();
            if (total_cells_ > MAX_CELLS_PER_TABLE) {
                throw ConfigurationError(
                    prefix_of(file_) + "entry " + repr(name) + " brings the table past " +
                    std::to_string(MAX_CELLS_PER_TABLE) +
                    " cells; a table holds a few thousand (are references repeated?)");
            }
            out_.insert_or_assign(name, *cells);
        }
        return cells;
    }

    const CellPool& pool_;
    std::string_view file_;
    CellResolver resolver_;
    std::unordered_map<std::string, const Json*> entries_;
    std::vector<std::string> order_;
    CellTable out_;
    std::vector<std::string> resolving_;
    std::unordered_set<std::string> resolving_set_;
    std::size_t total_cells_ = 0;
};

}  // namespace

CellTable resolve_table(const Json& payload, const CellPool& pool, std::string_view file) {
    return TableResolver(payload, pool, file).run();
}

DotsTable resolve_dots_table(const Json& payload, const CellPool& pool) {
    DotsTable out;
    for (const auto& [key, cells] : resolve_table(payload, pool)) {
        if (cells.size() > 1) {
            throw ConfigurationError(
                "entry " + repr(key) + " resolved to " + std::to_string(cells.size()) +
                " cells, but this is a single-cell table \xE2\x80\x94 each entry must be "
                "one cell or empty. (A multi-cell entry was silently dropped before, "
                "leaving the slot missing.)");
        }
        out.insert_or_assign(key, cells.empty() ? CellMask{} : cells.front());
    }
    return out;
}

CellMask resolve_single(const Json& desc, const CellPool& pool) {
    if (desc.is_null()) return {};
    Json payload = Json::object();
    payload["single"] = desc;
    const CellTable table = resolve_table(payload, pool);
    const Cells* cells = table.find("single");
    if (cells == nullptr || cells->empty()) return {};
    if (cells->size() > 1) {
        throw ConfigurationError(
            "single-cell config value resolved to " + std::to_string(cells->size()) + " cells: " +
            repr(desc) + " \xE2\x80\x94 a multi-cell value here was silently dropped before.");
    }
    return cells->front();
}

DotsTable resolve_digits(const Json& payload, const CellPool& pool, std::string_view file) {
    DotsTable out;
    for (const auto& [key, cells] : resolve_table(payload, pool, file)) {
        if (cells.size() > 1) {
            throw ConfigurationError(
                prefix_of(file) + "digits_lower entry " + repr(key) + " resolved to " +
                std::to_string(cells.size()) +
                " cells; each lower digit must be exactly one cell. (A multi-cell "
                "entry was silently dropped before, leaving the digit missing from the "
                "braille.)");
        }
        if (cells.empty()) continue;
        out.insert_or_assign(key, cells.front());
    }
    return out;
}

// ---- symbols, structures, spacing and flags ---------------------------------------------

Json normalise_one_ref(const Json& ref, const CellPool& pool, std::string_view file) {
    if (!ref.is_string()) return ref;
    const std::string& text = ref.get_ref<const std::string&>();
    if (pool.contains(text)) return ref;
    return entity_to_char(text, file);
}

Json normalise_symbols_value(const Json& desc, const CellPool& pool, std::string_view file) {
    if (desc.is_string()) return normalise_one_ref(desc, pool, file);
    if (desc.is_array()) {
        Json out = Json::array();
        for (const Json& element : desc) out.push_back(normalise_one_ref(element, pool, file));
        return out;
    }
    if (desc.is_object()) {
        Json out = desc;
        auto cells = out.find("cells");
        if (cells != out.end() && cells->is_array()) {
            Json normalised = Json::array();
            for (const Json& element : *cells)
                normalised.push_back(normalise_one_ref(element, pool, file));
            *cells = std::move(normalised);
        }
        return out;
    }
    return desc;
}

Json normalise_symbols_payload(const Json& payload, const CellPool& pool, std::string_view file) {
    Json out = Json::object();
    if (!payload.is_object()) return out;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key)) continue;
        out[entity_to_char(key, file)] = normalise_symbols_value(value, pool, file);
    }
    return out;
}

CellTable resolve_nested_structures(const Json& payload, const CellPool& pool,
                                    std::string_view file) {
    Json flat = Json::object();
    // Walked with an explicit stack (depth-first, members in order) so that a
    // deeply nested file cannot exhaust the call stack.
    struct Frame {
        const Json* node;
        std::string prefix;
        Json::const_iterator next;
    };
    std::vector<Frame> stack;
    if (payload.is_object()) stack.push_back({&payload, std::string(), payload.begin()});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->end()) {
            stack.pop_back();
            continue;
        }
        const std::string key = frame.next.key();
        const Json& value = frame.next.value();
        ++frame.next;
        if (is_metadata_key(key)) continue;
        std::string full = frame.prefix.empty() ? key : frame.prefix + "." + key;
        if (value.is_object() && !is_cell_object(value)) {
            stack.push_back({&value, std::move(full), value.begin()});
        } else {
            flat[full] = value;
        }
    }
    return resolve_table(flat, pool, file);
}

bool json_truth(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return !value.empty();
    }
    return false;
}

OrderedMap<SpacePair> symbol_spacing_dict(const Json& payload) {
    OrderedMap<SpacePair> out;
    if (!payload.is_object()) return out;
    static const Json null_value;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key) || !value.is_object()) continue;
        auto before = value.find("space_before");
        auto after = value.find("space_after");
        const Json& b = before == value.end() ? null_value : *before;
        const Json& a = after == value.end() ? null_value : *after;
        if (b.is_null() && a.is_null()) continue;
        out.insert_or_assign(key, SpacePair{json_truth(b), json_truth(a)});
    }
    return out;
}

OrderedMap<bool> flag_dict_bool(const Json& payload, std::string_view flag) {
    OrderedMap<bool> out;
    if (!payload.is_object()) return out;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key) || !value.is_object()) continue;
        auto member = value.find(std::string(flag));
        if (member != value.end() && member->is_boolean() && member->get<bool>())
            out.insert_or_assign(key, true);
    }
    return out;
}

OrderedMap<std::string> flag_dict_str(const Json& payload, std::string_view flag) {
    OrderedMap<std::string> out;
    if (!payload.is_object()) return out;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key) || !value.is_object()) continue;
        auto member = value.find(std::string(flag));
        if (member != value.end() && member->is_string())
            out.insert_or_assign(key, member->get<std::string>());
    }
    return out;
}

}  // namespace kelvara::core::config::loader
