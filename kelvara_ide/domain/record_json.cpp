#include "kelvara_ide/domain/record_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara_ide::domain::record_json {

using kelvara::core::Json;

UnknownMembers unknown_members(const Json& raw, std::initializer_list<std::string_view> known) {
    UnknownMembers members;
    if (!raw.is_object()) return members;
    for (const auto& [name, value] : raw.items()) {
        if (std::find(known.begin(), known.end(), std::string_view(name)) != known.end()) continue;
        members.emplace_back(name, value);
    }
    return members;
}

void append_unknown_members(Json& out, const UnknownMembers& members) {
    for (const auto& [name, value] : members) {
        if (out.contains(name)) continue;
        out[name] = value;
    }
}

Json with_held_records(std::vector<Json> records, const HeldRecords& held) {
    Json out = Json::array();
    std::size_t next = 0;
    // Held records arrive in the order of their places.
    for (const HeldRecord& record : held) {
        while (next < records.size() && out.size() < record.position) {
            out.push_back(std::move(records[next++]));
        }
        out.push_back(record.value);
    }
    while (next < records.size()) out.push_back(std::move(records[next++]));
    return out;
}

void require_object(const Json& raw, const char* what) {
    if (!raw.is_object()) {
        throw kelvara::core::TypeError(std::string(what) + " must be an object, not " +
                                       kelvara::core::kind_name(raw));
    }
}

const Json& required(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end()) throw kelvara::core::KeyError(kelvara::core::repr(key));
    return *found;
}

std::string text_of(const Json& value, const char* key) {
    if (!value.is_string()) {
        throw kelvara::core::TypeError(std::string(key) + " must be a string, not " +
                                       kelvara::core::kind_name(value));
    }
    return value.get<std::string>();
}

std::optional<std::string> optional_text(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end() || found->is_null()) return std::nullopt;
    return text_of(*found, key);
}

std::string text_or(const Json& raw, const char* key, std::string fallback) {
    const auto found = raw.find(key);
    if (found == raw.end()) return fallback;
    return text_of(*found, key);
}

DateTime date_time_from(const Json& value, const char* key) {
    if (!value.is_string()) {
        throw kelvara::core::TypeError(std::string(key) + " must be an ISO 8601 string, not " +
                                       kelvara::core::kind_name(value));
    }
    auto parsed = parse_iso(value.get_ref<const std::string&>());
    if (!parsed) {
        throw kelvara::core::ValueError("invalid ISO 8601 date-time in " + std::string(key) + ": " +
                                        kelvara::core::repr(value));
    }
    return *parsed;
}

Json payload_from(const Json& value) {
    if (value.is_object()) return value;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return Json::object();
    if (value.is_array()) {
        Json out = Json::object();
        for (const auto& pair : value) {
            if (!pair.is_array() || pair.size() != 2) {
                throw kelvara::core::ValueError("payload entries must be [key, value] pairs, got " +
                                                kelvara::core::repr(pair));
            }
            if (!pair[0].is_string()) {
                throw kelvara::core::TypeError("payload keys must be strings, not " +
                                               kelvara::core::kind_name(pair[0]));
            }
            out[pair[0].get<std::string>()] = pair[1];
        }
        return out;
    }
    throw kelvara::core::TypeError("payload must be an object, not " +
                                   kelvara::core::kind_name(value));
}

}  // namespace kelvara_ide::domain::record_json
