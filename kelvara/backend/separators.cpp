#include "kelvara/backend/separators.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/punct.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend {

namespace {

// The class "space" holds the one role of that name, so the role's number
// answers without the table of classes: every cell of a block passes here.
constexpr bool space_class_is_one_role() {
    for (std::size_t i = 0; i < ir::detail::ROLE_CLASSES.size(); ++i) {
        const bool one_role = i == static_cast<std::size_t>(ir::CellRole::space);
        if ((ir::detail::ROLE_CLASSES[i] == ir::RoleClass::space) != one_role) return false;
    }
    return true;
}
static_assert(space_class_is_one_role());

bool is_blank_role(const ir::BrailleCell& cell) noexcept {
    return cell.role_id() == ir::CellRole::space;
}

// is_typed_blank, inlined into the walks over every blank.
bool typed_blank(const ir::BrailleCell& cell) noexcept {
    if (cell.source_text() && !cell.source_text()->empty()) return true;
    const std::optional<core::Span> span = cell.source_span();
    return span && !span->is_empty();
}

// Whether the run of blanks [first, last) holds a typed blank.
bool run_has_typed(const std::vector<ir::BrailleCell>& cells, std::size_t first,
                   std::size_t last) noexcept {
    for (std::size_t i = first; i < last; ++i) {
        if (typed_blank(cells[i])) return true;
    }
    return false;
}

// The end of the run of blanks that starts at `first`.
std::size_t run_end(const std::vector<ir::BrailleCell>& cells, std::size_t first) noexcept {
    std::size_t last = first;
    while (last < cells.size() && is_blank_role(cells[last])) ++last;
    return last;
}

// Whether the run [first, last) keeps every one of its cells.
bool run_unchanged(const std::vector<ir::BrailleCell>& cells, std::size_t first,
                   std::size_t last) noexcept {
    if (last - first == 1) return true;
    // A run of typed blanks only stays whole; any mix or any synthesized run
    // of two or more loses a cell.
    for (std::size_t i = first; i < last; ++i) {
        if (!typed_blank(cells[i])) return false;
    }
    return true;
}

bool is_punct_with_text(const ir::BrailleCell& cell) noexcept {
    return cell.role_class() == ir::RoleClass::punct && cell.source_text() &&
           !cell.source_text()->empty();
}

bool attaches_left(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    if (!is_punct_with_text(cell)) return false;
    return !mark_spaces(profile, *cell.source_text()).first;
}

// A mark that asks for a blank in front of itself and none behind (an
// opening quote or bracket declared so): it belongs to the word after it.
bool attaches_right(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    if (!is_punct_with_text(cell)) return false;
    const auto [before, after] = mark_spaces(profile, *cell.source_text());
    return before && !after;
}

bool is_synthesized_blank(const ir::BrailleCell& cell) noexcept {
    return is_blank_role(cell) && !typed_blank(cell);
}

// Whether the syllable of a Chinese word ends with this cell.
bool ends_syllable(const ir::BrailleCell& cell) noexcept {
    const ir::CellRole role = cell.role_id();
    return role == ir::CellRole::zh_initial || role == ir::CellRole::zh_final ||
           role == ir::CellRole::zh_tone || role == ir::CellRole::zh_shorthand;
}

// Whether the blank at `i` stands between a mark and a percent sign: a
// percent sign attaches to the number before it (5%), and right after a
// mark it has none, so it opens a word of its own (内存，%s) and the blank
// the mark asks for stays. So does the blank the frontend puts between a
// Chinese word and a placeholder glued to it (有%d 次).
bool mark_before_percent(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    if (i == 0 || i + 1 >= cells.size() ||
        !(is_punct_with_text(cells[i - 1]) || ends_syllable(cells[i - 1])) ||
        !is_punct_with_text(cells[i + 1]))
        return false;
    const std::string& mark = *cells[i + 1].source_text();
    return mark == "%" || mark == "\xef\xbc\x85";
}

// Whether the blank at `i` stands between a mark and the hyphens that open
// an option, an operator or a word of computer text (警告：-E, 、--help,
// ”->“): such a hyphen attaches to the letters or signs after it, not to the
// mark before it, so the blank that mark asks for stays. A hyphen that a
// blank or a mark of the prose follows is a dash and takes the blank away as
// before.
bool mark_before_option_hyphen(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    if (i == 0 || !is_punct_with_text(cells[i - 1])) return false;
    std::size_t k = i + 1;
    while (k < cells.size() && is_punct_with_text(cells[k]) && *cells[k].source_text() == "-") {
        ++k;
    }
    if (k == i + 1 || k >= cells.size()) return false;
    const ir::CellRole after = cells[k].role_id();
    if (is_punct_with_text(cells[k])) {
        const std::string& sign = *cells[k].source_text();
        return sign.size() == 1 &&
               std::string_view("=<>&|!+*/^~").find(sign[0]) != std::string_view::npos;
    }
    return after == ir::CellRole::latin_letter || after == ir::CellRole::digit ||
           after == ir::CellRole::letter_sign;
}

bool is_opening_bracket(const std::string& mark) noexcept {
    return mark == "\xef\xbc\x88" /* （ */ || mark == "(" || mark == "[" ||
           mark == "\xef\xbc\xbb" /* ［ */ || mark == "\xe3\x80\x94" /* 〔 */;
}

// Whether the blank at `i` is one the mark before it asks for and an opening
// bracket after it keeps. A profile that counts the blanks after its marks
// (Japanese braille: two after 。, one after 、 ？ ！) keeps them before a
// bracket that opens the next unit (できます。（詳細）): the bracket attaches
// only to a word before it. Elsewhere the bracket takes the blank away. So
// does the angle bracket of a placeholder (通常、<ファイル名>の): straight
// after such a mark it is no less-than sign, and it opens the next unit too.
bool mark_before_opening_bracket(const std::vector<ir::BrailleCell>& cells, std::size_t i,
                                 const core::config::BrailleProfile& profile) {
    if (profile.punctuation_space_after_cells.empty() || i == 0 || i + 1 >= cells.size() ||
        !is_punct_with_text(cells[i - 1]) || !is_punct_with_text(cells[i + 1]))
        return false;
    const std::string& bracket = *cells[i + 1].source_text();
    if (!is_opening_bracket(bracket) && bracket != "<") return false;
    return profile.punctuation_blanks_after(*cells[i - 1].source_text()) > 0;
}

// Whether the blank at `i` stands between a mark and the sign that opens a
// number written straight after it (する。-6は, 、+3): the sign belongs to the
// number, so the blank the mark asks for stays, as before the hyphen of an
// option.
bool mark_before_signed_number(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    if (i == 0 || i + 2 >= cells.size() || !is_punct_with_text(cells[i - 1]) ||
        !is_punct_with_text(cells[i + 1]))
        return false;
    const std::string& sign = *cells[i + 1].source_text();
    const bool is_sign = sign == "-" || sign == "+" || sign == "\xe2\x88\x92" /* − */ ||
                         sign == "\xef\xbc\x8d" /* － */ || sign == "\xef\xbc\x8b" /* ＋ */;
    // A sign of several cells has them all from the one character.
    std::size_t k = i + 1;
    while (k < cells.size() && is_punct_with_text(cells[k]) && *cells[k].source_text() == sign) ++k;
    return is_sign && k < cells.size() && cells[k].role_id() == ir::CellRole::number_sign;
}

// Whether the blank at `i` is one the mark before it asks for (the blank
// after 、 or the two after 。) and a sign of computer text follows it
// (、@reboot, 、*.dsc, 、_ は, 、#include): such a sign never closes what
// went before, as a bracket or a quote does; it opens the next word, so the
// blank the mark asks for stays there. A mark that opens its line is no
// mark of the prose but a part of the same code (!# in a shell).
bool mark_before_code_sign(const std::vector<ir::BrailleCell>& cells, std::size_t i,
                           const core::config::BrailleProfile& profile) {
    if (profile.punctuation_space_after_cells.empty() || i < 2 || i + 1 >= cells.size() ||
        !is_punct_with_text(cells[i - 1]) || !is_punct_with_text(cells[i + 1]) ||
        is_blank_role(cells[i - 2]) || cells[i - 2].role_class() == ir::RoleClass::line_break)
        return false;
    static constexpr std::array<std::string_view, 14> SIGNS = {"@",
                                                               "#",
                                                               "*",
                                                               "_",
                                                               "^",
                                                               "$",
                                                               "&",
                                                               "\xef\xbc\xa0" /* ＠ */,
                                                               "\xef\xbc\x83" /* ＃ */,
                                                               "\xef\xbc\x8a" /* ＊ */,
                                                               "\xef\xbc\xbf" /* ＿ */,
                                                               "\xef\xbc\xbe" /* ＾ */,
                                                               "\xef\xbc\x84" /* ＄ */,
                                                               "\xef\xbc\x86" /* ＆ */};
    const std::string& sign = *cells[i + 1].source_text();
    if (std::find(SIGNS.begin(), SIGNS.end(), sign) == SIGNS.end()) return false;
    return profile.punctuation_blanks_after(*cells[i - 1].source_text()) > 0;
}

// Whether the blank at `i` closes a transcriber's note and a path's mark
// follows it (~/.ssh inside the foreign-language quotation, where no letter
// sign opens the path): the note is a unit of its own, and without the blank
// its last cell would read as the path's first.
bool note_before_path_mark(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    if (i == 0 || i + 1 >= cells.size() || cells[i - 1].role_id() != ir::CellRole::unknown ||
        !is_punct_with_text(cells[i + 1]))
        return false;
    const std::string& mark = *cells[i + 1].source_text();
    return mark == "/" || mark == ".";
}

// Whether a blank beside an attached mark stays all the same.
bool kept_before_mark(const std::vector<ir::BrailleCell>& cells, std::size_t i,
                      const core::config::BrailleProfile& profile) {
    return note_before_path_mark(cells, i) || mark_before_percent(cells, i) ||
           mark_before_option_hyphen(cells, i) || mark_before_signed_number(cells, i) ||
           mark_before_opening_bracket(cells, i, profile) ||
           mark_before_code_sign(cells, i, profile);
}

bool drops_at(const std::vector<ir::BrailleCell>& cells, std::size_t i,
              const core::config::BrailleProfile& profile) {
    return is_synthesized_blank(cells[i]) && i + 1 < cells.size() &&
           attaches_left(cells[i + 1], profile) && !kept_before_mark(cells, i, profile);
}

// Whether the cell is an opening bracket, which belongs to what it encloses.
bool opens_bracket(const ir::BrailleCell& cell) {
    return is_punct_with_text(cell) && is_opening_bracket(*cell.source_text());
}

// A synthesized blank that opens the run in front of a mark belonging to the
// word after it, or that follows such a mark: it separates nothing. Nor does
// one between an opening bracket and such a mark ((「main」): a bracket's
// inside is written straight on to it.
bool idle_at(const std::vector<ir::BrailleCell>& cells, std::size_t i,
             const core::config::BrailleProfile& profile) {
    if (!is_synthesized_blank(cells[i])) return false;
    // The start of the run or of a line the text breaks.
    const bool line_start = i == 0 || cells[i - 1].role_class() == ir::RoleClass::line_break;
    if (line_start) return i + 1 < cells.size() && attaches_right(cells[i + 1], profile);
    return attaches_right(cells[i - 1], profile) ||
           (i + 1 < cells.size() && opens_bracket(cells[i - 1]) &&
            attaches_right(cells[i + 1], profile));
}

}  // namespace

