#include "kelvara/input/markdown_writer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/markdown_inline.hpp"
#include "kelvara/input/markdown_lines.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::input {

namespace {

using ir::Block;
using ir::BlockKind;

// Formulas are converted to MathML under the current profile; the profile
// chooses nothing in the MathML the writer keeps.
constexpr const char* WRITER_PROFILE = "cn_current";

// ---- text helpers -----------------------------------------------------------------

// The code point at byte `i` and its length; an ill-formed byte is one
// U+FFFD, which no rule here treats specially.
core::Utf8Step step_at(std::string_view text, std::size_t i) {
    return core::decode_utf8_at(text, i);
}

bool is_line_boundary(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// The text cut at line boundaries (CR LF counts once). A boundary at the
// very end opens no further line; the empty text has no lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Step step = step_at(text, i);
        if (!is_line_boundary(step.cp)) {
            i += step.length;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += step.length;
        if (step.cp == U'\r' && i < text.size() && text[i] == '\n') ++i;
        start = i;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// Split at runs of white space, empty pieces dropped, joined with single
// blanks: one line, no white space at either end.
std::string single_line(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Step step = step_at(text, i);
        if (core::is_white_space(step.cp)) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out += ' ';
            pending_blank = false;
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

std::string strip_trailing_white_space(std::string_view text) {
    std::size_t end = text.size();
    std::size_t i = 0;
    // Forward scan: a multi-byte space cannot be found walking backwards
    // byte by byte without re-validating the sequence.
    while (i < text.size()) {
        const core::Utf8Step step = step_at(text, i);
        i += step.length;
        if (!core::is_white_space(step.cp)) end = i;
    }
    return std::string(text.substr(0, end));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// ---- math -------------------------------------------------------------------------

// One formula of `source` as MathML text, through the engine's math source
// registry; a formula the adapter cannot read comes back as MathML holding
// an error element, which shows when the document compiles.
std::string convert(const std::string& source, const std::string& formula) {
    const auto adapter = frontend::math::math_source_registry().get(source);
    const core::MathContext ctx(WRITER_PROFILE, {.source = source});
    return adapter->to_mathml(formula, &ctx);
}

// Inline code between backtick runs longer than any run inside it, with a
// blank inside each run when the code begins or ends with a backtick.
std::string code_span(std::string_view code) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(longest + 1, '`');
    const bool pad = !code.empty() && (code.front() == '`' || code.back() == '`' ||
                                       (code.front() == ' ' && code.back() == ' '));
    const std::string edge = pad ? " " : "";
    return fence + edge + std::string(code) + edge + fence;
}

// The island as "$" + one-line MathML + "$", with every "$" of the MathML
// written "&#36;" so it cannot close the inline span early.
std::string render_island(std::string_view island) {
    const core::inline_math::Island parts = core::inline_math::unwrap(island);
    if (parts.source == core::inline_math::CODE_SOURCE) return code_span(parts.payload);
    const std::string mathml = single_line(convert(parts.source, parts.payload));
    return '$' + replace_all(mathml, "$", "&#36;") + '$';
}

// Calls `plain` with each stretch outside the tagged islands ("$", U+001D,
// a run without "$" or LF, "$") and `island` with each island, left to right
// without overlaps; untagged "$" is plain.
template <class Plain, class Island>
void walk_islands(std::string_view text, const Plain& plain, const Island& island) {
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] != '$' || static_cast<char32_t>(text[i + 1]) != core::inline_math::TAG) {
            ++i;
            continue;
        }
        const std::size_t end = text.find_first_of("$\n", i + 2);
        if (end == std::string_view::npos) break;
        if (text[end] == '\n') {
            ++i;
            continue;
        }
        plain(text.substr(copied, i - copied));
        island(text.substr(i, end + 1 - i));
        copied = i = end + 1;
    }
    plain(text.substr(copied));
}

// Every tagged island replaced by its rendering.
std::string render_inline_islands(std::string_view text) {
    if (text.find('$') == std::string_view::npos) return std::string(text);
    std::string out;
    walk_islands(
        text, [&](std::string_view run) { out.append(run); },
        [&](std::string_view island) { out += render_island(island); });
    return out;
}

// ---- literal text -----------------------------------------------------------------

// The marks the reader's inline rules act on, each written with a backslash
// in front (CommonMark 0.30 §2.4); a backslash is written doubled before
// ASCII punctuation, where it would escape. "$" is written "&#36;": the
// reader takes an escaped "$" for the full-width sign, a reference for "$".
bool is_inline_mark(char c) {
    switch (c) {
        case '&':
        case '<':
        case '[':
        case ']':
        case '*':
        case '_':
        case '~':
        case '`':
            return true;
        default:
            return false;
    }
}

bool is_ascii_punctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

void append_escaped(std::string& out, std::string_view run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char c = run[i];
        if (c == '$') {
            out += "&#36;";
            continue;
        }
        // Three or six hyphens read as em dashes: the first is escaped.
        const std::size_t hyphens = c == '-' && (i == 0 || run[i - 1] != '-')
                                        ? std::min(run.find_first_not_of('-', i), run.size()) - i
                                        : 0;
        const bool dash = hyphens == 3 || hyphens == 6;
        if (is_inline_mark(c) || dash ||
            (c == '\\' && i + 1 < run.size() && is_ascii_punctuation(run[i + 1])))
            out += '\\';
        out += c;
    }
}

