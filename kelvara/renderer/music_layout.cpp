#include "kelvara/renderer/music_layout.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/music_roles.hpp"

namespace kelvara::renderer {
namespace {

using Cells = std::vector<ir::BrailleCell>;

// A run of the stream [begin, end), with the boundary cell that stood
// immediately before it (none for the first run).
struct Measure {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::size_t> boundary;
    std::size_t width() const { return end - begin; }
    bool empty() const { return begin == end; }
};

bool has_role_in(const ir::BrailleCell& cell, const std::set<std::string, std::less<>>& roles) {
    return cell.role() && roles.contains(*cell.role());
}

bool has_role(const ir::BrailleCell& cell, std::string_view role) {
    return cell.role() && *cell.role() == role;
}

// Music streams hold no other sentinels than the layout's marks, whose
// roles share a prefix: tested first, so that most cells cost one compare.
bool is_sentinel(const ir::BrailleCell& cell) {
    const auto& role = cell.role();
    if (!role) return false;
    if (role->starts_with("music_")) return role->starts_with("music_lay_");
    return ir::SENTINEL_ROLES.contains(*role);
}

bool is_heading(const ir::BrailleCell& cell) {
    return has_role(cell, ir::MUSIC_LAYOUT_TITLE) || has_role(cell, ir::MUSIC_LAYOUT_COMPOSER) ||
           has_role(cell, ir::MUSIC_LAYOUT_PART_NAME);
}

bool is_signature(const ir::BrailleCell& cell) {
    return has_role(cell, "music_key_signature") || has_role(cell, "music_time_signature");
}

// A copy of a sentinel cell, under the role it is shown with.
DisplayCell shown(const ir::BrailleCell& cell, std::string_view role) {
    return std::make_shared<const ir::BrailleCell>(ir::BrailleCell::from_mask(
        cell.dot_mask(), std::string(role), cell.source_span(), cell.source_text()));
}

void trim_dotless_end(DisplayLine& line) {
    while (!line.empty() && line.back()->is_blank()) line.pop_back();
}

// Where a laid-out line may end inside a measure, defined with the breaking
// of score lines below.
bool between_signs(const DisplayCell& before, const DisplayCell& after);
bool divides_measure(const DisplayCell& before, const DisplayCell& after);
bool in_text(const DisplayCell& cell);
bool shown_as(const DisplayCell& cell, std::string_view role);
bool opens_interval(const DisplayLine& row, std::size_t at);
DisplayCell music_hyphen_cell(const ir::BrailleCell& next);
std::size_t unmarked_first_note(const DisplayLine& row, std::size_t from, std::size_t end);
constexpr std::size_t NO_NOTE = static_cast<std::size_t>(-1);

// The dot 3 after a clef sign stands there for the character that follows
// when that holds dots 1, 2 or 3 (New International Manual 2-4); where the
// line ends after the clef, the music hyphen (dot 5) follows instead, and
// the dot is left out. The backend writes it with the clef's role, and no
// clef sign's own cell is dot 3 alone.
void drop_clef_end(DisplayLine& line) {
    constexpr std::uint8_t DOT_3 = 0x04;
    const std::size_t n = line.size();
    if (n < 2 || line[n - 1]->dot_mask() != DOT_3) return;
    if (!has_role(*line[n - 1], "music_clef") || !has_role(*line[n - 2], "music_clef")) return;
    line.pop_back();
}

// Appends `whole[from, cut)` to `into` with `octave` before the note at
// `note` (NO_NOTE: none) and, where the cut divides a measure, the music
// hyphen after it (a clef's closing dot giving way to the hyphen).
void append_piece(DisplayLine& into, const DisplayLine& whole, std::size_t from, std::size_t note,
                  std::size_t cut, const DisplayLine& octave, bool hyphen) {
    const auto at = [&](std::size_t k) { return whole.begin() + static_cast<std::ptrdiff_t>(k); };
    if (note != NO_NOTE) {
        into.insert(into.end(), at(from), at(note));
        into.insert(into.end(), octave.begin(), octave.end());
        into.insert(into.end(), at(note), at(cut));
    } else {
        into.insert(into.end(), at(from), at(cut));
    }
    trim_dotless_end(into);
    if (hyphen) {
        drop_clef_end(into);
        into.push_back(music_hyphen_cell(*whole[cut]));
    }
}

// `[begin, end)` of the stream cut at every cell `is_boundary` accepts; the
// boundary cells are not part of any run. k boundaries give k + 1 runs.
template <typename IsBoundary>
std::vector<Measure> split_runs(std::size_t begin, std::size_t end, const Cells& cells,
                                IsBoundary is_boundary) {
    std::vector<Measure> runs;
    Measure current{.begin = begin, .end = begin, .boundary = std::nullopt};
    for (std::size_t i = begin; i < end; ++i) {
        if (is_boundary(cells[i])) {
            current.end = i;
            runs.push_back(current);
            current = Measure{.begin = i + 1, .end = i + 1, .boundary = i};
        }
    }
    current.end = end;
    runs.push_back(current);
    return runs;
}

std::size_t checked_count(std::int64_t count, const char* what) {
    if (count < 0) {
        throw core::ValueError(std::string("music layout ") + what + " is " +
                               std::to_string(count) + "; it must be 0 or more");
    }
    return static_cast<std::size_t>(count);
}

// ---- what the backend marked for the layout ------------------------------------

// The heading lines of a run of heading cells (one line per run of one
// role), each placed as its role asks: the title and part name centred, the
// composer at the right margin; `width` 0 or less places them at the margin.
// Without `part_names` the part name is left out (a list names the parts).
void heading_lines(const Cells& cells, std::size_t begin, std::size_t end, std::int64_t width,
                   DisplayLines& out, bool part_names = true) {
    std::size_t i = begin;
    while (i < end) {
        std::size_t j = i;
        while (j < end && cells[j].role() == cells[i].role()) ++j;
        if (!part_names && has_role(cells[i], ir::MUSIC_LAYOUT_PART_NAME)) {
            i = j;
            continue;
        }
        std::string_view role = ir::MUSIC_TITLE;
        if (has_role(cells[i], ir::MUSIC_LAYOUT_COMPOSER)) role = ir::MUSIC_COMPOSER;
        if (has_role(cells[i], ir::MUSIC_LAYOUT_PART_NAME)) role = ir::MUSIC_PART_NAME;
        // A heading wider than the line is broken at the blanks between its
        // words (at the width where a word is longer), each piece placed
        // alike.
        std::size_t from = i;
        while (from < j && cells[from].is_blank()) ++from;
        while (from < j) {
            std::size_t to = j;
            if (width > 0 && j - from > static_cast<std::size_t>(width)) {
                to = from + static_cast<std::size_t>(width);
                std::size_t blank = to;
                while (blank > from && !cells[blank].is_blank()) --blank;
                if (blank > from) to = blank;
            }
            DisplayLine text;
            for (std::size_t k = from; k < to; ++k) text.push_back(shown(cells[k], role));
            trim_dotless_end(text);
            const auto length = static_cast<std::int64_t>(text.size());
            std::int64_t pad = 0;
            if (width > length) {
                pad = role == ir::MUSIC_COMPOSER ? width - length : (width - length) / 2;
            }
            DisplayLine line(static_cast<std::size_t>(pad), blank_display_cell());
            line.insert(line.end(), text.begin(), text.end());
            if (!text.empty()) out.push_back(std::move(line));
            from = to;
            while (from < j && cells[from].is_blank()) ++from;
        }
        i = j;
    }
}

// One entry of a list before the music, at the margin; an entry wider than
// the line goes on in the third cell of the next, broken after a blank where
// it has one.
void list_lines(DisplayLine entry, std::int64_t width, DisplayLines& out) {
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(width, 1));
    const auto indent = static_cast<std::size_t>(SINGLE_LINE_RUNOVER_INDENT);
    std::size_t from = 0;
    bool first = true;
    while (from < entry.size()) {
        const std::size_t lead = first ? 0 : indent;
        const std::size_t fits = room > lead ? room - lead : 1;
        std::size_t to = std::min(entry.size(), from + fits);
        if (to < entry.size()) {
            std::size_t blank = to;
            while (blank > from && !entry[blank]->is_blank()) --blank;
            if (blank > from) to = blank;
        }
        DisplayLine line(lead, blank_display_cell());
        line.insert(line.end(), entry.begin() + static_cast<std::ptrdiff_t>(from),
                    entry.begin() + static_cast<std::ptrdiff_t>(to));
        trim_dotless_end(line);
        out.push_back(std::move(line));
        from = to;
        while (from < entry.size() && entry[from]->is_blank()) ++from;
        first = false;
    }
}

// The music of one measure (or of one part's measure): where its signs
// start once headings and a hoisted signature are set aside, and what a line
// starting in it adds.
struct MeasureMarks {
    std::size_t music_begin = 0;
    // The measure-number cells [number_begin, number_end).
    std::size_t number_begin = 0;
    std::size_t number_end = 0;
    // A signature set on a heading line of its own: skipped in the music.
    std::size_t skip_begin = 0;
    std::size_t skip_end = 0;
    bool has_number() const { return number_end > number_begin; }
};

MeasureMarks marks_of(const Cells& cells, const Measure& m) {
    MeasureMarks marks;
    std::size_t i = m.begin;
    while (i < m.end && is_heading(cells[i])) ++i;
    marks.music_begin = i;
    marks.number_begin = marks.number_end = i;
    for (std::size_t k = i; k < m.end && is_sentinel(cells[k]); ++k) {
        if (has_role(cells[k], ir::MUSIC_LAYOUT_MEASURE_NUMBER)) {
            if (!marks.has_number()) marks.number_begin = k;
            marks.number_end = k + 1;
        }
    }
    marks.skip_begin = marks.skip_end = m.end;
    return marks;
}

// The opening key and time signature of a measure: the signature cells that
// come before any other sign (after its sentinels), with the space after
// them. Empty when the measure does not open with one.
std::pair<std::size_t, std::size_t> opening_signature(const Cells& cells, const Measure& m,
                                                      const MeasureMarks& marks) {
    std::size_t i = marks.music_begin;
    while (i < m.end && is_sentinel(cells[i])) ++i;
    const std::size_t begin = i;
    while (i < m.end && is_signature(cells[i])) ++i;
    if (i == begin) return {m.end, m.end};
    std::size_t end = i;
    if (end < m.end && has_role(cells[end], "music_signature_space")) ++end;
    return {begin, end};
}

// The opening key and time signature, centred on a line of its own.
void signature_line(const Cells& cells, std::size_t begin, std::size_t end, std::int64_t width,
                    DisplayLines& out) {
    DisplayLine text;
    for (std::size_t i = begin; i < end; ++i) text.push_back(borrow(cells[i]));
    const auto length = static_cast<std::int64_t>(text.size());
    const std::int64_t pad = width > length ? (width - length) / 2 : 0;
    DisplayLine line(static_cast<std::size_t>(pad), blank_display_cell());
    line.insert(line.end(), text.begin(), text.end());
    out.push_back(std::move(line));
}

// Whether [a, a_end) and [b, b_end) hold the same dots, cell by cell.
bool same_run(const Cells& cells, std::size_t a, std::size_t a_end, std::size_t b,
              std::size_t b_end) {
    if (a_end - a != b_end - b || a == a_end) return false;
    for (std::size_t k = 0; a + k < a_end; ++k) {
        if (cells[a + k].dot_mask() != cells[b + k].dot_mask()) return false;
    }
    return true;
}

// The cells of one line under construction, with the octave-mark rule of a
// line start: the first note of every braille line shows its octave, so the
// line-start octave cell that stands before it is kept and every other one
// dropped.
class LineBuilder {
  public:
    explicit LineBuilder(const Cells& cells) : cells_(&cells) {}

