#pragma once
// The engine's Markdown dialect: a line-oriented subset whose every block is
// recognised by its first line (headings, paragraphs with an optional
// alignment attribute, lists whose items go on over the lines below them
// and nest by indentation, quotes, pipe tables, code fences, indented code,
// figure fences, "$$" display formulas and whole-line image placeholders),
// and a metadata block at the very top, of which only the title is read (as
// a heading). What pandoc's Markdown adds as converters write it is read
// too: attribute lists, div fences, definition lists, and simple and
// multiline tables between lines of dashes. The blocks below a list that
// stand indented to its last item's content column are that item's: they
// are read as blocks of their own, and only a line four columns past the
// column begins indented code there; an item of the list's kind right after
// them goes on with its numbering. A paragraph of one line underlined
// with "=" or "-" is a heading of level 1 or 2, as CommonMark's setext
// heading (the one block a later line decides).
// Inline marks (links, emphasis, inline code) are resolved in each block's
// text (markdown_inline.hpp); formulas and other inline syntax stay in it.
// The write-side helpers here are the single authority on the same grammar.
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/markdown_inline.hpp"
#include "kelvara/input/markdown_lines.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

inline const std::set<std::string, std::less<>> MARKDOWN_SUFFIXES = {".md", ".markdown"};

inline constexpr std::string_view MARKDOWN_UNCLOSED_MATH_FENCE = "MARKDOWN_UNCLOSED_MATH_FENCE";
// A code or figure fence without a closing line (it still runs to the end).
inline constexpr std::string_view MARKDOWN_UNCLOSED_FENCE = "MARKDOWN_UNCLOSED_FENCE";

// How many lists deep a Markdown list nests (the outermost list counts as
// one). An item indented deeper than a list at this depth allows is read as
// an item of that innermost list, so that indentation alone cannot build a
// tree deeper than the document IR's JSON form holds.
inline constexpr std::size_t MAX_LIST_NESTING = 32;

// The document of a Markdown source; `warnings` (optional) receives the
// parse diagnostics, and in strict mode its StrictModeError ends the parse.
ir::DocumentIR parse_markdown(std::string_view text, std::string_view language,
                              std::string_view profile, core::WarningCollector* warnings = nullptr,
                              const MarkdownInlineOptions& marks = {});

// Where the block loop starts reading: what stands before its text, as far
// as a block's reading depends on it. The loop starts outside every list
// item: the text begins with a list, with a line indented less than any
// item's content column (MIN_ITEM_CONTENT_COLUMN), or where no list stands
// before it that a later block could still belong to.
struct MarkdownBlocksStart {
    // The text is the document's beginning (where a metadata block may stand).
    bool at_document_start = true;
    // The line before the text is blank (or there is none): an indented code
    // block may start on its first line.
    bool after_blank_line = true;
};

// The block loop: yields the top-level blocks one at a time, parsing only as
// far as asked. `text` must outlive it.
class MarkdownBlocks {
  public:
    explicit MarkdownBlocks(std::string_view text, core::WarningCollector* warnings = nullptr,
                            const MarkdownInlineOptions& marks = {},
                            const MarkdownBlocksStart& start = {});
    ~MarkdownBlocks();
    MarkdownBlocks(const MarkdownBlocks&) = delete;
    MarkdownBlocks& operator=(const MarkdownBlocks&) = delete;
    // The next block, or null at the end.
    ir::BlockPtr next();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// "mathml" when the formula begins (after whitespace) with "<math", else "latex".
std::string infer_math_source(std::string_view body);
bool is_closing_fence(std::string_view line) noexcept;
// "graphic" -> "svg", "graphic-NAME" -> NAME, anything else absent.
std::optional<std::string> graphic_fence_source(std::optional<std::string_view> info);
// "```graphic-" + source.
std::string graphic_fence_open(std::string_view source);
// "![alt](target)" with the alt flattened to one line and ']' written ')'.
std::string image_alt_line(std::string_view alt, std::optional<std::string_view> target);
// Where a new top-level block can go near code-point position `pos`.
std::size_t safe_block_insertion_offset(std::string_view source, std::int64_t pos);

namespace markdown_detail {
// Splits the inside of a table row at pipes not escaped by a backslash.
std::vector<std::string> split_table_cells(std::string_view inner);
// The same, for a row of a table of `columns` columns (0: not known): a row
// that splits into more cells is split again with each code span whole, and
// taken so when it then fits.
std::vector<std::string> split_table_cells(std::string_view inner, std::size_t columns);
// An odd number of backslashes right before byte index `pos`.
bool pipe_is_escaped(std::string_view text, std::size_t pos) noexcept;
// The line interrupts a paragraph.
bool starts_block(std::string_view line, std::string_view stripped) noexcept;
}  // namespace markdown_detail

}  // namespace kelvara::input
