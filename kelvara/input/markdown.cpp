#include "kelvara/input/markdown.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_entities.hpp"
#include "kelvara/input/markdown_inline.hpp"

namespace kelvara::input {

using namespace markdown_detail;

namespace {

constexpr std::string_view GRAPHIC_FENCE_PREFIX = "graphic-";
constexpr std::string_view GRAPHIC_FENCE_DEFAULT_SOURCE = "svg";
constexpr std::string_view SOURCE_TAG = "input.markdown";
// Quotes nested deeper than this are read as quote text, so that a line of
// many marks cannot take the reader's stack.
constexpr std::size_t MAX_QUOTE_DEPTH = 32;

// The columns a marker of pandoc's lettered and roman-numbered lists
// (fancy_lists: "A.  ", "b)  ", "(c) ", "iv. ") and the blanks after it
// take on a trimmed line, or 0. No item of this dialect, such a line opens
// a paragraph; pandoc's writer pads the marker to four columns at least,
// which leaves an initial ("A. Morris") or a clause ("a) b") unmatched.
std::size_t lettered_marker_columns(std::string_view t) noexcept {
    const auto roman = [](char c) {
        return std::string_view("ivxlcdmIVXLCDM").find(c) != std::string_view::npos;
    };
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t k = t.starts_with('(') ? 1 : 0;
    const std::size_t from = k;
    while (k < t.size() && k - from < 4 && roman(t[k])) ++k;
    if (k == from && k < t.size() && letter(t[k])) ++k;
    if (k == from || k >= t.size()) return 0;
    // A run of more than one character is a numeral of one case only.
    const std::string_view run = t.substr(from, k - from);
    if (run.size() > 1 && run.find_first_of("IVXLCDM") != std::string_view::npos &&
        run.find_first_of("ivxlcdm") != std::string_view::npos) {
        return 0;
    }
    if (from == 1 ? t[k] != ')' : t[k] != '.' && t[k] != ')') return 0;
    ++k;
    const std::size_t marker = k;
    while (k < t.size() && t[k] == ' ') ++k;
    if (k == marker || k >= t.size() || k < CODE_INDENT || k - marker > CODE_INDENT) return 0;
    return k;
}

// Code-point index of the view `part` inside the view `whole` it lies in.
std::size_t cp_index(std::string_view whole, std::string_view part) noexcept {
    return cp_count(whole.substr(0, static_cast<std::size_t>(part.data() - whole.data())));
}

std::string join(const std::vector<std::string_view>& parts, char separator) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back(separator);
        out.append(parts[k]);
    }
    return out;
}

// A line of empty bracketed spans, each with its attribute list, and blanks
// between them: "[]{#AEN28}", "[]{#a} []{#b .c}".
bool is_anchor_line(std::string_view t) {
    std::size_t k = 0;
    bool any = false;
    while (k < t.size()) {
        if (t[k] == ' ' || t[k] == '\t') {
            ++k;
            continue;
        }
        if (!t.substr(k).starts_with("[]{")) return false;
        const std::size_t end = attribute_list_end(t, k + 2);
        if (end == static_cast<std::size_t>(-1)) return false;
        k = end;
        any = true;
    }
    return any;
}

// Two blanks or more end the line: a hard line break (CommonMark 0.30 §6.7).
bool ends_in_two_blanks(std::string_view line) {
    line = strip_trailing_cr(line);
    return line.size() >= 2 && line[line.size() - 1] == ' ' && line[line.size() - 2] == ' ';
}

// `parts` joined by `separator`, but that a line wrapped between two East
// Asian characters goes on without one (joins_without_blank); a line that
// ends in a hard line break (`hard`, per part) is followed by `broken`.
std::string join_wrapped(const std::vector<std::string_view>& parts, const std::vector<bool>& hard,
                         char separator, char broken) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0 && hard[k - 1]) {
            out.push_back(broken);
        } else if (k > 0 && !joins_without_blank(parts[k - 1], parts[k])) {
            out.push_back(separator);
        }
        out.append(parts[k]);
    }
    return out;
}

// A paragraph's lines joined by blanks. A backslash at the end of a line
// that another follows is a hard line break (an even run of them is escaped
// backslashes); the break is `break_mark`: a line feed where the block's text
// goes on on a new line (a paragraph's, an item's, as a Word line break
// does), else the blank. A line that held only the break (pandoc's Markdown
// opens a paragraph of lines so, and may end one so) leaves no break of its
// own. `hard_breaks` tells, per line, that it ended in two blanks or more,
// the other hard line break.
std::string join_lines(const std::vector<std::string_view>& lines,
                       const std::vector<bool>& hard_breaks = {}, char break_mark = ' ') {
    std::vector<std::string_view> parts;
    std::vector<bool> hard;
    parts.reserve(lines.size());
    hard.reserve(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        bool broken = k < hard_breaks.size() && hard_breaks[k];
        std::string_view part = lines[k];
        if (k + 1 < lines.size()) {
            std::size_t slashes = 0;
            while (slashes < part.size() && part[part.size() - 1 - slashes] == '\\') ++slashes;
            // Before the two blanks of a hard break the backslashes are text
            // (only one that ends the line breaks it, CommonMark 0.30 §6.7),
            // as the writer puts them when a line of its text ends in one.
            if (slashes % 2 == 1 && !broken) {
                part = trim_end(part.substr(0, part.size() - 1));
                broken = true;
            }
            if (part.empty()) continue;
        } else if (part == "\\") {
            // A last line of only the backslash: pandoc's Markdown ends a
            // paragraph's run of breaks so (a line break before a div's
            // fence). The break ends the text and leaves no mark.
            continue;
        }
        parts.push_back(part);
        hard.push_back(broken);
    }
    return join_wrapped(parts, hard, ' ', break_mark);
}

// The trimmed text of line `k`, empty past the end.
std::string_view trimmed_line(const LineCursor& cur, std::size_t k) {
    return k < cur.lines.size() ? trim(cur.lines[k].text) : std::string_view();
}

// The trimmed text of line `k` inside its quote mark, empty past the end or
// outside the quote.
std::string_view quoted_line(const LineCursor& cur, std::size_t k) {
    const auto content = match_quote(trimmed_line(cur, k));
    return content ? trim(*content) : std::string_view();
}

// A quote of reference definitions or raw HTML tags alone gives no block
// (nullptr).
ir::BlockPtr consume_quote(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    std::vector<std::string_view> contents;
    // Per line of `contents`: it ends in a hard line break.
    std::vector<bool> hard;
    bool defines = false;
    bool markup = false;
    while (const Line* line = cur.peek()) {
        const std::string_view t = trim(line->text);
        if (t.empty()) break;
        const auto content = match_quote(t);
        if (!content) break;
        // A reference definition at the start of the quote's paragraph
        // (CommonMark 0.30 §4.7, §5.1), its address or title maybe on the
        // quote's lines below: nothing a reader reads.
        if (contents.empty() && leading_columns(*content) < CODE_INDENT) {
            if (const std::size_t taken = link_definition_lines(
                    trim(*content), quoted_line(cur, cur.i + 1), quoted_line(cur, cur.i + 2))) {
                cur.i += taken;
                defines = true;
                continue;
            }
        }
        // A line of raw HTML tags alone where the quote's paragraph would
        // start (a converter's "<div>", "</div>", "<p align=...>"): nothing
        // a reader reads, as outside a quote (CommonMark 0.30 §4.6, §5.1).
        if (contents.empty() && leading_columns(*content) < CODE_INDENT &&
            is_html_only_line(trim(*content))) {
            cur.consume();
            markup = true;
            continue;
        }
        cur.consume();
        if (contents.size() == 1 && setext_underline_level(trim(*content)) > 0 &&
            leading_columns(*content) < CODE_INDENT) {
            // An underline below the quote's one line of text makes that
            // text a heading inside the quote (CommonMark 0.30 §4.3, §5.1):
            // the quote keeps the text, the underline is no part of it, and
            // what follows in the quote is a block of its own.
            while (const Line* next = cur.peek()) {
                const auto more = match_quote(trim(next->text));
                if (!more || !trim(*more).empty()) break;
                cur.consume();
            }
            break;
        }
        if (!trim(*content).empty()) {
            contents.push_back(*content);
            hard.push_back(ends_in_two_blanks(line->text));
        } else if (!contents.empty()) {
            // A quote line without text ends the quote's paragraph: the
            // next one is a quote of its own, so that paragraphs stay apart.
            while (const Line* next = cur.peek()) {
                const auto more = match_quote(trim(next->text));
                if (!more || !trim(*more).empty()) break;
                cur.consume();
            }
            break;
        }
    }
    if ((defines || markup) && contents.empty()) return nullptr;
    // The quote's lines as they stand, each on its own line.
    return std::make_shared<ir::Quote>(ir::BlockFields{
        .text = resolve_inline_marks(join_wrapped(contents, hard, '\n', '\n'), marks),
        .span = cur.span_of(start, cur.i)});
}

// An item being read: its text and span, the lists nested under it so far,
// and its content column (item_content_column).
struct OpenItem {
    std::string text;
    core::Span span;
    std::vector<ir::BlockPtr> lists;
    std::size_t content_column = 0;
};

// A list being read, with the indentation (leading whitespace characters) of
// its item lines and the line its first item stands on.
struct OpenList {
    std::size_t indent = 0;
    bool ordered = false;
    // The bullet or the delimiter after the digits.
    char marker = '-';
    // One past the last line that holds one of its items.
    std::size_t end_line = 0;
    std::optional<std::int64_t> start;
    std::size_t first_line = 0;
    std::vector<OpenItem> items;
};

// An ordered list keeps the number of its first item unless that is 1.
std::optional<std::int64_t> list_start(const ItemMatch& item) {
    if (!item.ordered) return std::nullopt;
    const std::optional<std::int64_t> number = marker_number(item.digits);
    if (number == std::int64_t{1}) return std::nullopt;
    return number;
}

// The marker character of an item line (`rest` starts at the marker).
char marker_of(std::string_view rest, const ItemMatch& item) {
    return item.ordered ? rest[item.digits.size()] : rest[0];
}

// The content column of the item matched on `rest`, a view into `line`
// that starts at the item's marker.
std::size_t content_column_of(std::string_view line, std::string_view rest, const ItemMatch& item) {
    const auto byte_of = [line](std::string_view part) {
        return static_cast<std::size_t>(part.data() - line.data());
    };
    const std::size_t marker_width = item.ordered ? item.digits.size() + 1 : 1;
    return item_content_column(line, byte_of(rest) + marker_width, byte_of(item.content));
}

OpenList open_list(const ItemMatch& item, std::size_t indent, std::size_t line,
                   std::string_view rest) {
    return OpenList{.indent = indent,
                    .ordered = item.ordered,
                    .marker = marker_of(rest, item),
                    .end_line = line,
                    .start = list_start(item),
                    .first_line = line,
                    .items = {}};
}

ir::BlockPtr build_list(OpenList&& list, core::Span span) {
    std::vector<ir::BlockPtr> items;
    items.reserve(list.items.size());
    for (OpenItem& item : list.items) {
        items.push_back(std::make_shared<ir::ListItem>(ir::BlockFields{
            .blocks = std::move(item.lists), .text = std::move(item.text), .span = item.span}));
    }
    return std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items), .span = span},
                                      list.ordered, list.start);
}

// Closes the innermost open list (never the outermost) into the last item
// of the list around it; its span runs over its lines read so far.
void close_nested(std::vector<OpenList>& open, const LineCursor& cur) {
    OpenList done = std::move(open.back());
    open.pop_back();
    const core::Span span = cur.span_of(done.first_line, done.end_line);
    open.back().end_line = std::max(open.back().end_line, done.end_line);
    open.back().items.back().lists.push_back(build_list(std::move(done), span));
}

// An indented line that only wraps the blocks under an item, as converters
// wrap a list nested in one (pandoc's "::: itemizedlist" and ":::", gfm's
// "<div class=...>" and "</div>"): nothing a reader reads, so the list goes
// on through it. In the first column such a line closes or opens a div
// around the list itself, which ends the list as before.
bool is_wrapper_in_item(std::string_view text) {
    const std::string_view rest = trim_start(text);
    if (rest.size() == text.size()) return false;
    const std::string_view t = trim(rest);
    return is_div_fence_line(t) || is_html_only_line(t);
}

// With the cursor on a blank line inside a list: whether the list goes on
// after the run of blank lines (and of wrapping lines among them) (an item line in the first column
// with the outermost list's marker, or an indented item line, which nests or continues a nested
// list); if so the cursor moves past the blank lines. A first-column item with another bullet or
// delimiter starts a list of its own, so that two lists written one after the other stay two.
bool continues_after_blank(LineCursor& cur, const OpenList& outer) {
    // `outer.indent` is the column of the outermost list's markers: 0 at the
    // top level, an item's content column for a list that opens under a
    // paragraph of the item.
    std::size_t k = cur.i;
    while (k < cur.lines.size() &&
           (trim(cur.lines[k].text).empty() || is_wrapper_in_item(cur.lines[k].text))) {
        ++k;
    }
    if (k >= cur.lines.size()) return false;
    const std::string_view text = cur.lines[k].text;
    const std::string_view rest = trim_start(text);
    const auto item = match_item(rest);
    if (!item) return false;
    const std::size_t indent = leading_columns(text);
    if (indent < outer.indent) return false;
    if (indent == outer.indent &&
        (item->ordered != outer.ordered || marker_of(rest, *item) != outer.marker)) {
        return false;
    }
    cur.i = k;
    return true;
}

// A list still open where a list read ends: its items' indentation, kind,
// marker and the number its next item takes (absent past the largest).
struct OpenListEnd {
    std::size_t indent = 0;
    bool ordered = false;
    char marker = '-';
    std::optional<std::int64_t> next_number;
};

// The number after the last item of a list from `start` with `count` items.
std::optional<std::int64_t> number_after(std::optional<std::int64_t> start, std::size_t count) {
    const std::int64_t first = start.value_or(1);
    const auto n = static_cast<std::int64_t>(count);
    return first <= std::numeric_limits<std::int64_t>::max() - n
               ? std::optional<std::int64_t>(first + n)
               : std::nullopt;
}

// pandoc's raw HTML block, a fence whose info is "{=html}": HTML that
// Markdown could not say, such as a comment. Its tags go and its text stays,
// as raw HTML in a line does: a paragraph of the text, or no block when it
// is tags alone.
bool is_raw_html_fence_info(std::string_view info) noexcept {
    return info == "{=html}" || info == "{=html5}" || info == "{=html4}";
}

// A fence that opens an item's content on the marker's line ("-   ``` sh"):
// the fence as the item's content holds it, and the item's content column.
struct ItemFence {
    std::string_view opening;
    std::size_t column = 0;
};

// `tildes`: the length of the opening run of a tilde fence; 0 for backticks,
// whose opening run the closing line matches (CommonMark 0.30 §4.5).
// `item`: the fence opens the item on the cursor's line; its lines lose up
// to the item's content column, and one standing less far in ends the item
// and so the code (CommonMark 0.30 §5.2).
ir::BlockPtr consume_fenced_code(LineCursor& cur, std::optional<std::string_view> language,
                                 core::WarningCollector* warnings, std::size_t tildes = 0,
                                 const ItemFence* item = nullptr);

bool starts_html_table(std::string_view t);
bool starts_html_block(std::string_view t);