    // The cells the indices below point into from now on (the line keeps
    // what it borrowed).
    void use(const Cells& cells) { cells_ = &cells; }

    DisplayLine line;
    bool needs_octave = true;
    bool holds_music = false;
    // Whether every measure is written (bar over bar): a counted run of
    // measure rests then shows the rest of each of its measures, without
    // the count.
    bool every_measure = false;

    // Whether the cell is written in the running music at this point.
    bool writes(const ir::BrailleCell& cell, bool octave_needed) const {
        if (!is_sentinel(cell)) return !every_measure || !has_role(cell, ir::MUSIC_REST_COUNT);
        if (has_role(cell, ir::MUSIC_LAYOUT_OCTAVE)) return octave_needed;
        if (has_role(cell, ir::MUSIC_LAYOUT_MEASURE_REST) ||
            has_role(cell, ir::MUSIC_LAYOUT_REST_PREFIX)) {
            return every_measure;
        }
        return has_role(cell, ir::MUSIC_LAYOUT_HAND_SIGN);
    }

    void append(std::size_t i) {
        const ir::BrailleCell& cell = (*cells_)[i];
        if (!writes(cell, needs_octave)) return;
        if (has_role(cell, ir::MUSIC_LAYOUT_OCTAVE)) {
            line.push_back(shown(cell, ir::MUSIC_OCTAVE));
        } else if (has_role(cell, ir::MUSIC_LAYOUT_MEASURE_REST)) {
            line.push_back(shown(cell, ir::MUSIC_REST));
        } else if (has_role(cell, ir::MUSIC_LAYOUT_HAND_SIGN)) {
            line.push_back(shown(cell, ir::MUSIC_HAND_SIGN));
        } else if (has_role(cell, ir::MUSIC_LAYOUT_REST_PREFIX)) {
            line.push_back(shown(cell, "music_tempo_bpm"));
        } else {
            line.push_back(borrow(cell));
        }
        if (has_role(cell, "music_note")) needs_octave = false;
        holds_music = true;
    }

    void append_range(std::size_t begin, std::size_t end, const MeasureMarks& marks) {
        for (std::size_t i = begin; i < end; ++i) {
            if (i >= marks.skip_begin && i < marks.skip_end) continue;
            append(i);
        }
    }

    // The width [begin, end) adds to the line from the current state.
    std::size_t width_of(std::size_t begin, std::size_t end, const MeasureMarks& marks) const {
        std::size_t width = 0;
        bool octave_needed = needs_octave;
        for (std::size_t i = begin; i < end; ++i) {
            if (i >= marks.skip_begin && i < marks.skip_end) continue;
            const ir::BrailleCell& cell = (*cells_)[i];
            if (!writes(cell, octave_needed)) continue;
            ++width;
            if (has_role(cell, "music_note")) octave_needed = false;
        }
        return width;
    }

  private:
    const Cells* cells_;
};

// The single-line format written a measure at a time (see marked_single_line):
// what a line and the format carry from one measure to the next.
class SingleLineWriter {
  public:
    SingleLineWriter(const LayoutOptions& options, WrapIndents indents)
        : first_indent_(checked_count(indents.first_indent, "first_indent")),
          cont_indent_(checked_count(indents.cont_indent, "cont_indent")),
          width_(static_cast<std::size_t>(options.line_width)),
          line_width_(options.line_width),
          builder_(EMPTY) {}

    // The lines closed so far, in order.
    DisplayLines lines;

    // The next measure `m` of the stream, read in `cells` (with the boundary
    // before it, when it has one); the line being built may borrow from it.
    void measure(const Cells& cells, const Measure& m);

    // How many of `lines` were taken away (by a stream's reader).
    std::size_t taken = 0;
    // How many lines were begun for music.
    std::size_t starts = 0;

    // After the last measure of a stream that held any cell.
    void finish() {
        if (builder_.holds_music || (lines.empty() && taken == 0)) close_line();
    }

    // Whether the line being built holds music (and borrows its cells).
    bool line_open() const { return builder_.holds_music; }

  private:
    void close_line() {
        trim_dotless_end(builder_.line);
        lines.push_back(std::move(builder_.line));
        builder_.line.clear();
        builder_.holds_music = false;
    }

