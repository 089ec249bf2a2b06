#pragma once
// Music braille resources named by `tables.music`: one topic per file (or one
// per *.json file of a folder), a body of entity -> cells, and raw rule
// sections (top-level "_name" objects) that the music backend reads as data.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core::config::loader {

// One topic file, or every *.json file directly inside a folder (ascending
// path order), each with the topic name it is stored under.
std::vector<std::pair<std::string, std::filesystem::path>> music_topic_files(
    const std::filesystem::path& base, const Json& entry);

// topic -> entity -> cells. `entry` is the `tables.music` object.
OrderedMap<CellTable> load_music_tables(const std::filesystem::path& base, const Json& entry,
                                        const CellPool& cells_pool);

// topic -> section (leading "_" removed) -> raw value; topics without
// sections are absent.
OrderedMap<OrderedMap<JsonValue>> load_music_sections(const std::filesystem::path& base,
                                                      const Json& entry);

// One file's entity table.
CellTable load_one_music_file(const std::filesystem::path& path, const CellPool& cells_pool);

// The one body member of a parsed file (an empty object when none), as a
// reference into `payload` (or to a static empty object).
const Json& music_body(const Json& payload, const std::filesystem::path& path);

// One file's rule sections.
OrderedMap<JsonValue> music_sections_from(const std::filesystem::path& path);

}  // namespace kelvara::core::config::loader
