#include "kelvara_ide/domain/graphic_edit.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::domain {

using kelvara::core::Json;

Json GraphicEdit::to_dict() const {
    Json out = Json::object();
    out["gid"] = gid;
    out["tag"] = tag;
    if (!changed.empty()) out["changed"] = changed;
    if (at) out["at"] = to_iso(*at);
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

GraphicEdit GraphicEdit::from_dict(const Json& raw) {
    if (!raw.is_object()) throw kelvara::core::TypeError("graphic edit must be an object");
    const auto gid = raw.find("gid");
    const auto tag = raw.find("tag");
    if (gid == raw.end() || tag == raw.end() || !gid->is_string() || !tag->is_string()) {
        throw kelvara::core::ValueError("graphic edit needs string gid + tag");
    }
    GraphicEdit edit{.gid = gid->get<std::string>(), .tag = tag->get<std::string>()};
    // Only string names are kept; anything else in the array, or a
    // `changed` that is no array at all, is dropped without a word.
    if (const auto changed = raw.find("changed"); changed != raw.end() && changed->is_array()) {
        for (const auto& item : *changed) {
            if (item.is_string()) edit.changed.push_back(item.get<std::string>());
        }
    }
    if (const auto at = raw.find("at"); at != raw.end() && at->is_string()) {
        const auto& text = at->get_ref<const std::string&>();
        if (!text.empty()) edit.at = parse_iso(text);
    }
    edit.unknown_members = record_json::unknown_members(raw, {"gid", "tag", "changed", "at"});
    return edit;
}

}  // namespace kelvara_ide::domain