    // A fresh line for music of a measure: its number and a blank when it
    // has one and the line opens it, else the indent of a first or run-over
    // line. The rest of a divided measure is a run-over line: a number at
    // the margin says that its measure begins there, and the music hyphen
    // has said that this one goes on.
    void start_line(const Cells& cells, const MeasureMarks& marks, bool continues) {
        ++starts;
        builder_.line.clear();
        builder_.needs_octave = true;
        builder_.holds_music = false;
        if (marks.has_number() && !continues) {
            for (std::size_t i = marks.number_begin; i < marks.number_end; ++i) {
                builder_.line.push_back(shown(cells[i], ir::MUSIC_MEASURE_NUMBER));
            }
            builder_.line.push_back(blank_display_cell());
        } else {
            builder_.line.assign(paragraph_start_ ? first_indent_ : cont_indent_,
                                 blank_display_cell());
        }
        paragraph_start_ = false;
    }

    // Whether [begin, end) holds the dots of the hoisted signature.
    bool same_as_hoisted(const Cells& cells, std::size_t begin, std::size_t end) const {
        if (!hoisted_ || end - begin != hoisted_->size() || begin == end) return false;
        for (std::size_t k = 0; begin + k < end; ++k) {
            if (cells[begin + k].dot_mask() != (*hoisted_)[k]) return false;
        }
        return true;
    }

    static inline const Cells EMPTY = {};

