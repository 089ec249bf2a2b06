#include "kelvara/frontend/graphics/adapters/svg.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/core/xml_pieces.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::graphics::adapters {

std::string byte_literal(std::string_view bytes) { return math::printable_bytes(bytes); }

std::string svg_error_wrap(std::string_view surface, std::string_view reason) {
    return "<svg data-bk-error=" + math::quote_attribute(core::strip_xml_invalid_chars(reason)) +
           "><desc>" + math::escape_text(core::strip_xml_invalid_chars(surface)) + "</desc></svg>";
}

core::ElementPtr svg_error_tree(std::string_view surface, std::string_view reason) {
    auto root =
        core::make_element("svg", {{"data-bk-error", core::strip_xml_invalid_chars(reason)}});
    auto desc = core::make_element("desc");
    std::string text = core::normalize_xml_line_ends(core::strip_xml_invalid_chars(surface));
    // Empty character data parses as no text at all.
    if (!text.empty()) desc->text = std::move(text);
    root->append(std::move(desc));
    return root;
}

std::string svg_text(const core::SourceTree& answer) {
    if (const auto* tree = std::get_if<core::ElementPtr>(&answer)) {
        return core::tostring(**tree, DRAWING_TEXT_STYLE);
    }
    const auto& failure = std::get<core::SourceFailure>(answer);
    return svg_error_wrap(failure.surface.value_or(""), failure.reason);
}

core::SourceTree checked_drawing(core::SourceTree drawing) {
    const auto* tree = std::get_if<core::ElementPtr>(&drawing);
    if (tree == nullptr) return drawing;
    try {
        core::check_writable_tree(**tree);
    } catch (const core::ValueError&) {
        return core::GraphicSourceAdapter::parse_svg_text(
            core::tostring(**tree, DRAWING_TEXT_STYLE));
    }
    return drawing;
}