bool is_typed_blank(const ir::BrailleCell& cell) noexcept { return typed_blank(cell); }

bool punct_attaches_left(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    return attaches_left(cell, profile);
}

namespace {

// collapse_adjacent_blanks from the run of blanks at `i`, the first one that
// loses a cell; the cells before it stay where they are.
void collapse_from(std::vector<ir::BrailleCell>& cells, std::size_t i) {
    // Kept cells move down in place: `kept` never passes the cell read.
    std::size_t kept = i;
    const auto keep = [&](std::size_t k) {
        if (kept != k) cells[kept] = std::move(cells[k]);
        ++kept;
    };
    while (i < cells.size()) {
        if (!is_blank_role(cells[i])) {
            keep(i);
            ++i;
            continue;
        }
        const std::size_t last = run_end(cells, i);
        if (run_has_typed(cells, i, last)) {
            for (std::size_t k = i; k < last; ++k) {
                if (typed_blank(cells[k])) keep(k);
            }
        } else {
            // The first blank keeps the coordinate of the boundary its rule
            // pointed at.
            keep(i);
        }
        i = last;
    }
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(kept), cells.end());
}

void collapse_in_place(std::vector<ir::BrailleCell>& cells) {
    if (cells.size() < 2) return;
    // Find the first run that loses a cell; until then nothing changes.
    std::size_t i = 0;
    for (; i < cells.size();) {
        if (!is_blank_role(cells[i])) {
            ++i;
            continue;
        }
        const std::size_t last = run_end(cells, i);
        if (!run_unchanged(cells, i, last)) break;
        i = last;
    }
    if (i < cells.size()) collapse_from(cells, i);
}

}  // namespace

