#include "kelvara/core/config/loader.hpp"

#include <dlfcn.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/file_read.hpp"
#include "kelvara/core/config/loader/letters.hpp"
#include "kelvara/core/config/loader/math.hpp"
#include "kelvara/core/config/loader/music.hpp"
#include "kelvara/core/config/loader/punct.hpp"
#include "kelvara/core/config/loader/zh.hpp"
#include "kelvara/core/config/validator.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/paths.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::core::config {

namespace fs = std::filesystem;
using loader::TableRef;

namespace {

constexpr std::string_view kProfilesFolder = "profiles";
constexpr std::string_view kResourceKind = "profile";
constexpr std::string_view kProfileSuffix = ".json";
constexpr std::string_view kDefaultCell = "six_dot";
constexpr std::string_view kChineseSubtag = "zh";

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path) : out;
}

fs::path find_package_root() { return resolved(data_root()); }

std::string subtag_of(std::string_view language) {
    return std::string(language.substr(0, language.find('-')));
}

}  // namespace

const fs::path& package_root() {
    static const fs::path root = find_package_root();
    return root;
}

const fs::path& PACKAGE_ROOT = package_root();

const std::vector<std::string> ZH_CELL_TABLES = {"initials", "finals", "tones"};

// ---- finding and listing profiles ----------------------------------------------

std::vector<std::string> list_available_profiles(const fs::path& base,
                                                 const std::vector<fs::path>& extra_folders) {
    std::vector<fs::path> folders = extra_folders;
    folders.push_back(base / kProfilesFolder);
    std::set<std::string> names;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            if (file.size() < kProfileSuffix.size() ||
                file.compare(file.size() - kProfileSuffix.size(), kProfileSuffix.size(),
                             kProfileSuffix) != 0) {
                continue;
            }
            // ".json" alone has no suffix to drop, as a file name's stem goes.
            names.insert(file == kProfileSuffix
                             ? file
                             : file.substr(0, file.size() - kProfileSuffix.size()));
        }
    }
    return {names.begin(), names.end()};
}

