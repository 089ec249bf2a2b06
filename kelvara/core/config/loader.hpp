#pragma once
// Profile loading: a profile name becomes a fully resolved BrailleProfile.
// The loader finds `<name>.json` in the caller's folders or the shipped
// `profiles/` folder, reads it, checks its shape, loads every table it
// references (eagerly: no backend reads a file while translating), fills the
// language slot, builds the profile and runs the post-load check. It also
// lists loadable profile names and offers the built-in numbers table.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader/numbers.hpp"
#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core::config {

// The engine's package folder (the one holding profiles/ and resources/),
// absolute with links resolved, fixed on first use: the folder of the
// running library when a `profiles` folder sits beside it, else the source
// tree the library was built from. Never the current directory.
const std::filesystem::path& package_root();
// The same folder under the name the loader's callers use. It is bound when
// the library is loaded; code that may itself run during static
// initialisation calls package_root() instead.
extern const std::filesystem::path& PACKAGE_ROOT;

struct LoadProfileOptions {
    // Folders searched, in order, ahead of the shipped profiles folder. Only
    // `<name>.json` is looked up there; table references still resolve
    // against the base folder.
    std::vector<std::filesystem::path> extra_search_paths{};
    // Receives the post-load check's recoverable findings; none without it.
    WarningCollector* warnings = nullptr;
    // Reads the math lookup tables (all but the structures) and the music
    // tables on their first lookup instead of now, and checks them then: a
    // damaged one throws the same ConfigurationError from that lookup.
    // Without it every table is read and checked here.
    bool defer_math_music = false;
};

// Loads profile `name` (without ".json"). `root` replaces PACKAGE_ROOT as the
// base folder. Throws ConfigurationError for a bad name or a malformed
// profile or table, FileNotFoundError for a name found in no folder.
ProfilePtr load_profile(std::string_view name,
                        const std::optional<std::filesystem::path>& root = std::nullopt,
                        const LoadProfileOptions& options = {});

struct ListProfilesOptions {
    std::vector<std::filesystem::path> extra_search_paths{};
};

// Names load_profile would find with the same root and folders: sorted by
// code point, without duplicates. Missing folders are skipped.
std::vector<std::string> iter_builtin_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt,
    const ListProfilesOptions& options = {});

// "resources/numbers.json" resolved against "resources/cells.json", both
// under PACKAGE_ROOT. Computed once; later calls return the same object.
std::shared_ptr<const loader::NumbersTable> load_builtin_numbers_table();

// ---- internal steps (reachable for tests and the package facade) ----------

// The profile file to read: the first extra folder holding `<name>.json` as
// a regular file, else the shipped one; FileNotFoundError otherwise.
std::filesystem::path resolve_profile_path(std::string_view name, const std::filesystem::path& base,
                                           const std::vector<std::filesystem::path>& extra_folders);

// Sorted names of "*.json" entries in the extra folders and base/profiles.
std::vector<std::string> list_available_profiles(
    const std::filesystem::path& base,
    const std::vector<std::filesystem::path>& extra_folders = {});

// Refuses, before any table is read, a table reference of the profile
// document that would leave the base folder, naming the profile file and key.
void check_table_references(const Json& tables, const std::filesystem::path& base,
                            const std::string& profile_file);

// The Chinese phoneme tables, in this order.
extern const std::vector<std::string> ZH_CELL_TABLES;

// Slot result of one profile: language subtag -> table name -> table.
using LangTables = OrderedMap<OrderedMap<CellTable>>;
using RefLookup = std::function<loader::TableRef(std::string_view)>;

LangTables load_lang_tables(const std::filesystem::path& base, const Json& document,
                            const Json& tables, const CellPool& pool);
CellTable load_lang_table(const std::filesystem::path& base, std::string_view key,
                          std::string_view relative, const CellPool& pool);
// Only the tables that loaded non-empty; each cell rewrapped as a sequence
// (a blank cell becomes the empty sequence: nothing is written).
OrderedMap<CellTable> load_zh_cell_tables(const std::filesystem::path& base,
                                          const RefLookup& lookup, const CellPool& pool);
CellTable load_phonetic_table(const std::filesystem::path& base, const loader::TableRef& relative,
                              const CellPool& pool);

}  // namespace kelvara::core::config