// Text whose every character is literal (a Word paragraph's), written so
// that the reader reads it back as that very text. Text the reader already
// reads as itself is written unchanged, so that nothing is escaped that
// needs none and escaping such a text again changes nothing; otherwise every
// mark outside the tagged islands is escaped, the islands kept for
// render_inline_islands.
std::string escape_literal_text(std::string_view text) {
    if (resolve_inline_marks(text) == text) return std::string(text);
    std::string out;
    walk_islands(
        text, [&](std::string_view run) { append_escaped(out, run); },
        [&](std::string_view island) { out.append(island); });
    return out;
}

// ---- block pieces -----------------------------------------------------------------

// The block's text trimmed, else its inline surfaces joined; islands
// rendered. `literal`: the text is plain (every character stands for
// itself), not Markdown source, and is escaped where the reader would take
// a mark.
std::string prose_text(const Block& block, bool literal) {
    std::string text(core::strip_white_space(block.text.value_or("")));
    if (text.empty()) {
        for (const ir::InlinePtr& node : block.inlines) {
            if (node) text += node->surface;
        }
    }
    if (literal) text = escape_literal_text(text);
    // Every line boundary a line feed, so that the forms below that break
    // lines where the text does (hard breaks, "<br>") see each of them, not
    // only LF (a CR LF or U+2028 left in would strand the break's mark).
    return join(split_lines(render_inline_islands(text)), "\n");
}

// Whether a line opens like a Markdown block: one to six "#" and white space;
// "-", "*" or "+" and white space; decimal digits, "." or ")" and white
// space; ">"; three tildes (a fence); a rule ("***", "___"), which reads
// back as no block; or a
// run of "=" or "-", which under a line of text would read back as that
// text's heading underline.
bool opens_like_block(std::string_view line) {
    if (line.empty()) return false;
    if (markdown_detail::is_thematic_break(line)) return true;
    if (markdown_detail::setext_underline_level(line) > 0) return true;
    const auto white_at = [&](std::size_t i) {
        return i < line.size() && core::is_white_space(step_at(line, i).cp);
    };
    const char first = line.front();
    if (first == '>') return true;
    // Three tildes open a fence of code.
    if (markdown_detail::tilde_fence_run(line) > 0) return true;
    if (first == '#') {
        std::size_t hashes = 0;
        while (hashes < line.size() && line[hashes] == '#') ++hashes;
        return hashes <= 6 && white_at(hashes);
    }
    if (first == '-' || first == '*' || first == '+') return white_at(1);
    std::size_t i = 0;
    while (i < line.size()) {
        const core::Utf8Step step = step_at(line, i);
        if (step.fault != core::Utf8Fault::none ||
            u_charType(static_cast<UChar32>(step.cp)) != U_DECIMAL_DIGIT_NUMBER)
            break;
        i += step.length;
    }
    return i > 0 && i < line.size() && (line[i] == '.' || line[i] == ')') && white_at(i + 1);
}