std::vector<ir::BrailleCell> collapse_adjacent_blanks(std::vector<ir::BrailleCell> cells) {
    collapse_in_place(cells);
    return cells;
}

namespace {

// Removes every cell from `first` on at which `drops(cells, i)` holds, where
// `first` is the first such cell, moving the kept ones down in place. Each
// decision reads the cells beside it as they were given, so the one for the
// next cell is taken before this one moves; a cell moves only onto a place
// before it, which no later decision reads. The cells before `first` are
// neither read nor moved: a block's cells mostly lose one near their end.
template <class Drops>
void drop_from(std::vector<ir::BrailleCell>& cells, std::size_t first, Drops drops) {
    const std::size_t n = cells.size();
    std::size_t kept = first;
    bool dropped = drops(cells, first);
    for (std::size_t i = first; i < n; ++i) {
        const bool next_dropped = i + 1 < n && drops(cells, i + 1);
        if (!dropped) {
            if (kept != i) cells[kept] = std::move(cells[i]);
            ++kept;
        }
        dropped = next_dropped;
    }
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(kept), cells.end());
}

template <class Drops>
void drop_cells_where(std::vector<ir::BrailleCell>& cells, std::size_t from, Drops drops) {
    if (cells.size() < 2) return;
    std::size_t first = from;
    while (first < cells.size() && !drops(cells, first)) ++first;
    if (first < cells.size()) drop_from(cells, first, drops);
}