    std::size_t first_indent_;
    std::size_t cont_indent_;
    std::size_t width_;
    std::int64_t line_width_;
    LineBuilder builder_;
    bool paragraph_start_ = true;
    bool signature_seen_ = false;
    // The dots of the opening signature set on a heading line of its own.
    std::optional<std::vector<std::uint8_t>> hoisted_;
};

void SingleLineWriter::measure(const Cells& cells, const Measure& measure) {
    if (measure.empty()) return;
    builder_.use(cells);
    const std::size_t width = width_;
    MeasureMarks marks = marks_of(cells, measure);
    if (marks.music_begin > measure.begin) {
        if (builder_.holds_music) close_line();
        heading_lines(cells, measure.begin, marks.music_begin, line_width_, lines);
        paragraph_start_ = true;
    }
    if (!signature_seen_) {
        signature_seen_ = true;
        const auto [begin, end] = opening_signature(cells, measure, marks);
        if (begin < end) {
            const std::size_t sig_end =
                has_role(cells[end - 1], "music_signature_space") ? end - 1 : end;
            signature_line(cells, begin, sig_end, line_width_, lines);
            marks.skip_begin = begin;
            marks.skip_end = end;
            std::vector<std::uint8_t> masks;
            for (std::size_t i = begin; i < end; ++i) masks.push_back(cells[i].dot_mask());
            hoisted_ = std::move(masks);
            paragraph_start_ = true;
        }
    } else if (hoisted_ && measure.boundary &&
               has_role(cells[*measure.boundary], "music_part_sep")) {
        // A later part (or the other hand) opening with the same
        // signature does not repeat the heading's.
        const auto [begin, end] = opening_signature(cells, measure, marks);
        if (same_as_hoisted(cells, begin, end)) {
            marks.skip_begin = begin;
            marks.skip_end = end;
        }
    }
    const std::size_t music_begin = marks.music_begin;
    LineBuilder& builder = builder_;
    // Each part (and each hand's part of keyboard music) begins a line of
    // its own at the margin, with its hand sign or its first measure's
    // number, so that the reader finds where it begins; one running on after
    // the part before it reads as more measures of that part.
    if (builder.holds_music && measure.boundary &&
        has_role(cells[*measure.boundary], "music_part_sep")) {
        close_line();
        paragraph_start_ = true;
    }
    if (builder.holds_music) {
        const std::size_t add = builder.width_of(music_begin, measure.end, marks);
        if (add == 0) return;
        if (builder.line.size() + 1 + add <= width) {
            if (measure.boundary) builder.line.push_back(borrow(cells[*measure.boundary]));
            builder.append_range(music_begin, measure.end, marks);
            return;
        }
        close_line();
    }
    // The measure on fresh lines, divided where it must be.
    std::size_t from = music_begin;
    while (true) {
        start_line(cells, marks, from != music_begin);
        if (builder.line.size() + builder.width_of(from, measure.end, marks) <= width) {
            builder.append_range(from, measure.end, marks);
            break;
        }
        // The last marked point before which the line and a hyphen fit;
        // the first one when none does (the line then overflows less).
        std::optional<std::size_t> cut;
        std::size_t running = builder.line.size();
        bool octave_needed = true;
        for (std::size_t i = from; i < measure.end; ++i) {
            if (i >= marks.skip_begin && i < marks.skip_end) continue;
            const ir::BrailleCell& cell = cells[i];
            if (has_role(cell, ir::MUSIC_LAYOUT_HYPHEN) && i > from) {
                if (running + 1 <= width || !cut) cut = i;
                if (running + 1 > width) break;
            }
            if (!builder.writes(cell, octave_needed)) continue;
            ++running;
            if (has_role(cell, "music_note")) octave_needed = false;
        }
        if (!cut) {
            // No point to divide at: the measure stands alone and overflows.
            builder.append_range(from, measure.end, marks);
            break;
        }
        builder.append_range(from, *cut, marks);
        drop_clef_end(builder.line);
        builder.line.push_back(shown(cells[*cut], ir::MUSIC_HYPHEN));
        close_line();
        from = *cut + 1;
    }
}

// The single-line format with what the backend marked: heading lines, the
// opening signature centred on a line of its own, every line that opens a
// numbered measure beginning with that number and a blank, the first
// note of every line showing its octave, and a measure too wide for a line
// of its own divided at a marked point with the music hyphen.
DisplayLines marked_single_line(const Cells& cells, const LayoutOptions& options,
                                WrapIndents indents) {
    SingleLineWriter writer(options, indents);
    const std::vector<Measure> measures =
        split_runs(0, cells.size(), cells, [&](const ir::BrailleCell& cell) {
            return has_role_in(cell, options.measure_break_roles);
        });
    if (cells.empty()) return std::move(writer.lines);
    for (const Measure& measure : measures) writer.measure(cells, measure);
    writer.finish();
    return std::move(writer.lines);
}

// The bar-over-bar format with what the backend marked: heading lines and
// the opening signature as in the single-line format; each part line of a
// parallel begins with the hand sign of its part (keyboard music), the top
// line with the number of the parallel's first measure and the lines below
// with as many blanks, so that the measures stay aligned; the first note of
// every part line shows its octave; a measure too wide for a parallel of its
// own is divided at marked points, a parallel for each of its pieces, the
// later ones without the number.
DisplayLines marked_bar_over_bar(const Cells& cells, const LayoutOptions& options) {
    DisplayLines lines;
    if (cells.empty()) return lines;

    // Parts and their measures; the boundary cells never reach the output.
    std::vector<std::vector<Measure>> parts;
    for (const Measure& part : split_runs(0, cells.size(), cells, [](const ir::BrailleCell& cell) {
             return has_role(cell, "music_part_sep");
         })) {
        // The later measures of a counted run of rests stand apart here too.
        parts.push_back(split_runs(part.begin, part.end, cells, [](const ir::BrailleCell& cell) {
            return has_role(cell, "music_measure_sep") ||
                   has_role(cell, ir::MUSIC_LAYOUT_REST_MEASURE_SEP);
        }));
    }
    std::vector<std::vector<MeasureMarks>> marks(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
        for (const Measure& m : parts[p]) marks[p].push_back(marks_of(cells, m));
    }

    // The short name of each part of a score for several parts, with its
    // point, and the name it stands for: [begin, end) of the stream, empty
    // where the backend gave none (the other hand of a keyboard part).
    using Run = std::pair<std::size_t, std::size_t>;
    std::vector<Run> shorts(parts.size(), Run{0, 0});
    std::vector<Run> names(parts.size(), Run{0, 0});
    std::size_t short_column = 0;
    std::size_t identified = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Measure& m = parts[p][0];
        for (std::size_t i = m.begin; i < marks[p][0].music_begin; ++i) {
            if (!has_role(cells[i], ir::MUSIC_LAYOUT_PART_NAME)) continue;
            if (names[p].first == names[p].second) names[p].first = i;
            names[p].second = i + 1;
        }
        std::size_t i = marks[p][0].music_begin;
        while (i < m.end && is_sentinel(cells[i]) &&
               !has_role(cells[i], ir::MUSIC_LAYOUT_PART_ABBREVIATION)) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < m.end && has_role(cells[i], ir::MUSIC_LAYOUT_PART_ABBREVIATION)) ++i;
        shorts[p] = Run{begin, i};
        if (i > begin) {
            ++identified;
            short_column = std::max(short_column, i - begin + 1);
        }
    }
    // Fewer than two named parts need no names on their lines; without a
    // line width there is no list before the music to explain them.
    if (identified < 2 || options.line_width <= 0) short_column = 0;

    // Headings of the score (those of later parts are not repeated here), and
    // the opening signature, set aside from every part that opens with it.
    // Where the parts are named on their lines, the list of their short
    // names with the names they stand for comes before the music (New
    // International Manual 20-1), in place of the first part's name.
    DisplayLines heads;
    if (options.line_width > 0) {
        const Measure& first = parts[0][0];
        heading_lines(cells, first.begin, marks[0][0].music_begin, options.line_width, heads,
                      short_column == 0);
        for (std::size_t p = 0; short_column > 0 && p < parts.size(); ++p) {
            if (shorts[p].first == shorts[p].second) continue;
            DisplayLine entry;
            for (std::size_t i = shorts[p].first; i < shorts[p].second; ++i) {
                entry.push_back(shown(cells[i], ir::MUSIC_PART_NAME));
            }
            if (names[p].first < names[p].second) entry.push_back(blank_display_cell());
            for (std::size_t i = names[p].first; i < names[p].second; ++i) {
                entry.push_back(shown(cells[i], ir::MUSIC_PART_NAME));
            }
            list_lines(std::move(entry), options.line_width, heads);
        }
        const auto [begin, end] = opening_signature(cells, first, marks[0][0]);
        if (begin < end) {
            const std::size_t sig_end =
                has_role(cells[end - 1], "music_signature_space") ? end - 1 : end;
            signature_line(cells, begin, sig_end, options.line_width, heads);
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const auto [b, e] = opening_signature(cells, parts[p][0], marks[p][0]);
                if (same_run(cells, b, e, begin, end)) {
                    marks[p][0].skip_begin = b;
                    marks[p][0].skip_end = e;
                }
            }
        }
    }

    // Each part's hand sign, taken out of its measures and written at the
    // start of each of its lines; the signs share one column.
    std::vector<DisplayLine> prefixes(parts.size());
    std::size_t prefix_width = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Measure& m = parts[p][0];
        for (std::size_t i = m.begin; i < m.end; ++i) {
            if (has_role(cells[i], ir::MUSIC_LAYOUT_HAND_SIGN)) {
                prefixes[p].push_back(shown(cells[i], ir::MUSIC_HAND_SIGN));
            }
        }
        prefix_width = std::max(prefix_width, prefixes[p].size());
    }

    prefix_width += short_column;

    LineBuilder probe(cells);
    probe.every_measure = true;
    const auto writes_in_line = [&](const ir::BrailleCell& cell, bool octave_needed) {
        return !has_role(cell, ir::MUSIC_LAYOUT_HAND_SIGN) && probe.writes(cell, octave_needed);
    };
    // The width [begin, end) of part p's measure k takes, and whether it
    // writes a note.
    const auto range_width = [&](std::size_t p, std::size_t k, std::size_t begin, std::size_t end,
                                 bool octave_needed, bool& note_written) {
        note_written = false;
        const MeasureMarks& mk = marks[p][k];
        std::size_t width = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (i >= mk.skip_begin && i < mk.skip_end) continue;
            if (!writes_in_line(cells[i], octave_needed && !note_written)) continue;
            ++width;
            if (has_role(cells[i], "music_note")) note_written = true;
        }
        return width;
    };
    // The width measure k of part p takes, and whether it writes a note.
    const auto measure_width = [&](std::size_t p, std::size_t k, bool octave_needed,
                                   bool& note_written) {
        note_written = false;
        if (k >= parts[p].size()) return std::size_t{0};
        return range_width(p, k, marks[p][k].music_begin, parts[p][k].end, octave_needed,
                           note_written);
    };
    const auto number_of =
        [&](std::size_t k) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (k < parts[p].size() && marks[p][k].has_number()) {
                return std::make_pair(marks[p][k].number_begin, marks[p][k].number_end);
            }
        }
        return std::nullopt;
    };

    std::size_t measure_count = 0;
    for (const auto& part : parts) measure_count = std::max(measure_count, part.size());

    // The part of one part's measure a parallel shows when the measure is
    // divided: [begin, end) of the stream, the music hyphen (the division
    // point at `end`) after it when `hyphen`.
    struct Slice {
        std::size_t begin;
        std::size_t end;
        bool hyphen;
    };
    // Parallels as [first, last) measure indexes with their column widths;
    // `head` holds each part's slice of measure `first` when that measure
    // is divided (empty when it is whole), `continued` whether the slices
    // go on from an earlier parallel.
    struct Parallel {
        std::size_t first;
        std::size_t last;
        std::vector<std::size_t> columns;
        std::size_t lead;
        std::vector<Slice> head;
        bool continued = false;
    };
    std::vector<Parallel> parallels;
    const bool unbounded = options.line_width <= 0;
    const auto width = unbounded ? std::size_t{0} : static_cast<std::size_t>(options.line_width);

    // Measure k divided in every part at the same beats (Music Braille Code
    // 2015, bar-over-bar format: the parts of a parallel stay aligned, so a
    // measure too long for one is divided at one point in all of them, each
    // part's piece ending in the music hyphen), each piece as long as fits
    // `room`: the slices of each piece, part by part. A part whose measure
    // has no point to divide at (a measure rest, a whole note) is written
    // whole in the first piece. None when some division point has no beat
    // (the timing was not followed) or no beat is common to the parts.
    using Beat = std::pair<std::int64_t, std::int64_t>;
    const auto beat_of = [&](const ir::BrailleCell& cell) -> std::optional<Beat> {
        const auto& text = cell.source_text();
        if (!text || !text->starts_with(ir::MUSIC_DIVISION_AT)) return std::nullopt;
        const std::string_view value = std::string_view(*text).substr(ir::MUSIC_DIVISION_AT.size());
        const std::size_t slash = value.find('/');
        if (slash == std::string_view::npos || slash == 0 || slash + 1 >= value.size() ||
            value.size() > 18) {
            return std::nullopt;
        }
        std::int64_t n = 0;
        std::int64_t d = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i == slash) continue;
            const char c = value[i];
            if (c < '0' || c > '9') return std::nullopt;
            std::int64_t& into = i < slash ? n : d;
            into = into * 10 + (c - '0');
        }
        if (d == 0) return std::nullopt;
        return Beat{n, d};
    };
    const auto same_beat = [](const Beat& a, const Beat& b) {
        return a.first * b.second == b.first * a.second;
    };
    const auto divide_together =
        [&](std::size_t k, std::size_t room) -> std::optional<std::vector<std::vector<Slice>>> {
        // Each part's division points and their beats; a part without any
        // is not divided.
        std::vector<std::vector<std::pair<std::size_t, Beat>>> points(parts.size());
        std::vector<bool> divides(parts.size(), false);
        bool any = false;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (k >= parts[p].size()) continue;
            const Measure& m = parts[p][k];
            for (std::size_t i = marks[p][k].music_begin; i < m.end; ++i) {
                if (!has_role(cells[i], ir::MUSIC_LAYOUT_HYPHEN)) continue;
                const std::optional<Beat> beat = beat_of(cells[i]);
                if (!beat) return std::nullopt;
                points[p].emplace_back(i, *beat);
            }
            divides[p] = !points[p].empty();
            any = any || divides[p];
        }
        if (!any) return std::nullopt;
        // The beats every divided part has a point at, in order.
        std::vector<Beat> common;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (!divides[p]) continue;
            if (common.empty() &&
                std::none_of(divides.begin(), divides.begin() + p, [](bool d) { return d; })) {
                for (const auto& point : points[p]) common.push_back(point.second);
                continue;
            }
            std::erase_if(common, [&](const Beat& beat) {
                return std::none_of(points[p].begin(), points[p].end(), [&](const auto& point) {
                    return same_beat(point.second, beat);
                });
            });
        }
        if (common.empty()) return std::nullopt;
        const auto point_at = [&](std::size_t p, const Beat& beat) {
            for (const auto& point : points[p]) {
                if (same_beat(point.second, beat)) return point.first;
            }
            return parts[p][k].end;
        };
        std::vector<std::size_t> from(parts.size());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (k < parts[p].size()) from[p] = marks[p][k].music_begin;
        }
        // Whether every divided part's [from, to) fits with `extra` cells.
        const auto fits = [&](const std::vector<std::size_t>& to, std::size_t extra) {
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (!divides[p]) continue;
                bool note = false;
                if (range_width(p, k, from[p], to[p], true, note) + extra > room) return false;
            }
            return true;
        };
        std::vector<std::vector<Slice>> pieces;
        std::size_t next = 0;
        while (true) {
            std::vector<std::size_t> ends(parts.size());
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (k < parts[p].size()) ends[p] = parts[p][k].end;
            }
            if (fits(ends, 0) || next == common.size()) break;
            // The last common beat before which every part and its hyphen
            // fit; the first one when none does (the lines then overflow
            // less).
            std::optional<std::size_t> cut;
            for (std::size_t c = next; c < common.size(); ++c) {
                std::vector<std::size_t> to(parts.size());
                for (std::size_t p = 0; p < parts.size(); ++p) {
                    if (divides[p]) to[p] = point_at(p, common[c]);
                }
                if (fits(to, 1) || !cut) cut = c;
                if (!fits(to, 1)) break;
            }
            std::vector<Slice> piece(parts.size(), Slice{0, 0, false});
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (k >= parts[p].size()) continue;
                if (!divides[p]) {
                    // Written whole in the first piece, nothing after.
                    piece[p] = pieces.empty() ? Slice{from[p], parts[p][k].end, false}
                                              : Slice{parts[p][k].end, parts[p][k].end, false};
                    continue;
                }
                const std::size_t at = point_at(p, common[*cut]);
                piece[p] = Slice{from[p], at, true};
                from[p] = at + 1;
            }
            pieces.push_back(std::move(piece));
            next = *cut + 1;
        }
        if (pieces.empty()) return std::nullopt;
        std::vector<Slice> rest(parts.size(), Slice{0, 0, false});
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (k >= parts[p].size()) continue;
            rest[p] = divides[p] ? Slice{from[p], parts[p][k].end, false}
                                 : Slice{parts[p][k].end, parts[p][k].end, false};
        }
        pieces.push_back(std::move(rest));
        return pieces;
    };
    // The column a slice of every part takes, and which parts wrote a note.
    const auto slices_column = [&](std::size_t k, const std::vector<Slice>& slices,
                                   std::vector<bool>& needs) {
        std::size_t column = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (k >= parts[p].size()) continue;
            bool note = false;
            const Slice& slice = slices[p];
            column = std::max(column, range_width(p, k, slice.begin, slice.end, needs[p], note) +
                                          (slice.hyphen ? 1 : 0));
            if (note) needs[p] = false;
        }
        return column;
    };

    std::size_t k = 0;
    std::vector<Slice> carried;
    while (k < measure_count) {
        Parallel parallel{.first = k,
                          .last = k,
                          .columns = {},
                          .lead = prefix_width,
                          .head = {},
                          .continued = false};
        if (const auto number = number_of(k)) parallel.lead += number->second - number->first + 1;
        std::vector<bool> needs(parts.size(), true);
        std::size_t running = parallel.lead;
        if (!carried.empty()) {
            // The rest of a divided measure opens the parallel, and the
            // measures after it follow as they fit.
            parallel.head = std::move(carried);
            carried.clear();
            parallel.continued = true;
            const std::size_t column = slices_column(k, parallel.head, needs);
            running += column;
            parallel.columns.push_back(column);
            ++k;
        } else if (!unbounded && parallel.lead < width) {
            std::vector<bool> probe_needs = needs;
            std::size_t column = 0;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                bool note = false;
                column = std::max(column, measure_width(p, k, probe_needs[p], note));
            }
            if (parallel.lead + column > width) {
                if (auto pieces = divide_together(k, width - parallel.lead)) {
                    for (std::size_t piece = 0; piece + 1 < pieces->size(); ++piece) {
                        Parallel part_of = parallel;
                        part_of.last = k + 1;
                        part_of.continued = piece != 0;
                        std::vector<bool> fresh(parts.size(), true);
                        part_of.columns.push_back(slices_column(k, (*pieces)[piece], fresh));
                        part_of.head = std::move((*pieces)[piece]);
                        parallels.push_back(std::move(part_of));
                    }
                    carried = std::move(pieces->back());
                    continue;
                }
            }
        }
        while (k < measure_count) {
            std::size_t column = 0;
            std::vector<bool> next = needs;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                bool note = false;
                column = std::max(column, measure_width(p, k, needs[p], note));
                if (note) next[p] = false;
            }
            const std::size_t added = parallel.columns.empty() ? column : 1 + column;
            if (!parallel.columns.empty() && !unbounded && running + added > width) break;
            running += added;
            parallel.columns.push_back(column);
            needs = std::move(next);
            ++k;
        }
        parallel.last = k;
        parallels.push_back(std::move(parallel));
    }

    // Aligning many parts over many measures multiplies the stream's size:
    // past the budget the block is laid out in the single-line format.
    const auto budget = static_cast<std::size_t>(MAX_BAR_OVER_BAR_CELLS);
    std::size_t total = 0;
    for (const Parallel& parallel : parallels) {
        std::size_t line = parallel.lead;
        for (const std::size_t column : parallel.columns) line += column + 1;
        if (parts.size() + 1 > budget / std::max<std::size_t>(line + 1, 1)) {
            return SingleLineScheme().lay_out(cells, options);
        }
        total += (line + 1) * parts.size() + 1;
        if (total > budget) return SingleLineScheme().lay_out(cells, options);
    }

    // A measure with no beat common to its parts' division points (or
    // points whose beat is unknown) is divided in each part on its own at
    // the points the backend marked, each piece as long as fits with the
    // music hyphen after it (Music Braille Code 2015, music hyphen; the
    // bar-over-bar format: the continuation takes the next parallel, its
    // lines aligned as before). Every piece of a part [begin, end) of the
    // stream, in order; none when nothing divides it.
    using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto divide = [&](std::size_t p, std::size_t k, std::size_t room) {
        Pieces pieces;
        if (k >= parts[p].size()) return pieces;
        const Measure& m = parts[p][k];
        const MeasureMarks& mk = marks[p][k];
        std::size_t from = mk.music_begin;
        while (true) {
            std::size_t rest = 0;
            bool octave_needed = true;
            for (std::size_t i = from; i < m.end; ++i) {
                if (i >= mk.skip_begin && i < mk.skip_end) continue;
                if (!writes_in_line(cells[i], octave_needed)) continue;
                ++rest;
                if (has_role(cells[i], "music_note")) octave_needed = false;
            }
            if (rest <= room) break;
            // The last marked point before which the line and the hyphen
            // fit; the first one when none does (the line then overflows
            // less).
            std::optional<std::size_t> cut;
            std::size_t running = 0;
            octave_needed = true;
            for (std::size_t i = from; i < m.end; ++i) {
                if (i >= mk.skip_begin && i < mk.skip_end) continue;
                const ir::BrailleCell& cell = cells[i];
                if (has_role(cell, ir::MUSIC_LAYOUT_HYPHEN) && i > from) {
                    if (running + 1 <= room || !cut) cut = i;
                    if (running + 1 > room) break;
                }
                if (!writes_in_line(cell, octave_needed)) continue;
                ++running;
                if (has_role(cell, "music_note")) octave_needed = false;
            }
            if (!cut) break;
            pieces.emplace_back(from, *cut);
            from = *cut + 1;
        }
        if (pieces.empty()) return pieces;
        pieces.emplace_back(from, m.end);
        return pieces;
    };

    lines = std::move(heads);
    bool first_parallel = true;
    // One parallel's lines; `divided` holds each part's pieces of its one
    // measure when it is divided part by part, `piece` the one these lines
    // show.
    const auto write_parallel = [&](const Parallel& parallel, const std::vector<Pieces>* divided,
                                    std::size_t piece) {
        if (!first_parallel) lines.push_back(DisplayLine{blank_display_cell()});
        first_parallel = false;
        const auto number = number_of(parallel.first);
        // A parallel that goes on with a measure divided at the end of the
        // one before (Music Braille Code 2015, bar-over-bar format, the
        // music hyphen) repeats no measure number: blanks keep its place, so
        // that the music stays in the parallel's column; and only the parts
        // whose lines ended in the hyphen go on, each on its line in the
        // parts' order (a part whose measure is complete has nothing to add,
        // and a line left empty would read as the blank between parallels).
        const bool continues = parallel.continued || (divided != nullptr && piece != 0);
        // What opens part p's line before its music: its short name at the
        // margin, the measure number on the top line (blanks below it), its
        // hand sign.
        const auto opening = [&](std::size_t p, bool numbered) {
            DisplayLine line;
            if (short_column > 0) {
                for (std::size_t i = shorts[p].first; i < shorts[p].second; ++i) {
                    line.push_back(shown(cells[i], ir::MUSIC_PART_NAME));
                }
                line.resize(short_column, blank_display_cell());
            }
            if (number) {
                for (std::size_t i = number->first; i < number->second; ++i) {
                    line.push_back(numbered ? shown(cells[i], ir::MUSIC_MEASURE_NUMBER)
                                            : blank_display_cell());
                }
                line.push_back(blank_display_cell());
            }
            line.insert(line.end(), prefixes[p].begin(), prefixes[p].end());
            line.resize(parallel.lead, blank_display_cell());
            return line;
        };
        std::vector<DisplayLine> rows(parts.size());
        for (std::size_t p = 0; p < parts.size(); ++p) {
            LineBuilder builder(cells);
            builder.every_measure = true;
            DisplayLine& line = builder.line;
            line = opening(p, false);
            const std::size_t lead = line.size();
            bool music = false;
            for (std::size_t kk = parallel.first; kk < parallel.last; ++kk) {
                if (kk != parallel.first) line.push_back(blank_display_cell());
                const std::size_t start = line.size();
                if (kk < parts[p].size()) {
                    const Measure& m = parts[p][kk];
                    const MeasureMarks& mk = marks[p][kk];
                    std::size_t begin = mk.music_begin;
                    std::size_t end = m.end;
                    std::optional<std::size_t> hyphen;
                    if (kk == parallel.first && !parallel.head.empty()) {
                        begin = parallel.head[p].begin;
                        end = parallel.head[p].end;
                        if (parallel.head[p].hyphen) hyphen = end;
                    } else if (divided != nullptr && !(*divided)[p].empty()) {
                        const Pieces& pieces = (*divided)[p];
                        if (piece < pieces.size()) {
                            begin = pieces[piece].first;
                            end = pieces[piece].second;
                            if (piece + 1 < pieces.size()) hyphen = end;
                        } else {
                            begin = end;
                        }
                    } else if (divided != nullptr && piece != 0) {
                        begin = end;
                    }
                    for (std::size_t i = begin; i < end; ++i) {
                        if (i >= mk.skip_begin && i < mk.skip_end) continue;
                        if (has_role(cells[i], ir::MUSIC_LAYOUT_HAND_SIGN)) continue;
                        const std::size_t before = line.size();
                        builder.append(i);
                        if (line.size() > before && !line.back()->is_blank()) music = true;
                    }
                    if (hyphen) {
                        drop_clef_end(line);
                        line.push_back(shown(cells[*hyphen], ir::MUSIC_HYPHEN));
                    }
                }
                if (divided == nullptr) {
                    line.resize(
                        std::max(line.size(), start + parallel.columns[kk - parallel.first]),
                        blank_display_cell());
                }
            }
            trim_dotless_end(line);
            // A part silent all through the parallel gives an empty line.
            if (!music || line.size() <= lead) line.clear();
            rows[p] = std::move(line);
        }
        // The number stands on the parallel's first line that holds music
        // (a part silent here has no line to carry it).
        if (number && !continues) {
            for (DisplayLine& row : rows) {
                if (row.empty()) continue;
                std::size_t at = short_column;
                for (std::size_t i = number->first; i < number->second; ++i, ++at) {
                    row[at] = shown(cells[i], ir::MUSIC_MEASURE_NUMBER);
                }
                break;
            }
        }
        // A line still wider than the width (a measure with no marked point
        // where it fits, such as one in accord) is divided where a line may
        // end inside a measure, the music hyphen after it; each further
        // piece takes a parallel of its own with the part's name, the
        // blanks of the number and the hand sign before it and its first
        // note's octave, so that every line still says whose music it is
        // (Music Braille Code 2015, the music hyphen; bar-over-bar format).
        std::vector<std::vector<DisplayLine>> more;
        for (std::size_t p = 0; p < parts.size() && !unbounded; ++p) {
            DisplayLine& row = rows[p];
            if (row.size() <= width || parallel.lead >= width) continue;
            const DisplayLine whole = std::move(row);
            row = DisplayLine(whole.begin(),
                              whole.begin() + static_cast<std::ptrdiff_t>(parallel.lead));
            std::size_t from = parallel.lead;
            for (std::size_t piece = 0; from < whole.size(); ++piece) {
                DisplayLine octave;
                std::size_t note = NO_NOTE;
                std::size_t room = width - parallel.lead;
                if (piece > 0) {
                    note = unmarked_first_note(whole, from, std::min(whole.size(), from + room));
                    if (note != NO_NOTE) octave = line_start_octave(cells, *whole[note]);
                    if (octave.empty() || octave.size() >= room) note = NO_NOTE;
                    if (note != NO_NOTE) room -= octave.size();
                }
                std::size_t cut = whole.size();
                bool hyphen = false;
                if (whole.size() - from > room) {
                    // The last place between two signs of the music where
                    // the line and its hyphen fit, or the last blank there,
                    // whichever is later (a signature stays with the music
                    // it opens); without either (a long text, whose run-over
                    // is its own affair) the rest stays whole.
                    std::size_t sign_end = 0;
                    std::size_t blank_end = 0;
                    for (std::size_t k = from; k < from + room && k + 1 < whole.size(); ++k) {
                        if (whole[k]->is_blank() || in_text(whole[k])) continue;
                        if (whole[k + 1]->is_blank()) {
                            if (k + 2 < whole.size() && !whole[k + 2]->is_blank() &&
                                !in_text(whole[k + 2])) {
                                blank_end = k + 1;
                            }
                            continue;
                        }
                        if (in_text(whole[k + 1]) || !between_signs(whole[k], whole[k + 1]) ||
                            opens_interval(whole, k + 1)) {
                            continue;
                        }
                        const bool accord = shown_as(whole[k], "music_in_accord");
                        if (!accord && !divides_measure(whole[k], whole[k + 1])) continue;
                        if (accord || k + 1 < from + room) sign_end = k + 1;
                    }
                    if (sign_end > from && sign_end >= blank_end) {
                        cut = sign_end;
                        hyphen = divides_measure(whole[cut - 1], whole[cut]);
                    } else if (blank_end > from) {
                        cut = blank_end;
                    }
                }
                if (note != NO_NOTE && note >= cut) note = NO_NOTE;
                DisplayLine& into = piece == 0 ? row : [&]() -> DisplayLine& {
                    if (more.size() < piece) more.resize(piece);
                    std::vector<DisplayLine>& group = more[piece - 1];
                    group.resize(parts.size());
                    return group[p];
                }();
                append_piece(into, whole, from, note, cut, octave, hyphen);
                from = cut;
                while (from < whole.size() && whole[from]->is_blank()) ++from;
            }
        }
        for (DisplayLine& row : rows) {
            if (continues && row.empty()) continue;
            lines.push_back(std::move(row));
        }
        // Each further piece goes on as the rest of a divided measure does.
        for (std::vector<DisplayLine>& group : more) {
            lines.push_back(DisplayLine{blank_display_cell()});
            for (std::size_t p = 0; p < parts.size(); ++p) {
                DisplayLine& line = group[p];
                if (line.empty()) continue;
                DisplayLine opened = opening(p, false);
                opened.insert(opened.end(), line.begin(), line.end());
                lines.push_back(std::move(opened));
            }
        }
    };
    for (const Parallel& parallel : parallels) {
        const bool too_wide = !unbounded && parallel.head.empty() && parallel.columns.size() == 1 &&
                              parallel.lead + parallel.columns.front() > width &&
                              parallel.lead < width;
        if (!too_wide) {
            write_parallel(parallel, nullptr, 0);
            continue;
        }
        std::vector<Pieces> divided(parts.size());
        std::size_t count = 1;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            divided[p] = divide(p, parallel.first, width - parallel.lead);
            count = std::max(count, divided[p].size());
        }
        for (std::size_t piece = 0; piece < count; ++piece) {
            write_parallel(parallel, &divided, piece);
        }
    }
    return lines;
}