// The LF-separated lines of `text`, views into it; the empty text is one
// empty line.
std::vector<std::string_view> lf_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A backslash before every LF-separated line that would open a block, so the
// paragraph reads back as the paragraph it was. Idempotent: a line starting
// with a backslash never opens a block.
std::string escape_leading_block_markers(std::string_view text) {
    std::string out;
    const std::vector<std::string_view> lines = lf_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        if (opens_like_block(lines[i])) out += '\\';
        out.append(lines[i]);
    }
    return out;
}

// Each line feed of a paragraph's or an item's text (a line break in Word,
// a hard break in Markdown) written as a hard break, so that the reader
// breaks the line there again instead of joining it: a backslash ends the
// line, so that a run of them ending it is odd (the reader takes an even run
// for escaped backslashes), or two blanks where the run is odd already. The
// lines after the first stand at `indent`, an item's content column.
std::string hard_broken(std::string_view text, std::string_view indent) {
    std::string out;
    const std::vector<std::string_view> lines = lf_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            const std::string_view before = lines[i - 1];
            std::size_t slashes = 0;
            while (slashes < before.size() && before[before.size() - 1 - slashes] == '\\')
                ++slashes;
            out += slashes % 2 == 1 ? "  \n" : "\\\n";
            out.append(indent);
        }
        out.append(lines[i]);
    }
    return out;
}

std::string align_suffix(const Block& block) {
    if (block.align == "center" || block.align == "right") return " {align=" + *block.align + "}";
    return {};
}

// ---- block forms ------------------------------------------------------------------

// A block of one line (a heading, a table's cell) with each line feed of its
// text (a line break in Word, "<br>" in Markdown) written as "<br>", which
// reads back as the break; `flat`: each line's runs of white space one blank.
std::string breaks_as_tags(std::string_view text, bool flat) {
    std::string out;
    const std::vector<std::string_view> lines = lf_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "<br>";
        out += flat ? single_line(lines[i]) : std::string(lines[i]);
    }
    return out;
}

std::string emit_heading(const ir::Heading& heading) {
    const std::int64_t level = std::clamp<std::int64_t>(heading.level, 1, 6);
    return strip_trailing_white_space(std::string(static_cast<std::size_t>(level), '#') + " " +
                                      breaks_as_tags(prose_text(heading, true), false)) +
           align_suffix(heading);
}

std::string emit_math_block(const ir::MathBlock& math) {
    const std::string raw = math.text.value_or("");
    std::string body;
    if (math.source == "omml") {
        body = single_line(convert("omml", raw));
    } else if (math.source == "mathml") {
        body = single_line(raw);
    } else {
        body = raw;
    }
    return "$$" + body + "$$";
}

// A fence longer than any run of backticks that opens a line of the code,
// which would otherwise close it there (CommonMark 0.30 §4.5).
std::string emit_code_block(const ir::CodeBlock& code) {
    const std::string language = code.language.value_or("");
    const std::string_view text = code.text ? std::string_view(*code.text) : std::string_view();
    std::size_t longest = 0;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        longest = std::max(longest, markdown_detail::backtick_fence_run(
                                        markdown_detail::trim(text.substr(at, end - at))));
        at = end + 1;
    }
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + language + "\n" + std::string(text) + "\n" + fence;
}

void emit_blocks(const std::vector<ir::BlockPtr>& blocks, std::vector<std::string>& lines);

// A quote's lines as the reader takes them back: a line break between two
// East Asian characters, which the reader would read as no break
// (markdown_detail::joins_without_blank), is written as a hard one.
std::vector<std::string> quote_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        if (markdown_detail::joins_without_blank(lines[k], lines[k + 1])) lines[k] += "  ";
    }
    return lines;
}