auto drops_before_attached(const core::config::BrailleProfile& profile) {
    return [&profile](const std::vector<ir::BrailleCell>& all, std::size_t i) {
        return drops_at(all, i, profile);
    };
}

auto idle_blanks(const core::config::BrailleProfile& profile) {
    return [&profile](const std::vector<ir::BrailleCell>& all, std::size_t i) {
        return idle_at(all, i, profile);
    };
}

}  // namespace

std::vector<ir::BrailleCell> drop_separator_before_attached_punct(
    std::vector<ir::BrailleCell> cells, const core::config::BrailleProfile& profile) {
    drop_cells_where(cells, 0, drops_before_attached(profile));
    return cells;
}

std::vector<ir::BrailleCell> drop_blank_inside_opening_mark(
    std::vector<ir::BrailleCell> cells, const core::config::BrailleProfile& profile) {
    drop_cells_where(cells, 0, idle_blanks(profile));
    return cells;
}

namespace {

bool is_line_break(const ir::BrailleCell& cell) noexcept {
    return cell.role_class() == ir::RoleClass::line_break;
}

// A synthesized blank at cells[i] that ends the run or a line (stands in
// front of a line-break sentinel) after a cell that is no blank.
bool ends_line_at(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    // The cheap tests on the roles first: most blanks stand inside a line.
    if (i == 0 || !is_blank_role(cells[i])) return false;
    if (i + 1 != cells.size() && !is_line_break(cells[i + 1])) return false;
    return !is_blank_role(cells[i - 1]) && !typed_blank(cells[i]);
}

}  // namespace

std::vector<ir::BrailleCell> drop_trailing_separator(std::vector<ir::BrailleCell> cells) {
    drop_cells_where(cells, 1, ends_line_at);
    return cells;
}

namespace {

// The first cell at which each pass of clean_up_blanks acts on the cells as
// they are, or `none`.
struct FirstDrops {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t collapse = none;
    std::size_t before_attached = none;
    std::size_t inside_opening = none;
    std::size_t trailing = none;
};

// The spacing of the marks beside the blanks of one walk, looked up again only
// when the mark changes. The cells of a mark share one label entry, so the
// address of its text names the mark while the cells stand.
class MarkSpacing {
  public:
    explicit MarkSpacing(const core::config::BrailleProfile& profile) noexcept
        : profile_(profile) {}

    bool attaches_left(const ir::BrailleCell& cell) {
        return is_punct_with_text(cell) && !spaces_of(cell).first;
    }
    bool attaches_right(const ir::BrailleCell& cell) {
        if (!is_punct_with_text(cell)) return false;
        const core::config::SpacePair spaces = spaces_of(cell);
        return spaces.first && !spaces.second;
    }