namespace {

// The checks of the pass-through adapter, once: the text without its
// prologue and its tree, or the failure.
struct Checked {
    std::string text;
    core::SourceTree answer;
};

// A general entity of the internal subset whose replacement text is plain
// text (XML 1.0 §4.2.2), as Adobe Illustrator's SVG export declares its
// style strings and namespace names.
struct TextEntity {
    std::string name;
    std::string value;
};

// Bounds on what is expanded: a replacement holds no reference, so the
// text grows by at most the references times the longest value; past
// these the entities are left undefined, as before.
constexpr std::size_t MAX_TEXT_ENTITIES = 1024;
constexpr std::size_t MAX_ENTITY_VALUE = 64 * 1024;
constexpr std::size_t MAX_EXPANDED_GROWTH = 8;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_name_char(char c) {
    return core::is_ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The general entities declared in `prolog`, when every one is plain text;
// none when any is a parameter or external entity or holds markup or a
// reference (those stay refused: they are how entity expansion is abused).
std::optional<std::vector<TextEntity>> plain_text_entities(std::string_view prolog) {
    std::vector<TextEntity> out;
    constexpr std::string_view kOpen = "<!ENTITY";
    for (std::size_t at = prolog.find(kOpen); at != std::string_view::npos;
         at = prolog.find(kOpen, at)) {
        std::size_t i = at + kOpen.size();
        const auto skip_space = [&] {
            while (i < prolog.size() && is_xml_space(prolog[i])) ++i;
        };
        skip_space();
        if (i >= prolog.size() || prolog[i] == '%') return std::nullopt;
        const std::size_t name_start = i;
        while (i < prolog.size() && is_xml_name_char(prolog[i])) ++i;
        TextEntity entity{std::string(prolog.substr(name_start, i - name_start)), {}};
        skip_space();
        if (entity.name.empty() || i >= prolog.size() || (prolog[i] != '"' && prolog[i] != '\'')) {
            return std::nullopt;
        }
        const char quote = prolog[i++];
        const std::size_t close = prolog.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view value = prolog.substr(i, close - i);
        if (value.size() > MAX_ENTITY_VALUE ||
            value.find_first_of("&<%") != std::string_view::npos) {
            return std::nullopt;
        }
        entity.value = std::string(value);
        i = close + 1;
        skip_space();
        if (i >= prolog.size() || prolog[i] != '>') return std::nullopt;
        out.push_back(std::move(entity));
        if (out.size() > MAX_TEXT_ENTITIES) return std::nullopt;
        at = i;
    }
    return out;
}

// `body` (the document from its root element on) with the references to
// `entities` replaced by their text: in character data and attribute
// values, not in comments, CDATA sections or processing instructions
// (XML 1.0 §4.4). Quotes of a value are written as references, so that
// they end no attribute value. None when the text would grow past its
// bound.
std::optional<std::string> expand_text_entities(std::string_view body,
                                                const std::vector<TextEntity>& entities) {
    static constexpr std::string_view kPredefined[] = {"lt", "gt", "amp", "apos", "quot"};
    std::string out;
    out.reserve(body.size());
    const std::size_t limit = body.size() * MAX_EXPANDED_GROWTH + MAX_ENTITY_VALUE;
    std::size_t i = 0;
    const auto copy_through = [&](std::string_view close) {
        const std::size_t end = body.find(close, i);
        const std::size_t stop = end == std::string_view::npos ? body.size() : end + close.size();
        out.append(body.substr(i, stop - i));
        i = stop;
    };
    while (i < body.size()) {
        if (body.compare(i, 4, "<!--") == 0) {
            copy_through("-->");
        } else if (body.compare(i, 9, "<![CDATA[") == 0) {
            copy_through("]]>");
        } else if (body.compare(i, 2, "<?") == 0) {
            copy_through("?>");
        } else if (body[i] == '&') {
            std::size_t end = i + 1;
            while (end < body.size() && is_xml_name_char(body[end])) ++end;
            const std::string_view name = body.substr(i + 1, end - i - 1);
            const TextEntity* found = nullptr;
            if (end < body.size() && body[end] == ';' &&
                std::find(std::begin(kPredefined), std::end(kPredefined), name) ==
                    std::end(kPredefined)) {
                // The first declaration binds (XML 1.0 §4.2).
                for (const TextEntity& entity : entities) {
                    if (entity.name == name) {
                        found = &entity;
                        break;
                    }
                }
            }
            if (found == nullptr) {
                out.push_back(body[i++]);
                continue;
            }
            for (const char c : found->value) {
                if (c == '"') {
                    out += "&quot;";
                } else if (c == '\'') {
                    out += "&apos;";
                } else {
                    out.push_back(c);
                }
            }
            if (out.size() > limit) return std::nullopt;
            i = end + 1;
        } else {
            const std::size_t next = body.find_first_of("<&", i + 1);
            const std::size_t stop = next == std::string_view::npos ? body.size() : next;
            out.append(body.substr(i, stop - i));
            i = stop;
        }
    }
    return out;
}

// The document from its root element on. The prolog is dropped (its
// internal subset is never parsed); plain text entities it declares are
// expanded in the body first, so that a drawing that styles itself
// through them reads as its writer meant.
std::string body_of(std::string_view document) {
    const std::string_view body = core::after_xml_prolog(document);
    const std::string_view prolog = document.substr(0, document.size() - body.size());
    if (prolog.find("<!ENTITY") == std::string_view::npos) return std::string(body);
    const auto entities = plain_text_entities(prolog);
    if (!entities || entities->empty()) return std::string(body);
    if (auto expanded = expand_text_entities(body, *entities)) return std::move(*expanded);
    return std::string(body);
}

Checked check_text(std::string_view src) {
    const std::string_view trimmed = core::strip_white_space(src);
    if (trimmed.empty()) return {{}, core::SourceFailure{"", "empty input"}};
    std::string text = body_of(trimmed);
    try {
        core::ElementPtr tree = core::safe_fromstring(text);
        return {std::move(text), std::move(tree)};
    } catch (const core::XmlParseError& error) {
        core::SourceFailure failure{text, "parse error: " + std::string(error.what())};
        return {std::move(text), std::move(failure)};
    }
}

std::optional<core::SourceFailure> undecodable(std::string_view bytes, std::string& text) {
    try {
        text = core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError& error) {
        return core::SourceFailure{byte_literal(bytes),
                                   "undecodable bytes: " + std::string(error.what())};
    }
    return std::nullopt;
}

}  // namespace

std::string SvgSourceAdapter::to_svg(std::string_view src, const core::GraphicsContext*) const {
    Checked checked = check_text(src);
    // The drawing passes through as written; only a failure is rewritten.
    if (std::holds_alternative<core::ElementPtr>(checked.answer)) return std::move(checked.text);
    return svg_text(checked.answer);
}

std::string SvgSourceAdapter::to_svg_bytes(std::string_view bytes,
                                           const core::GraphicsContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(bytes, text)) return svg_text(std::move(*failure));
    return to_svg(text, ctx);
}

core::SourceTree SvgSourceAdapter::to_svg_tree(std::string_view src,
                                               const core::GraphicsContext*) const {
    return check_text(src).answer;
}

core::SourceTree SvgSourceAdapter::to_svg_tree_bytes(std::string_view bytes,
                                                     const core::GraphicsContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(bytes, text)) return std::move(*failure);
    return to_svg_tree(text, ctx);
}

std::shared_ptr<core::GraphicSourceAdapter> load_svg_adapter() {
    return std::make_shared<SvgSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
