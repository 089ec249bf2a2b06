// The two fall-through handlers: an `merror` (input the math frontend could
// not convert) and every element the table does not know. Each gives one
// warning and exactly one placeholder cell, translates nothing of the
// element's subtree, and lets the translation go on with the next sibling,
// so that a proofreader sees something stood here.
#include <string>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math::handlers {

namespace {

// The longest serialization an unsupported-element warning carries whole.
constexpr std::size_t SURFACE_MAX = 200;

core::WarningDetails details(const MathBrailleContext& mctx, std::optional<std::string> surface) {
    return {.surface = std::move(surface), .span = mctx.span, .source = std::string(SOURCE)};
}

// The text of the element's subtree in document order (its own text, then
// each descendant's text and tail), without its own tail. Walked with an
// explicit stack.
std::string subtree_text(const Element& elem) {
    std::string out(element_text(elem));
    struct Frame {
        const Element* node;
        std::size_t next = 0;
    };
    std::vector<Frame> stack{{&elem}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->children.size()) {
            const Element* done = frame.node;
            stack.pop_back();
            if (!stack.empty() && done->tail) out += *done->tail;
            continue;
        }
        const auto& child = frame.node->children[frame.next++];
        if (!child) continue;
        if (!child->is_element()) {
            if (child->tail) out += *child->tail;
            continue;
        }
        if (child->text) out += *child->text;
        stack.push_back({child.get()});
    }
    return out;
}

// The element's markup, cut to SURFACE_MAX code points and "…". A tree the
// writer refuses (characters XML cannot carry) still gets its tag.
std::string unsupported_surface(const Element& elem) {
    std::string xml;
    try {
        xml = core::tostring(elem);
    } catch (const core::ValueError&) {
        xml = "<" + core::strip_xml_invalid_chars(elem.tag) + " />";
    }
    if (core::cp_length(xml, core::OnInvalidUtf8::replace) <= SURFACE_MAX) return xml;
    return core::cp_substr(xml, 0, SURFACE_MAX, core::OnInvalidUtf8::replace) + "\u2026";
}

}  // namespace

void emit_merror(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const std::string surface(core::strip_white_space(
        is_bare(elem) ? std::string(element_text(elem)) : subtree_text(elem)));
    const std::string* soft = elem.get("data-bk-soft");
    const std::string* reason = elem.get("data-reason");
    const std::optional<std::string> surface_or_absent =
        surface.empty() ? std::nullopt : std::optional<std::string>(surface);
    auto& warnings = *mctx.backend.warnings;
    if (soft != nullptr && *soft == "1") {
        if (reason != nullptr && reason->starts_with("mtef-private-glyph")) {
            warnings.warn("MTEF_PRIVATE_GLYPH", *reason, details(mctx, surface_or_absent));
        } else {
            warnings.warn("MATH_NONSTANDARD_CHAR", describe_nonstandard_char(surface),
                          details(mctx, surface_or_absent));
        }
    } else {
        warnings.error("MATH_ERROR",
                       "<merror>: " + (reason != nullptr ? *reason : std::string("merror")),
                       details(mctx, surface));
    }
    cells.push_back(unknown_cell(surface.empty() ? std::string("?") : surface, mctx.span));
    // A digit run after the placeholder opens with a number sign; the letter
    // run is left as it is.
    mctx.need_number_sign = true;
}

void emit_unsupported(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    mctx.backend.warnings->error("MATH_UNSUPPORTED_ELEMENT",
                                 "unsupported math element <" + elem.tag + ">",
                                 details(mctx, unsupported_surface(elem)));
    cells.push_back(unknown_cell(elem.tag, mctx.span));
    mctx.need_number_sign = true;
}

void add_fallback_handlers(HandlerTable& table) {
    // Rows and cells are walked by the table handlers themselves; met on
    // their own they are out of place.
    table.insert_or_assign("mtr", emit_unsupported);
    table.insert_or_assign("mtd", emit_unsupported);
    table.insert_or_assign("merror", emit_merror);
}

}  // namespace kelvara::backend::math::handlers