// `item_columns` receives the content columns of the items the list ends
// inside, the outermost first: the last item of each list still open.
// `base` is the indentation of the list's first marker: 0 at the top level,
// or the content column of an item in which the list opens below a
// paragraph; `item_columns` then keeps the columns of the items around it.
// `resumes`: the number the list's first item takes when the list goes on
// one that blocks of its last item stood between (CommonMark 0.30 §5.3: the
// item's code and paragraphs are the item's, and the list goes on after them).
// `ends` receives the lists the read ends inside, the outermost first, one
// for each column `item_columns` receives.
ir::BlockPtr consume_list(LineCursor& cur, const MarkdownInlineOptions& marks,
                          std::vector<std::size_t>& item_columns, std::size_t base = 0,
                          std::optional<std::int64_t> resumes = std::nullopt,
                          std::vector<OpenListEnd>* ends = nullptr) {
    // The outermost list's items stand in the first column. An item line
    // right below an item, its marker after leading whitespace, belongs to a
    // list nested in an item above it. Indentation counts columns, a tab
    // reaching the next multiple of four (CommonMark 0.30 §2.2), as the
    // content columns it is held against do. The line first closes every
    // nested list whose surrounding list is indented at least as deep as the
    // line; then more indentation than the innermost open list opens a list
    // nested in that list's last item, and otherwise the line continues the
    // innermost list (an item of the other kind starts a sibling list in the
    // same item).
    std::vector<OpenList> open;
    const std::string_view first = trim_start(cur.peek()->text);
    open.push_back(open_list(*match_item(first), base, cur.i, first));
    if (resumes && open.front().ordered) open.front().start = resumes == 1 ? std::nullopt : resumes;
    while (const Line* line = cur.peek()) {
        if (trim(line->text).empty()) {
            // Blank lines between items make a loose list, which nests
            // exactly as a tight one: the list goes on when the next line
            // that holds anything is an item line it can take.
            if (!continues_after_blank(cur, open.front())) break;
            continue;
        }
        const std::string_view rest = trim_start(line->text);
        // A rule ends the list, even where it reads as an item ("* * *").
        if (is_thematic_break(rest)) break;
        const auto item = match_item(rest);
        if (!item) {
            if (!is_wrapper_in_item(line->text)) break;
            cur.consume();
            continue;
        }
        const std::size_t indent = leading_columns(line->text);
        // An item standing out of the item that holds the list ends it.
        if (indent < base) break;
        if (indent == base) {
            while (open.size() > 1) close_nested(open, cur);
            if (item->ordered != open.back().ordered) break;
        } else {
            // An item of a list's own kind stands inside that list's last
            // item only from the item's content column on ("- a" then " - b"
            // is a sibling, CommonMark 0.30 §5.2); an item of another kind
            // nests from any deeper indentation, as files write "1. a" then
            // "  - b" and mean it under the item.
            const auto sibling_of = [&](const OpenList& list) {
                return !list.items.empty() && indent < list.items.back().content_column &&
                       item->ordered == list.ordered && marker_of(rest, *item) == list.marker;
            };
            while (open.size() > 1 &&
                   (indent <= open[open.size() - 2].indent || sibling_of(open[open.size() - 2]))) {
                close_nested(open, cur);
            }
            // The outermost list has indentation `base`, so from here on either
            // the line is deeper than the innermost list or that list is
            // nested (and indented deeper than the list around it is).
            if (indent > open.back().indent && !sibling_of(open.back()) &&
                open.size() < MAX_LIST_NESTING) {
                open.push_back(open_list(*item, indent, cur.i, rest));
            } else if (item->ordered != open.back().ordered) {
                const std::size_t level_indent = open.back().indent;
                close_nested(open, cur);
                open.push_back(open_list(*item, level_indent, cur.i, rest));
            }
            // Otherwise (the same kind, or deeper than the nesting cap allows)
            // the line continues the innermost list.
        }
        std::string_view content = item->content;
        std::size_t column = cp_index(line->text, content);
        std::size_t content_column = content_column_of(line->text, rest, *item);
        // "- - x": the item's content opens a list nested in it, whose first
        // item stands on the same line.
        while (open.size() < MAX_LIST_NESTING) {
            const auto inner = match_item(content);
            if (!inner) break;
            const std::size_t at = line->offset + column;
            open.back().items.push_back(OpenItem{.text = {},
                                                 .span = core::Span(at, at),
                                                 .lists = {},
                                                 .content_column = content_column});
            open.push_back(open_list(
                *inner,
                column_before(line->text,
                              static_cast<std::size_t>(content.data() - line->text.data())),
                cur.i, content));
            content_column = content_column_of(line->text, content, *inner);
            content = inner->content;
            column = cp_index(line->text, content);
        }
        cur.consume();
        // A div's fence or a line of raw HTML that opens the item (pandoc's
        // "::: para", GitHub Markdown's "<div class=\"para\">" around each
        // item's paragraph) shows nothing, as it does between blocks, and so
        // does a first paragraph of marks alone (pandoc's empty anchors
        // "[]{#id .indexterm}"): the item's text is the paragraph after it in
        // the item, past blank lines and further such lines standing at its
        // content column.
        const auto text_line_after = [&](std::size_t k) -> std::optional<std::size_t> {
            for (; k < cur.lines.size(); ++k) {
                const std::string_view t = trim(cur.lines[k].text);
                if (t.empty() || ((is_div_fence_line(t) || is_html_only_line(t)) &&
                                  leading_columns(cur.lines[k].text) >= content_column)) {
                    continue;
                }
                const std::size_t indent = leading_columns(cur.lines[k].text);
                if (indent < content_column || indent >= content_column + CODE_INDENT ||
                    starts_block(t, t) || is_thematic_break(t) ||
                    match_dash_columns(cur.lines[k].text)) {
                    return std::nullopt;
                }
                return k;
            }
            return std::nullopt;
        };
        const auto move_to_line = [&](std::size_t k) {
            line = &cur.lines[k];
            content = trim(line->text);
            column = cp_index(line->text, content);
            cur.i = k + 1;
        };
        const std::string_view opening = trim(content);
        // A reference definition opening the item (CommonMark 0.30 §4.7,
        // §5.2) shows nothing either; its address or title may stand on the
        // item's lines below.
        const std::size_t defined =
            link_definition_lines(opening, trimmed_line(cur, cur.i), trimmed_line(cur, cur.i + 1));
        if (defined > 0) cur.i += defined - 1;
        const bool wrapper =
            defined > 0 || is_div_fence_line(opening) || is_html_only_line(opening);
        // A fence that opens the item's content opens code that is the
        // item's (CommonMark 0.30 §5.2), not text of the item's paragraph.
        if (!wrapper) {
            const auto backtick_info = match_fence(opening);
            const std::size_t tildes = backtick_info ? 0 : tilde_fence_run(opening);
            if ((backtick_info && !is_raw_html_fence_info(*backtick_info)) || tildes > 0) {
                const std::string_view info =
                    backtick_info ? *backtick_info : *match_tilde_fence(opening);
                const ItemFence fence{.opening = opening, .column = content_column};
                --cur.i;
                const std::size_t begin = line->offset + column;
                ir::BlockPtr code = consume_fenced_code(
                    cur, info.empty() ? std::nullopt : std::optional<std::string_view>(info),
                    nullptr, tildes, &fence);
                open.back().items.push_back(OpenItem{.text = {},
                                                     .span = core::Span(begin, begin),
                                                     .lists = {std::move(code)},
                                                     .content_column = content_column});
                open.back().end_line = cur.i;
                continue;
            }
        }
        if (wrapper) {
            if (const auto k = text_line_after(cur.i)) {
                move_to_line(*k);
            } else {
                content = content.substr(content.size());
                column = cp_index(line->text, content);
            }
        }
        // The lines right below an item that start no block of their own go
        // on with its text, as a paragraph's lines do (indented under the
        // item as converters wrap them, or lazily in the first column).
        std::vector<std::string_view> lines;
        std::vector<bool> hard;
        std::size_t end = 0;
        const auto take_lines = [&] {
            // The blanks ending the item's line are no part of its text
            // (CommonMark strips a paragraph's final blanks).
            lines.assign({trim_end(content)});
            hard.assign({ends_in_two_blanks(content)});
            end = line->offset + column + cp_count(content);
            while (const Line* next = cur.peek()) {
                const std::string_view t = trim(next->text);
                // An underline right below the item's one line of text,
                // standing at its content column, makes that text a heading
                // in the item: the item keeps the text, and the underline is
                // no part of it.
                const std::size_t next_indent = leading_columns(next->text);
                if (lines.size() == 1 && !trim(content).empty() && setext_underline_level(t) > 0 &&
                    next_indent >= content_column && next_indent < content_column + CODE_INDENT) {
                    cur.consume();
                    break;
                }
                // An HTML table at the margin may interrupt the item's text
                // (CommonMark 0.30 §4.6): it ends the list, as the line is
                // no continuation of the item. Any block element's tag
                // ("<div align=...>", "<p>") interrupts it too, and its text
                // stands as a block of its own, as it does under a paragraph.
                if (t.empty() || starts_block(next->text, t) || match_item(t) ||
                    is_thematic_break(t) ||
                    (next_indent < content_column && starts_html_table(t)) ||
                    (next_indent < content_column + CODE_INDENT && starts_html_block(t))) {
                    break;
                }
                lines.push_back(t);
                hard.push_back(ends_in_two_blanks(next->text));
                end = next->offset + cp_index(next->text, t) + cp_count(t);
                cur.consume();
            }
            return resolve_inline_marks(join_lines(lines, hard, '\n'), marks);
        };
        std::string text = take_lines();
        if (!wrapper && !opening.empty() && trim(text).empty()) {
            if (const auto k = text_line_after(cur.i)) {
                move_to_line(*k);
                text = take_lines();
            }
        }
        const std::size_t begin = line->offset + column;
        open.back().items.push_back(OpenItem{.text = std::move(text),
                                             .span = core::Span(begin, end),
                                             .lists = {},
                                             .content_column = content_column});
        open.back().end_line = cur.i;
    }
    while (!item_columns.empty() && item_columns.back() > base) item_columns.pop_back();
    for (const OpenList& list : open) {
        if (list.items.empty()) continue;
        item_columns.push_back(list.items.back().content_column);
        if (ends != nullptr) {
            ends->push_back(
                OpenListEnd{.indent = list.indent,
                            .ordered = list.ordered,
                            .marker = list.marker,
                            .next_number = number_after(list.start, list.items.size())});
        }
    }
    while (open.size() > 1) close_nested(open, cur);
    const std::size_t first_line = open.back().first_line;
    const std::size_t end_line = open.back().end_line;
    return build_list(std::move(open.back()), cur.span_of(first_line, end_line));
}

bool is_blank_line(const Line& line) { return trim(line.text).empty(); }

// With the cursor on a line `trimmed` that opens a block: when it opens an
// HTML comment that goes on over lines of its own (CommonMark 0.30 §4.6, an
// HTML block of the second kind, as Node.js's documents hold their YAML
// notes), one past the line that holds "-->", blank lines included, or the
// end of the text when nothing closes it; the comment shows nothing. Absent
// when text follows the "-->" and no blank line comes before it: the lines
// are then a paragraph, whose comment goes and whose text stays. After a
// blank line, text that follows the "-->" goes with the comment.
// `closes_none_before`: a line index below which no comment opens, as an
// earlier scan found; kept up to date, so that reading stays linear.
std::optional<std::size_t> html_comment_end(const LineCursor& cur, std::string_view trimmed,
                                            std::size_t& closes_none_before) {
    constexpr std::string_view open = "<!--";
    constexpr std::string_view close = "-->";
    if (!trimmed.starts_with(open) || cur.i < closes_none_before) return std::nullopt;
    bool blank_seen = false;
    for (std::size_t k = cur.i; k < cur.lines.size(); ++k) {
        const std::string_view t = trim(cur.lines[k].text);
        blank_seen = blank_seen || t.empty();
        const std::size_t at = t.find(close, k == cur.i ? open.size() : 0);
        if (at == std::string_view::npos) continue;
        if (at + close.size() != t.size() && !blank_seen) {
            // The lines after this opening up to here hold no "-->" and no
            // blank line: one opening on them stops here too.
            closes_none_before = k;
            return std::nullopt;
        }
        return k + 1;
    }
    return cur.lines.size();
}

// One row of a dashed table from its lines [from, to): each cell's pieces of
// the lines joined as a paragraph's lines are.
ir::BlockPtr dashed_row(const LineCursor& cur, std::size_t from, std::size_t to,
                        const std::vector<DashColumn>& columns,
                        const MarkdownInlineOptions& marks) {
    std::vector<std::vector<std::string>> pieces(columns.size());
    for (std::size_t k = from; k < to; ++k) {
        std::vector<std::string> cells = cut_at_columns(cur.lines[k].text, columns);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (!cells[c].empty()) pieces[c].push_back(std::move(cells[c]));
        }
    }
    bool any = false;
    std::vector<ir::BlockPtr> row;
    row.reserve(columns.size());
    for (const auto& cell : pieces) {
        any = any || !cell.empty();
        const std::vector<std::string_view> lines(cell.begin(), cell.end());
        row.push_back(std::make_shared<ir::TableCell>(
            ir::BlockFields{.text = resolve_inline_marks(join_lines(lines), marks)}));
    }
    if (!any) return nullptr;
    return std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(row)});
}

ir::BlockPtr consume_raw_html(LineCursor& cur, std::string_view info,
                              core::WarningCollector* warnings, const MarkdownInlineOptions& marks);

// pandoc's simple and multiline tables, with the cursor on a line of dashes
// that text follows at once: the table runs to the next line of dashes
// that a blank line (or the end) follows. One line of dashes between them
// sets off a header above it and gives the columns; otherwise the first
// line gives them. The rows of a table with a header, or with blank lines
// between its rows, are the runs of lines between blank lines (a cell's
// lines joined); otherwise each line is a row. Null when no such table
// starts here.
ir::BlockPtr consume_dashed_table(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    const std::size_t count = cur.lines.size();
    // A line that starts a block of its own (a div's fence) ends the table
    // as a blank line does, and inside it there is none.
    const auto starts_other = [&](std::size_t k) {
        const std::string_view t = trim(cur.lines[k].text);
        return !t.empty() && starts_block(cur.lines[k].text, t);
    };
    // "---" alone opens a metadata block (or is a rule), never a table.
    if (trim(cur.lines[start].text) == "---") return nullptr;
    if (start + 1 >= count || is_blank_line(cur.lines[start + 1]) || starts_other(start + 1) ||
        match_dash_columns(cur.lines[start + 1].text)) {
        return nullptr;
    }
    std::optional<std::size_t> separator;
    std::optional<std::size_t> close;
    for (std::size_t k = start + 2; k < count && k - start <= MAX_DASHED_TABLE_LINES; ++k) {
        if (!match_dash_columns(cur.lines[k].text)) {
            if (starts_other(k)) return nullptr;
            continue;
        }
        if (k + 1 == count || is_blank_line(cur.lines[k + 1]) || starts_other(k + 1)) {
            close = k;
            break;
        }
        if (separator) return nullptr;
        separator = k;
    }
    if (!close) return nullptr;
    const auto columns = *match_dash_columns(cur.lines[separator ? *separator : start].text);
    // One line between two runs of dashes in the first column, as NEWS files
    // set off a release's name (or two such lines, each under the run
    // before it, as a README's title and copyright): CommonMark reads a rule
    // and headings underlined with dashes, and a reader meets headings.
    // Pandoc's writer indents the lines of the one-column tables that would
    // look the same.
    const auto at_first_column = [&](std::size_t k) {
        return leading_columns(cur.lines[k].text) == 0;
    };
    const bool underlines_only =
        separator ? *separator == start + 2 && *close == start + 4 && at_first_column(*separator)
                  : *close == start + 2;
    if (underlines_only && columns.size() == 1 && at_first_column(start) &&
        at_first_column(*close)) {
        return nullptr;
    }
    std::vector<ir::BlockPtr> rows;
    if (separator) {
        if (auto header = dashed_row(cur, start + 1, *separator, columns, marks)) {
            rows.push_back(std::move(header));
        }
    }
    const std::size_t body = separator ? *separator + 1 : start + 1;
    bool blank_between = false;
    for (std::size_t k = body; k < *close; ++k)
        blank_between = blank_between || is_blank_line(cur.lines[k]);
    const auto add_row = [&](std::size_t from, std::size_t to) {
        if (auto row = dashed_row(cur, from, to, columns, marks)) rows.push_back(std::move(row));
    };
    if (separator || blank_between) {
        std::size_t from = body;
        for (std::size_t k = body; k <= *close; ++k) {
            if (k < *close && !is_blank_line(cur.lines[k])) continue;
            if (k > from) add_row(from, k);
            from = k + 1;
        }
    } else {
        for (std::size_t k = body; k < *close; ++k) add_row(k, k + 1);
    }
    cur.i = *close + 1;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, cur.i)});
}

