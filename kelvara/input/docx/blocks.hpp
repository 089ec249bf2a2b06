#pragma once
// From the main part's w:body to document blocks.
//
// The body walk looks through tracked insertions, moved-in content, custom-XML
// and content-control wrappers (tracked deletions and moved-away content are
// left out), turns each w:p into one or more blocks (its text is cut wherever
// a display equation or picture stands), each w:tbl into a Table of flat
// cell text, and gathers list items into Lists nested by their levels and
// numbered by the document's numbering definitions. A footnote reference
// leaves its mark in the text; the note follows the block that holds it.
//
// A paragraph's content is lowered first into a token stream (text keeping
// its run's superscript/subscript position, ready inline-math islands, and
// blocks), which the script-cluster coalescer folds into (text, block) pairs:
// raised or lowered characters with their ASCII base become
// "script_cluster" islands for the math frontend.
//
// Every walk recurses once per level of element nesting under a NestingGuard.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/fields.hpp"
#include "kelvara/input/docx/footnotes.hpp"
#include "kelvara/input/docx/numbering.hpp"
#include "kelvara/input/docx/props.hpp"
#include "kelvara/input/docx/styles.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

// The id a ListItem carries from wrap_text_block to the body walk: the
// prefix, then its level, "o" (ordered) or "u", and its list instance, joined
// by "|"; never seen outside the walk.
inline constexpr std::string_view LIST_MARKER_PREFIX = "__list__|";
std::string list_marker(const ListInfo& info);
// The list info a marker carries; absent for any other id.
std::optional<ListInfo> parse_list_marker(std::string_view id);

using MutableBlockPtr = std::shared_ptr<ir::Block>;

// The deepest list level the body walk nests and counts (0-based).
inline constexpr std::int64_t MAX_LIST_LEVEL = 8;

// Tracked deletions (w:del) and the old place of moved content (w:moveFrom):
// the document as it now reads holds neither, so they are left out at every
// level (the moved content is read at its w:moveTo).
bool is_removed_content(std::string_view local_name) noexcept;

// --- Body walk and block assembly -------------------------------------------

// The children of `parent` with every wrapper (ins, moveTo, customXml, sdt
// through its sdtContent) replaced by what it holds; del and moveFrom left out.
std::vector<const core::Element*> iter_effective_body_children(const core::Element& parent);

// The document's top-level blocks in body order.
std::vector<ir::BlockPtr> iter_body_blocks(const core::Element& body, const WalkSettings& settings);

// The blocks of one w:p, never empty; list items still carry their marker.
std::vector<MutableBlockPtr> convert_paragraph(const core::Element& p,
                                               const WalkSettings& settings);

// A ListItem, Heading, Quote (when `quote`), CodeBlock (when `code`) or
// Paragraph for one text slice. A document's title (pandoc's Title style)
// is its heading of level 1; a style `heading_styles` holds, its level.
MutableBlockPtr wrap_text_block(std::string text, const std::optional<std::string>& style,
                                const std::optional<ListInfo>& list_info,
                                std::optional<std::string> align = std::nullopt, bool quote = false,
                                bool code = false, const StyleLevels* heading_styles = nullptr);

// A text item (block null) or a standalone block (text empty).
struct ContentPair {
    std::string text;
    ir::BlockPtr block;
};

std::vector<ContentPair> walk_paragraph_content(const core::Element& p,
                                                const WalkSettings& settings);

// --- Paragraph token stream ---------------------------------------------------

enum class Vert { none, super, sub };

struct ParagraphToken {
    enum class Kind { text, math, block };
    Kind kind = Kind::text;
    std::string text = {};  // text or island
    Vert vert = Vert::none;
    ir::BlockPtr block = nullptr;
    // Text of a run in an inline code style: a code span, unless the
    // paragraph is code as a whole.
    bool code = false;
    // Text of a run in the emphasis character style: what LibreOffice makes
    // of a placeholder inside code (<code>/usr/<em>name</em>.conf</code> of
    // a DocBook page), since its run takes one style only and loses the
    // code's.
    bool emphasis = false;
    // A line break that sets a text box off from the text around it: left
    // out where the text already breaks there (two boxes back to back).
    bool box_break = false;
};

