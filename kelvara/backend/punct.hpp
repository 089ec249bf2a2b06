#pragma once
// Punctuation marks with their spacing blanks, spaces, connectors, inline
// code and the frontend's unknown nodes; and lookup_or_unknown, the one place
// where a mark is looked up in the profile's punctuation table and a miss
// becomes an unknown cell and a warning. Every cell comes from the profile.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/inline_list.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend {

// The cells of a mark and the blanks its spacing entry asks for. In prose an
// ASCII mark whose full-width form has an entry takes that entry (and its
// spacing): the full-width form is the mark as Chinese text writes it, while
// the ASCII entry holds the computer-braille cell that inline code needs.
std::vector<ir::BrailleCell> translate_punct(const ir::Punct& node, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile);
// The same cells, written at the end of `out` (the backend's own path: a
// block's marks go straight into its cells).
void append_punct(std::vector<ir::BrailleCell>& out, const ir::Punct& node,
                  core::BackendContext& ctx, const core::config::BrailleProfile& profile);

// The spacing entry of the mark `text` (before, after), as
// BrailleProfile::punctuation_spaces gives it, remembered per thread for the
// profile met last: the clean-up of blanks asks it for the marks of every
// block.
std::pair<bool, bool> mark_spaces(const core::config::BrailleProfile& profile,
                                  std::string_view text);

// The running state of the marks of one inline sequence (a block, list item
// or table cell): which straight quotations are open.
struct ProseMarkState {
    // Whether a quotation that `opening` (an opening mark named by
    // punctuation.straight_quotes) begins is open.
    [[nodiscard]] bool open(std::string_view opening) const;
    // Whether any straight quotation is open.
    [[nodiscard]] bool quote_open() const { return depth != 0; }
    // Opens the quotation that `opening` begins, inside those open.
    void open_quote(std::string_view opening);
    // Closes the quotation that `opening` begins, and every quotation opened
    // inside it: an inner quotation cannot outlast the one around it.
    void close_quote(std::string_view opening);

    // The opening marks of the open straight quotations, innermost last.
    // Double and single quotes nest, each kind closing only its own: the
    // profile's tables name a handful of kinds, and one that would not fit
    // pushes out the outermost.
    static constexpr std::size_t MAX_OPEN = 4;
    std::array<std::string_view, MAX_OPEN> opened{};
    std::size_t depth = 0;
    // Whether an opening mark named by punctuation.apostrophes (‘) is open.
    bool apostrophe_quote_open = false;
};

// The mark a Punct node of prose is written as, where the profile's
// "punctuation" features say so; absent to write the node as it is.
//   punctuation.straight_quotes   mark -> [opening, closing]: a straight
//       quote (" ＂) closes the open quotation of its opening mark or else
//       opens one, written as the curly pair (“ ”), so that it takes their
//       cells and their spacing; marks of another opening nest inside,
//       except that one against the text before it and followed by a
//       blank, the end or another mark closes the innermost quotation open
//       where none of its own is; a quote with no gap between two Latin
//       words is an apostrophe (It's) and is written as it stands;
//   punctuation.apostrophes       mark -> [apostrophe, opening]: a closing
//       quote (’) with no gap after a Latin word is that word's apostrophe,
//       written as the apostrophe named, where a Latin word follows it with
//       no gap (it’s) or, no opening mark named being open, the word ends in
//       s, x or z (Jones’, Leibniz’); else it is a quotation mark, which
//       closes the quotation open or, none being open, opens one;
//   punctuation.stop_after_word   mark -> full stop: a "." directly after a
//       word of the text's own script, before neither a Latin word, a number
//       nor another dot, ends the sentence (系统. is 系统。);
//   punctuation.between_numbers   mark -> mark: a mark between two numbers
//       (the colons of a time, 18:17:16) is written as the mark named, which
//       joins them without blanks;
//   punctuation.sign_of_number    mark -> mark: a sign written against the
//       number after it, and after no number (-3.5), is written as the mark
//       named, which the table sets off from the word before.
// `before` and `after` are the neighbouring nodes (nullptr at either end).
std::optional<std::string> prose_mark_surface(const ir::Punct& node, const ir::InlineNode* before,
                                              const ir::InlineNode* after, ProseMarkState& state,
                                              const core::config::BrailleProfile& profile);

// How many nodes from `at` make one mark of prose by the profile's
// "punctuation.dot_run" (mark -> mark): three or more of the same mark, side
// by side, after a word of the text's own script or a closing mark that
// sets itself off from the next word (等等... 等等。。。 “好”...) are one
// ellipsis typed as dots, written once as the mark named (`mark` receives
// it); 0 when the nodes there are no such run.
std::size_t prose_dot_run(const ir::InlineList& inlines, std::size_t at,
                          const ir::InlineNode* before, const core::config::BrailleProfile& profile,
                          std::string& mark);

