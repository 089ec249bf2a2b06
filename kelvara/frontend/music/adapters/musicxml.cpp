#include "kelvara/frontend/music/adapters/musicxml.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"

namespace kelvara::frontend::music {

namespace {

// White space removed at both ends (the engine's set).
std::string_view trim_white(std::string_view text) {
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    std::size_t start = 0;
    std::size_t byte_start = 0;
    while (start < cps.size() && core::is_white_space(cps[start]))
        byte_start += core::utf8_width(cps[start++]);
    std::size_t end = cps.size();
    std::size_t byte_end = text.size();
    while (end > start && core::is_white_space(cps[end - 1]))
        byte_end -= core::utf8_width(cps[--end]);
    return text.substr(byte_start, byte_end - byte_start);
}

}  // namespace

std::string music_error_wrap(std::string_view surface, std::string_view reason) {
    return "<score-partwise><music-error data-reason=" +
           core::quote_xml_attribute(core::strip_xml_invalid_chars(reason)) + ">" +
           core::escape_xml_text(core::strip_xml_invalid_chars(surface)) +
           "</music-error></score-partwise>";
}

core::ElementPtr music_error_tree(std::string_view surface, std::string_view reason) {
    auto root = core::make_element("score-partwise");
    auto error =
        core::make_element("music-error", {{"data-reason", core::strip_xml_invalid_chars(reason)}});
    std::string text = core::normalize_xml_line_ends(core::strip_xml_invalid_chars(surface));
    // Empty character data parses as no text at all.
    if (!text.empty()) error->text = std::move(text);
    root->append(std::move(error));
    return root;
}

std::string musicxml_text(const core::SourceTree& answer) {
    if (const auto* tree = std::get_if<core::ElementPtr>(&answer)) return core::tostring(**tree);
    const auto& failure = std::get<core::SourceFailure>(answer);
    return music_error_wrap(failure.surface.value_or(""), failure.reason);
}

std::string printable_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

namespace {

// The checks of the pass-through adapter, once: the text without its
// prologue and its tree, or the failure.
struct Checked {
    std::string body;
    core::SourceTree answer;
};

Checked check_text(std::string_view text) {
    const std::string_view trimmed = trim_white(text);
    if (trimmed.empty()) return {{}, core::SourceFailure{"", "empty input"}};
    std::string body = core::strip_xml_prolog(trimmed);
    try {
        core::ElementPtr tree = core::safe_fromstring(body);
        return {std::move(body), std::move(tree)};
    } catch (const core::Error& error) {
        if (core::is_programming_error(error)) throw;
        core::SourceFailure failure{body, "parse error: " + error.message()};
        return {std::move(body), std::move(failure)};
    }
}

std::optional<core::SourceFailure> undecodable(std::string_view src, std::string& text) {
    try {
        text = core::decode_xml_bytes(src);
    } catch (const core::XmlDecodeError& error) {
        return core::SourceFailure{printable_bytes(src), "undecodable bytes: " + error.message()};
    }
    return std::nullopt;
}

}  // namespace

std::string MusicXMLSourceAdapter::to_musicxml(std::string_view src,
                                               const core::MusicContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(src, text)) return musicxml_text(std::move(*failure));
    return to_musicxml_text(text, ctx);
}

std::string MusicXMLSourceAdapter::to_musicxml_text(std::string_view text,
                                                    const core::MusicContext*) const {
    Checked checked = check_text(text);
    // The score passes through as written; only a failure is rewritten.
    if (std::holds_alternative<core::ElementPtr>(checked.answer)) return std::move(checked.body);
    return musicxml_text(checked.answer);
}

core::SourceTree MusicXMLSourceAdapter::to_musicxml_tree(std::string_view src,
                                                         const core::MusicContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(src, text)) return std::move(*failure);
    return to_musicxml_tree_text(text, ctx);
}

core::SourceTree MusicXMLSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                              const core::MusicContext*) const {
    return check_text(text).answer;
}

std::shared_ptr<core::MusicSourceAdapter> load_musicxml_adapter() {
    return std::make_shared<MusicXMLSourceAdapter>();
}

}  // namespace kelvara::frontend::music
