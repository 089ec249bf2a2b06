#include "kelvara_ide/domain/layout_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvara/core/json_integer.hpp"

namespace kelvara_ide::domain::project {

using kelvara::core::Json;

namespace detail {

const Json& member(const Json& object, std::string_view key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

std::string coerce_str(const Json& value, std::string_view fallback) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    return std::string(fallback);
}

std::optional<std::string> coerce_optional_str(const Json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

std::int64_t coerce_int(const Json& value, std::int64_t fallback) {
    // Any integer counts, however large: one beyond 64 bits reads as the
    // largest, so that clamping pins it to the top of its range.
    return kelvara::core::json_int64_saturated(value).value_or(fallback);
}

bool coerce_bool(const Json& value, bool fallback) {
    return value.is_boolean() ? value.get<bool>() : fallback;
}

std::string coerce_choice(const Json& value, const std::vector<std::string_view>& allowed,
                          std::string_view fallback) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return text;
    }
    return std::string(fallback);
}

}  // namespace detail

Json LayoutSnapshot::to_dict() const {
    Json out = Json::object();
    out["line_width"] = line_width;
    out["page_height"] = page_height;
    out["show_page_numbers"] = show_page_numbers;
    out["show_page_break_marker"] = show_page_break_marker;
    out["page_number_position"] = page_number_position;
    out["paragraph_indent"] = paragraph_indent;
    out["music_scheme"] = music_scheme;
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

LayoutSnapshot LayoutSnapshot::from_dict(const Json& raw) {
    using namespace detail;
    // Only a text can name a choice; anything else reads as the empty text,
    // which every list refuses.
    const auto text = [&raw](std::string_view key) -> std::string_view {
        const Json& value = member(raw, key);
        return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                                 : std::string_view();
    };
    return LayoutSnapshot{
        .line_width = clamp_braille_line_width(
            coerce_int(member(raw, "line_width"), DEFAULT_BRAILLE_LINE_WIDTH)),
        .page_height = clamp_braille_page_height(
            coerce_int(member(raw, "page_height"), DEFAULT_BRAILLE_PAGE_HEIGHT)),
        .show_page_numbers =
            coerce_bool(member(raw, "show_page_numbers"), DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS),
        .show_page_break_marker = coerce_bool(member(raw, "show_page_break_marker"),
                                              DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER),
        .page_number_position = coerce_braille_page_number_position(text("page_number_position")),
        .paragraph_indent = clamp_braille_paragraph_indent(
            coerce_int(member(raw, "paragraph_indent"), DEFAULT_BRAILLE_PARAGRAPH_INDENT)),
        .music_scheme = coerce_braille_music_scheme(text("music_scheme")),
        .unknown_members = record_json::unknown_members(
            raw, {"line_width", "page_height", "show_page_numbers", "show_page_break_marker",
                  "page_number_position", "paragraph_indent", "music_scheme"}),
    };
}

}  // namespace kelvara_ide::domain::project
