// Run contents: the items one w:r contributes, with complex-field markers
// fed into the paragraph's field state.
#include <cstdio>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/alternate.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/footnotes.hpp"
#include "kelvara/input/docx/media.hpp"
#include "kelvara/input/docx/ole.hpp"
#include "kelvara/input/docx/symbol_fonts.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

void close_field(FieldState& state, const WalkSettings& settings, std::vector<RunItem>& out) {
    const auto closed = state.end();
    if (!closed) return;
    if (auto island = eq_field_to_inline_math(closed->first)) {
        out.push_back({std::move(*island), nullptr});
        return;
    }
    if (auto text = field_result_text(closed->first, closed->second, settings.warnings);
        text && !text->empty()) {
        out.push_back({std::move(*text), nullptr, state.result_is_code()});
    }
}

void add_blocks(const std::vector<ir::BlockPtr>& blocks, std::vector<RunItem>& out) {
    for (const auto& block : blocks) {
        if (block) out.push_back({"", block});
    }
}

// A display equation of alternate content or a text box stands in the run as
// its inline island.
void add_alternate(std::vector<AltPair>&& pairs, std::vector<RunItem>& out) {
    for (auto& pair : pairs) {
        if (pair.display) {
            out.push_back(
                {core::inline_math::wrap(pair.display->source, pair.display->text.value_or("")),
                 nullptr});
        } else if (pair.content.block || !pair.content.text.empty()) {
            out.push_back(std::move(pair.content));
        }
    }
}

// A symbol-font character no table here reads: left out, and the reader is
// told which, so that nothing is lost unsaid.
void warn_unread_symbol(const WalkSettings& settings, std::string_view font, char32_t code) {
    if (settings.warnings == nullptr) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code));
    const std::string where =
        font.empty() ? std::string("no font") : "font " + core::repr(std::string(font));
    settings.warnings->warn("DOCX_SYMBOL_UNREAD",
                            "symbol " + core::repr(std::string(hex)) + " in " + where +
                                " has no Unicode character known here; it is left out: write "
                                "it as a Unicode character to have it read",
                            {.surface = std::string(hex), .source = "input.docx"});
}

// The character a w:sym names (ECMA-376 Part 1, §17.3.3.30): w:char is its
// code in hexadecimal, in w:font. In Symbol it is a position of that font's
// chart, read by its table; in another symbol font (Wingdings), or a code
// in the private use area with no font known, it says nothing of the
// character, so it stays unread and the reader is told.
std::optional<std::string> symbol_text(const core::Element& sym, const WalkSettings& settings) {
    const auto code = ns_attr(sym, W_PREFIX, "char");
    if (!code || code->empty() || code->size() > 6) return std::nullopt;
    char32_t cp = 0;
    for (const char c : *code) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        cp = cp * 16 + static_cast<char32_t>(digit);
    }
    const std::string font = ns_attr(sym, W_PREFIX, "font").value_or("");
    switch (symbol_font_of(font)) {
        case SymbolFont::symbol:
            if (const auto mapped = symbol_font_char(cp)) return core::to_utf8(*mapped);
            warn_unread_symbol(settings, font, cp);
            return std::nullopt;
        case SymbolFont::unknown:
            warn_unread_symbol(settings, font, cp);
            return std::nullopt;
        case SymbolFont::none:
            break;
    }
    const bool private_use = (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000;
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (private_use && cp <= 0x10FFFF) warn_unread_symbol(settings, font, cp);
    if (cp < 0x20 || private_use || surrogate || cp > 0x10FFFF) return std::nullopt;
    return core::to_utf8(cp);
}

// The font a run's Latin text is set in (w:rFonts w:ascii, else w:hAnsi).
std::string run_latin_font(const core::Element& r) {
    const core::Element* rpr = first_local(r, "rPr");
    const core::Element* fonts = rpr != nullptr ? first_local(*rpr, "rFonts") : nullptr;
    if (fonts == nullptr) return {};
    if (auto ascii = ns_attr(*fonts, W_PREFIX, "ascii")) return *ascii;
    return ns_attr(*fonts, W_PREFIX, "hAnsi").value_or("");
}

// A run's text in the Symbol font holds chart positions, not Unicode: each
// position the chart reads becomes its character (one it has none for is
// left out, the reader told); text beyond the chart stays as it is.
std::string symbol_run_text(std::string_view text, std::string_view font,
                            const WalkSettings& settings) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = core::decode_utf8_at(text, i);
        const bool in_chart =
            (step.cp >= 0x20 && step.cp <= 0xFF) || (step.cp >= 0xF020 && step.cp <= 0xF0FF);
        if (step.fault != core::Utf8Fault::none || !in_chart) {
            out.append(text.substr(i, step.length));
        } else if (const auto mapped = symbol_font_char(step.cp)) {
            core::append_utf8(out, *mapped);
        } else {
            warn_unread_symbol(settings, font, step.cp);
        }
        i += step.length;
    }
    return out;
}

bool custom_mark_follows(const core::Element& ref) {
    const auto value = ns_attr(ref, W_PREFIX, "customMarkFollows");
    return value && (*value == "1" || *value == "true" || *value == "on");
}