bool has_marks(const Cells& cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const ir::BrailleCell& cell) { return is_sentinel(cell); });
}

// The stream as one line, without the cells only a layout places.
DisplayLines one_line(const Cells& cells) {
    DisplayLines lines;
    if (cells.empty()) return lines;
    DisplayLine whole;
    whole.reserve(cells.size());
    for (const ir::BrailleCell& cell : cells) {
        if (!is_sentinel(cell)) whole.push_back(borrow(cell));
    }
    lines.push_back(std::move(whole));
    return lines;
}

}  // namespace

namespace {

bool shown_as(const DisplayCell& cell, std::string_view role) {
    return cell->role() && *cell->role() == role;
}

// The cells of a metronome mark: its note, the equals sign and the number.
bool in_tempo_mark(const DisplayCell& cell) {
    return shown_as(cell, "music_tempo_note") || shown_as(cell, "music_tempo_equals") ||
           shown_as(cell, "music_tempo_bpm") || shown_as(cell, "music_dot");
}

// Whether a line may end between `before` and `after`: not inside one sign
// of several cells (a tie, a doubled accidental: cells of one role written
// for one source), nor between a note and the accidental or octave mark
// before it or the dot, tie, slur or syllable's word sign after it, nor
// before the music hyphen, nor inside a metronome mark (its number on the
// next line, at the margin, reads as a measure number).
bool between_signs(const DisplayCell& before, const DisplayCell& after) {
    if (shown_as(before, "music_accidental") || shown_as(before, ir::MUSIC_OCTAVE)) return false;
    // The signs written before a note (its value sign, grace sign, tuplet
    // sign, articulations and ornaments) stay on its line; the glissando's
    // line follows its note.
    for (const std::string_view prefix : {"music_value_sign", "music_appoggiatura", "music_tuplet",
                                          "music_articulation", "music_ornament"}) {
        if (shown_as(before, prefix) && before->source_text() != "glissando") return false;
    }
    // The music hyphen ends the line of the music it continues.
    if (shown_as(after, ir::MUSIC_HYPHEN)) return false;
    if (in_tempo_mark(before) &&
        (shown_as(after, "music_tempo_equals") || shown_as(after, "music_tempo_bpm"))) {
        return false;
    }
    if (shown_as(after, "music_dot") || shown_as(after, "music_tie") ||
        shown_as(after, "music_slur") || shown_as(after, "music_lyric_marker")) {
        return false;
    }
    if (shown_as(after, "music_note") || before->is_blank() || after->is_blank()) return true;
    return before->role() != after->role() || before->source_text() != after->source_text();
}

// Whether a line that ends between `before` and `after` takes the music
// hyphen: both are cells of the music (a note, a sign, a mark, a word among
// the notes), not two cells inside one text, whose run-over is the text's
// own affair, and the line does not end with the in-accord sign, which
// takes none (Music Braille Code 1997, 10.4).
bool divides_measure(const DisplayCell& before, const DisplayCell& after) {
    if (shown_as(before, "music_in_accord")) return false;
    const auto music = [](const DisplayCell& cell) {
        return cell->role() && cell->role()->starts_with("music_");
    };
    return music(before) && music(after) && !(in_text(before) && in_text(after));
}

bool in_text(const DisplayCell& cell) {
    static const std::set<std::string, std::less<>> texts = {
        "music_word",  "music_chord_symbol", "music_lyric_marker", "music_dynamic",
        "music_title", "music_composer",     "music_part_name"};
    return cell->role() && texts.contains(*cell->role());
}

// Whether `row[at]`, with the accidentals and octave marks before it passed
// over, is an interval: a chord's intervals stay on the line of its note
// (Music Braille Code 2015, intervals: their signs follow the written note).
bool opens_interval(const DisplayLine& row, std::size_t at) {
    for (std::size_t k = at; k < row.size(); ++k) {
        if (shown_as(row[k], "music_accidental") || shown_as(row[k], ir::MUSIC_OCTAVE)) continue;
        return shown_as(row[k], "music_interval");
    }
    return false;
}

// The music hyphen written where a line divides a measure that had no
// marked point to divide at: dot 5, taken at the cell it stands before.
DisplayCell music_hyphen_cell(const ir::BrailleCell& next) {
    constexpr std::uint8_t DOT_5 = 0x10;
    return std::make_shared<const ir::BrailleCell>(ir::BrailleCell::from_mask(
        DOT_5, std::string(ir::MUSIC_HYPHEN), next.source_span(), std::nullopt));
}

// Where in row[from, end) the octave mark of the line's first note goes (at
// the note), when that note has none before it; NO_NOTE otherwise.
std::size_t unmarked_first_note(const DisplayLine& row, std::size_t from, std::size_t end) {
    for (std::size_t k = from; k < end; ++k) {
        if (shown_as(row[k], ir::MUSIC_OCTAVE)) return NO_NOTE;
        if (shown_as(row[k], "music_note")) return k;
    }
    return NO_NOTE;
}

}  // namespace