// A quote's text, then the blocks it holds, each line behind its mark, as
// the reader takes them back into the quote.
std::string emit_quote(const Block& quote) {
    if (!quote.blocks.empty()) {
        std::vector<std::string> inner;
        const std::string own = prose_text(quote, true);
        if (!own.empty()) {
            inner = quote_lines(own);
            inner.emplace_back();
        }
        emit_blocks(quote.blocks, inner);
        for (std::string& line : inner) line = line.empty() ? ">" : "> " + line;
        if (inner.empty()) return "> ";
        return join(inner, "\n");
    }
    const std::vector<std::string> lines = quote_lines(prose_text(quote, true));
    if (lines.empty()) return "> ";
    std::vector<std::string> quoted;
    quoted.reserve(lines.size());
    for (const std::string& line : lines) quoted.push_back("> " + line);
    return join(quoted, "\n");
}

std::optional<std::string> emit_block(const Block& block, bool other_marker);

// Items numbered from the list's start; what an item holds below its text
// follows it in order: a nested list four spaces deeper per level, as the
// reader nests them, and a further block (a paragraph, code) indented to
// the item's content column between blank lines, as the reader keeps it in
// the item. Walked with an explicit stack, so any depth is safe.
// `other_marker` writes "*" or ")" instead of "-" or "." at the top level:
// a list right after one of its kind, with only a blank line between, would
// otherwise continue it.
std::string emit_list(const ir::List& list, bool other_marker) {
    struct Frame {
        // A list's items, or (`list` null) the blocks an item holds.
        const ir::List* list;
        const std::vector<ir::BlockPtr>* blocks;
        std::size_t next;
        std::string indent;
        // An item's blocks: the indentation of its content.
        std::string content;
    };
    std::vector<std::string> lines;
    bool blank_next = false;
    const auto add = [&](std::string line) {
        if (blank_next) lines.emplace_back();
        blank_next = false;
        lines.push_back(std::move(line));
    };
    std::vector<Frame> stack{{&list, &list.blocks, 0, "", ""}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.blocks->size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = top.next++;
        const ir::BlockPtr& child = (*top.blocks)[i];
        if (top.list == nullptr) {
            if (!child) continue;
            if (child->kind() == ir::BlockKind::list) {
                const std::string deeper = top.indent + "    ";
                stack.push_back(
                    {static_cast<const ir::List*>(child.get()), &child->blocks, 0, deeper, ""});
                continue;
            }
            const std::optional<std::string> form = emit_block(*child, false);
            if (!form) continue;
            const std::string content = top.content;
            blank_next = true;
            for (const std::string& line : split_lines(*form)) {
                add(line.empty() ? std::string() : content + line);
            }
            blank_next = true;
            continue;
        }
        const std::int64_t first = top.list->start.value_or(1);
        const bool other = other_marker && top.list == &list;
        const std::string marker =
            top.list->ordered
                ? std::to_string(first + static_cast<std::int64_t>(i)) + (other ? ")" : ".")
                : (other ? "*" : "-");
        std::string text = child ? prose_text(*child, true) : std::string();
        if (const std::size_t lf = text.find('\n'); lf != std::string::npos) {
            // The item's further lines, each at its content column, break
            // where its text does and open no block of their own.
            text = text.substr(0, lf + 1) + escape_leading_block_markers(text.substr(lf + 1));
            text = hard_broken(text, top.indent + std::string(marker.size() + 1, ' '));
        }
        add(top.indent + marker + " " + text);
        if (!child || child->blocks.empty()) continue;
        // `top` is not used past this point: the push may move the stack.
        const std::string indent = top.indent;
        stack.push_back(
            {nullptr, &child->blocks, 0, indent, indent + std::string(marker.size() + 1, ' ')});
    }
    return join(lines, "\n");
}