// Whether `tokens` end in a line break, so that a text box's break there
// would make a second one.
bool ends_in_break(const std::vector<ParagraphToken>& tokens);

std::vector<ParagraphToken> iter_paragraph_tokens(const core::Element& p,
                                                  const WalkSettings& settings);
void emit_child_tokens(const core::Element& child, FieldState& field_state,
                       const WalkSettings& settings, std::vector<ParagraphToken>& out);
Vert run_vert_align(const core::Element& r);
// A tagged island, or "$<math" ... "$".
bool is_inline_math(std::string_view item);
// The tokens with each emphasized word that touches code text, no blank
// between them, made code (settle_code_placeholders in blocks.cpp), and
// adjacent text of one position and kind joined again.
std::vector<ParagraphToken> settle_code_placeholders(std::vector<ParagraphToken> tokens);
// The tokens with each stretch of adjacent code text made one code island
// (core/inline_math.hpp), the white space at its edges left outside it.
std::vector<ParagraphToken> code_spans_as_islands(std::vector<ParagraphToken> tokens);
// ASCII letters and digits and + - ( ) [ ].
bool is_cluster_char(char32_t ch) noexcept;

// --- Script clusters ----------------------------------------------------------

struct Atom {
    char32_t ch;
    Vert vert;
};

std::vector<ContentPair> coalesce_script_clusters(const std::vector<ParagraphToken>& tokens,
                                                  bool chem_detection = false);
std::string render_text_with_scripts(const std::vector<std::pair<std::string, Vert>>& buf,
                                     bool chem_detection);
std::string cluster_to_inline_math(const std::vector<Atom>& run, bool chem_detection);
// Baseline characters as they are, "^{...}" and "_{...}" per raised or
// lowered group.
std::string linearise_cluster(const std::vector<Atom>& run);

// --- Run contents -------------------------------------------------------------

// One item of a run: text (block null) or an ImageAlt or Footnote block.
struct RunItem {
    std::string text;
    ir::BlockPtr block;
    // A field's shown result whose runs were all code.
    bool code = false;
    // A line break that sets a text box off from the text around it.
    bool box_break = false;
};

std::vector<RunItem> walk_run(const core::Element& r, FieldState* field_state,
                              const WalkSettings& settings);

// --- Tables -------------------------------------------------------------------

std::shared_ptr<ir::Table> convert_table(const core::Element& tbl, const WalkSettings& settings);
std::shared_ptr<ir::TableCell> convert_table_cell(const core::Element& tc,
                                                  const WalkSettings& settings);

// --- Piece by piece -----------------------------------------------------------

// The body walk one body child at a time, so that a reader that parses the
// main part in pieces can drop each child once it is read. Its blocks equal
// iter_body_blocks over the same children.
// The element or one inside it is a field (w:fldSimple, or a complex
// field's w:fldChar or w:instrText).
bool holds_field(const core::Element& element);

class BodyBuilder {
  public:
    explicit BodyBuilder(const WalkSettings& settings);
    // One child of w:body, through its wrappers.
    void add(const core::Element& child);
    // The blocks of one body-level paragraph or table already converted.
    // `under_item`: the paragraph is numbered at a level that shows no
    // label (paragraph_under_item).
    // `field`: the paragraph holds a field (holds_field). One of print's
    // spacing, with no text, picture, note or field, gives no block.
    // `indent`: the paragraph's continuation_indent; a paragraph of prose
    // indented to the text of an open list's items is its last item's.
    void add_paragraph(std::vector<MutableBlockPtr> blocks, bool under_item = false,
                       bool field = false, std::optional<std::int64_t> indent = std::nullopt);
    void add_table(std::shared_ptr<ir::Table> table);
    const WalkSettings& settings() const noexcept { return settings_; }
    std::vector<ir::BlockPtr> finish();