DisplayLines break_score_lines(DisplayLines lines, std::int64_t line_width,
                               std::int64_t runover_indent,
                               const std::set<std::string, std::less<>>& break_roles,
                               const OctaveOf& octave_of) {
    if (line_width <= 0) return lines;
    const auto width = static_cast<std::size_t>(line_width);
    const auto indent =
        static_cast<std::size_t>(std::clamp<std::int64_t>(runover_indent, 0, line_width - 1));
    const auto breaks_after = [&](const DisplayCell& cell) {
        return cell->is_blank() || (cell->role() && break_roles.contains(*cell->role()));
    };
    // What opens a line before its music: blanks, the measure number and the
    // short name of a part, none of which may stand alone on a line.
    const auto opens_line = [](const DisplayCell& cell) {
        return cell->is_blank() || (cell->role() && (*cell->role() == ir::MUSIC_MEASURE_NUMBER ||
                                                     *cell->role() == ir::MUSIC_PART_NAME));
    };
    DisplayLines out;
    out.reserve(lines.size());
    for (DisplayLine& row : lines) {
        if (row.size() <= width) {
            out.push_back(std::move(row));
            continue;
        }
        std::size_t from = 0;
        bool first = true;
        while (from < row.size()) {
            std::size_t room = first ? width : width - indent;
            // The octave mark a run-over line's first note takes.
            DisplayLine octave;
            std::size_t note = NO_NOTE;
            if (!first && octave_of) {
                note = unmarked_first_note(row, from, std::min(row.size(), from + room));
                if (note != NO_NOTE) octave = octave_of(*row[note]);
                if (octave.empty() || octave.size() >= room) note = NO_NOTE;
                if (note != NO_NOTE) room -= octave.size();
            }
            std::size_t cut = row.size();
            bool hyphen = false;
            if (row.size() - from > room) {
                // After the last blank that fits and leaves more than the
                // line's opening number before it; else at the last place
                // between two signs; at the width without one.
                cut = from + room;
                bool music = false;
                std::size_t last = 0;
                std::size_t sign_end = 0;
                for (std::size_t k = from; k < from + room; ++k) {
                    if (k > from && music && breaks_after(row[k])) last = k + 1;
                    if (!opens_line(row[k])) music = true;
                    if (k > from && music && between_signs(row[k], row[k + 1]) &&
                        !opens_interval(row, k + 1)) {
                        // Inside the music the line ends with the music
                        // hyphen, which must fit after the last sign.
                        const bool divides = divides_measure(row[k], row[k + 1]);
                        if (!divides || k + 1 < from + room) sign_end = k + 1;
                    }
                }
                if (last > from) {
                    cut = last;
                } else if (sign_end > from) {
                    cut = sign_end;
                    hyphen = divides_measure(row[cut - 1], row[cut]);
                }
            }
            if (note != NO_NOTE && note >= cut) note = NO_NOTE;
            DisplayLine cut_line(first ? 0 : indent, blank_display_cell());
            // A measure divided between lines: the music hyphen (dot 5)
            // ends the first line (Music Braille Code 2015, the music hyphen).
            append_piece(cut_line, row, from, note, cut, octave, hyphen);
            out.push_back(std::move(cut_line));
            from = cut;
            while (from < row.size() && row[from]->is_blank()) ++from;
            first = false;
        }
    }
    return out;
}