// A grid cell's lines (its text `width` columns wide) with each run that
// pandoc's writer cut for want of a place to break put back together. A
// run too wide for the cell is cut so that every piece but the first
// fills the cell ("`tune2f" / "s -c0 /dev/sda1`{.liter" / "al}"). A line
// that fills the cell goes on from the line before without a blank when
// the line before ends inside an attribute's braces, which hold no break,
// or inside a code span with no blank in it so far (a blank in code may be
// where the writer broke the line). Between code fences, where every blank
// is the code's own, a line that fills the cell goes on from the code line
// before it without a blank ("# c" / "at /etc/x <<EOF" is "# cat /etc/x
// <<EOF"); the other lines of code stand as written.
std::vector<std::string> join_cut_runs(const std::vector<std::string>& lines, std::size_t width) {
    std::vector<std::string> out;
    bool in_code = false;
    bool code_blank = false;
    bool in_braces = false;
    bool fenced = false;
    bool after_code_line = false;  // the line before is a line of code
    for (const std::string& line : lines) {
        const bool fence = line.starts_with("```") || line.starts_with("~~~");
        if (fence) fenced = !fenced;
        const bool fills = display_width(line) + 1 >= width;
        const bool code_cut = fenced && !fence && after_code_line && display_width(line) >= width;
        if (code_cut || (!fence && !fenced && !out.empty() && fills &&
                         (in_braces || (in_code && !code_blank)))) {
            out.back() += line;
        } else {
            out.push_back(line);
        }
        after_code_line = fenced && !fence;
        if (fence || fenced) {
            in_code = in_braces = false;
            continue;
        }
        for (const char c : line) {
            if (c == '`') {
                in_code = !in_code;
                code_blank = false;
            } else if (in_code) {
                code_blank = code_blank || c == ' ';
            } else if (c == '{') {
                in_braces = true;
            } else if (c == '}') {
                in_braces = false;
            }
        }
    }
    return out;
}

// A cell's lines with each link address that pandoc's writer wrapped at the
// cell's width put back together: a line whose "](" opens an address that
// no ")" closes on it goes on with the next line without a blank, as the
// address holds none ("[Alpine" / "repository](https:" / "//pkgs.alpin" /
// "ackages?name=borgbackup)" is one link, read as its text).
std::vector<std::string> join_wrapped_addresses(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    int depth = -1;  // the parentheses open in an address, or -1 outside one
    for (const std::string& cell_line : lines) {
        const std::string_view line = trim(cell_line);
        std::size_t k = 0;
        if (depth >= 0 && !out.empty()) {
            k = out.back().size();
            out.back() += line;
        } else {
            out.emplace_back(line);
            depth = -1;
        }
        const std::string& text = out.back();
        for (; k < text.size(); ++k) {
            if (depth < 0) {
                if (text[k] == ']' && k + 1 < text.size() && text[k + 1] == '(') {
                    depth = 0;
                    ++k;
                }
            } else if (text[k] == '(') {
                ++depth;
            } else if (text[k] == ')') {
                --depth;
            } else if (text[k] == ' ') {
                // A blank ends the address: a title or prose follows.
                depth = -1;
            }
        }
    }
    return out;
}

// pandoc's grid tables, with the cursor on a border line: border lines and
// the lines of the rows between them, each row's cells cut at the border's
// '+' columns, to the last border line. A cell's lines join as a
// paragraph's do; the fences of divs inside it (pandoc's admonitions) give
// nothing, and blocks other than paragraphs inside a cell are read as its
// text. Null, the cursor unmoved, when the lines do not make such a table
// (a '|' off its column, a border of other columns, no closing border).
ir::BlockPtr consume_grid_table(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    const auto top = match_grid_border(cur.lines[start].text);
    if (!top || top->header) return nullptr;
    const std::vector<std::size_t>& bars = top->bars;
    std::vector<std::vector<std::string>> cell_lines(bars.size() - 1);
    std::vector<ir::BlockPtr> rows;
    const auto close_row = [&] {
        bool any = false;
        std::vector<ir::BlockPtr> row;
        row.reserve(cell_lines.size());
        for (std::size_t c = 0; c < cell_lines.size(); ++c) {
            std::vector<std::string>& cell = cell_lines[c];
            any = any || !cell.empty();
            // Between the bars, a blank each side of the cell's text.
            const std::size_t width = bars[c + 1] - bars[c] - 3;
            const std::vector<std::string> joined =
                join_wrapped_addresses(join_cut_runs(cell, width));
            const std::vector<std::string_view> lines(joined.begin(), joined.end());
            row.push_back(std::make_shared<ir::TableCell>(
                ir::BlockFields{.text = resolve_inline_marks(join_lines(lines), marks)}));
            cell.clear();
        }
        if (any)
            rows.push_back(
                std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(row)}));
    };
    std::size_t k = start + 1;
    std::size_t end = start;
    bool open_row = false;
    for (; k < cur.lines.size(); ++k) {
        const std::string_view text = cur.lines[k].text;
        if (const auto border = match_grid_border(text)) {
            if (border->bars != bars || !open_row) return nullptr;
            close_row();
            open_row = false;
            end = k + 1;
            continue;
        }
        const auto cells = cut_grid_row(text, bars);
        if (!cells) break;
        open_row = true;
        for (std::size_t c = 0; c < cells->size(); ++c) {
            const std::string& cell = (*cells)[c];
            if (!cell.empty() && !is_div_fence_line(cell)) cell_lines[c].push_back(cell);
        }
    }
    if (end == start || open_row || rows.empty()) return nullptr;
    cur.i = end;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, end)});
}

// The lower-case name of the HTML tag `tag` (as html_tag_end found it) and
// whether it closes, or an empty name for a comment.
std::pair<std::string, bool> html_tag_name(std::string_view tag) {
    std::size_t k = 1;
    const bool closing = k < tag.size() && tag[k] == '/';
    if (closing) ++k;
    std::string name;
    while (k < tag.size() && core::is_ascii_alnum(tag[k]))
        name.push_back(core::ascii_lower(tag[k++]));
    return {name, closing};
}

// Whether the trimmed line opens with a "<table" tag.
bool starts_html_table(std::string_view t) {
    if (t.size() < 6 || t[0] != '<') return false;
    const std::size_t end = markdown_detail::html_tag_end(t, 0);
    if (end == std::string_view::npos) return false;
    const auto [name, closing] = html_tag_name(t.substr(0, end));
    return name == "table" && !closing;
}

// Whether the trimmed line opens an HTML block of CommonMark 0.30 §4.6's
// sixth kind: "<" or "</" and the name of a block element ("<p>", "<div
// align=...>", "</section>"), then a blank, ">", "/>" or the line's end.
// Such a line may interrupt a paragraph.
bool starts_html_block(std::string_view t) {
    // The block elements of that kind, sorted.
    static constexpr std::string_view names[] = {
        "address", "article",  "aside",   "base",     "basefont", "blockquote", "body",
        "caption", "center",   "col",     "colgroup", "dd",       "details",    "dialog",
        "dir",     "div",      "dl",      "dt",       "fieldset", "figcaption", "figure",
        "footer",  "form",     "frame",   "frameset", "h1",       "h2",         "h3",
        "h4",      "h5",       "h6",      "head",     "header",   "hr",         "html",
        "iframe",  "legend",   "li",      "link",     "main",     "menu",       "menuitem",
        "nav",     "noframes", "ol",      "optgroup", "option",   "p",          "param",
        "section", "source",   "summary", "table",    "tbody",    "td",         "tfoot",
        "th",      "thead",    "title",   "tr",       "track",    "ul"};
    if (t.size() < 2 || t[0] != '<') return false;
    std::size_t k = t[1] == '/' ? 2 : 1;
    std::string name;
    while (k < t.size() && core::is_ascii_alnum(t[k])) name.push_back(core::ascii_lower(t[k++]));
    if (!std::binary_search(std::begin(names), std::end(names), name)) return false;
    return k == t.size() || t[k] == ' ' || t[k] == '\t' || t[k] == '>' ||
           t.substr(k).starts_with("/>");
}

// The most rows an HTML table cell's rowspan is taken to reach.
constexpr std::size_t MAX_SPANNED_ROWS = 1000;

// The rows a cell's "rowspan" attribute spans below its own (0 when it has
// none, or a value that is no count), capped at what any table here holds.
std::size_t rows_spanned_below(std::string_view tag) {
    std::string lower(tag);
    for (char& c : lower) c = core::ascii_lower(c);
    std::size_t at = lower.find("rowspan");
    if (at == std::string::npos || at == 0 ||
        (lower[at - 1] != ' ' && lower[at - 1] != '\n' && lower[at - 1] != '\t')) {
        return 0;
    }
    at += 7;
    while (at < lower.size() && (lower[at] == ' ' || lower[at] == '\n')) ++at;
    if (at >= lower.size() || lower[at] != '=') return 0;
    ++at;
    while (at < lower.size() && (lower[at] == ' ' || lower[at] == '"' || lower[at] == '\'')) {
        ++at;
    }
    std::size_t rows = 0;
    while (at < lower.size() && lower[at] >= '0' && lower[at] <= '9' && rows < MAX_SPANNED_ROWS) {
        rows = rows * 10 + static_cast<std::size_t>(lower[at++] - '0');
    }
    return std::min(rows, MAX_SPANNED_ROWS) > 1 ? std::min(rows, MAX_SPANNED_ROWS) - 1 : 0;
}

// An HTML table standing as a block ("<table" opening the line), CommonMark
// 0.30 §4.6's sixth kind of HTML block, closed by "</table>" before a blank
// line ends the block: its rows (<tr>) and cells (<th>, <td>) are read as a
// pipe table's, each cell's text with its tags gone and its white space made
// single blanks, as HTML shows it. Null (the lines then read as before) when
// no "</table>" comes first, or when text stands outside the cells, or a
// table stands inside, which no grid of cells here can hold. `refused` holds
// the lines [first, second) of a block refused before: a "<table" line
// among them reads as before too, so that a long run of them is not read
// over and over (the block loop stays linear).
ir::BlockPtr consume_html_table(LineCursor& cur, const MarkdownInlineOptions& marks,
                                std::pair<std::size_t, std::size_t>& refused) {
    const std::size_t start = cur.i;
    if (start >= refused.first && start < refused.second) return nullptr;
    std::size_t end_line = start;
    const auto refuse = [&]() -> ir::BlockPtr {
        refused = {start, std::max(end_line, start + 1)};
        return nullptr;
    };
    std::string html;
    bool closed = false;
    while (end_line < cur.lines.size() && !closed) {
        const std::string_view line = cur.lines[end_line].text;
        if (end_line > start && trim(line).empty()) return refuse();
        html.append(line).push_back('\n');
        ++end_line;
        std::string lower(line);
        for (char& c : lower) c = core::ascii_lower(c);
        closed = lower.find("</table") != std::string::npos;
    }
    if (!closed) return refuse();
    std::vector<ir::BlockPtr> rows;
    std::vector<ir::BlockPtr> row;
    std::optional<std::string> cell;
    int tables = 0;
    bool ended = false;
    // For each column, the rows below that a cell above still spans
    // (rowspan): a row's cells stand right of it, an empty cell in its
    // place, as a reader of the printed table sees them.
    std::vector<std::size_t> spanned;
    std::size_t cell_rows_below = 0;
    const auto fill_spanned = [&] {
        while (row.size() < spanned.size() && spanned[row.size()] > 0) {
            --spanned[row.size()];
            row.push_back(std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::string()}));
        }
    };
    const auto end_cell = [&] {
        if (!cell) return;
        std::string collapsed;
        for (const char c : *cell) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
            } else {
                collapsed.push_back(c);
            }
        }
        if (row.size() >= spanned.size()) spanned.resize(row.size() + 1, 0);
        spanned[row.size()] = cell_rows_below;
        row.push_back(std::make_shared<ir::TableCell>(
            ir::BlockFields{.text = std::string(trim(resolve_inline_marks(collapsed, marks)))}));
        cell.reset();
    };
    const auto end_row = [&] {
        end_cell();
        // A cell spanning down past this row's last cell still uses it up.
        for (std::size_t column = row.size(); column < spanned.size(); ++column) {
            if (spanned[column] > 0 && !row.empty()) --spanned[column];
        }
        if (!row.empty()) {
            rows.push_back(
                std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(row)}));
        }
        row.clear();
    };
    std::size_t i = 0;
    while (i < html.size() && !ended) {
        const std::size_t tag_end = html[i] == '<'
                                        ? markdown_detail::html_tag_end(std::string_view(html), i)
                                        : std::string::npos;
        if (tag_end == std::string::npos) {
            if (cell) {
                cell->push_back(html[i]);
            } else if (html[i] != ' ' && html[i] != '\t' && html[i] != '\n' && html[i] != '\r') {
                return refuse();
            }
            ++i;
            continue;
        }
        const std::string_view tag = std::string_view(html).substr(i, tag_end - i);
        const auto [name, closing] = html_tag_name(tag);
        i = tag_end;
        if (name == "table") {
            if (closing) {
                end_row();
                ended = true;
            } else if (++tables > 1) {
                return refuse();
            }
        } else if (name == "tr") {
            end_row();
        } else if (name == "td" || name == "th") {
            end_cell();
            if (!closing) {
                fill_spanned();
                cell_rows_below = rows_spanned_below(tag);
                cell.emplace();
            }
        } else if (name == "br") {
            if (cell) cell->push_back(' ');
        } else if (cell) {
            // Inline tags stay for the marks' reading, which keeps an
            // image's alternative text.
            cell->append(tag);
        } else if (name == "caption") {
            return refuse();
        }
    }
    if (!ended || rows.empty()) return refuse();
    // What follows "</table>" on its line is the HTML block's too.
    cur.i = end_line;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, cur.i)});
}

// A line of dashes with two columns or more: below a line of text it sets
// off the header of pandoc's simple table (a single run there would be a
// heading's underline).
bool is_header_separator(const Line& line) {
    const auto columns = match_dash_columns(line.text);
    return columns && columns->size() >= 2;
}

// pandoc's simple table with a header, the cursor on its header line: the
// line of dashes right below gives the columns, and each line after it is a
// row, up to a blank line, a line that starts another block (a div's fence)
// or a closing line of dashes. Null when no such table starts here.
ir::BlockPtr consume_simple_table(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    const std::size_t count = cur.lines.size();
    if (start + 1 >= count || !is_header_separator(cur.lines[start + 1])) return nullptr;
    const auto columns = *match_dash_columns(cur.lines[start + 1].text);
    std::vector<ir::BlockPtr> rows;
    if (auto header = dashed_row(cur, start, start + 1, columns, marks)) {
        rows.push_back(std::move(header));
    }
    std::size_t k = start + 2;
    while (k < count && k - start <= MAX_DASHED_TABLE_LINES) {
        const Line& line = cur.lines[k];
        const std::string_view t = trim(line.text);
        if (t.empty() || starts_block(line.text, t)) break;
        ++k;
        if (match_dash_columns(line.text)) break;
        if (auto row = dashed_row(cur, k - 1, k, columns, marks)) rows.push_back(std::move(row));
    }
    cur.i = k;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, cur.i)});
}

// How many lines a wrapped row of a pipe table may run over.
constexpr std::size_t MAX_WRAPPED_ROW_LINES = 64;

