#include "kelvara/core/config/loader/music.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "kelvara/core/config/file_read.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::core::config::loader {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, fs::path>> music_topic_files(const fs::path& base,
                                                                const Json& entry) {
    std::vector<std::pair<std::string, fs::path>> out;
    if (!entry.is_object()) return out;
    for (const auto& [key, value] : entry.items()) {
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) continue;
        const fs::path target = table_path(base, value.get_ref<const std::string&>());
        std::error_code ec;
        if (fs::is_directory(target, ec)) {
            std::vector<fs::path> files;
            fs::directory_iterator listing(target, ec);
            if (ec) {
                throw ConfigurationError(target.string() + ": unreadable (" + ec.message() + ")");
            }
            for (const auto& item : listing) {
                if (item.path().extension() == ".json" && !item.is_directory(ec)) {
                    // A link inside the folder must not lead out of the base folder.
                    check_real_path_inside(base, item.path(), value.get_ref<const std::string&>());
                    files.push_back(item.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                out.emplace_back(key + "." + file.stem().string(), file);
            }
        } else {
            out.emplace_back(key, target);
        }
    }
    return out;
}

namespace {

Cells resolve_music_cells(const Json& refs, const CellPool& cells_pool, const std::string& name,
                          const std::string& path) {
    auto cells =
        resolve_cell_refs(refs, cells_pool, "entry " + repr(name),
                          {.file = path, .required = false, .blank_ref = std::string("c_blank")});
    return cells ? std::move(*cells) : Cells{};
}

}  // namespace

const Json& music_body(const Json& payload, const fs::path& path) {
    std::vector<std::string> keys;
    const Json* body = nullptr;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key) || !value.is_object()) continue;
        keys.push_back(key);
        body = &value;
    }
    if (keys.size() > 1) {
        throw ConfigurationError(path.string() + ": music resource has multiple body topics " +
                                 repr_list(keys) +
                                 "; expected exactly one \u2014 a duplicate or typo'd topic key "
                                 "would drop a whole topic silently");
    }
    static const Json empty = Json::object();
    return body != nullptr ? *body : empty;
}

CellTable load_one_music_file(const fs::path& path, const CellPool& cells_pool) {
    const auto payload_held = read_json_shared(path);
    const Json& payload = *payload_held;
    const Json& body = music_body(payload, path);
    const std::string path_text = path.string();
    CellTable out;
    for (const auto& [name, entry] : body.items()) {
        if (is_metadata_key(name)) continue;
        const auto cells = entry.is_object() ? entry.find("cells") : entry.end();
        if (!entry.is_object() || cells == entry.end() || !cells->is_array()) {
            throw ConfigurationError(
                path_text + ": music entry " + repr(name) +
                " must be an object with a 'cells' list; a typo'd key or shape would otherwise "
                "drop the entity (note / octave / dynamic) silently from the table");
        }
        out.insert_or_assign(name, resolve_music_cells(*cells, cells_pool, name, path_text));
    }
    return out;
}

OrderedMap<CellTable> load_music_tables(const fs::path& base, const Json& entry,
                                        const CellPool& cells_pool) {
    OrderedMap<CellTable> out;
    for (const auto& [topic, file] : music_topic_files(base, entry)) {
        out.insert_or_assign(topic, load_one_music_file(file, cells_pool));
    }
    return out;
}

OrderedMap<JsonValue> music_sections_from(const fs::path& path) {
    const auto payload_held = read_json_shared(path);
    const Json& payload = *payload_held;
    OrderedMap<JsonValue> sections;
    for (const auto& [key, value] : payload.items()) {
        if (key.size() < 2 || key[0] != '_' || !value.is_object()) continue;
        sections.insert_or_assign(key.substr(key.find_first_not_of('_') == std::string::npos
                                                 ? key.size()
                                                 : key.find_first_not_of('_')),
                                  value);
    }
    return sections;
}

OrderedMap<OrderedMap<JsonValue>> load_music_sections(const fs::path& base, const Json& entry) {
    OrderedMap<OrderedMap<JsonValue>> out;
    for (const auto& [topic, file] : music_topic_files(base, entry)) {
        OrderedMap<JsonValue> sections = music_sections_from(file);
        if (!sections.empty()) out.insert_or_assign(topic, std::move(sections));
    }
    return out;
}

}  // namespace kelvara::core::config::loader