DisplayLine line_start_octave(const Cells& cells, const ir::BrailleCell& note) {
    DisplayLine octave;
    if (cells.empty()) return octave;
    const ir::BrailleCell* const begin = cells.data();
    const ir::BrailleCell* const end = begin + cells.size();
    const auto less = std::less<const ir::BrailleCell*>();
    if (less(&note, begin) || !less(&note, end)) return octave;
    auto k = static_cast<std::size_t>(&note - begin);
    while (k > 0 && has_role(cells[k - 1], ir::MUSIC_LAYOUT_OCTAVE)) --k;
    for (; &cells[k] != &note; ++k) octave.push_back(shown(cells[k], ir::MUSIC_OCTAVE));
    return octave;
}

DisplayLines wrap_measures(const Cells& cells, const LayoutOptions& options, WrapIndents indents) {
    const std::size_t first_indent = checked_count(indents.first_indent, "first_indent");
    const std::size_t cont_indent = checked_count(indents.cont_indent, "cont_indent");
    DisplayLines lines;
    if (cells.empty()) return lines;
    if (options.line_width <= 0) {
        DisplayLine whole;
        whole.reserve(cells.size());
        for (const ir::BrailleCell& cell : cells) whole.push_back(borrow(cell));
        lines.push_back(std::move(whole));
        return lines;
    }
    const auto width = static_cast<std::size_t>(options.line_width);
    const std::vector<Measure> measures =
        split_runs(0, cells.size(), cells, [&](const ir::BrailleCell& cell) {
            return has_role_in(cell, options.measure_break_roles);
        });

    DisplayLine line(first_indent, blank_display_cell());
    std::size_t indent = first_indent;
    const auto close_line = [&] {
        trim_dotless_end(line);
        lines.push_back(std::move(line));
        line.assign(cont_indent, blank_display_cell());
        indent = cont_indent;
    };
    for (const Measure& measure : measures) {
        if (measure.empty()) continue;
        if (line.size() > indent) {
            if (line.size() + 1 + measure.width() <= width) {
                // Measures after the first always have a boundary before them.
                if (measure.boundary) line.push_back(borrow(cells[*measure.boundary]));
                for (std::size_t i = measure.begin; i < measure.end; ++i) {
                    line.push_back(borrow(cells[i]));
                }
                continue;
            }
            close_line();
        }
        // A fresh line takes the measure whatever its width: there is no
        // valid break inside a measure.
        for (std::size_t i = measure.begin; i < measure.end; ++i) line.push_back(borrow(cells[i]));
    }
    if (line.size() > indent || lines.empty()) close_line();
    return lines;
}