// The number of lines the pipe table's row on line `k` takes (0 for none):
// one line that begins and ends with a pipe, or a line that begins with one
// and the lines after it up to the one that ends with one, as pandoc's
// GitHub Markdown wraps the raw HTML of a cell over lines.
std::size_t pipe_row_lines(const LineCursor& cur, std::size_t k) {
    if (is_table_line(cur.lines[k].text)) return 1;
    if (!trim(cur.lines[k].text).starts_with('|')) return 0;
    for (std::size_t j = k + 1; j < cur.lines.size() && j - k < MAX_WRAPPED_ROW_LINES; ++j) {
        const std::string_view t = trim(cur.lines[j].text);
        if (t.empty() || t.starts_with('|') || starts_block(cur.lines[j].text, t)) return 0;
        if (t.ends_with('|')) return j - k + 1;
    }
    return 0;
}

// Whether the cursor's line opens a pipe table's header that pandoc's
// GitHub Markdown wrapped over lines (the raw HTML of a link in a column's
// title), its delimiter row right below the header's last line.
bool opens_wrapped_pipe_header(const LineCursor& cur) {
    const std::size_t taken = pipe_row_lines(cur, cur.i);
    if (taken < 2 || cur.i + taken >= cur.lines.size()) return false;
    const std::string_view below = trim(cur.lines[cur.i + taken].text);
    if (below.size() < 2 || !is_table_line(below)) return false;
    const std::vector<std::string> cells = split_table_cells(below.substr(1, below.size() - 2));
    return std::all_of(cells.begin(), cells.end(),
                       [](const std::string& cell) { return is_table_separator_cell(trim(cell)); });
}

bool has_unescaped_pipe(std::string_view text) noexcept;

ir::BlockPtr consume_table(LineCursor& cur, const MarkdownInlineOptions& marks) {
    std::size_t end = cur.i;
    std::vector<std::string> row_texts;
    // Whether one of the first two rows is the delimiter row.
    const auto delimited = [&] {
        for (std::size_t position = 0; position < std::min<std::size_t>(2, row_texts.size());
             ++position) {
            std::string_view inner = std::string_view(row_texts[position]).substr(1);
            if (!inner.empty() && inner.back() == '|') inner.remove_suffix(1);
            const std::vector<std::string> cells = split_table_cells(inner);
            if (std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
                    return is_table_separator_cell(trim(cell));
                })) {
                return true;
            }
        }
        return false;
    };
    while (end < cur.lines.size()) {
        const std::size_t taken = pipe_row_lines(cur, end);
        if (taken == 0) {
            // Below a delimiter row, a line with a pipe between cells is a
            // row though a pipe at either end is missing, as GitHub Markdown
            // reads it ("| 添加好友 | 82957939"), up to a blank line or a
            // line that starts another block. A line with no pipe ends the
            // table here, though GitHub Markdown takes it as a row of one
            // cell: a paragraph typed right under a table is more often meant.
            const std::string_view t = trim(cur.lines[end].text);
            if (t.empty() || !has_unescaped_pipe(t) || starts_block(cur.lines[end].text, t) ||
                is_thematic_break(t) || row_texts.size() < 2 || !delimited()) {
                break;
            }
            row_texts.push_back(t.starts_with('|') ? std::string(t) : "|" + std::string(t));
            ++end;
            continue;
        }
        // A wrapped row's lines are joined by a blank, as a paragraph's are.
        std::string text(trim(cur.lines[end].text));
        for (std::size_t k = end + 1; k < end + taken; ++k) {
            text += ' ';
            text += trim(cur.lines[k].text);
        }
        row_texts.push_back(std::move(text));
        end += taken;
    }
    const auto inner_of = [&](std::size_t position) {
        std::string_view inner = std::string_view(row_texts[position]).substr(1);
        if (!inner.empty() && inner.back() == '|' && !pipe_is_escaped(inner, inner.size() - 1)) {
            inner.remove_suffix(1);
        }
        return inner;
    };
    // The columns the delimiter row gives, when there is one.
    std::size_t columns = 0;
    for (std::size_t position = 0; position < std::min<std::size_t>(2, row_texts.size());
         ++position) {
        const std::vector<std::string> cells = split_table_cells(inner_of(position));
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
                return is_table_separator_cell(trim(cell));
            })) {
            columns = cells.size();
            break;
        }
    }
    std::vector<ir::BlockPtr> rows;
    std::vector<ir::BlockPtr> blank_rows;
    for (std::size_t position = 0; position < row_texts.size(); ++position) {
        std::vector<std::string> cells = split_table_cells(inner_of(position), columns);
        for (auto& cell : cells) cell = std::string(trim(cell));
        if (position <= 1 && std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
                return is_table_separator_cell(cell);
            })) {
            continue;
        }
        std::vector<ir::BlockPtr> row;
        row.reserve(cells.size());
        bool any = false;
        for (auto& cell : cells) {
            // Markup that shows nothing at a cell's edge (a picture with no
            // text) leaves no blank there.
            std::string text(trim(resolve_inline_marks(cell, marks)));
            any = any || !text.empty();
            row.push_back(
                std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::move(text)}));
        }
        auto built = std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(row)});
        (any ? rows : blank_rows).push_back(std::move(built));
    }
    // A row with nothing in any cell (the empty header converters write
    // above a table that had none) would be a line of blank cells: it is
    // left out, as a dashed table's is, unless no row holds anything.
    if (rows.empty()) rows = std::move(blank_rows);
    if (rows.empty()) return nullptr;
    const std::size_t start = cur.i;
    cur.i = end;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, end)});
}

bool has_unescaped_pipe(std::string_view text) noexcept {
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '|' && !pipe_is_escaped(text, k)) return true;
    }
    return false;
}

// The trimmed cells of a trimmed table line, its outer pipes (if any) off,
// in a table of `columns` columns (0: not known yet).
std::vector<std::string> open_row_cells(std::string_view trimmed, std::size_t columns = 0) {
    if (!trimmed.empty() && trimmed.front() == '|') trimmed.remove_prefix(1);
    if (!trimmed.empty() && trimmed.back() == '|' &&
        !pipe_is_escaped(trimmed, trimmed.size() - 1)) {
        trimmed.remove_suffix(1);
    }
    std::vector<std::string> cells = split_table_cells(trimmed, columns);
    for (auto& cell : cells) cell = std::string(trim(cell));
    return cells;
}

// A cell of a table's delimiter row: dashes, a colon at either end maybe.
bool is_delimiter_cell(std::string_view cell) noexcept {
    if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
    if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
    return !cell.empty() && cell.find_first_not_of('-') == std::string_view::npos;
}

// A pipe table whose lines need not begin or end with a pipe (GitHub
// Markdown's tables, pandoc's pipe_tables): a header line with a pipe
// between its cells, below it a delimiter row of as many cells, each dashes
// with a colon at either end maybe, then rows up to a blank line or a line
// that starts another block. Null when none starts on the cursor's line.
// For a header line with pipes at both ends, consume_table decides.
ir::BlockPtr consume_open_pipe_table(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    if (start + 1 >= cur.lines.size()) return nullptr;
    const std::string_view head = trim(cur.lines[start].text);
    const std::string_view delimiters = trim(cur.lines[start + 1].text);
    if (!has_unescaped_pipe(head) || !has_unescaped_pipe(delimiters)) return nullptr;
    const std::vector<std::string> kinds = open_row_cells(delimiters);
    if (!std::all_of(kinds.begin(), kinds.end(),
                     [](const std::string& cell) { return is_delimiter_cell(cell); }) ||
        open_row_cells(head, kinds.size()).size() != kinds.size()) {
        return nullptr;
    }
    std::size_t end = start + 2;
    while (end < cur.lines.size()) {
        const std::string_view t = trim(cur.lines[end].text);
        if (t.empty() || starts_block(cur.lines[end].text, t) || is_thematic_break(t)) break;
        ++end;
    }
    std::vector<ir::BlockPtr> rows;
    for (std::size_t k = start; k < end; ++k) {
        if (k == start + 1) continue;
        std::vector<ir::BlockPtr> row;
        for (const std::string& cell : open_row_cells(trim(cur.lines[k].text), kinds.size())) {
            row.push_back(std::make_shared<ir::TableCell>(
                ir::BlockFields{.text = resolve_inline_marks(cell, marks)}));
        }
        rows.push_back(std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(row)}));
    }
    cur.i = end;
    return std::make_shared<ir::Table>(
        ir::BlockFields{.blocks = std::move(rows), .span = cur.span_of(start, end)});
}

// A rule that ends a paragraph. A line of dashes alone goes on with the
// text (an underline, which the caller tells first, or pandoc's em dash
// "---" that its wrapping left on a line of its own), unless it stands
// less far in than the item the paragraph belongs to: it is then a rule
// that ends the item.
bool breaks_paragraph(std::string_view line, std::string_view trimmed, std::size_t base) {
    if (!is_thematic_break(trimmed)) return false;
    if (trim_end(trimmed).find_first_not_of('-') != std::string_view::npos) return true;
    return leading_columns(line) < base;
}

// `item_column`: the content column of the item the paragraph stands in,
// if any; an item line there (up to three columns further in) ends the
// paragraph and opens a list of the item, as one at the top level does.
// An underline of '=' or '-' right below a paragraph of one line, standing
// from that column to three columns further in, makes it a heading
// (CommonMark's setext heading); one standing less far in is no part of
// the item: a line of '=' is then lazy text, a line of dashes a rule.
// Under a paragraph of several lines the underline stays text: pandoc's
// Markdown takes a heading's text from one line only, and its writer
// wraps an em dash ("---") onto a line of its own inside a paragraph.
// A comment over lines of its own opening on a later line ends the
// paragraph (CommonMark 0.30 §4.6: such a block may interrupt one);
// `comment_closes_none_before` is the block loop's (html_comment_end).
// `lettered_marker`: the bytes of the marker of pandoc's lettered item that
// opens the paragraph (lettered_marker_columns), or 0.
ir::BlockPtr consume_paragraph(LineCursor& cur, const MarkdownInlineOptions& marks,
                               std::optional<std::size_t> item_column,
                               std::size_t& comment_closes_none_before,
                               std::size_t lettered_marker) {
    const std::size_t start = cur.i;
    const std::size_t base = item_column.value_or(0);
    std::vector<std::string_view> taken;
    std::vector<bool> hard;
    std::size_t first_lead = 0;
    int heading_level = 0;
    const auto item_in_item = [item_column](std::string_view text) {
        if (!item_column) return false;
        const std::size_t indent = leading_columns(text);
        return indent >= *item_column && indent < *item_column + CODE_INDENT &&
               match_item(trim_start(text)).has_value();
    };
    // Outside every item, an item line one to three columns in ends the
    // paragraph too, as a README's " * " list right under its lead-in line;
    // the block loop reads it as a list at that column. Only a bullet or an
    // ordered item numbered 1, with text, may do so (CommonMark 0.30 §5.2),
    // so that a wrapped line opening with a number stays text.
    const auto indented_item = [item_column](std::string_view text) {
        if (item_column) return false;
        const std::size_t indent = leading_columns(text);
        if (indent == 0 || indent >= CODE_INDENT) return false;
        const auto item = match_item(trim_start(text));
        return item && !trim(item->content).empty() &&
               (!item->ordered || marker_number(item->digits) == std::int64_t{1});
    };
    // Outside every item, a wrapped line that opens with a number other
    // than 1 and a full stop ("2014. With 301 attendees") goes on with the
    // paragraph: only an ordered item numbered 1 may interrupt one
    // (CommonMark 0.30 §5.2). Inside an item such a line is the next item.
    const auto numbered_text = [item_column](std::string_view text) {
        if (item_column) return false;
        const auto item = match_item(text);
        return item && item->ordered && marker_number(item->digits) != std::int64_t{1};
    };
    while (const Line* line = cur.peek()) {
        const std::string_view t = trim(line->text);
        if (t.empty()) break;
        if (!taken.empty() && numbered_text(line->text)) {
            taken.push_back(t);
            hard.push_back(ends_in_two_blanks(line->text));
            cur.consume();
            continue;
        }
        if (!taken.empty()) {
            if (html_comment_end(cur, t, comment_closes_none_before)) break;
            const std::size_t indent = leading_columns(line->text);
            // Equals signs underline every line of the paragraph above them
            // (CommonMark 0.30 §4.3); dashes only a paragraph of one line,
            // since pandoc wraps its em dash "---" onto a line of its own.
            if (const int level = setext_underline_level(t);
                level > 0 && (taken.size() == 1 || level == 1) && indent >= base &&
                indent < base + CODE_INDENT) {
                heading_level = level;
                cur.consume();
                break;
            }
            // An HTML table opening a line may interrupt a paragraph
            // (CommonMark 0.30 §4.6), so one right under an item's text at
            // the margin is a table after the list, not words of the item;
            // so may any block element's tag ("<p>", "<div>"), whose text
            // is then a paragraph of its own, as a browser shows it.
            if (starts_block(line->text, t) || breaks_paragraph(line->text, t, base) ||
                item_in_item(line->text) || indented_item(line->text) ||
                (indent < base + CODE_INDENT && starts_html_block(t))) {
                break;
            }
        }
        if (taken.empty()) first_lead = cp_index(line->text, t);
        taken.push_back(t);
        hard.push_back(ends_in_two_blanks(line->text));
        cur.consume();
    }
    auto [raw, align] = heading_level > 0 ? extract_heading_attributes(join_lines(taken, hard))
                                          : extract_align(join_lines(taken, hard, '\n'));
    // The text's lines: the underline of a heading is none of them.
    core::Span span = cur.span_of(start, start + taken.size());
    if (taken.size() == 1) {
        // The span covers the source of the text; where inline marks were
        // resolved the text is derived from it rather than a slice.
        const std::size_t begin = cur.lines[start].offset + first_lead;
        span = core::Span(begin, begin + cp_count(raw));
    }
    std::string text = resolve_inline_marks(raw, marks);
    // The marker of pandoc's lettered item ("A.", `lettered_marker` bytes)
    // is padded to four columns by the writer, not by the author: one blank
    // parts it from the item's text, as after any item's number.
    if (lettered_marker > 0 && text.size() > lettered_marker + 1 &&
        text.compare(0, lettered_marker, raw, 0, lettered_marker) == 0 &&
        text[lettered_marker] == ' ') {
        std::size_t end = lettered_marker + 1;
        while (end < text.size() && text[end] == ' ') ++end;
        text.erase(lettered_marker + 1, end - lettered_marker - 1);
    }
    // A mark at the edge that shows nothing (a picture with no text, a
    // closing tag on the paragraph's last line) leaves no blank there.
    if (text != raw) text = std::string(trim(text));
    if (heading_level > 0) {
        return std::make_shared<ir::Heading>(
            ir::BlockFields{.text = std::move(text), .span = span, .align = std::move(align)},
            heading_level);
    }
    return std::make_shared<ir::Paragraph>(
        ir::BlockFields{.text = std::move(text), .span = span, .align = std::move(align)});
}

// Lines indented this deep after a blank line go on with the note or the
// definition above them, as converters write one of several paragraphs.
constexpr std::size_t NOTE_INDENT = 4;

