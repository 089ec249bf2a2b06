#include "kelvara/frontend/music/adapters/musicxml.hpp"

#include <cstdio>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/core/xml_escape.hpp"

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

std::string MusicXMLSourceAdapter::to_musicxml(std::string_view src,
                                               const core::MusicContext* ctx) const {
    std::string text;
    try {
        text = core::decode_xml_bytes(src);
    } catch (const core::XmlDecodeError& error) {
        return music_error_wrap(printable_bytes(src), "undecodable bytes: " + error.message());
    }
    return to_musicxml_text(text, ctx);
}

std::string MusicXMLSourceAdapter::to_musicxml_text(std::string_view text,
                                                    const core::MusicContext*) const {
    const std::string_view trimmed = trim_white(text);
    if (trimmed.empty()) return music_error_wrap("", "empty input");
    std::string body = core::strip_xml_prolog(trimmed);
    try {
        (void)core::safe_fromstring(body);
    } catch (const core::Error& error) {
        if (core::is_programming_error(error)) throw;
        return music_error_wrap(body, "parse error: " + error.message());
    }
    return body;
}

std::shared_ptr<core::MusicSourceAdapter> load_musicxml_adapter() {
    return std::make_shared<MusicXMLSourceAdapter>();
}

}  // namespace kelvara::frontend::music