struct SingleLineStream::State {
    State(const LayoutOptions& layout, Lines lines)
        : options(layout),
          writer(layout, {.first_indent = SINGLE_LINE_FIRST_INDENT,
                          .cont_indent = SINGLE_LINE_RUNOVER_INDENT}),
          out(std::move(lines)) {}

    LayoutOptions options;
    SingleLineWriter writer;
    Lines out;
    // The measure being read, its boundary first when it has one.
    std::shared_ptr<Cells> current = std::make_shared<Cells>();
    bool has_boundary = false;
    bool any_cells = false;
    // The measures read, by number, as long as the open line may borrow
    // from them.
    std::deque<std::pair<std::size_t, std::shared_ptr<const Cells>>> held;
    std::size_t next = 0;
    std::size_t line_from = 0;

    void close_measure() {
        const Measure m{.begin = has_boundary ? std::size_t{1} : std::size_t{0},
                        .end = current->size(),
                        .boundary = has_boundary ? std::optional<std::size_t>(0) : std::nullopt};
        const std::size_t starts = writer.starts;
        writer.measure(*current, m);
        const std::size_t seq = next++;
        held.emplace_back(seq, std::move(current));
        current = std::make_shared<Cells>();
        has_boundary = false;
        if (!writer.line_open() || writer.starts != starts) line_from = seq;
        hand_out();
        while (!held.empty() && held.front().first < line_from) held.pop_front();
    }

    void hand_out() {
        if (writer.lines.empty()) return;
        writer.taken += writer.lines.size();
        DisplayLines lines;
        lines.swap(writer.lines);
        out(std::move(lines));
    }
};

SingleLineStream::SingleLineStream(const LayoutOptions& options, Lines out)
    : state_(std::make_unique<State>(options, std::move(out))) {}

SingleLineStream::~SingleLineStream() = default;

void SingleLineStream::cells(std::vector<ir::BrailleCell>&& piece) {
    State& state = *state_;
    if (!piece.empty()) state.any_cells = true;
    for (ir::BrailleCell& cell : piece) {
        if (has_role_in(cell, state.options.measure_break_roles)) {
            state.close_measure();
            state.has_boundary = true;
        }
        state.current->push_back(std::move(cell));
    }
}

DisplayLine SingleLineStream::octave_before(const ir::BrailleCell& note) const {
    for (const auto& [seq, measure] : state_->held) {
        DisplayLine octave = line_start_octave(*measure, note);
        if (!octave.empty()) return octave;
    }
    return {};
}

void SingleLineStream::finish() {
    State& state = *state_;
    if (!state.any_cells) return;
    state.close_measure();
    state.writer.finish();
    state.hand_out();
}

DisplayLines SingleLineScheme::lay_out(const Cells& cells, const LayoutOptions& options) const {
    const WrapIndents indents{.first_indent = SINGLE_LINE_FIRST_INDENT,
                              .cont_indent = SINGLE_LINE_RUNOVER_INDENT};
    if (options.line_width <= 0)
        return has_marks(cells) ? one_line(cells) : wrap_measures(cells, options, indents);
    return marked_single_line(cells, options, indents);
}

DisplayLines BarOverBarScheme::lay_out(const Cells& cells, const LayoutOptions& options) const {
    return marked_bar_over_bar(cells, options);
}

}  // namespace kelvara::renderer