// The paragraphs of a note's or a definition's body, whose first line (the
// text after its marker) the cursor has just passed: the lines that go on
// with it as a paragraph's do, then any further paragraphs indented under
// it, joined by `between`. `ends` tells a line that starts the next such
// body. The cursor stops after the last line taken.
std::string consume_indented_body(LineCursor& cur, std::string_view first,
                                  bool (*ends)(std::string_view), char between,
                                  const MarkdownInlineOptions& marks) {
    std::vector<std::string> paragraphs;
    std::vector<std::string_view> taken{first};
    std::vector<bool> hard{ends_in_two_blanks(first)};
    const auto take_lines = [&] {
        while (const Line* line = cur.peek()) {
            const std::string_view t = trim(line->text);
            if (!t.empty() && is_div_fence_line(t) && cp_index(line->text, t) >= NOTE_INDENT) {
                // A div nested in the body groups some of its paragraphs.
                cur.consume();
                continue;
            }
            if (t.empty() || starts_block(line->text, t) || ends(line->text)) break;
            taken.push_back(t);
            hard.push_back(ends_in_two_blanks(line->text));
            cur.consume();
        }
        std::string joined = std::string(trim(join_lines(taken, hard)));
        if (!joined.empty()) paragraphs.push_back(resolve_inline_marks(joined, marks));
        taken.clear();
        hard.clear();
    };
    take_lines();
    std::size_t end = cur.i;
    while (true) {
        std::size_t k = cur.i;
        while (k < cur.lines.size() && trim(cur.lines[k].text).empty()) ++k;
        if (k == cur.i || k >= cur.lines.size()) break;
        const std::string_view text = cur.lines[k].text;
        const std::string_view rest = trim_start(text);
        if (cp_index(text, rest) < NOTE_INDENT || match_fence(trim(rest)) ||
            tilde_fence_run(trim(rest)) > 0) {
            break;
        }
        cur.i = k;
        take_lines();
        if (cur.i == k) break;
        end = cur.i;
    }
    cur.i = end;
    std::string text;
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        if (k > 0) text.push_back(between);
        text += paragraphs[k];
    }
    return text;
}

// The line without up to `columns` columns of its indentation.
std::string_view strip_columns(std::string_view line, std::size_t columns) {
    std::size_t column = 0;
    std::size_t k = 0;
    while (k < line.size() && column < columns) {
        if (line[k] == ' ') {
            ++column;
        } else if (line[k] == '\t') {
            column = (column / CODE_INDENT + 1) * CODE_INDENT;
        } else {
            break;
        }
        ++k;
    }
    return line.substr(k);
}

bool starts_note(std::string_view line) { return match_note_definition(line).has_value(); }
bool starts_definition(std::string_view line) { return match_definition(line).has_value(); }

// A note's definition, "[^label]: text", becomes the note itself: its first
// line and the lines that go on with it as a paragraph's do, then any
// further paragraphs indented under it, each a line of the note's text.
ir::BlockPtr consume_note(LineCursor& cur, const NoteDefinitionMatch& note,
                          const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    cur.consume();
    std::string text = consume_indented_body(cur, note.content, starts_note, '\n', marks);
    return std::make_shared<ir::Footnote>(
        ir::BlockFields{.text = std::move(text), .span = cur.span_of(start, cur.i)},
        std::string(note.label));
}

// A definition of pandoc's definition lists is a paragraph of its own below
// its term's, its marker gone; the paragraphs indented under it go on with
// its text (never indented code), as a paragraph holds no break.
ir::BlockPtr consume_definition(LineCursor& cur, std::string_view first,
                                const MarkdownInlineOptions& marks) {
    const std::size_t start = cur.i;
    cur.consume();
    std::string text = consume_indented_body(cur, first, starts_definition, ' ', marks);
    return std::make_shared<ir::Paragraph>(
        ir::BlockFields{.text = std::move(text), .span = cur.span_of(start, cur.i)});
}

// Indented code runs over blank lines to the last line indented `columns`
// columns (four, or four past the content column of the item it stands in)
// before a line that is not; the blank lines after it are not its. Its
// lines lose that indentation.
ir::BlockPtr consume_indented_code(LineCursor& cur, std::size_t columns) {
    const std::size_t start = cur.i;
    std::vector<std::string> body;
    std::size_t kept = 0;
    std::size_t end = start;
    // A tab that reaches past the cut leaves its columns beyond it as blanks.
    const auto line_of = [columns](std::string_view text, std::string_view content) {
        std::string out(indented_code_spill(text, columns), ' ');
        out += content;
        return out;
    };
    for (std::size_t k = start; k < cur.lines.size(); ++k) {
        const std::string_view text = cur.lines[k].text;
        if (const auto content = match_indented_code(text, columns)) {
            body.push_back(line_of(text, *content));
            kept = body.size();
            end = k + 1;
        } else if (trim(text).empty()) {
            body.push_back(line_of(text, indented_code_content(text, columns)));
        } else {
            break;
        }
    }
    body.resize(kept);
    cur.i = end;
    const std::vector<std::string_view> lines(body.begin(), body.end());
    return std::make_shared<ir::CodeBlock>(
        ir::BlockFields{.text = join(lines, '\n'), .span = cur.span_of(start, end)}, std::nullopt);
}

// Pandoc's metadata block at the top of the text: nothing of it is read but
// its title, which a converter shows as the document's heading.
ir::BlockPtr front_matter_heading(LineCursor& cur, const MarkdownInlineOptions& marks) {
    const auto lines = front_matter_lines(cur.lines);
    if (!lines) return nullptr;
    const auto title = front_matter_title(cur.lines, 1, *lines - 1);
    cur.i = *lines;
    if (!title) return nullptr;
    const Line& line = cur.lines[title->line];
    const std::size_t begin = line.offset + cp_index(line.text, title->first);
    return std::make_shared<ir::Heading>(
        ir::BlockFields{.text = resolve_inline_marks(title->text, marks),
                        .span = core::Span(begin, begin + cp_count(title->first))},
        1);
}

ir::BlockPtr consume_raw_html(LineCursor& cur, std::string_view info,
                              core::WarningCollector* warnings,
                              const MarkdownInlineOptions& marks) {
    const ir::BlockPtr fence = consume_fenced_code(cur, info, warnings);
    const std::string body = fence->text.value_or("");
    std::vector<std::string_view> lines;
    bool text = false;
    for (std::size_t at = 0; at <= body.size();) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        const std::string_view line = trim(std::string_view(body).substr(at, end - at));
        if (!line.empty()) {
            lines.push_back(line);
            text = text || !is_html_only_line(line);
        }
        at = end + 1;
    }
    if (!text) return nullptr;
    return std::make_shared<ir::Paragraph>(
        ir::BlockFields{.text = std::string(trim(resolve_inline_marks(join_lines(lines), marks))),
                        .span = fence->span});
}

// The text a browser shows for raw HTML kept as it stands: its tags
// dropped, its character references ("&lt;", "&#x2192;") the characters
// they name. A "<" that opens no tag of HTML's elements ("<file>") is text.
std::string shown_html_text(std::string_view html) {
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            if (const std::size_t end = html_tag_end(html, i); end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        if (html[i] == '&') {
            const std::size_t semi = html.find(';', i + 1);
            if (semi != std::string_view::npos && semi - i - 1 <= MAX_ENTITY_NAME + 1) {
                const std::string_view name = html.substr(i + 1, semi - i - 1);
                std::optional<std::u32string> named;
                if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string_view digits = name.substr(hex ? 2 : 1);
                    std::uint32_t value = 0;
                    bool valid = !digits.empty() && digits.size() <= (hex ? 6U : 7U);
                    for (const char d : digits) {
                        const int v = d >= '0' && d <= '9'          ? d - '0'
                                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                    : -1;
                        if (v < 0) valid = false;
                        if (!valid) break;
                        value = value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(v);
                    }
                    if (valid) {
                        const bool scalar =
                            value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
                        named =
                            std::u32string(1, scalar ? static_cast<char32_t>(value) : U'\uFFFD');
                    }
                } else if (!name.empty()) {
                    named = html_entity(name);
                }
                if (named) {
                    out += core::to_utf8(*named);
                    i = semi + 1;
                    continue;
                }
            }
        }
        out.push_back(html[i]);
        ++i;
    }
    return out;
}

// An HTML block of the first kind (match_raw_text_block), read to the line
// that holds its closing tag, blank lines and all, or to the end of the text
// when none closes it (CommonMark 0.30 §4.6). A "<pre>" is the code block
// pandoc's HTML reader makes of it: its lines as a browser shows them, the
// tags dropped, so that a listing or a laid-out table of fields keeps its
// lines. A "<script>" or "<style>" shows nothing and gives no block (null).
// Absent, the cursor where it stood, when text follows the closing tag on
// its line or the opening tag does not end on its line: those lines read as
// before.
std::optional<ir::BlockPtr> consume_raw_text_block(LineCursor& cur, RawTextBlock kind) {
    const std::size_t start = cur.i;
    const std::string_view opening = strip_trailing_cr(cur.lines[start].text);
    std::size_t indent = 0;
    while (indent < opening.size() && (opening[indent] == ' ' || opening[indent] == '\t')) ++indent;
    const std::string_view first = opening.substr(indent);
    const std::size_t tag_end = html_tag_end(first, 0);
    if (tag_end == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> body;
    std::size_t end = cur.lines.size();
    for (std::size_t k = start; k < cur.lines.size(); ++k) {
        std::string_view text = strip_trailing_cr(cur.lines[k].text);
        if (k == start) {
            text = first.substr(tag_end);
        } else {
            // The opening line's indentation (an item's) is no part of it.
            std::size_t cut = 0;
            while (cut < indent && cut < text.size() && (text[cut] == ' ' || text[cut] == '\t'))
                ++cut;
            text = text.substr(cut);
        }
        const auto close = find_raw_text_close(text);
        if (close) {
            const std::string_view after = trim(text.substr(close->second));
            if (!after.empty() && !is_html_only_line(after)) return std::nullopt;
            text = text.substr(0, close->first);
        }
        // A line break right after the opening tag is no part of the text
        // (as HTML reads a "<pre>"), nor is the blank before a closing tag
        // alone on its line.
        if (!((k == start || close) && trim(text).empty())) body.push_back(text);
        if (close) {
            end = k + 1;
            break;
        }
    }
    cur.i = end;
    if (kind == RawTextBlock::hidden) return ir::BlockPtr{};
    std::string shown = shown_html_text(join(body, '\n'));
    if (trim(shown).empty()) return ir::BlockPtr{};
    return std::make_shared<ir::CodeBlock>(
        ir::BlockFields{.text = std::move(shown), .span = cur.span_of(start, cur.i)}, std::nullopt);
}

ir::BlockPtr consume_fenced_code(LineCursor& cur, std::optional<std::string_view> language,
                                 core::WarningCollector* warnings, std::size_t tildes,
                                 const ItemFence* item) {
    const std::size_t start = cur.i;
    // The fence's own indentation (an item's, where the code stands under
    // one) is no part of the code: each line loses up to as many blanks.
    const std::string_view opening = item != nullptr ? item->opening : cur.lines[start].text;
    std::size_t indent = 0;
    while (indent < opening.size() && (opening[indent] == ' ' || opening[indent] == '\t')) ++indent;
    if (item != nullptr) indent = item->column;
    const std::size_t backticks = tildes > 0 ? 0 : backtick_fence_run(trim(opening));
    cur.consume();
    std::vector<std::string_view> body;
    bool closed = item != nullptr && cur.peek() == nullptr;
    while (const Line* line = cur.peek()) {
        if (item != nullptr && !trim(line->text).empty() &&
            leading_columns(line->text) < item->column) {
            closed = true;
            break;
        }
        cur.consume();
        if (tildes > 0 ? match_tilde_closing_fence(trim(line->text), tildes)
                       : match_closing_fence(trim(line->text), backticks)) {
            closed = true;
            break;
        }
        const std::string_view text = strip_trailing_cr(line->text);
        std::size_t cut = 0;
        while (cut < indent && cut < text.size() && (text[cut] == ' ' || text[cut] == '\t')) ++cut;
        body.push_back(text.substr(cut));
    }
    const core::Span span = cur.span_of(start, cur.i);
    if (!closed && warnings != nullptr) {
        warnings->warn(std::string(MARKDOWN_UNCLOSED_FENCE),
                       "unclosed code fence starting at line " + std::to_string(start + 1) +
                           "; it runs to the end of the document (add a line of three "
                           "backticks where it ends)",
                       {.source = std::string(SOURCE_TAG)});
    }
    ir::BlockFields fields{.text = join(body, '\n'), .span = span};
    if (auto source = graphic_fence_source(language)) {
        return std::make_shared<ir::GraphicBlock>(std::move(fields),
                                                  ir::EmbeddedFields{.source = std::move(*source)});
    }
    std::optional<std::string> code_language;
    if (language && !language->empty()) code_language = std::string(*language);
    return std::make_shared<ir::CodeBlock>(std::move(fields), std::move(code_language));
}

// A display formula as pandoc's GitHub Markdown escapes one is read as the
// TeX it stands for (unescaped_gfm_formula).
ir::BlockPtr math_block(std::string formula, core::Span span) {
    if (auto tex = unescaped_gfm_formula(formula)) formula = std::move(*tex);
    std::string source = infer_math_source(formula);
    return std::make_shared<ir::MathBlock>(
        ir::BlockFields{.text = std::move(formula), .span = span},
        ir::EmbeddedFields{.source = std::move(source)});
}

// The text of a link that is all of `trimmed` ("[text](target)" or
// "[text][label]"), as a README links its logo to the project's site.
std::optional<std::string_view> linked_text(std::string_view trimmed) {
    if (!trimmed.starts_with('[')) return std::nullopt;
    std::size_t depth = 0;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\\') {
            ++i;
        } else if (trimmed[i] == '[') {
            ++depth;
        } else if (trimmed[i] == ']' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos || close + 2 >= trimmed.size()) return std::nullopt;
    const char open = trimmed[close + 1];
    const char end = open == '(' ? ')' : open == '[' ? ']' : '\0';
    if (end == '\0' || trimmed.back() != end) return std::nullopt;
    // The target or label runs to the end: no second bracket of its kind
    // closes before it.
    const std::string_view rest = trimmed.substr(close + 2, trimmed.size() - close - 3);
    if (open == '[' && rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (open == '(') {
        std::size_t parens = 0;
        for (const char c : rest) {
            if (c == '(') ++parens;
            if (c == ')' && parens-- == 0) return std::nullopt;
        }
    }
    return trim(trimmed.substr(1, close - 1));
}

// A heading that holds an image alone, or an image linked alone, reads as
// the image's description, as an image paragraph does, and so warns as that
// paragraph's placeholder does: the reader is told a picture stands there
// unconverted. `content` is the heading's text as written (attributes taken
// off).
void warn_heading_image(std::string_view content, const ir::Block& heading,
                        core::WarningCollector* warnings) {
    if (warnings == nullptr || heading.kind() != ir::BlockKind::heading) return;
    const auto image = match_image(linked_text(trim(content)).value_or(trim(content)));
    if (!image) return;
    const std::string alt(trim(image->alt));
    std::string target(trim(image->target));
    // A picture carried in its own address is named by the address's head.
    if (target.starts_with("data:")) {
        const std::size_t comma = target.find(',');
        if (comma != std::string::npos && comma + 1 < target.size())
            target = target.substr(0, comma + 1) + "...";
    }
    const std::string what = !target.empty() ? target : !alt.empty() ? alt : "(untitled)";
    std::optional<std::string> surface;
    if (!alt.empty()) {
        surface = alt;
    } else if (!image->target.empty()) {
        surface = std::string(trim(image->target));
    }
    std::optional<core::Span> span;
    if (heading.span) span = *heading.span;
    warnings->warn(
        "IMAGE_NOT_CONVERTED", "image not converted to a tactile graphic: " + what,
        {.surface = std::move(surface), .span = span, .source = std::string(SOURCE_TAG)});
}

// The heading `match` found on `line`, of `content` (the match's own, or
// joined with a line below it) ending at `end` (absent: where its text
// ends on the line).
ir::BlockPtr heading_of(const Line& line, std::string_view trimmed, const HeadingMatch& match,
                        std::string_view content, std::optional<std::size_t> end,
                        const MarkdownInlineOptions& marks) {
    auto [raw, align] = extract_heading_attributes(content);
    const std::size_t begin =
        line.offset + cp_index(line.text, trimmed) + cp_index(trimmed, match.content);
    const core::Span span(begin, end.value_or(begin + cp_count(raw)));
    std::string text = resolve_inline_marks(raw, marks);
    // A mark at the edge that shows nothing (an anchor, a tag) leaves no
    // blank there: a heading's line holds its text alone.
    if (text.size() != raw.size() || text != raw) text = std::string(trim(text));
    return std::make_shared<ir::Heading>(
        ir::BlockFields{.text = std::move(text), .span = span, .align = std::move(align)},
        match.level);
}

ir::BlockPtr heading_block(const Line& line, std::string_view trimmed, const HeadingMatch& match,
                           const MarkdownInlineOptions& marks) {
    return heading_of(line, trimmed, match, match.content, std::nullopt, marks);
}

// An HTML heading whose tags stand on lines of their own around its text
// (<h1 align="center">, the text, </h1>), as READMEs center their title:
// the heading a browser shows, of the lines up to the one that ends with
// the closing tag. A blank line first ends the HTML block (CommonMark 0.30
// §4.6) and leaves its text a paragraph, as does a closing tag further
// down than a few lines or another heading's tag opening first. `lines`:
// the lines the heading takes, its first among them.
struct HtmlHeadingLines {
    ir::BlockPtr block;
    std::size_t lines = 0;
};

constexpr std::size_t MAX_LINES_OF_AN_HTML_HEADING = 6;

// Whether `t` opens with the tag of a heading, "<h1" to "<h6" and a blank
// or the tag's end; `level` is its digit.
bool opens_html_heading_tag(std::string_view t, char& level) noexcept {
    if (t.size() < 4 || t[0] != '<' || (t[1] != 'h' && t[1] != 'H') || t[2] < '1' || t[2] > '6' ||
        (t[3] != '>' && t[3] != ' ' && t[3] != '\t')) {
        return false;
    }
    level = t[2];
    return true;
}

bool ends_with_html_heading_close(std::string_view t, char level) noexcept {
    return t.size() >= 5 && t[t.size() - 5] == '<' && t[t.size() - 4] == '/' &&
           (t[t.size() - 3] == 'h' || t[t.size() - 3] == 'H') && t[t.size() - 2] == level &&
           t.back() == '>';
}

std::optional<HtmlHeadingLines> html_heading_over_lines(const LineCursor& cur,
                                                        const MarkdownInlineOptions& marks) {
    const Line& first = cur.lines[cur.i];
    const std::string_view t = trim(first.text);
    char level = 0;
    if (!opens_html_heading_tag(t, level) || ends_with_html_heading_close(t, level)) {
        return std::nullopt;
    }
    std::string joined(t);
    for (std::size_t k = 1; k < MAX_LINES_OF_AN_HTML_HEADING && cur.i + k < cur.lines.size(); ++k) {
        const Line& line = cur.lines[cur.i + k];
        const std::string_view u = trim(line.text);
        char other = 0;
        if (u.empty() || opens_html_heading_tag(u, other)) return std::nullopt;
        joined += ' ';
        joined += u;
        if (!ends_with_html_heading_close(u, level)) continue;
        const auto match = match_html_heading(joined);
        if (!match) return std::nullopt;
        auto [raw, align] = extract_heading_attributes(match->content);
        std::string text = std::string(trim(resolve_inline_marks(raw, marks)));
        if (text.empty()) return std::nullopt;
        const std::size_t begin = first.offset + cp_index(first.text, t);
        const core::Span span(begin, line.offset + cp_count(trim_end(line.text)));
        return HtmlHeadingLines{
            .block = std::make_shared<ir::Heading>(
                ir::BlockFields{.text = std::move(text), .span = span, .align = std::move(align)},
                match->level),
            .lines = k + 1};
    }
    return std::nullopt;
}

// The content of a heading whose raw HTML tags pandoc's GitHub Markdown
// wrapped onto the lines below it (Sphinx's permalink after every heading,
// <a href="#x" class="headerlink" title="...">¶</a>, is longer than its
// lines): the heading's last '<' opens a tag that its line leaves open and
// the next lines' text completes, a long tag over up to three lines, and
// the tag after it, left open in turn, the lines after those. CommonMark
// keeps a heading to its line, which would show the tag as text and its end
// as a paragraph; the lines joined are the heading pandoc read. A link that
// holds the heading's text (docutils' link back to the page's contents,
// <a class="toc-backref">) and that the heading's line leaves open takes
// the lines up to its end too, up to three, where pandoc wrapped the text
// inside it. A line past the first that opens a block of its own ends the
// heading. Absent when no line completes a tag or a link.
struct WrappedHeading {
    std::string content;
    // Lines taken below the heading's own.
    std::size_t lines = 0;
};

constexpr std::size_t MAX_LINES_OF_A_WRAPPED_TAG = 3;
constexpr std::size_t MAX_LINES_OF_A_WRAPPED_LINK = 3;

// Takes the lines below `wrapped` that complete the tag its content leaves
// open at its end, tag after tag.
void complete_open_tags(WrappedHeading& wrapped, const LineCursor& cur) {
    while (true) {
        const std::string& joined = wrapped.content;
        const std::size_t open = joined.rfind('<');
        if (open == std::string::npos || open + 1 >= joined.size() ||
            !core::is_ascii_letter(joined[open + 1]) ||
            joined.find('>', open) != std::string::npos) {
            return;
        }
        std::string candidate = joined;
        std::size_t taken = 0;
        bool completed = false;
        while (taken < MAX_LINES_OF_A_WRAPPED_TAG) {
            const std::size_t at = cur.i + wrapped.lines + taken;
            if (at >= cur.lines.size()) break;
            const std::string_view text = cur.lines[at].text;
            const std::string_view t = trim(text);
            if (t.empty() || (wrapped.lines + taken > 0 && starts_block(text, t))) break;
            candidate += ' ';
            candidate += t;
            ++taken;
            const std::size_t end = html_tag_end(std::string_view(candidate), open);
            if (end != std::string_view::npos) {
                completed = end > joined.size();
                break;
            }
        }
        if (!completed) return;
        wrapped.content = std::move(candidate);
        wrapped.lines += taken;
    }
}

// Whether `content` opens a link (<a ...>) that it does not close.
bool leaves_link_open(std::string_view content) {
    std::size_t depth = 0;
    for (std::size_t k = content.find('<'); k != std::string_view::npos;
         k = content.find('<', k + 1)) {
        const std::size_t end = html_tag_end(content, k);
        if (end == std::string_view::npos) continue;
        const auto [name, closing] = html_tag_name(content.substr(k, end - k));
        if (name != "a") continue;
        if (!closing) {
            ++depth;
        } else if (depth > 0) {
            --depth;
        }
    }
    return depth > 0;
}

std::optional<WrappedHeading> heading_with_wrapped_tags(std::string_view content,
                                                        const LineCursor& cur) {
    WrappedHeading wrapped{.content = std::string(content), .lines = 0};
    complete_open_tags(wrapped, cur);
    WrappedHeading linked = wrapped;
    std::size_t added = 0;
    while (added < MAX_LINES_OF_A_WRAPPED_LINK && leaves_link_open(linked.content)) {
        const std::size_t at = cur.i + linked.lines;
        if (at >= cur.lines.size()) break;
        const std::string_view text = cur.lines[at].text;
        const std::string_view t = trim(text);
        if (t.empty() || starts_block(text, t)) break;
        linked.content += ' ';
        linked.content += t;
        ++linked.lines;
        ++added;
        complete_open_tags(linked, cur);
    }
    if (added > 0 && !leaves_link_open(linked.content)) wrapped = std::move(linked);
    if (wrapped.lines == 0) return std::nullopt;
    return wrapped;
}

// The heading of `line` and the lines below it that complete its tags, the
// last of them `next`, as heading_block reads one line.
ir::BlockPtr wrapped_heading_block(const Line& line, std::string_view trimmed,
                                   const HeadingMatch& match, const Line& next,
                                   const std::string& content, const MarkdownInlineOptions& marks) {
    return heading_of(line, trimmed, match, content, next.offset + cp_count(trim_end(next.text)),
                      marks);
}

}  // namespace