  private:
    // A list still taking items, with the number its next item must carry
    // to continue it.
    struct OpenList {
        std::int64_t level = 0;
        bool ordered = false;
        std::string list_key;
        // Format and label of its level ("decimal|%1."); empty when unknown.
        std::string format;
        std::optional<std::int64_t> start;
        // Letters or roman numerals instead of digits (ir::List::numbering).
        std::optional<std::string> numbering;
        std::int64_t next = 1;
        std::vector<MutableBlockPtr> items;
        // Where its items' text stands (ListLevel::text_indent), if known.
        std::optional<std::int64_t> text_indent = std::nullopt;
    };
    WalkSettings settings_;
    // Shared so that the settings' pointer survives a move of the builder.
    std::shared_ptr<NoteCollector> notes_;
    std::shared_ptr<ListCounters> counters_;
    std::vector<ir::BlockPtr> out_;
    // Innermost last; each deeper list belongs to the last item of the one
    // before it.
    std::vector<OpenList> open_;
    // Waiting notes whose references stand in the open lists.
    std::size_t list_notes_ = 0;
    // A code block still taking lines: each code paragraph that follows it
    // is one more line (converters write one paragraph per line).
    std::optional<std::string> code_;
    // The listing stands under the last item of the innermost open list.
    bool code_in_item_ = false;
    // The listing's last paragraph holds several lines, broken inside it,
    // as pandoc writes a whole code block: a code paragraph with text right
    // after it opens another listing.
    bool code_whole_ = false;
    // Every code paragraph met, kept as a paragraph, and whether anything
    // else came: a document that is all code is a text file a word
    // processor opened (LibreOffice sets every line of one in its
    // preformatted style), which reads as prose.
    std::vector<ir::BlockPtr> code_as_prose_;
    bool only_code_ = true;
    void add_item(MutableBlockPtr item, const ListInfo& given);
    void add_code(const ir::Block& code);
    // The innermost open list whose items' text stands at `indent`, if any.
    std::optional<std::size_t> item_at_indent(std::optional<std::int64_t> indent) const;
    void flush_code();
    void prose_seen();
    void close_innermost();
    void flush_list();
    void emit(ir::BlockPtr block);
    bool repeats_picture_description(const ir::Block& block) const;
    void emit_notes(std::size_t count);
};

// convert_paragraph one direct child at a time. Adjacent text of one
// vertical position is joined as it comes, so a paragraph of a million runs
// holds one token, not a million.
class ParagraphBuilder {
  public:
    explicit ParagraphBuilder(const WalkSettings& settings);
    void add_child(const core::Element& child);
    // The blocks, with style, list and alignment read from `p`'s w:pPr (the
    // paragraph may have lost its other children by now).
    std::vector<MutableBlockPtr> finish(const core::Element& p);
    // A child added so far holds a field.
    bool holds_field() const noexcept { return field_; }

  private:
    WalkSettings settings_;
    bool field_ = false;
    FieldState field_state_;
    MonospaceTally monospace_;
    std::vector<ParagraphToken> tokens_;
    std::vector<ParagraphToken> scratch_;
    void take_scratch();
};

// convert_table one row at a time.
class TableBuilder {
  public:
    explicit TableBuilder(const WalkSettings& settings) : settings_(settings) {}
    // One child of w:tbl, through its wrappers; anything but w:tr is skipped.
    void add(const core::Element& child);
    std::shared_ptr<ir::Table> finish();

  private:
    WalkSettings settings_;
    std::vector<ir::BlockPtr> rows_;
    void add_row(const core::Element& tr);
};

// The effective children one child stands for: itself, what its wrappers
// hold, or nothing for removed content.
std::vector<const core::Element*> effective_elements_of(const core::Element& child);

// The paragraph's closing step of the token stream: the text of a field left
// open at the paragraph's end.
void finish_paragraph_tokens(FieldState& field_state, const WalkSettings& settings,
                             std::vector<ParagraphToken>& out);

}  // namespace kelvara::input::docx
