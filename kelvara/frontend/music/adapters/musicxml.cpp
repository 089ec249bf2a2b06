#include "kelvara/frontend/music/adapters/musicxml.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/core/xml_pieces.hpp"

namespace kelvara::frontend::music {

namespace {

// White space removed at both ends (the engine's set). Only the ends are
// decoded: a long score is not copied as code points to trim it.
std::string_view trim_white(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const core::Utf8Step step = core::decode_utf8_at(text, start);
        if (step.fault != core::Utf8Fault::none || !core::is_white_space(step.cp)) break;
        start += step.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // The last character begins at most three continuation bytes back;
        // any other byte is decoded as a character or a fault of its own.
        const std::string_view head = text.substr(0, end);
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 &&
               (static_cast<unsigned char>(head[lead]) & 0xC0U) == 0x80U) {
            --lead;
        }
        const core::Utf8Step step = core::decode_utf8_at(head, lead);
        if (step.fault != core::Utf8Fault::none || lead + step.length != end ||
            !core::is_white_space(step.cp)) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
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
// prologue and its tree, or the failure. Without `keep_tree` the text is
// checked as it is parsed, each element let go as it closes, and the
// answer's tree is its bare root: a text wanted as text is never held as a
// tree as well.
struct Checked {
    std::string body;
    core::SourceTree answer;
};

// With `owned` (the text itself, the caller's to give up), the body is cut
// out of it in place rather than copied.
Checked check_text(std::string_view text, bool keep_tree, std::string* owned = nullptr) {
    const std::string_view trimmed = trim_white(text);
    if (trimmed.empty()) return {{}, core::SourceFailure{"", "empty input"}};
    const std::string_view body = core::after_xml_prolog(trimmed);
    try {
        if (keep_tree) return {{}, core::safe_fromstring(body)};
        core::ElementPtr root = core::safe_fromstring_in_pieces(
            body, [](core::Element&, const std::vector<core::Element*>&) { return true; });
        if (owned == nullptr) return {std::string(body), std::move(root)};
        const std::size_t from = static_cast<std::size_t>(body.data() - owned->data());
        owned->resize(from + body.size());
        owned->erase(0, from);
        return {std::move(*owned), std::move(root)};
    } catch (const core::Error& error) {
        if (core::is_programming_error(error)) throw;
        core::SourceFailure failure{std::string(body), "parse error: " + error.message()};
        return {{}, std::move(failure)};
    }
}

// Whether decode_xml_bytes gives the bytes back as they are: UTF-8 without
// a byte-order mark or wide signature, no other encoding declared.
bool decodes_as_itself(std::string_view bytes) {
    using namespace std::string_view_literals;
    for (const std::string_view lead :
         {"\xEF\xBB\xBF"sv, "\xFE\xFF"sv, "\xFF\xFE"sv, "\x00"sv, "<\x00"sv}) {
        if (bytes.starts_with(lead)) return false;
    }
    try {
        const std::optional<std::string> declared = core::detail::declared_encoding(bytes);
        if (declared && core::detail::declared_codec(*declared) != "utf-8") return false;
    } catch (const core::XmlDecodeError&) {
        return false;
    }
    return core::is_valid_utf8(bytes);
}

// The score as it passed the checks, written as it stands; only a failure
// is rewritten.
std::string passed_through(Checked&& checked) {
    if (std::holds_alternative<core::ElementPtr>(checked.answer)) return std::move(checked.body);
    return musicxml_text(checked.answer);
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
                                               const core::MusicContext*) const {
    std::string text;
    if (auto failure = undecodable(src, text)) return musicxml_text(std::move(*failure));
    return passed_through(check_text(text, false, &text));
}

std::string MusicXMLSourceAdapter::to_musicxml_owned(std::string src,
                                                     const core::MusicContext* ctx) const {
    // decode_xml_bytes gives such bytes back unchanged.
    if (!decodes_as_itself(src)) return to_musicxml(src, ctx);
    return passed_through(check_text(src, false, &src));
}

std::string MusicXMLSourceAdapter::to_musicxml_text(std::string_view text,
                                                    const core::MusicContext*) const {
    return passed_through(check_text(text, false));
}

core::SourceTree MusicXMLSourceAdapter::to_musicxml_tree(std::string_view src,
                                                         const core::MusicContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(src, text)) return std::move(*failure);
    return to_musicxml_tree_text(text, ctx);
}

core::SourceTree MusicXMLSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                              const core::MusicContext*) const {
    return check_text(text, true).answer;
}

std::shared_ptr<core::MusicSourceAdapter> load_musicxml_adapter() {
    return std::make_shared<MusicXMLSourceAdapter>();
}

}  // namespace kelvara::frontend::music