namespace markdown_detail {

std::vector<std::string> split_table_cells(std::string_view inner) {
    std::vector<std::string> cells;
    std::string buffer;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\') {
            if (i + 1 < inner.size()) {
                // The pair is taken whole: its second character never delimits.
                if (inner[i + 1] == '|') {
                    buffer.push_back('|');
                } else {
                    buffer.push_back('\\');
                    buffer.push_back(inner[i + 1]);
                }
                ++i;
            } else {
                buffer.push_back('\\');
            }
        } else if (c == '|') {
            cells.push_back(std::move(buffer));
            buffer.clear();
        } else {
            buffer.push_back(c);
        }
    }
    cells.push_back(std::move(buffer));
    return cells;
}

std::vector<std::string> split_table_cells(std::string_view inner, std::size_t columns) {
    std::vector<std::string> cells = split_table_cells(inner);
    if (columns == 0 || cells.size() <= columns) return cells;
    // More cells than the delimiter row has columns: pandoc's GitHub
    // Markdown leaves the pipe of a code span in a cell unescaped
    // (`ps aux | pager`), which cuts the span in two. Read with each code
    // span whole, the row fits its columns; a row that still does not is
    // left as the plain cut gives it.
    std::vector<std::string> kept;
    std::string buffer;
    std::size_t i = 0;
    while (i < inner.size()) {
        const char c = inner[i];
        if (c == '\\' && i + 1 < inner.size()) {
            buffer.push_back(c);
            buffer.push_back(inner[i + 1]);
            i += 2;
        } else if (c == '`') {
            std::size_t run = inner.find_first_not_of('`', i);
            if (run == std::string_view::npos) run = inner.size();
            const std::size_t length = run - i;
            // The closing run of as many backticks, no more, no fewer.
            std::size_t close = run;
            while ((close = inner.find('`', close)) != std::string_view::npos) {
                std::size_t end = inner.find_first_not_of('`', close);
                if (end == std::string_view::npos) end = inner.size();
                if (end - close == length) break;
                close = end;
            }
            const std::size_t end = close == std::string_view::npos ? run : close + length;
            buffer.append(inner.substr(i, end - i));
            i = end;
        } else if (c == '|') {
            kept.push_back(std::move(buffer));
            buffer.clear();
            ++i;
        } else {
            buffer.push_back(c);
            ++i;
        }
    }
    kept.push_back(std::move(buffer));
    if (kept.size() > columns) return cells;
    // The escapes come off as the plain cut takes them off.
    for (auto& cell : kept) {
        std::string unescaped;
        for (std::size_t k = 0; k < cell.size(); ++k) {
            if (cell[k] == '\\' && k + 1 < cell.size()) {
                if (cell[k + 1] != '|') unescaped.push_back('\\');
                unescaped.push_back(cell[++k]);
            } else {
                unescaped.push_back(cell[k]);
            }
        }
        cell = std::move(unescaped);
    }
    return kept;
}

bool pipe_is_escaped(std::string_view text, std::size_t pos) noexcept {
    std::size_t count = 0;
    while (pos > 0 && text[pos - 1] == '\\') {
        --pos;
        ++count;
    }
    return count % 2 == 1;
}

bool starts_block(std::string_view line, std::string_view stripped) noexcept {
    return match_heading(stripped).has_value() || match_item(line).has_value() ||
           stripped.starts_with('>') || match_fence(stripped).has_value() ||
           tilde_fence_run(stripped) > 0 || match_html_heading(stripped).has_value() ||
           match_image(stripped).has_value() || is_dollar_fence_line(stripped) ||
           is_div_fence_line(stripped) || match_definition(line).has_value() ||
           match_raw_text_block(stripped) != RawTextBlock::none;
}

}  // namespace markdown_detail

struct MarkdownBlocks::State {
    // A reader of `cur` from its first line, inside `quote_depth` quotes.
    static State reading(LineCursor cur, core::WarningCollector* warnings,
                         const MarkdownInlineOptions& marks, const MarkdownBlocksStart& start,
                         std::size_t quote_depth) {
        return State{.cur = std::move(cur),
                     .warnings = warnings,
                     .marks = marks,
                     .next_dollar_close = {},
                     .closes_indexed = false,
                     .start = start,
                     .front_read = false,
                     .item_columns = {},
                     .lists_above = {},
                     .comment_closes_none_before = 0,
                     .html_tables_refused = {0, 0},
                     .own_labels = {},
                     .read_list_depth = 0,
                     .resumed_depth = std::nullopt,
                     .quote_depth = quote_depth,
                     .plain_quote_until = 0,
                     .quotes_read = {}};
    }

    LineCursor cur;
    core::WarningCollector* warnings;
    MarkdownInlineOptions marks;
    // For each line, the index of the first line at or after it whose trimmed
    // form is exactly "$$" (or the line count): built on first need, so that
    // finding a formula's closing line is one lookup, not a scan.
    std::vector<std::size_t> next_dollar_close;
    bool closes_indexed = false;
    MarkdownBlocksStart start;
    bool front_read = false;
    // The content columns of the items the loop stands inside, the
    // outermost first: a list leaves those of its last items open, and a
    // block whose first line is indented less than an item's column closes
    // it. A block of an item is read as one at the top level, except that
    // only a line indented four columns past the item's column begins code.
    std::vector<std::size_t> item_columns;
    // The lists whose last items the blocks being read belong to, the
    // outermost first: a list of one's kind at its column right after them
    // goes on with its numbering.
    struct ListAbove {
        std::size_t base = 0;
        bool ordered = false;
        char marker = '-';
        // Absent past the largest number a list starts at.
        std::optional<std::int64_t> next_number;
        // How many of `item_columns` stand outside its items.
        std::size_t depth = 0;
    };
    std::vector<ListAbove> lists_above;
    // Lines below this index open no comment over lines (html_comment_end).
    std::size_t comment_closes_none_before = 0;
    // The content column of the lettered item of pandoc's just read, which
    // the next block's read opens: the item's own paragraph stays where it
    // was read (gather_item_blocks places it by `item_columns`), its body
    // goes under it.
    std::size_t lettered_column = 0;
    // Lines of an HTML block not read as a table (consume_html_table).
    std::pair<std::size_t, std::size_t> html_tables_refused{0, 0};
    // The labels of the text's own definitions, unless `marks` names the
    // whole document's (a re-read stretch of it).
    std::unique_ptr<MarkdownLinkLabels> own_labels;

    // Forgets the lists whose items the line (indented `indent`, trimmed `t`)
    // stands out of, unless it is an item that goes on with one.
    void leave_lists_above(std::size_t indent, std::string_view t) {
        while (!lists_above.empty() && item_columns.size() <= lists_above.back().depth) {
            if (indent == lists_above.back().base && match_item(t) && !is_thematic_break(t)) {
                return;
            }
            lists_above.pop_back();
        }
    }

    // Reads the list whose first line the cursor is on, which stands at
    // column `base`.
    ir::BlockPtr read_list(std::size_t base) {
        const std::string_view rest = trim_start(cur.peek()->text);
        const auto item = match_item(rest);
        const char marker = marker_of(rest, *item);
        std::optional<std::int64_t> resumes;
        if (!lists_above.empty() && item_columns.size() <= lists_above.back().depth) {
            const ListAbove& above = lists_above.back();
            if (above.base == base && above.ordered == item->ordered && above.marker == marker) {
                resumes = above.next_number;
                resumed_depth = above.depth;
            }
            lists_above.pop_back();
        }
        const std::size_t depth = item_columns.size();
        read_list_depth = depth;
        std::vector<OpenListEnd> ends;
        ir::BlockPtr list = consume_list(cur, marks, item_columns, base, resumes, &ends);
        const auto& read = static_cast<const ir::List&>(*list);
        const std::size_t outer_depth = std::min(depth, item_columns.size());
        lists_above.push_back(ListAbove{.base = base,
                                        .ordered = read.ordered,
                                        .marker = marker,
                                        .next_number = number_after(read.start, read.blocks.size()),
                                        .depth = outer_depth});
        // The lists nested in its last items stay open too: one of them goes
        // on at its own column after blocks of its last item (CommonMark 0.30
        // §5.3), numbering on from its earlier part, as the outer list does.
        for (std::size_t k = 1; k < ends.size(); ++k) {
            lists_above.push_back(ListAbove{.base = ends[k].indent,
                                            .ordered = ends[k].ordered,
                                            .marker = ends[k].marker,
                                            .next_number = ends[k].next_number,
                                            .depth = outer_depth + k});
        }
        return list;
    }