// One blank per surface character (source text " "), or one blank with the
// empty source text for a synthetic word separator (empty surface).
std::vector<ir::BrailleCell> translate_space(const ir::Space& node, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile);
// blank_cell(std::nullopt), made once; a blank elsewhere is a copy of it
// with its span placed in (ir::BrailleCell::with_span).
const ir::BrailleCell& unplaced_blank();
// append_space for a space that has characters.
void append_typed_blanks(std::vector<ir::BrailleCell>& out, const ir::Space& node);
// The same cells, appended to `out`: the block's own cell list takes a
// word's blank without a list of its own. Inline: prose writes the blank
// between two words, which has no characters, after nearly every word.
inline void append_space(std::vector<ir::BrailleCell>& out, const ir::Space& node) {
    if (node.surface.empty()) [[likely]] {
        ir::BrailleCell::append_with_span(out, unplaced_blank(), node.span);
        return;
    }
    append_typed_blanks(out, node);
}

// The profile's connector cell. Where it follows a digit run and the profile
// sets "number.blank_after_digits" it is written as a blank instead.
std::vector<ir::BrailleCell> translate_connector(const ir::Connector& node,
                                                 core::BackendContext& ctx,
                                                 const core::config::BrailleProfile& profile);

// What append_untranscribable writes for the whole surface, after a warning,
// with its blank in front always (the node's cells are a list of their own).
std::vector<ir::BrailleCell> translate_unknown(const ir::Unknown& node, core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile);

// The literal, computer-braille reading of code, line by line (code.hpp).
std::vector<ir::BrailleCell> translate_code_inline(const ir::CodeInline& node,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile);

// The placeholder of a character or mark the tables cannot write, appended
// to `out`: one cell without dots, role "unknown", source text `text`. It is
// the same in every profile, so that no profile's placeholder can be read as
// a letter, a syllable or a kana; its role keeps it apart from the blanks the
// separator passes merge. The caller warns, naming the character.
void append_unknown(std::vector<ir::BrailleCell>& out, std::string_view text,
                    const std::optional<core::Span>& span);

// What prose writes for `text`, a character or mark that no table of the
// profile writes: the profile's transcriber's note naming it (feature
// "punctuation.untranscribable_note", where "{code}" stands for the code
// points of `text` as U+ and hexadecimal digits), brailled as the profile
// writes prose and set off from the text by a blank on each side (none in
// front where `out` is empty or ends in a blank). Every
// cell of the note has role "unknown", the span `span` and the source text
// `text`, so that the separator passes keep it whole and a proofreader lands
// on the character. Where the profile names no note, the context has no
// inline-text translator, the note itself meets a character no table
// writes, or `text` is invisible in print (a zero-width space), it is the
// placeholder of append_unknown. The caller warns.
void append_untranscribable(std::vector<ir::BrailleCell>& out, std::string_view text,
                            const std::optional<core::Span>& span, core::BackendContext& ctx,
                            const core::config::BrailleProfile& profile);

// The note of append_untranscribable for a node that stands on its own (a
// lone sign of the text that no table writes), with its blank in front
// always: its cells are joined to the text around them, whose blanks the
// separator passes merge. The caller warns.
std::vector<ir::BrailleCell> untranscribable_cells(std::string_view text,
                                                   const std::optional<core::Span>& span,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile);

// The note's text for `text`: the template with every "{code}" replaced by
// the code points of `text` (U+25A1; several joined by a blank).
std::string untranscribable_note_text(std::string_view note, std::string_view text);

// The entry's cells (role "punct", source text `ch`), or what
// append_untranscribable writes after UNKNOWN_PUNCT / PROSE_MATH_SYMBOL, with
// its blank in front always: the character stands inside a word or a line
// of code, whose cells the caller joins to these.
std::vector<ir::BrailleCell> lookup_or_unknown(std::string_view ch, std::optional<core::Span> span,
                                               core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile);

// Whether the cells from `from` on hold the note of a character no table
// writes: a letter after such a note takes its sign again.
inline bool holds_note_from(const std::vector<ir::BrailleCell>& cells, std::size_t from) {
    for (std::size_t k = from; k < cells.size(); ++k) {
        if (cells[k].role_id() == ir::CellRole::unknown) return true;
    }
    return false;
}

}  // namespace kelvara::backend