std::string emit_table(const Block& table) {
    std::vector<std::vector<std::string>> rows;
    std::size_t columns = 0;
    for (const ir::BlockPtr& row : table.blocks) {
        std::vector<std::string> cells;
        if (row) {
            for (const ir::BlockPtr& cell : row->blocks) {
                cells.push_back(
                    cell ? replace_all(breaks_as_tags(prose_text(*cell, true), true), "|", "\\|")
                         : std::string());
            }
        }
        columns = std::max(columns, cells.size());
        rows.push_back(std::move(cells));
    }
    if (rows.empty()) return {};
    const auto row_line = [](const std::vector<std::string>& cells) {
        return "| " + join(cells, " | ") + " |";
    };
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r].resize(columns);
        lines.push_back(row_line(rows[r]));
        if (r == 0) lines.push_back(row_line(std::vector<std::string>(columns, "---")));
    }
    return join(lines, "\n");
}

std::optional<std::string> emit_image_alt(const ir::ImageAlt& image) {
    // The reader keeps an image's alternative text as it stands.
    const std::string alt = prose_text(image, false);
    if (alt.empty() && image.target.value_or("").empty()) return std::nullopt;
    return image_alt_line(alt, image.target);
}

// The block's form, or nothing when it produces nothing. Prose is plain
// text whichever reader made the block: a Word document's holds it as
// typed, and Markdown's as the reader resolved its marks (a reference
// replaced, a backslash escape and emphasis marks gone), so marks are
// escaped in both.
std::optional<std::string> emit_block(const Block& block, bool other_marker) {
    switch (block.kind()) {
        case BlockKind::heading:
            return emit_heading(static_cast<const ir::Heading&>(block));
        case BlockKind::math_block:
            return emit_math_block(static_cast<const ir::MathBlock&>(block));
        case BlockKind::code_block:
            return emit_code_block(static_cast<const ir::CodeBlock&>(block));
        case BlockKind::quote:
            return emit_quote(block);
        case BlockKind::list:
            return emit_list(static_cast<const ir::List&>(block), other_marker);
        case BlockKind::table:
            return emit_table(block);
        case BlockKind::image_alt:
            return emit_image_alt(static_cast<const ir::ImageAlt&>(block));
        case BlockKind::footnote:
        case BlockKind::paragraph: {
            const std::string prose = prose_text(block, true);
            if (prose.empty()) return std::nullopt;
            // A footnote stands as a paragraph of its own, without a mark.
            const std::string suffix =
                block.kind() == BlockKind::paragraph ? align_suffix(block) : std::string();
            if (block.kind() == BlockKind::footnote)
                return escape_leading_block_markers(prose) + suffix;
            return hard_broken(escape_leading_block_markers(prose), "") + suffix;
        }
        default: {
            // Another kind's text is its own source, written as it stands.
            std::string prose = prose_text(block, false);
            if (prose.empty()) return std::nullopt;
            return prose;
        }
    }
}

// Blocks one after another between blank lines.
void emit_blocks(const std::vector<ir::BlockPtr>& blocks, std::vector<std::string>& lines) {
    bool first = true;
    // The kind and marker of the list written last, when the last block
    // written was a list.
    std::optional<std::pair<bool, bool>> last_list;
    for (const ir::BlockPtr& block : blocks) {
        if (!block) continue;
        bool other_marker = false;
        const auto* list =
            block->kind() == BlockKind::list ? static_cast<const ir::List*>(block.get()) : nullptr;
        if (list != nullptr && last_list && last_list->first == list->ordered) {
            other_marker = !last_list->second;
        }
        const std::optional<std::string> form = emit_block(*block, other_marker);
        if (!form) continue;
        last_list.reset();
        if (list != nullptr) last_list = std::make_pair(list->ordered, other_marker);
        if (!first) lines.emplace_back();
        first = false;
        std::vector<std::string> produced = split_lines(*form);
        if (produced.empty()) produced.emplace_back();
        lines.insert(lines.end(), std::make_move_iterator(produced.begin()),
                     std::make_move_iterator(produced.end()));
    }
}

}  // namespace

std::string write_markdown(const ir::DocumentIR& document) {
    std::vector<std::string> lines;
    emit_blocks(document.blocks, lines);
    std::string out = join(lines, "\n");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return out;
    return out + "\n";
}

}  // namespace kelvara::input