    std::size_t closing_line_from(std::size_t from) {
        if (!closes_indexed) {
            next_dollar_close.assign(cur.lines.size() + 1, cur.lines.size());
            for (std::size_t k = cur.lines.size(); k-- > 0;) {
                next_dollar_close[k] =
                    is_dollar_closing_line(cur.lines[k].text) ? k : next_dollar_close[k + 1];
            }
            closes_indexed = true;
        }
        return next_dollar_close[std::min(from, cur.lines.size())];
    }

    ir::BlockPtr consume_dollar_math() {
        const std::size_t s = cur.i;
        const std::string_view t = trim(cur.lines[s].text);
        if (t.size() > 4 && t.ends_with(DOLLAR_FENCE) && cp_count(t) > 4) {
            cur.consume();
            return math_block(std::string(trim(t.substr(2, t.size() - 4))), cur.span_of(s, s + 1));
        }
        const std::size_t close = closing_line_from(s + 1);
        if (close >= cur.lines.size()) {
            if (warnings != nullptr) {
                warnings->warn(std::string(MARKDOWN_UNCLOSED_MATH_FENCE),
                               "unclosed $$ math fence starting at line " + std::to_string(s + 1) +
                                   "; treated as a paragraph (the literal $$ stays in the text)",
                               {.source = std::string(SOURCE_TAG)});
            }
            return nullptr;
        }
        std::vector<std::string_view> body;
        const std::string_view first = trim_start(t.substr(2));
        if (!first.empty()) body.push_back(first);
        for (std::size_t k = s + 1; k < close; ++k)
            body.push_back(strip_trailing_cr(cur.lines[k].text));
        cur.i = close + 1;
        return math_block(std::string(trim(join(body, '\n'))), cur.span_of(s, close + 1));
    }

    // Set by read_list: the count of `item_columns` outside the list it read
    // (at the call), and, when that list goes on an earlier one, that
    // list's own such count.
    std::size_t read_list_depth = 0;
    std::optional<std::size_t> resumed_depth;
    // The quotes this text stands in, and the line up to which the quote
    // being read holds paragraphs alone (read_quote).
    std::size_t quote_depth = 0;
    std::size_t plain_quote_until = 0;
    // The quotes of blocks read so far, by their first line, with the
    // warnings their reading gave: a list's reading reads the blocks after
    // an item again, and quotes nested in such quotes would be read again
    // at every level.
    struct QuoteRead {
        std::size_t end = 0;
        ir::BlockPtr block;
        std::vector<core::Warning> warned;
    };
    std::map<std::size_t, QuoteRead> quotes_read = {};

    // A quote holds blocks (CommonMark 0.30 §5.1): its lines with their
    // marks taken off are read as a text of their own. When that gives a
    // list, code, a heading, a quote or a definition list, the quote holds
    // what it gave; a quote of paragraphs alone is read as one quote of text
    // per paragraph, as it always was. Lines without a mark end the quote
    // (no lazy lines).
    ir::BlockPtr read_quote() {
        const std::size_t from = cur.i;
        if (const auto found = quotes_read.find(from); found != quotes_read.end()) {
            if (warnings != nullptr) {
                warnings->warnings().insert(warnings->warnings().end(),
                                            found->second.warned.begin(),
                                            found->second.warned.end());
            }
            cur.i = found->second.end;
            return found->second.block;
        }
        if (from >= plain_quote_until && quote_depth < MAX_QUOTE_DEPTH) {
            std::size_t end = from;
            while (end < cur.lines.size()) {
                const std::string_view t = trim(cur.lines[end].text);
                if (t.empty() || !match_quote(t)) break;
                ++end;
            }
            if (auto quote = quote_of_blocks(from, end)) return quote;
            plain_quote_until = end;
        }
        return consume_quote(cur, marks);
    }

    // Lines [from, end) as a text of their own, each cut to what
    // `content(k, text)` keeps of it (a view into the line), at the offsets
    // that part has in the whole text.
    template <typename Content>
    LineCursor inner_lines(std::size_t from, std::size_t end, Content content) const {
        LineCursor inner;
        inner.text = cur.text;
        const Line& last = cur.lines[end - 1];
        inner.text_length = last.offset + last.length;
        inner.lines.reserve(end - from);
        for (std::size_t k = from; k < end; ++k) {
            const Line& line = cur.lines[k];
            const std::string_view kept = content(k, line.text);
            inner.lines.push_back(Line{.text = kept,
                                       .offset = line.offset + cp_index(line.text, kept),
                                       .length = cp_count(kept)});
        }
        return inner;
    }

    // The quote over lines [from, end) when it holds a block other than a
    // paragraph; null otherwise, with nothing consumed or warned.
    ir::BlockPtr quote_of_blocks(std::size_t from, std::size_t end) {
        LineCursor inner = inner_lines(from, end, [](std::size_t, std::string_view text) {
            return *match_quote(trim_start(text));
        });
        const std::size_t warned = warnings != nullptr ? warnings->warnings().size() : 0;
        State held =
            State::reading(std::move(inner), warnings, marks,
                           {.at_document_start = false, .after_blank_line = true}, quote_depth + 1);
        std::vector<ir::BlockPtr> blocks;
        bool other = false;
        while (auto block = held.next()) {
            if (block->kind() != ir::BlockKind::paragraph) other = true;
            blocks.push_back(std::move(block));
        }
        // A definition list in the quote is read as one outside a quote is:
        // its markers are no text of the quote.
        if (!held.definitions_read.empty()) other = true;
        if (!other) {
            if (warnings != nullptr) warnings->warnings().resize(warned);
            return nullptr;
        }
        cur.i = end;
        auto quote = std::make_shared<ir::Quote>(
            ir::BlockFields{.blocks = std::move(blocks), .span = cur.span_of(from, end)});
        QuoteRead& read = quotes_read[from];
        read.end = end;
        read.block = quote;
        if (warnings != nullptr) {
            read.warned.assign(warnings->warnings().begin() + static_cast<std::ptrdiff_t>(warned),
                               warnings->warnings().end());
        }
        return quote;
    }

    // The blocks a definition gave after its first, for the reads that
    // follow: a definition's body is blocks in a row of the text's own.
    std::deque<ir::BlockPtr> pending_blocks = {};
    // The first blocks of the definitions read, which a definition's body
    // holding definitions of its own tells apart from its paragraphs. Held,
    // not just named: a definition dropped on the way (merged into an item,
    // read past) must not leave its address to a later paragraph, which
    // would then pass for a definition.
    std::vector<ir::BlockPtr> definitions_read = {};

    // The lines of the definition whose marker line the cursor is on: that
    // line and the lines going on with its paragraph, then the stretches
    // after blank lines whose first line stands a definition's body indent
    // in, with their own lazy lines. One past the last line taken.
    std::size_t definition_end() const {
        const std::size_t n = cur.lines.size();
        std::size_t k = cur.i + 1;
        while (k < n) {
            const std::string_view text = cur.lines[k].text;
            const std::string_view t = trim(text);
            if (!t.empty() && is_div_fence_line(t) && leading_columns(text) >= NOTE_INDENT) {
                ++k;
                continue;
            }
            if (t.empty() || starts_block(text, t)) break;
            ++k;
        }
        std::size_t end = k;
        // A block right below the first paragraph, with no blank line
        // between, ends the definition, as it always did.
        if (k < n && !trim(cur.lines[k].text).empty()) return end;
        bool blank_before = false;
        while (k < n) {
            const std::string_view text = cur.lines[k].text;
            const std::string_view t = trim(text);
            if (t.empty()) {
                blank_before = true;
                ++k;
                continue;
            }
            if (leading_columns(text) < NOTE_INDENT && (blank_before || starts_block(text, t))) {
                break;
            }
            blank_before = false;
            end = ++k;
        }
        return end;
    }

    // A definition's body holds blocks (pandoc's definition_lists: its
    // further paragraphs, lists and code indented four columns under it):
    // its lines, marker and indent taken off, are read as a text of their
    // own. When that gives a block other than a paragraph, the definition
    // is those blocks, the paragraphs next to each other in one (as a
    // definition of paragraphs alone is one); otherwise null, nothing read.
    ir::BlockPtr read_definition_blocks(std::string_view first) {
        if (quote_depth >= MAX_QUOTE_DEPTH) return nullptr;
        const std::size_t from = cur.i;
        const std::size_t end = definition_end();
        LineCursor inner =
            inner_lines(from, end, [from, first](std::size_t k, std::string_view text) {
                return k == from ? first : strip_columns(text, NOTE_INDENT);
            });
        const std::size_t warned = warnings != nullptr ? warnings->warnings().size() : 0;
        State held =
            State::reading(std::move(inner), warnings, marks,
                           {.at_document_start = false, .after_blank_line = true}, quote_depth + 1);
        std::vector<ir::BlockPtr> read;
        // Between blocks the incremental re-parse takes the loop's state to
        // be its line and the items it stands in: a block of the body after
        // the first stands on a line indented as an item's content is, or
        // the body is read as it always was.
        const auto starts_outdented = [&](const ir::BlockPtr& block) {
            if (!block->span) return true;
            const std::size_t at = block->span->start();
            std::size_t k = end;
            while (k > from && cur.lines[k - 1].offset > at) --k;
            return k - 1 != from &&
                   leading_columns(cur.lines[k - 1].text) < MIN_ITEM_CONTENT_COLUMN;
        };
        while (auto block = held.next()) {
            if (starts_outdented(block)) {
                if (warnings != nullptr) warnings->warnings().resize(warned);
                return nullptr;
            }
            read.push_back(std::move(block));
        }
        // A definition list in the body keeps its terms and definitions
        // apart, as one outside a body does. Which blocks are definitions is
        // settled before the loop below moves them out of `read`, so that a
        // paragraph after a nested definition stays apart from it too.
        std::vector<bool> definition_at(read.size() + 1, false);
        for (std::size_t k = 0; k < read.size(); ++k) {
            definition_at[k] = std::find(held.definitions_read.begin(), held.definitions_read.end(),
                                         read[k]) != held.definitions_read.end();
        }
        const auto apart = [&](std::size_t k) { return definition_at[k] || definition_at[k + 1]; };
        std::vector<ir::BlockPtr> blocks;
        bool other = !held.definitions_read.empty();
        for (std::size_t k = 0; k < read.size(); ++k) {
            ir::BlockPtr& block = read[k];
            if (block->kind() != ir::BlockKind::paragraph) {
                other = true;
                blocks.push_back(std::move(block));
                continue;
            }
            if (k > 0 && !apart(k) && !apart(k - 1) &&
                blocks.back()->kind() == ir::BlockKind::paragraph) {
                const ir::Block& above = *blocks.back();
                std::string text = *above.text + ' ' + *block->text;
                blocks.back() = std::make_shared<ir::Paragraph>(
                    ir::BlockFields{.text = std::move(text),
                                    .span = core::Span(above.span->start(), block->span->end())});
                continue;
            }
            blocks.push_back(std::move(block));
        }
        if (!other) {
            if (warnings != nullptr) warnings->warnings().resize(warned);
            return nullptr;
        }
        cur.i = end;
        for (std::size_t k = 1; k < blocks.size(); ++k) pending_blocks.push_back(blocks[k]);
        return blocks.front();
    }

    ir::BlockPtr next() {
        read_list_depth = item_columns.size();
        // A definition's later blocks are its own, not a list's to gather.
        if (!pending_blocks.empty()) return read_pending_or_next();
        ir::BlockPtr block = read_next();
        // A list in no item: one that a list's item holds is gathered with
        // the item.
        if (!block || block->kind() != ir::BlockKind::list || read_list_depth != 0) return block;
        return gather_item_blocks(block);
    }

    // The blocks of a list's items (CommonMark 0.30 §5.2: the lines after a
    // blank line indented to an item's content column are the item's) go
    // into the items, and a list of one's kind going on after them (§5.3)
    // is that list: the list read stays whole, as its items' further
    // paragraphs, code and nested lists stand in the text.
    ir::BlockPtr gather_item_blocks(ir::BlockPtr top) {
        // The list that holds each of the open items, and the items
        // themselves, the outermost first: one for each of `item_columns`.
        // Every block here was made by this read, and nothing else holds it.
        std::vector<ir::Block*> lists;
        std::vector<ir::Block*> items;
        const auto open_from = [&](ir::Block* list) {
            while (list != nullptr && !list->blocks.empty() && list->blocks.back()) {
                auto* item = const_cast<ir::Block*>(list->blocks.back().get());
                lists.push_back(list);
                items.push_back(item);
                const bool nested = !item->blocks.empty() && item->blocks.back() &&
                                    item->blocks.back()->kind() == ir::BlockKind::list;
                list = nested ? const_cast<ir::Block*>(item->blocks.back().get()) : nullptr;
            }
        };
        const auto reach = [&](std::size_t count, const core::Span& span) {
            for (std::size_t k = 0; k < count && k < lists.size(); ++k) {
                if (lists[k]->span && lists[k]->span->end() < span.end()) {
                    lists[k]->span = core::Span(lists[k]->span->start(), span.end());
                }
            }
        };
        open_from(const_cast<ir::Block*>(top.get()));
        while (!items.empty()) {
            const std::size_t from = cur.i;
            const std::vector<std::size_t> columns = item_columns;
            const std::vector<ListAbove> above = lists_above;
            const std::size_t comments = comment_closes_none_before;
            const std::size_t lettered = lettered_column;
            const std::size_t warned = warnings != nullptr ? warnings->size() : 0;
            const std::deque<ir::BlockPtr> held = pending_blocks;
            resumed_depth.reset();
            read_list_depth = item_columns.size();
            ir::BlockPtr block = read_pending_or_next();
            if (!block) break;
            const bool is_list = block->kind() == ir::BlockKind::list;
            if (is_list && resumed_depth && *resumed_depth < lists.size()) {
                const std::size_t depth = *resumed_depth;
                ir::Block* list = lists[depth];
                if (block->span) reach(depth + 1, *block->span);
                lists.resize(depth);
                items.resize(depth);
                for (const ir::BlockPtr& item : block->blocks) list->blocks.push_back(item);
                open_from(list);
                continue;
            }
            const std::size_t depth = is_list ? read_list_depth : item_columns.size();
            if (depth == 0 || depth > items.size()) {
                // Outside the items: left for the next read, which tells
                // what it has to tell again.
                if (warnings != nullptr) warnings->warnings().resize(warned);
                cur.i = from;
                pending_blocks = held;
                item_columns = columns;
                lists_above = above;
                comment_closes_none_before = comments;
                lettered_column = lettered;
                break;
            }
            if (block->span) reach(depth, *block->span);
            lists.resize(depth);
            items.resize(depth);
            items.back()->blocks.push_back(block);
            if (is_list) open_from(const_cast<ir::Block*>(block.get()));
        }
        return top;
    }

    ir::BlockPtr read_pending_or_next() {
        if (pending_blocks.empty()) return read_next();
        ir::BlockPtr block = std::move(pending_blocks.front());
        pending_blocks.pop_front();
        return block;
    }

    bool after_blank_line() const {
        return cur.i == 0 ? start.after_blank_line : trim(cur.lines[cur.i - 1].text).empty();
    }