  private:
    core::config::SpacePair spaces_of(const ir::BrailleCell& cell) {
        const std::string* text = &*cell.source_text();
        for (const Entry& entry : entries_) {
            if (entry.text == text) return entry.spaces;
        }
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        entry = {text, mark_spaces(profile_, *text)};
        return entry.spaces;
    }

    struct Entry {
        const std::string* text = nullptr;
        core::config::SpacePair spaces{false, false};
    };
    const core::config::BrailleProfile& profile_;
    // A text mostly has a handful of marks (， 。 、 and the quotes).
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

// The first blank at or after `i`, or `n`. Most cells are no blank (a
// word of Chinese prose writes about six), so eight are tested a step,
// with one bound check among them.
std::size_t next_blank(const ir::BrailleCell* cell, std::size_t i, std::size_t n) noexcept {
    constexpr std::size_t step = 8;
    for (; i + step <= n; i += step) {
        const ir::BrailleCell* const at = cell + i;
        for (std::size_t k = 0; k < step; ++k) {
            if (is_blank_role(at[k])) return i + k;
        }
    }
    for (; i < n; ++i) {
        if (is_blank_role(cell[i])) return i;
    }
    return n;
}

// One walk over the blanks answering, for each pass, where it would act
// first on these very cells. Only blanks are ever dropped, and a pass that
// drops nothing hands the next one its input unchanged: the passes before
// the first one that acts are skipped, and that one starts where it acts.
// A run of blanks that loses a cell ends the walk: the walk is made again on
// what collapsing leaves.
//
// The walk may go on from `from`, a cell after one that is no blank (or the
// start), when the cells before it are those a walk found `known` on: each
// run's answers read no cell past the one after the run, so the answers
// before `from` stand and only those at or after it are looked for again.
FirstDrops first_drops(const std::vector<ir::BrailleCell>& cells,
                       const core::config::BrailleProfile& profile, FirstDrops known = {},
                       std::size_t from = 0) {
    FirstDrops first = known;
    for (std::size_t* at :
         {&first.collapse, &first.before_attached, &first.inside_opening, &first.trailing}) {
        if (*at != FirstDrops::none && *at >= from) *at = FirstDrops::none;
    }
    MarkSpacing spacing(profile);
    const std::size_t n = cells.size();
    const ir::BrailleCell* const cell = cells.data();
    for (std::size_t i = from;;) {
        i = next_blank(cell, i, n);
        if (i == n) break;
        // Mostly one blank between two words: a run of one that no mark
        // stands beside and no line break ends, on which no pass acts.
        if (i > 0 && i + 1 < n) {
            const ir::RoleClass after = cell[i + 1].role_class();
            if (after != ir::RoleClass::space && after != ir::RoleClass::punct &&
                after != ir::RoleClass::line_break &&
                cell[i - 1].role_class() != ir::RoleClass::punct) {
                i += 2;
                continue;
            }
        }
        // cells[i] is a blank: the run goes on from the cell after it.
        const std::size_t last = run_end(cells, i + 1);
        if (!run_unchanged(cells, i, last)) {
            first.collapse = i;
            return first;
        }
        // A run that stays whole is one blank or typed blanks only, so only a
        // run of one may be a synthesized blank. The cell before it is no
        // blank; only a mark beside it, a line break after it or the end
        // can make a pass drop it.
        const bool has_next = i + 1 < n;
        const bool mark_before = i > 0 && cells[i - 1].role_class() == ir::RoleClass::punct;
        const bool mark_after = has_next && cells[i + 1].role_class() == ir::RoleClass::punct;
        const bool ends_line = i > 0 && (!has_next || is_line_break(cells[i + 1]));
        if (last - i == 1 && (mark_before || mark_after || ends_line) && !typed_blank(cells[i])) {
            const bool line_start = i == 0 || is_line_break(cells[i - 1]);
            if (first.before_attached == FirstDrops::none && mark_after &&
                spacing.attaches_left(cells[i + 1]) && !kept_before_mark(cells, i, profile)) {
                first.before_attached = i;
            }
            if (first.inside_opening == FirstDrops::none &&
                (line_start ? mark_after && spacing.attaches_right(cells[i + 1])
                            : mark_before && (spacing.attaches_right(cells[i - 1]) ||
                                              (mark_after && opens_bracket(cells[i - 1]) &&
                                               spacing.attaches_right(cells[i + 1]))))) {
                first.inside_opening = i;
            }
            if (first.trailing == FirstDrops::none && ends_line) first.trailing = i;
        }
        i = last;
    }
    return first;
}

// The passes of clean_up_blanks from `pass` on (1: before attached marks,
// 2: inside opening marks, 3: trailing), each over the whole sequence: for
// a walk that stopped at a run of blanks that loses a cell, and so found no
// first cell for them.
void passes_in_full(std::vector<ir::BrailleCell>& cells,
                    const core::config::BrailleProfile& profile, int pass) {
    if (pass <= 1) drop_cells_where(cells, 0, drops_before_attached(profile));
    if (pass <= 2) drop_cells_where(cells, 0, idle_blanks(profile));
    drop_cells_where(cells, 1, ends_line_at);
}

}  // namespace

void clean_up_blanks(std::vector<ir::BrailleCell>& cells,
                     const core::config::BrailleProfile& profile) {
    if (cells.size() < 2) return;
    FirstDrops first = first_drops(cells, profile);
    // After each pass that acts, the walk is made again on what it left,
    // from the cell it acted on first: the cells before it stand as they
    // were, and that one opens a run after a cell that is no blank.
    // Collapsing leaves no run that loses a cell, and the later passes drop
    // no blank beside another; should a walk still find one, the passes left
    // run in full.
    if (first.collapse != FirstDrops::none) {
        const std::size_t from = first.collapse;
        collapse_from(cells, from);
        if (cells.size() < 2) return;
        first = first_drops(cells, profile, first, from);
        if (first.collapse != FirstDrops::none) return passes_in_full(cells, profile, 1);
    }
    if (first.before_attached != FirstDrops::none) {
        const std::size_t from = first.before_attached;
        drop_from(cells, from, drops_before_attached(profile));
        if (cells.size() < 2) return;
        first = first_drops(cells, profile, first, from);
        if (first.collapse != FirstDrops::none) return passes_in_full(cells, profile, 2);
    }
    if (first.inside_opening != FirstDrops::none) {
        const std::size_t from = first.inside_opening;
        drop_from(cells, from, idle_blanks(profile));
        if (cells.size() < 2) return;
        first = first_drops(cells, profile, first, from);
        if (first.collapse != FirstDrops::none) return passes_in_full(cells, profile, 3);
    }
    if (first.trailing == cells.size() - 1) {
        // Mostly the one blank ending the block: nothing after it to move.
        cells.pop_back();
    } else if (first.trailing != FirstDrops::none) {
        drop_from(cells, first.trailing, ends_line_at);
    }
}

namespace {

// The blank cells the mark of `cell` writes after itself where the text goes
// on; 0 for a cell that is no mark.
int blanks_after(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    if (!is_punct_with_text(cell)) return 0;
    return profile.punctuation_blanks_after(*cell.source_text());
}

}  // namespace

std::vector<ir::BrailleCell> widen_sentence_gap(std::vector<ir::BrailleCell> cells,
                                                const core::config::BrailleProfile& profile) {
    if (profile.punctuation_space_after_cells.empty()) return cells;
    // (position of a gap's first blank, blanks to add there)
    std::vector<std::pair<std::size_t, int>> gaps;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        if (!is_blank_role(cells[i]) || is_blank_role(cells[i - 1])) continue;
        const int wanted = blanks_after(cells[i - 1], profile);
        if (wanted < 2) continue;
        const std::size_t last = run_end(cells, i);
        const auto have = static_cast<int>(last - i);
        if (last < cells.size() && have < wanted) gaps.emplace_back(i, wanted - have);
    }
    if (gaps.empty()) return cells;
    std::vector<ir::BrailleCell> out;
    out.reserve(cells.size() + gaps.size());
    auto next_gap = gaps.begin();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (next_gap != gaps.end() && next_gap->first == i) {
            const std::optional<core::Span>& at = cells[i].source_span();
            for (int k = 0; k < next_gap->second; ++k) {
                out.push_back(ir::blank_cell(
                    at ? std::optional<core::Span>(core::Span(at->start(), at->start()))
                       : std::nullopt));
            }
            ++next_gap;
        }
        out.push_back(std::move(cells[i]));
    }
    return out;
}

}  // namespace kelvara::backend