// The text of the first w:t after child `at` of the run.
std::string following_text(const core::Element& r, std::size_t at) {
    for (std::size_t i = at + 1; i < r.children.size(); ++i) {
        const auto& next = r.children[i];
        if (next && next->is_element() && local_of(*next) == "t") return next->text.value_or("");
    }
    return {};
}

}  // namespace

std::vector<RunItem> walk_run(const core::Element& r, FieldState* field_state,
                              const WalkSettings& settings) {
    NestingGuard guard;
    static const OleBlobs no_ole;
    static const ImageBlobs no_images;
    static const FootnoteMap no_footnotes;
    WalkSettings inner = settings;
    if (inner.ole_blobs == nullptr) inner.ole_blobs = &no_ole;
    if (inner.image_blobs == nullptr) inner.image_blobs = &no_images;
    if (inner.footnotes == nullptr) inner.footnotes = &no_footnotes;

    std::vector<RunItem> out;
    const std::string font = run_latin_font(r);
    const SymbolFont font_kind = symbol_font_of(font);
    bool told_of_font = false;
    for (std::size_t at = 0; at < r.children.size(); ++at) {
        const auto& child_slot = r.children[at];
        if (!child_slot || !child_slot->is_element()) continue;
        const core::Element& child = *child_slot;
        const std::string name = local_of(child);
        if (name == "fldChar") {
            if (field_state == nullptr) continue;
            const auto type = ns_attr(child, W_PREFIX, "fldCharType");
            if (type == "begin") {
                field_state->begin();
            } else if (type == "separate") {
                field_state->separate();
            } else if (type == "end") {
                close_field(*field_state, inner, out);
            }
            continue;
        }
        if (name == "instrText") {
            if (field_state != nullptr && field_state->collecting_instr()) {
                field_state->add_instr(child.text.value_or(""));
            }
            continue;
        }
        if (field_state != nullptr && field_state->in_cached_result()) {
            if (name == "t") {
                field_state->add_result(child.text.value_or(""));
            } else if (name == "br") {
                field_state->add_result("\n");
            } else if (name == "tab") {
                field_state->add_result(" ");
            }
            continue;
        }
        if (name == "t") {
            std::string text = child.text.value_or("");
            if (font_kind == SymbolFont::symbol) {
                text = symbol_run_text(text, font, inner);
            } else if (font_kind == SymbolFont::unknown && !text.empty() && !told_of_font &&
                       inner.warnings != nullptr) {
                // No chart is known for the font: its letters stay as they
                // are written, which is not what the page shows.
                told_of_font = true;
                inner.warnings->warn(
                    "DOCX_SYMBOL_FONT_TEXT",
                    "text " + core::repr(text) + " is set in the symbol font " + core::repr(font) +
                        ", whose characters are not known here; it is read as the letters "
                        "it is written with: write its symbols as Unicode characters",
                    {.surface = text, .source = "input.docx"});
            }
            out.push_back({std::move(text), nullptr});
        } else if (name == "br") {
            out.push_back({"\n", nullptr});
        } else if (name == "tab") {
            out.push_back({" ", nullptr});
        } else if (name == "sym") {
            if (auto text = symbol_text(child, inner)) out.push_back({std::move(*text), nullptr});
        } else if (name == "noBreakHyphen") {
            // Word shows a hyphen that keeps its words on one line.
            out.push_back({"-", nullptr});
        } else if (name == "footnoteReference") {
            if (auto note = footnote_block(child, inner)) {
                if (inner.notes != nullptr && custom_mark_follows(child)) {
                    // The author's own mark ("*") is the text after the
                    // reference; it names the note and takes no number.
                    inner.notes->add_marked(std::move(note), following_text(r, at));
                } else if (inner.notes != nullptr) {
                    out.push_back({inner.notes->add(std::move(note)), nullptr});
                } else {
                    out.push_back({"", std::move(note)});
                }
            }
        } else if (name == "endnoteReference") {
            if (auto note = footnote_block(child, inner, NoteKind::end)) {
                if (inner.notes != nullptr && custom_mark_follows(child)) {
                    inner.notes->add_marked(std::move(note), following_text(r, at));
                } else if (inner.notes != nullptr) {
                    out.push_back({inner.notes->add_end(std::move(note)), nullptr});
                } else {
                    out.push_back({"", std::move(note)});
                }
            }
        } else if (name == "drawing") {
            add_blocks(convert_drawing(child, inner), out);
        } else if (name == "pict") {
            add_blocks(convert_pict(child, inner), out);
            add_alternate(walk_vml_text_boxes(child, inner), out);
        } else if (name == "object") {
            if (auto island =
                    ole_object_to_inline_math(child, *inner.ole_blobs, inner.unreadable_oles);
                island && !island->empty()) {
                out.push_back({std::move(*island), nullptr});
            }
        } else if (name == "AlternateContent") {
            add_alternate(walk_alternate_content(child, inner), out);
        }
    }
    return out;
}

}  // namespace kelvara::input::docx