    // Indented code may not interrupt a paragraph, so it starts after a
    // blank line, or right under a heading of number signs: that heading is
    // a block of its one line (CommonMark 0.30 §4.4), as a README's
    // "## Installation" with the commands under it. In an item the heading
    // stands at the item's content column, as the code stands four columns
    // past it (§5.2: the item's lines are read as blocks from that column).
    // A fence of pandoc's divs is no paragraph either: the div's blocks
    // start right under it, and pandoc's writer puts a listing's indented
    // code there (HTML's <div class="content"><pre>).
    bool indented_code_may_start() const {
        if (after_blank_line()) return true;
        if (cur.i == 0) return false;
        const std::size_t base = item_columns.empty() ? 0 : item_columns.back();
        const std::string_view above = cur.lines[cur.i - 1].text;
        const std::size_t indent = leading_columns(above);
        if (indent < base || indent >= base + CODE_INDENT) return false;
        if (match_heading(trim(above)).has_value() || is_div_fence_line(trim(above))) return true;
        // A code block's closing fence and a rule end their blocks on their
        // own lines as well (§4.5, §4.1), as a README's "***" or "```" with
        // a session's indented commands right under it. A bare fence line
        // above the line read is a closing one: an opening fence would have
        // taken this line into its code.
        if (match_closing_fence(trim(above)) || match_tilde_closing_fence(trim(above), 3)) {
            return true;
        }
        if (is_thematic_break(trim(above))) {
            // Dashes alone under a paragraph's line underline it (below);
            // after a blank line they are a rule.
            if (setext_underline_level(trim(above)) == 0) return true;
            if (cur.i < 2 ? start.after_blank_line : trim(cur.lines[cur.i - 2].text).empty()) {
                return true;
            }
        }
        // An underline below one line of text that opens its paragraph:
        // the heading that line is (consume_paragraph), a block of its own.
        if (setext_underline_level(trim(above)) == 0 || cur.i < 2) return false;
        const std::string_view text = cur.lines[cur.i - 2].text;
        const std::string_view t = trim(text);
        const std::size_t text_indent = leading_columns(text);
        const bool opens =
            cur.i == 2 ? start.after_blank_line : trim(cur.lines[cur.i - 3].text).empty();
        return opens && !t.empty() && text_indent >= base && text_indent < base + CODE_INDENT &&
               !starts_block(text, t) && setext_underline_level(t) == 0 && !is_table_line(text);
    }

    ir::BlockPtr read_next() {
        if (!front_read) {
            front_read = true;
            if (start.at_document_start && cur.i == 0) {
                if (auto heading = front_matter_heading(cur, marks)) return heading;
            }
        }
        while (const Line* line = cur.peek()) {
            const std::string_view t = trim(line->text);
            if (t.empty()) {
                cur.consume();
                continue;
            }
            if (lettered_column > 0) {
                item_columns.push_back(lettered_column);
                lettered_column = 0;
            }
            // A line indented less than an item's content column stands
            // outside the item.
            const std::size_t indent = leading_columns(line->text);
            while (!item_columns.empty() && item_columns.back() > indent) item_columns.pop_back();
            leave_lists_above(indent, t);
            // A header line with its dashes below is a table, however far
            // its text stands in (a right-aligned first column).
            if (!match_dash_columns(line->text) && !starts_block(line->text, t) &&
                !is_table_line(line->text)) {
                if (auto table = consume_simple_table(cur, marks)) return table;
            }
            // Indented code stands four columns in from the column of the
            // item it belongs to (CommonMark's rule for list items), so that
            // an item's further paragraphs, indented to its content column,
            // stay its prose.
            const std::size_t code_columns =
                item_columns.empty() ? CODE_INDENT : item_columns.back() + CODE_INDENT;
            if (indented_code_may_start() && match_indented_code(line->text, code_columns)) {
                return consume_indented_code(cur, code_columns);
            }
            if (const auto info = match_fence(t); info && is_raw_html_fence_info(*info)) {
                if (auto block = consume_raw_html(cur, *info, warnings, marks)) return block;
                continue;
            }
            if (const auto info = match_fence(t)) {
                return consume_fenced_code(
                    cur, info->empty() ? std::nullopt : std::optional<std::string_view>(*info),
                    warnings);
            }
            if (const auto info = match_tilde_fence(t)) {
                return consume_fenced_code(
                    cur, info->empty() ? std::nullopt : std::optional<std::string_view>(*info),
                    warnings, tilde_fence_run(t));
            }
            if (const RawTextBlock raw = match_raw_text_block(t); raw != RawTextBlock::none) {
                if (auto block = consume_raw_text_block(cur, raw)) {
                    if (*block) return *block;
                    continue;
                }
            }
            if (is_dollar_fence_line(t)) {
                if (auto block = consume_dollar_math()) return block;
            }
            if (const auto heading = match_heading(t)) {
                cur.consume();
                if (const auto wrapped = heading_with_wrapped_tags(heading->content, cur)) {
                    cur.i += wrapped->lines;
                    return wrapped_heading_block(*line, t, *heading, cur.lines[cur.i - 1],
                                                 wrapped->content, marks);
                }
                ir::BlockPtr block = heading_block(*line, t, *heading, marks);
                warn_heading_image(extract_heading_attributes(heading->content).first, *block,
                                   warnings);
                return block;
            }
            // An HTML heading shows as the heading it is: its tags are
            // markup, its text the heading's (an HTML block, CommonMark 0.30
            // §4.6, read as a browser shows it).
            if (const auto heading = match_html_heading(t)) {
                cur.consume();
                return heading_block(*line, t, *heading, marks);
            }
            if (auto heading = html_heading_over_lines(cur, marks)) {
                cur.i += heading->lines;
                return std::move(heading->block);
            }
            if (match_quote(t)) {
                if (auto quote = read_quote()) return quote;
                continue;
            }
            if (is_thematic_break(t)) {
                // A rule between blocks: the blocks around it are apart
                // already, and the layout has no line of its own for it, so
                // it is read as no block (a line of dashes that opens one
                // of pandoc's tables is that table).
                if (match_dash_columns(line->text)) {
                    if (auto table = consume_dashed_table(cur, marks)) return table;
                }
                cur.consume();
                continue;
            }
            if (match_item(line->text)) return read_list(0);
            // Outside every item, a marker may stand one to three columns in
            // (CommonMark 0.30 §5.2, as NEWS files indent " * "): the list's
            // items stand at that column.
            if (item_columns.empty() && indent > 0 && indent < CODE_INDENT) {
                const std::string_view rest = trim_start(line->text);
                if (match_item(rest)) return read_list(leading_columns(line->text));
            }
            // An item line indented under an item's paragraph (less deep
            // than code) opens a list of that item.
            if (!item_columns.empty() && indent < item_columns.back() + CODE_INDENT) {
                const std::string_view rest = trim_start(line->text);
                if (match_item(rest)) return read_list(leading_columns(line->text));
            }
            // An image line underlined is a heading that holds the image
            // (CommonMark 0.30 §4.3), read as a paragraph's line is, as a
            // README's logo over "====" stands for its title.
            const auto underlined = [&] {
                const std::size_t next = cur.i + 1;
                if (next >= cur.lines.size()) return false;
                const std::size_t column = leading_columns(cur.lines[next].text);
                return setext_underline_level(trim(cur.lines[next].text)) > 0 &&
                       column + CODE_INDENT >= code_columns && column < code_columns;
            };
            if (const auto image = match_image(t); image && !underlined()) {
                cur.consume();
                const std::string_view target = trim(image->target);
                const auto index = static_cast<std::size_t>(line - cur.lines.data());
                return std::make_shared<ir::ImageAlt>(
                    ir::BlockFields{.text = std::string(trim(image->alt)),
                                    .span = cur.span_of(index, index + 1)},
                    target.empty() ? std::nullopt : std::optional<std::string>(target));
            }
            if (match_grid_border(line->text)) {
                if (auto table = consume_grid_table(cur, marks)) return table;
            }
            if (is_table_line(line->text) || opens_wrapped_pipe_header(cur)) {
                if (auto table = consume_table(cur, marks)) return table;
            }
            if (!is_table_line(line->text) && line->text.find('|') != std::string_view::npos) {
                if (auto table = consume_open_pipe_table(cur, marks)) return table;
            }
            if (match_dash_columns(line->text)) {
                if (auto table = consume_dashed_table(cur, marks)) return table;
            }
            if (const auto note = match_note_definition(line->text)) {
                return consume_note(cur, *note, marks);
            }
            if (const auto definition = match_definition(line->text)) {
                ir::BlockPtr block = read_definition_blocks(*definition);
                if (!block) block = consume_definition(cur, *definition, marks);
                // A marker with nothing after or under it is an empty
                // definition (pandoc writes one for a term whose text it
                // gave elsewhere): nothing a reader reads. Blocks under an
                // empty first paragraph are the definition, read in their
                // place: the text that follows comes after them.
                if (block->kind() == ir::BlockKind::paragraph && block->text &&
                    block->text->empty()) {
                    if (pending_blocks.empty()) continue;
                    block = std::move(pending_blocks.front());
                    pending_blocks.pop_front();
                }
                definitions_read.push_back(block);
                return block;
            }
            if (is_div_fence_line(t)) {
                // A pandoc div's fence, around blocks it groups: nothing a
                // reader reads; the blocks inside are read as they stand.
                cur.consume();
                continue;
            }
            if (leading_columns(line->text) < code_columns && starts_html_table(t)) {
                if (auto table = consume_html_table(cur, marks, html_tables_refused)) return table;
            }
            if (is_html_only_line(t)) {
                // Raw HTML around a block (a converter's "<div>" and
                // "</div>", a comment): nothing a reader reads.
                cur.consume();
                continue;
            }
            if (const auto end = html_comment_end(cur, t, comment_closes_none_before)) {
                cur.i = *end;
                continue;
            }
            if (const std::size_t taken = link_definition_lines(t, trimmed_line(cur, cur.i + 1),
                                                                trimmed_line(cur, cur.i + 2))) {
                // A reference link's address (its title, the address itself
                // maybe on lines below): nothing a reader reads.
                cur.i += taken;
                continue;
            }
            if (is_anchor_line(t) && trimmed_line(cur, cur.i + 1).empty()) {
                // A paragraph of empty spans with identifiers only
                // ("[]{#AEN28}"): the anchors pandoc keeps from DocBook and
                // Texinfo pages, which show nothing, as their raw HTML
                // "<a id=...></a>" lines give no block.
                cur.consume();
                continue;
            }
            if (t == "\\" && trimmed_line(cur, cur.i + 1).empty()) {
                // A backslash alone in its paragraph: the line break that
                // pandoc's Markdown writes for a paragraph holding nothing
                // else (its GFM writes none there), which breaks no text.
                cur.consume();
                continue;
            }
            // A tag, or pandoc's empty span ("[]{#id-1.8.6.4 .indexterm}"),
            // which its writer wraps over lines when a paragraph holds many.
            const bool opens_with_tag = t.front() == '<' || t.starts_with("[]{");
            const std::size_t lettered = indent == (item_columns.empty() ? 0 : item_columns.back())
                                             ? lettered_marker_columns(t)
                                             : 0;
            auto paragraph = consume_paragraph(
                cur, marks,
                item_columns.empty() ? std::nullopt
                                     : std::optional<std::size_t>(item_columns.back()),
                comment_closes_none_before, lettered > 0 ? t.find(' ') : 0);
            if ((opens_with_tag || t == "\\") && paragraph->kind() == ir::BlockKind::paragraph &&
                paragraph->text && trim(*paragraph->text).empty()) {
                // Raw HTML alone over several lines (a converter's long
                // "<div ...>" wrapped at an attribute) reads as nothing, as
                // a tag alone on its line does, and so do anchors over
                // several lines; so does pandoc's line break alone (a
                // backslash) right before a div's fence.
                continue;
            }
            // An underlined heading holds its one line.
            warn_heading_image(extract_heading_attributes(t).first, *paragraph, warnings);
            // The blocks indented under a lettered item of pandoc's are that
            // item's body, read as an item's are (its text keeps the marker),
            // not code four columns in; the next read opens the column.
            if (lettered > 0 && paragraph->kind() == ir::BlockKind::paragraph) {
                lettered_column = indent + lettered;
            }
            return paragraph;
        }
        return nullptr;
    }
};

MarkdownBlocks::MarkdownBlocks(std::string_view text, core::WarningCollector* warnings,
                               const MarkdownInlineOptions& marks, const MarkdownBlocksStart& start)
    : state_(std::make_unique<State>(
          State::reading(LineCursor::from_text(text), warnings, marks, start, 0))) {
    if (marks.link_labels == nullptr) {
        // The text is the whole document: its own definitions are its labels.
        state_->own_labels = std::make_unique<MarkdownLinkLabels>(text);
        state_->marks.link_labels = state_->own_labels.get();
    }
}

MarkdownBlocks::~MarkdownBlocks() = default;

ir::BlockPtr MarkdownBlocks::next() { return state_->next(); }

ir::DocumentIR parse_markdown(std::string_view text, std::string_view language,
                              std::string_view profile, core::WarningCollector* warnings,
                              const MarkdownInlineOptions& marks) {
    MarkdownBlocks blocks(text, warnings, marks);
    std::vector<ir::BlockPtr> out;
    while (auto block = blocks.next()) out.push_back(std::move(block));
    core::Json metadata = core::Json::object();
    metadata["language"] = std::string(language);
    metadata["profile"] = std::string(profile);
    return ir::DocumentIR(
        ir::DocumentFields{.metadata = std::move(metadata), .blocks = std::move(out)});
}

std::string infer_math_source(std::string_view body) {
    return core::inline_math::sniff_untagged_source(body);
}

bool is_closing_fence(std::string_view line) noexcept { return match_closing_fence(trim(line)); }

std::optional<std::string> graphic_fence_source(std::optional<std::string_view> info) {
    if (!info || info->empty()) return std::nullopt;
    if (*info == "graphic") return std::string(GRAPHIC_FENCE_DEFAULT_SOURCE);
    if (info->starts_with(GRAPHIC_FENCE_PREFIX) && info->size() > GRAPHIC_FENCE_PREFIX.size()) {
        return std::string(info->substr(GRAPHIC_FENCE_PREFIX.size()));
    }
    return std::nullopt;
}

std::string graphic_fence_open(std::string_view source) {
    return "```" + std::string(GRAPHIC_FENCE_PREFIX) + std::string(source);
}

std::string image_alt_line(std::string_view alt, std::optional<std::string_view> target) {
    // Runs of whitespace become one space; ']' cannot stand in the alt text.
    std::string flat;
    const std::string_view trimmed = trim(alt);
    for (std::size_t i = 0; i < trimmed.size();) {
        const std::string_view rest = trimmed.substr(i);
        const std::string_view after_ws = trim_start(rest);
        if (after_ws.size() != rest.size()) {
            flat.push_back(' ');
            i += rest.size() - after_ws.size();
            continue;
        }
        flat.push_back(trimmed[i] == ']' ? ')' : trimmed[i]);
        ++i;
    }
    return "![" + flat + "](" + std::string(target.value_or(std::string_view())) + ")";
}

std::size_t safe_block_insertion_offset(std::string_view source, std::int64_t pos) {
    const LineCursor lines = LineCursor::from_text(source);
    const auto length = static_cast<std::int64_t>(lines.text_length);
    const std::size_t p = static_cast<std::size_t>(std::clamp<std::int64_t>(pos, 0, length));
    // The line holding code-point offset `at`.
    const auto line_of = [&](std::size_t at) -> const Line& {
        auto it = std::upper_bound(
            lines.lines.begin(), lines.lines.end(), at,
            [](std::size_t value, const Line& line) { return value < line.offset; });
        return *std::prev(it);
    };
    // Nothing goes into or before the metadata block: it must stay at the top.
    if (const auto front = front_matter_lines(lines.lines)) {
        const Line& closing = lines.lines[*front - 1];
        if (p < closing.offset + closing.length) return closing.offset + closing.length;
    }
    MarkdownBlocks blocks(source);
    while (auto block = blocks.next()) {
        if (!block->span) continue;
        const std::size_t line_start =
            line_of(static_cast<std::size_t>(block->span->start())).offset;
        const Line& last = line_of(static_cast<std::size_t>(block->span->end()));
        const std::size_t line_end = last.offset + last.length;
        if (line_start < p && p < line_end) return line_end;
    }
    return p;
}

}  // namespace kelvara::input
