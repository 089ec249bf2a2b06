#include "kelvara/backend/separators.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend {

namespace {

bool is_blank_role(const ir::BrailleCell& cell) noexcept {
    return cell.role() && *cell.role() == "space";
}

// Whether the run of blanks [first, last) holds a typed blank.
bool run_has_typed(const std::vector<ir::BrailleCell>& cells, std::size_t first,
                   std::size_t last) noexcept {
    for (std::size_t i = first; i < last; ++i) {
        if (is_typed_blank(cells[i])) return true;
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
        if (!is_typed_blank(cells[i])) return false;
    }
    return true;
}

// The Unicode category of the first character of a punctuation cell's mark.
std::optional<std::int8_t> mark_category(const ir::BrailleCell& cell) {
    if (!cell.role() || *cell.role() != "punct") return std::nullopt;
    if (!cell.source_text() || cell.source_text()->empty()) return std::nullopt;
    const core::Utf8Step step = core::decode_utf8_at(*cell.source_text(), 0);
    if (step.fault != core::Utf8Fault::none) return std::nullopt;
    return u_charType(static_cast<UChar32>(step.cp));
}

// An opening bracket or quotation mark (“ 《 （ 「 ...).
bool is_opening_mark(const ir::BrailleCell& cell) {
    const std::optional<std::int8_t> category = mark_category(cell);
    return category && (*category == U_START_PUNCTUATION || *category == U_INITIAL_PUNCTUATION);
}

bool is_closing_mark(const ir::BrailleCell& cell) {
    const std::optional<std::int8_t> category = mark_category(cell);
    return category && (*category == U_END_PUNCTUATION || *category == U_FINAL_PUNCTUATION);
}

// The two spacing rules of Chinese braille that the punctuation table's flags
// cannot state: an opening mark belongs to the word after it, so the blank in
// front of it stays (it separates that word from the one before, and tells “
// from ” where they share their cells); and the blank a sentence or clause
// mark asks for after itself still ends the sentence when a closing mark
// follows (。” ！）), so it goes behind the closing marks. Japanese braille
// writes a particle straight after 」, so these stay Chinese.
constexpr std::string_view QUOTE_SPACING_LANGUAGE = "zh";

bool quote_spacing(const core::config::BrailleProfile& profile) {
    return language_name(profile) == QUOTE_SPACING_LANGUAGE;
}

bool attaches_left(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile,
                   bool chinese) {
    if (!cell.role() || *cell.role() != "punct") return false;
    if (!cell.source_text() || cell.source_text()->empty()) return false;
    if (chinese && is_opening_mark(cell)) return false;
    return !profile.punctuation_spaces(*cell.source_text()).first;
}

bool drops_at(const std::vector<ir::BrailleCell>& cells, std::size_t i,
              const core::config::BrailleProfile& profile, bool chinese) {
    return is_blank_role(cells[i]) && !is_typed_blank(cells[i]) && i + 1 < cells.size() &&
           attaches_left(cells[i + 1], profile, chinese);
}

// Whether the blank at `i`, dropped in front of a closing mark, is the blank
// the mark before it asks for after itself.
bool moves_at(const std::vector<ir::BrailleCell>& cells, std::size_t i,
              const core::config::BrailleProfile& profile) {
    if (i == 0 || !is_closing_mark(cells[i + 1])) return false;
    const ir::BrailleCell& before = cells[i - 1];
    if (!before.role() || *before.role() != "punct") return false;
    if (!before.source_text() || before.source_text()->empty()) return false;
    return profile.punctuation_spaces(*before.source_text()).second;
}

// A synthesized blank at the end of `cell`'s span.
ir::BrailleCell blank_after(const ir::BrailleCell& cell) {
    std::optional<core::Span> at;
    if (cell.source_span()) at = core::Span(cell.source_span()->end(), cell.source_span()->end());
    return ir::blank_cell(at);
}

}  // namespace

bool is_typed_blank(const ir::BrailleCell& cell) noexcept {
    if (cell.source_text() && !cell.source_text()->empty()) return true;
    return cell.source_span() && !cell.source_span()->is_empty();
}

bool punct_attaches_left(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    return attaches_left(cell, profile, quote_spacing(profile));
}

