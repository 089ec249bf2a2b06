#pragma once
// Low-level helpers shared by the profile loader, the table loaders and the
// validator: which table members are bookkeeping, reading one JSON object
// file, dot notation for braille cells, math-symbol keys, and reading and
// overriding a profile's feature table. Depends on nothing else of the
// configuration package, so loader and validator can both use it.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/config/cell_mask.hpp"
#include "kelvara/core/config/cell_tables.hpp"
#include "kelvara/core/config/ordered_map.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core::config {

// The cell tables (CellPool, CellTable, DotsTable, SpacePair) are in
// cell_tables.hpp.

// ---- metadata members ---------------------------------------------------

// "status", "name", "source", "version", "schema", "cell", "reference".
extern const std::set<std::string, std::less<>> METADATA_KEYS;

// True for METADATA_KEYS and for names of two or more characters starting
// with "_". A lone "_" is an ordinary entry.
bool is_metadata_key(std::string_view key);

// ---- reading JSON object files -----------------------------------------

// The JSON object the file holds, members in file order. ConfigurationError:
// "<path>: file not found", "<path>: unreadable (...)", "<path>: invalid JSON
// (...)" (a leading byte-order mark and bytes that are not UTF-8 included),
// "<path>: top level must be a JSON object, got <kind>", and "<path>: JSON
// nests deeper than 512 levels; ..." (deeper values would overflow the
// stack when copied).
Json read_json(const std::filesystem::path& path);
// As read_json, for a resource file whose own format nests at most
// `max_depth` levels (the message of deeper text names that limit); never
// kept by a JsonReadScope.
Json read_json(const std::filesystem::path& path, std::size_t max_depth);
// As read_json, the object shared instead of copied: within a JsonReadScope
// every reader of a file gets the one parsed object.
std::shared_ptr<const Json> read_json_shared(const std::filesystem::path& path);

// While one of these lives on a thread, read_json on that thread parses each
// file once and hands out copies of the parsed object afterwards
// (read_json_shared the object itself). A profile
// load opens one so that a file read by several loaders (the punctuation
// table, the math files the validator checks again) is parsed once, and
// holds a PlainFolderScope (file_read.hpp) for its table references; nothing
// survives the scope, so two loads never share a file's contents.
class JsonReadScope {
  public:
    JsonReadScope();
    ~JsonReadScope();
    JsonReadScope(const JsonReadScope&) = delete;
    JsonReadScope& operator=(const JsonReadScope&) = delete;

    struct Cache;

  private:
    Cache* cache_;
    Cache* outer_;
};

// ---- dot notation ---------------------------------------------------------

// An array of dot numbers as a cell. Null is the blank cell.
// ConfigurationError for a dot that is not an integer (booleans, fractions
// and texts are refused, never converted), outside 1..8, or repeated (the
// first such fault in the list is reported), and for a value that is not an
// array.
CellMask to_dots(const Json& value);

// True for a value that could only be meant as a dot number (a number or a
// boolean), so that a list of them goes to to_dots, which accepts integers
// and refuses the rest loudly.
bool is_dot_like(const Json& value);

// A cell when the value is recognisably one (a bare array of dot numbers, or
// an object whose "dots" is an array), else nullopt.
std::optional<CellMask> extract_dots(const Json& value);

// Name -> cell for the members that are cells, metadata and other members
// left out.
DotsTable dots_dict(const Json& payload);

// ---- symbols-table keys -----------------------------------------------------

// "U+XXXX" (4 to 6 hex digits) or an HTML5 entity name ("plus") -> the one
// character, as UTF-8. `file`, when not empty, prefixes every message.
std::string entity_to_char(std::string_view name, std::string_view file = {});

// ---- feature tables ---------------------------------------------------------

// Flags the engine's own readers know, with the kind name each takes
// ("bool" or "str").
extern const std::map<std::string, std::string, std::less<>> FEATURE_TYPES;
// Closed value sets of known flags.
extern const std::map<std::string, std::set<std::string>, std::less<>> FEATURE_VALUE_ENUMS;

// The node a dotted name addresses, or nullptr when it does not resolve.
const Json* feature_find(const Json& features, std::string_view key);
// The value a dotted name addresses (null and whole groups included), else
// `default_value`.
Json feature_lookup(const Json& features, std::string_view key, const Json& default_value);

struct FeatureOverrideProblem {
    std::string code;  // CONFIG_FEATURE_BAD_VALUE or CONFIG_FEATURE_UNKNOWN_KEY
    std::string reason;
    bool reject = false;  // true: the override is dropped
    friend bool operator==(const FeatureOverrideProblem&, const FeatureOverrideProblem&) = default;
};

// The verdict on one override against the profile's declared features.
std::optional<FeatureOverrideProblem> feature_override_problem(const Json& features,
                                                               std::string_view key,
                                                               const Json& value);

// Feature names are a few segments deep ("music.show_clef"); an override
// key with more segments than this is refused, since each segment becomes a
// level of the merged table.
inline constexpr std::size_t MAX_FEATURE_KEY_SEGMENTS = 32;

struct FeatureMergeOptions {
    WarningCollector* warnings = nullptr;
};

// A deep copy of `features` with the accepted overrides (a JSON object,
// dotted name -> value, in order) written in. ConfigurationError for a
// container value, a key of more than MAX_FEATURE_KEY_SEGMENTS segments, or
// a parent segment that is not a group.
Json feature_merge(const Json& features, const Json& overrides,
                   const FeatureMergeOptions& options = {});

}  // namespace kelvara::core::config