fs::path resolve_profile_path(std::string_view name, const fs::path& base,
                              const std::vector<fs::path>& extra_folders) {
    for (const fs::path& folder : extra_folders) {
        const fs::path candidate =
            resolve_named_resource(folder, name, kResourceKind, kProfileSuffix);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    const fs::path shipped =
        resolve_named_resource(base / kProfilesFolder, name, kResourceKind, kProfileSuffix);
    std::error_code ec;
    if (fs::is_regular_file(shipped, ec)) return shipped;

    const std::vector<std::string> available = list_available_profiles(base, extra_folders);
    std::string message = "profile not found: " + shipped.string();
    if (!available.empty()) {
        message += "; available: ";
        for (std::size_t i = 0; i < available.size(); ++i)
            message += (i ? ", " : "") + available[i];
    } else {
        message += "; no profiles found under ";
        for (const fs::path& folder : extra_folders) message += folder.string() + ", ";
        message += (base / kProfilesFolder).string();
    }
    throw FileNotFoundError(message);
}

std::vector<std::string> iter_builtin_profiles(const std::optional<fs::path>& root,
                                               const ListProfilesOptions& options) {
    return list_available_profiles(root ? *root : PACKAGE_ROOT, options.extra_search_paths);
}

// ---- references -----------------------------------------------------------------

void check_table_references(const Json& tables, const fs::path& base,
                            const std::string& profile_file) {
    if (!tables.is_object()) return;
    auto check = [&](const std::string& key_path, const std::string& leaf, const Json& value) {
        // The connector names a cell, not a file.
        if (!value.is_string() || leaf == "connector") return;
        const std::string& relative = value.get_ref<const std::string&>();
        if (loader::is_contained_reference(relative)) return;
        throw ConfigurationError(profile_file + ": " + repr(key_path) + " refers to " +
                                 repr(relative) + ", which leaves the base folder " +
                                 base.string() + "; table references are relative paths inside it");
    };
    for (const auto& [key, value] : tables.items()) {
        if (is_metadata_key(key)) continue;
        if (value.is_object()) {
            for (const auto& [sub_key, sub_value] : value.items()) {
                if (!is_metadata_key(sub_key))
                    check("tables." + key + "." + sub_key, sub_key, sub_value);
            }
        } else {
            check("tables." + key, key, value);
        }
    }
}

namespace {

// The nested-or-flat file reference `key`. An object can sit only in the
// flat position (the shape check admits it there); it names no file, so it
// is refused instead of being joined to a path.
TableRef file_ref(const Json& tables, std::string_view key, const std::string& profile_file) {
    auto value = loader::table_ref(tables, kChineseSubtag, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        throw ConfigurationError(profile_file + ": 'tables." + std::string(key) +
                                 "' must be a string table reference, got " + kind_name(*value));
    }
    return value->get<std::string>();
}

// The cell pool is named directly under `tables` only.
TableRef pool_ref(const Json& tables, const std::string& profile_file) {
    auto value = tables.find("cells");
    if (value == tables.end() || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        throw ConfigurationError(profile_file +
                                 ": 'tables.cells' must be a string table reference, got " +
                                 kind_name(*value));
    }
    return value->get<std::string>();
}

// What a deferred group's digest is made of: the group's name, its
// `tables` entry, and the path and bytes of every file its fill would read
// (the cell pool included). A file that cannot be read is noted as such
// here; the fill reports it.
// The parts are fed to the digest one after another rather than joined
// first: the files are read only for this, and a copy of them all would
// only grow the heap.
std::string sources_digest(std::string_view group, const Json& entry,
                           const std::vector<fs::path>& files) {
    Sha256 digest;
    digest.update(group).update("\n").update(entry.dump());
    for (const fs::path& file : files) {
        digest.update("\n").update(file.string()).update("\n");
        try {
            const std::string bytes = read_config_file(file);
            digest.update(std::to_string(bytes.size())).update(":").update(bytes);
        } catch (const ConfigurationError&) {
            digest.update("unreadable");
        }
    }
    return digest.hex();
}

std::vector<fs::path> referenced_files(const fs::path& base, const Json& entry) {
    std::vector<fs::path> files;
    if (!entry.is_object()) return files;
    for (const auto& [key, value] : entry.items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            files.push_back(loader::table_path(base, value.get_ref<const std::string&>()));
    }
    return files;
}

DeferredTables deferred_groups(const fs::path& base, const Json& math_section,
                               const Json& music_section, const CellPool& pool, bool music_declared,
                               const TableRef& pool_file, const std::string& profile_file) {
    auto shared_pool = std::make_shared<const CellPool>(pool);
    std::vector<fs::path> pool_files;
    if (pool_file && !pool_file->empty())
        pool_files.push_back(loader::table_path(base, *pool_file));
    DeferredTables out;
    if (math_section.is_object() && !math_section.empty()) {
        std::vector<fs::path> files = pool_files;
        for (fs::path& file : referenced_files(base, math_section))
            files.push_back(std::move(file));
        out.math = DeferredTableGroup{
            .fill =
                [base, math_section, shared_pool](BrailleProfileFields& into) {
                    JsonReadScope read_scope;
                    loader::MathTables math =
                        loader::load_math_table(base, math_section, *shared_pool);
                    validate_math_lookup_tables(base, math_section);
                    into.math_symbols = std::move(math.symbols);
                    into.math_functions = std::move(math.functions);
                    into.math_digits_lower = std::move(math.digits_lower);
                    into.math_symbol_spacing = std::move(math.symbol_spacing);
                    into.math_symbol_roles = std::move(math.symbol_roles);
                    into.math_symbol_accent_marks = std::move(math.symbol_accent_mark);
                    into.math_symbol_script_prefix_flags = std::move(math.symbol_script_prefix);
                    into.math_symbol_indicator_flags = std::move(math.symbol_indicator);
                    into.math_function_big_op_flags = std::move(math.function_big_op);
                    into.math_function_script_prefix_flags = std::move(math.function_script_prefix);
                },
            .digest = {},
        };
        // Worked out here: on a thread of its own it cost a short run more
        // processor time and wall time than the hashing it took off.
        out.math->digest = sources_digest("math", math_section, files);
    }
    // A declared music entry is checked for the signs the backend writes
    // even when it names no file, as the eager load does.
    if (music_declared) {
        std::vector<fs::path> files = pool_files;
        try {
            for (auto& [topic, file] : loader::music_topic_files(base, music_section))
                files.push_back(std::move(file));
        } catch (const ConfigurationError&) {
            // An unreadable folder: the fill reports it.
            files.emplace_back("unreadable");
        }
        out.music = DeferredTableGroup{
            .fill =
                [base, music_section, shared_pool, profile_file](BrailleProfileFields& into) {
                    JsonReadScope read_scope;
                    into.music = loader::load_music_tables(base, music_section, *shared_pool);
                    into.music_sections = loader::load_music_sections(base, music_section);
                    validate_music_section_entities(into);
                    validate_required_music_entities(into, profile_file);
                },
            .digest = {},
        };
        out.music->digest = sources_digest("music", music_section, files);
    }
    return out;
}

}  // namespace

// ---- language slot and phonetic tables ------------------------------------------

CellTable load_lang_table(const fs::path& base, std::string_view key, std::string_view relative,
                          const CellPool& pool) {
    const auto doc_held = read_json_shared(loader::table_path(base, relative));
    const Json& doc = *doc_held;
    auto group = doc.find(std::string(key));
    if (group != doc.end() && group->is_object()) return loader::resolve_table(*group, pool);
    return loader::resolve_table(doc, pool);
}

LangTables load_lang_tables(const fs::path& base, const Json& document, const Json& tables,
                            const CellPool& pool) {
    LangTables out;
    auto language = document.find("language");
    if (language == document.end() || !language->is_string()) return out;
    const std::string subtag = subtag_of(language->get_ref<const std::string&>());
    if (subtag == kChineseSubtag || !tables.is_object()) return out;
    auto slot = tables.find(subtag);
    if (slot == tables.end() || !slot->is_object()) return out;
    OrderedMap<CellTable> loaded;
    bool any = false;
    for (const auto& [key, value] : slot->items()) {
        if (is_metadata_key(key) || !value.is_string()) continue;
        loaded.insert_or_assign(
            key, load_lang_table(base, key, value.get_ref<const std::string&>(), pool));
        any = true;
    }
    if (any) out.insert_or_assign(subtag, std::move(loaded));
    return out;
}

OrderedMap<CellTable> load_zh_cell_tables(const fs::path& base, const RefLookup& lookup,
                                          const CellPool& pool) {
    OrderedMap<CellTable> out;
    for (const std::string& name : ZH_CELL_TABLES) {
        const DotsTable table = loader::load_table(base, lookup(name), pool, name);
        if (table.empty()) continue;
        CellTable wrapped;
        for (const auto& [token, cell] : table) {
            // A blank entry (the neutral tone) writes nothing, not a blank cell.
            wrapped.insert_or_assign(token, cell.empty() ? Cells{} : Cells{cell});
        }
        out.insert_or_assign(name, std::move(wrapped));
    }
    return out;
}

CellTable load_phonetic_table(const fs::path& base, const TableRef& relative,
                              const CellPool& pool) {
    if (!relative || relative->empty()) return {};
    const auto doc_held = read_json_shared(loader::table_path(base, *relative));
    const Json& doc = *doc_held;
    auto group = doc.find("phonetic");
    if (group != doc.end() && group->is_object()) return loader::resolve_table(*group, pool);
    return loader::resolve_table(doc, pool);
}

// ---- loading --------------------------------------------------------------------

ProfilePtr load_profile(std::string_view name, const std::optional<fs::path>& root,
                        const LoadProfileOptions& options) {
    const fs::path base = root ? *root : PACKAGE_ROOT;
    const fs::path profile_path = resolve_profile_path(name, base, options.extra_search_paths);
    const std::string profile_file = profile_path.string();

    // Every file of this load is parsed once, however many loaders read it.
    JsonReadScope read_scope;
    const auto document_held = read_json_shared(profile_path);
    const Json& document = *document_held;
    validate_profile_shape(document, profile_file);
    const Json& tables = document.at("tables");
    check_table_references(tables, base, profile_file);

    const CellPool pool = loader::load_cells_pool(base, pool_ref(tables, profile_file));
    const TableRef punctuation_ref = file_ref(tables, "punctuation", profile_file);
    CellTable punctuation = loader::load_punct_table(base, punctuation_ref, pool);
    OrderedMap<SpacePair> punctuation_spacing = loader::load_punct_spacing(base, punctuation_ref);
    OrderedMap<int> punctuation_space_after_cells =
        loader::load_punct_space_after_cells(base, punctuation_ref);
    loader::NumbersTable numbers =
        loader::load_numbers_table(base, file_ref(tables, "numbers", profile_file), pool);
    const Json math_section = loader::section(tables, "math");
    const Json music_section = loader::section(tables, "music");
    loader::MathTables math;
    OrderedMap<CellTable> music;
    OrderedMap<OrderedMap<JsonValue>> music_sections;
    DeferredTables deferred;
    if (options.defer_math_music) {
        math.structures = loader::load_math_structures(base, math_section, pool);
        const auto declared = tables.find("music");
        deferred = deferred_groups(base, math_section, music_section, pool,
                                   declared != tables.end() && !declared->is_null(),
                                   pool_ref(tables, profile_file), profile_file);
    } else {
        math = loader::load_math_table(base, math_section, pool);
        music = loader::load_music_tables(base, music_section, pool);
        music_sections = loader::load_music_sections(base, music_section);
    }
    LetterTable latin =
        loader::load_letters_table(base, file_ref(tables, "latin", profile_file), pool);
    LetterTable greek =
        loader::load_letters_table(base, file_ref(tables, "greek", profile_file), pool);
    CellTable phonetic =
        load_phonetic_table(base, file_ref(tables, "phonetic", profile_file), pool);
    const auto connector_ref = loader::table_ref(tables, kChineseSubtag, "connector");
    CellMask connector = loader::resolve_single(connector_ref ? *connector_ref : Json(), pool);
    std::shared_ptr<const NcbExceptions> exceptions =
        loader::load_zh_exceptions(base, file_ref(tables, "exceptions", profile_file), pool);
    CompoundSet compounds =
        loader::load_compounds(base, file_ref(tables, "compounds", profile_file));

    LangTables lang_tables = load_lang_tables(base, document, tables, pool);
    const std::string& language = document.at("language").get_ref<const std::string&>();
    if (subtag_of(language) == kChineseSubtag) {
        const RefLookup lookup = [&](std::string_view key) {
            return file_ref(tables, key, profile_file);
        };
        OrderedMap<CellTable> zh = load_zh_cell_tables(base, lookup, pool);
        if (!zh.empty()) lang_tables.insert_or_assign(std::string(kChineseSubtag), std::move(zh));
    }

    OrderedMap<OrderedMap<LangRecord>> lang_records;
    if (exceptions || !compounds.empty()) {
        OrderedMap<LangRecord> zh;
        if (exceptions) zh.insert_or_assign("ncb_exceptions", LangRecord(exceptions));
        if (!compounds.empty()) {
            zh.insert_or_assign(
                "compounds", LangRecord(std::make_shared<const CompoundSet>(std::move(compounds))));
        }
        lang_records.insert_or_assign(std::string(kChineseSubtag), std::move(zh));
    }

    // The profile is named by its document; a name that is no text (or an
    // empty one) falls back to the name asked for.
    std::string profile_name(name);
    if (const Json& doc_name = document.at("name"); doc_name.is_string()) {
        if (!doc_name.get_ref<const std::string&>().empty())
            profile_name = doc_name.get<std::string>();
    } else if (!doc_name.is_null()) {
        profile_name = doc_name.dump();
    }
    auto cell = document.find("cell");
    auto features = document.find("features");

    // Made non-const: a deferred group is written into it on first use.
    auto profile = std::make_shared<BrailleProfile>(
        BrailleProfileFields{
            .name = std::move(profile_name),
            .language = language,
            .cell = cell != document.end() ? cell->get<std::string>() : std::string(kDefaultCell),
            .features = features != document.end() ? *features : Json::object(),
            .punctuation = std::move(punctuation),
            .punctuation_spacing = std::move(punctuation_spacing),
            .punctuation_space_after_cells = std::move(punctuation_space_after_cells),
            .digits = std::move(numbers.digits),
            .number_sign = std::move(numbers.number_sign),
            .decimal_point = std::move(numbers.decimal_point),
            .thousands_sep = std::move(numbers.thousands_sep),
            .connector = std::move(connector),
            .math_symbols = std::move(math.symbols),
            .math_functions = std::move(math.functions),
            .math_structures = std::move(math.structures),
            .math_digits_lower = std::move(math.digits_lower),
            .math_symbol_spacing = std::move(math.symbol_spacing),
            .math_symbol_roles = std::move(math.symbol_roles),
            .math_symbol_accent_marks = std::move(math.symbol_accent_mark),
            .math_symbol_script_prefix_flags = std::move(math.symbol_script_prefix),
            .math_symbol_indicator_flags = std::move(math.symbol_indicator),
            .math_function_big_op_flags = std::move(math.function_big_op),
            .math_function_script_prefix_flags = std::move(math.function_script_prefix),
            .latin_letters = std::move(latin),
            .greek_letters = std::move(greek),
            .music = std::move(music),
            .music_sections = std::move(music_sections),
            .phonetic = std::move(phonetic),
            .lang_tables = std::move(lang_tables),
            .lang_records = std::move(lang_records),
        },
        std::move(deferred));

    validate_profile(*profile, document, base, profile_file,
                     {.warnings = options.warnings, .defer_math_music = options.defer_math_music});
    return profile;
}

std::shared_ptr<const loader::NumbersTable> load_builtin_numbers_table() {
    static std::mutex mutex;
    static std::shared_ptr<const loader::NumbersTable> cached;
    std::lock_guard<std::mutex> lock(mutex);
    if (!cached) {
        // A failure leaves the slot empty, so the next call tries again.
        JsonReadScope read_scope;
        const CellPool pool =
            loader::load_cells_pool(PACKAGE_ROOT, std::string("resources/cells.json"));
        cached = std::make_shared<const loader::NumbersTable>(
            loader::load_numbers_table(PACKAGE_ROOT, std::string("resources/numbers.json"), pool));
    }
    return cached;
}

}  // namespace kelvara::core::config