std::vector<ir::BrailleCell> collapse_adjacent_blanks(std::vector<ir::BrailleCell> cells) {
    if (cells.size() < 2) return cells;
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
    if (i == cells.size()) return cells;

    std::vector<ir::BrailleCell> out;
    out.reserve(cells.size());
    for (std::size_t k = 0; k < i; ++k) out.push_back(std::move(cells[k]));
    while (i < cells.size()) {
        if (!is_blank_role(cells[i])) {
            out.push_back(std::move(cells[i]));
            ++i;
            continue;
        }
        const std::size_t last = run_end(cells, i);
        if (run_has_typed(cells, i, last)) {
            for (std::size_t k = i; k < last; ++k) {
                if (is_typed_blank(cells[k])) out.push_back(std::move(cells[k]));
            }
        } else {
            // The first blank keeps the coordinate of the boundary its rule
            // pointed at.
            out.push_back(std::move(cells[i]));
        }
        i = last;
    }
    return out;
}

std::vector<ir::BrailleCell> drop_separator_before_attached_punct(
    std::vector<ir::BrailleCell> cells, const core::config::BrailleProfile& profile) {
    if (cells.size() < 2) return cells;
    const bool chinese = quote_spacing(profile);
    std::size_t first = 0;
    while (first < cells.size() && !drops_at(cells, first, profile, chinese)) ++first;
    if (first == cells.size()) return cells;

    // Each decision reads the following cell of the input, so the decisions
    // are taken before any cell is moved out.
    enum class Fate : std::uint8_t { kept, dropped, moved };
    std::vector<Fate> fate(cells.size(), Fate::kept);
    for (std::size_t i = first; i < cells.size(); ++i) {
        if (!drops_at(cells, i, profile, chinese)) continue;
        fate[i] = chinese && moves_at(cells, i, profile) ? Fate::moved : Fate::dropped;
    }
    std::vector<ir::BrailleCell> out;
    out.reserve(cells.size() + 1);
    // A moved blank waits until the attached marks after it are written; a
    // blank that follows them already stands in its place.
    bool pending = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (fate[i] == Fate::moved) pending = true;
        if (fate[i] != Fate::kept) continue;
        if (pending && !attaches_left(cells[i], profile, chinese)) {
            if (!is_blank_role(cells[i])) out.push_back(blank_after(out.back()));
            pending = false;
        }
        out.push_back(std::move(cells[i]));
    }
    if (pending) out.push_back(blank_after(out.back()));
    return out;
}

std::vector<ir::BrailleCell> drop_trailing_separator(std::vector<ir::BrailleCell> cells) {
    if (cells.size() < 2) return cells;
    const ir::BrailleCell& last = cells.back();
    const ir::BrailleCell& before = cells[cells.size() - 2];
    if (!is_blank_role(last) || is_typed_blank(last) || is_blank_role(before)) return cells;
    cells.pop_back();
    return cells;
}

namespace {

constexpr std::string_view WIDE_STOP_LANGUAGE = "ja";
constexpr std::string_view FULL_STOP = "\u3002";

bool is_full_stop(const ir::BrailleCell& cell) noexcept {
    return cell.role() && *cell.role() == "punct" && cell.source_text() &&
           *cell.source_text() == FULL_STOP;
}

// A lone blank at `i`, after a 。 and before a cell that is no blank.
bool lone_gap_after_stop(const std::vector<ir::BrailleCell>& cells, std::size_t i) noexcept {
    return i > 0 && i + 1 < cells.size() && is_blank_role(cells[i]) && is_full_stop(cells[i - 1]) &&
           !is_blank_role(cells[i + 1]);
}

}  // namespace

std::vector<ir::BrailleCell> widen_sentence_gap(std::vector<ir::BrailleCell> cells,
                                                const core::config::BrailleProfile& profile) {
    if (language_name(profile) != WIDE_STOP_LANGUAGE) return cells;
    std::vector<std::size_t> gaps;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (lone_gap_after_stop(cells, i)) gaps.push_back(i);
    }
    if (gaps.empty()) return cells;
    std::vector<ir::BrailleCell> out;
    out.reserve(cells.size() + gaps.size());
    auto next_gap = gaps.begin();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (next_gap != gaps.end() && *next_gap == i) {
            ++next_gap;
            const std::optional<core::Span>& at = cells[i].source_span();
            out.push_back(
                ir::blank_cell(at ? std::optional<core::Span>(core::Span(at->start(), at->start()))
                                  : std::nullopt));
        }
        out.push_back(std::move(cells[i]));
    }
    return out;
}

}  // namespace kelvara::backend
