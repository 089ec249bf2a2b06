#pragma once
// The braille IR: cells (raised dots plus where they came from) and the three
// containers that group them (a flat sequence, one block per document block,
// the document). Backends write it, renderers read it; no glyph is stored, a
// renderer computes the character or BRF byte from the dots.
//
// Cells are immutable values and cheap to copy; sequences, blocks and
// documents are plain mutable records with value equality. Shapes are
// verified when JSON is read (serialize.hpp), not on construction of
// containers.
#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/dots.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/span.hpp"

namespace kelvara::ir {

using core::Span;

// The roles that the clean-up passes and the renderers test on every cell,
// told apart by a number kept with the cell's labels rather than by
// comparing the role's text again at each test. `sentinel` is a role of
// SENTINEL_ROLES; every other role present is `other`.
enum class RoleClass : std::uint8_t { none, other, space, line_break, punct, sentinel };
// The class of a role's text; `none` for an absent role.
KELVARA_API RoleClass role_class_of(std::optional<std::string_view> role) noexcept;

// The roles the backends and the layout write, each spelled as its text.
// clang-format off
#define KELVARA_CELL_ROLES(X)                                                                      \
    X(space) X(line_break) X(punct) X(unknown) X(zh_initial) X(zh_final) X(zh_tone)                \
    X(zh_shorthand) X(ja_kana) X(latin_letter) X(digit) X(number_sign) X(decimal_point)            \
    X(thousands_sep) X(letter_sign) X(connector) X(code) X(list_marker) X(footnote_ref)            \
    X(phonetic) X(numerals) X(hang_open) X(hang_close) X(cases_open) X(cases_close)                \
    X(cases_palette) X(music_lay_title) X(music_lay_comp) X(music_lay_part) X(music_lay_num)       \
    X(music_lay_oct) X(music_lay_hyph) X(music_lay_hand) X(math_op) X(math_rel) X(math_delim)      \
    X(math_identifier) X(math_digit) X(math_digit_lower) X(math_big_op)                            \
    X(math_big_op_script_prefix) X(math_shape) X(math_superscript) X(math_subscript)               \
    X(math_script_close) X(math_chem_indicator) X(math_chem_state) X(math_accent)                  \
    X(math_function_name) X(math_function_prefix) X(math_sqrt_open) X(math_sqrt_indicator)         \
    X(math_sqrt_close) X(math_punct) X(math_fraction_open) X(math_fraction_bar)                    \
    X(math_fraction_close) X(music_note) X(music_octave) X(music_measure_sep) X(music_clef)        \
    X(music_time_signature) X(music_interval) X(music_rest) X(music_dot) X(music_bar_line)         \
    X(music_tempo_bpm) X(music_signature_space) X(music_key_signature) X(music_repeat)             \
    X(music_error) X(music_volta) X(music_tie) X(music_ornament) X(music_tempo_note)               \
    X(music_tempo_equals) X(music_slur) X(music_accidental) X(music_part_sep) X(music_word)        \
    X(music_value_sign) X(music_dacapo) X(music_in_accord) X(music_hairpin) X(music_fingering)     \
    X(music_fermata) X(music_chord_symbol) X(music_lyric_marker) X(music_dynamic)                  \
    X(music_appoggiatura) X(music_tuplet) X(music_articulation) X(music_unknown)                   \
    X(music_title) X(music_composer) X(music_part_name) X(music_measure_number)                    \
    X(music_hyphen) X(music_hand_sign) X(music_lay_rest) X(music_rest_count) X(music_lay_rsep)   \
    X(music_lay_abbr) X(music_pedal) X(music_lay_rpre)
// clang-format on

// A cell's role as a number: `none` for no role, `custom` for a role text
// outside the set above (kept with the cell's source text), else the role
// of that name. Texts cross the edges (JSON, the studio's panes) as before.
enum class CellRole : std::uint8_t {
    none,
    custom,
#define KELVARA_CELL_ROLE_ENUM(name) name,
    KELVARA_CELL_ROLES(KELVARA_CELL_ROLE_ENUM)
#undef KELVARA_CELL_ROLE_ENUM
};
// The role named `text`, or `custom` when the set has no such name.
KELVARA_API CellRole cell_role_of(std::string_view text) noexcept;
// The name of a role of the set; "" for `none` and `custom`.
KELVARA_API std::string_view cell_role_name(CellRole role) noexcept;

class BrailleCell;

namespace detail {
// Refuses dots that `check` found faulty, each printed in `printed` (same
// indices): the first out-of-range dot if there is one, since every dot's
// range is judged before any repeat (a repeated out-of-range dot is reported
// as out of range), else the repeat, quoting the whole list.
[[noreturn]] KELVARA_API void refuse_dots(const core::DotCheck& check,
                                          const std::vector<std::string>& printed);

// Bit 0 of the result is dot 1. The list is read once, and once more to print
// it when it is refused.
template <class Range>
std::uint8_t dot_mask_of(const Range& dots) {
    const core::DotCheck check = core::check_dots(dots);
    if (check.ok()) return check.mask;
    std::vector<std::string> printed;
    for (const auto dot : dots) printed.push_back(std::to_string(dot));
    refuse_dots(check, printed);
}

// A cell's source text (and its role, when that is a text outside the set
// of CellRole), held once and shared by every cell that carries the same
// pair: a document has millions of cells but only a vocabulary's worth of
// source texts. Short pairs are
// interned in a process-wide pool of bounded size whose entries live until
// the process ends (copying one touches no counter); a pair too long for the
// pool, or arriving once the pool is full, gets a reference-counted entry of
// its own.
class KELVARA_API CellLabels {
  public:
    struct Rep {
        std::optional<std::string> role;
        std::optional<std::string> text;
        std::size_t hash = 0;
        std::atomic<std::size_t> refs{1};
        bool pooled = false;
        RoleClass role_class = RoleClass::none;
        // The span of the one cell holding this entry, when that span does
        // not fit the cell's own fields (never set in a pooled entry).
        std::optional<Span> span;
    };

    CellLabels() noexcept = default;
    CellLabels(std::optional<std::string>&& role, std::optional<std::string>&& text);
    // The same pair given as views: no string is made unless the pair is new.
    CellLabels(std::string_view role, std::string_view text);
    // A text without a role (the cell keeps its role as a number).
    explicit CellLabels(std::string_view text);
    // An entry of its own that also carries `span`.
    CellLabels(std::optional<std::string>&& role, std::optional<std::string>&& text, Span span);
    CellLabels(const CellLabels& other) noexcept : rep_(other.rep_) { retain(); }
    CellLabels(CellLabels&& other) noexcept : rep_(std::exchange(other.rep_, 0)) {}
    CellLabels& operator=(const CellLabels& other) noexcept {
        CellLabels copy(other);
        std::swap(rep_, copy.rep_);
        return *this;
    }
    CellLabels& operator=(CellLabels&& other) noexcept {
        CellLabels moved(std::move(other));
        std::swap(rep_, moved.rep_);
        return *this;
    }
    ~CellLabels() { release(); }

    const std::optional<std::string>& role() const noexcept { return rep_ ? rep()->role : absent; }
    const std::optional<std::string>& text() const noexcept { return rep_ ? rep()->text : absent; }
    const std::optional<Span>& span() const noexcept { return rep_ ? rep()->span : absent_span; }
    RoleClass role_class() const noexcept { return rep_ ? rep()->role_class : RoleClass::none; }
    // Whether the entry belongs to one cell only (it carries that cell's span;
    // a pooled entry never does).
    bool owns_span() const noexcept { return counted() && rep()->span; }
    // Whether copies of these labels are counted (an entry outside the pool).
    bool counted() const noexcept { return (rep_ & COUNTED) != 0; }

    friend bool operator==(const CellLabels& a, const CellLabels& b) noexcept {
        return a.rep_ == b.rep_ || (a.role() == b.role() && a.text() == b.text());
    }

  private:
    // A copy of labels whose copies are not counted, made without a test.
    friend class ir::BrailleCell;
    static CellLabels uncounted(const CellLabels& labels) noexcept {
        CellLabels copy;
        copy.rep_ = labels.rep_;
        return copy;
    }
    void retain() const noexcept {
        if (counted()) rep()->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (counted() && rep()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep();
    }
    Rep* rep() const noexcept { return reinterpret_cast<Rep*>(rep_ & ~COUNTED); }
    // The handle of an entry known to be pooled, and of any entry.
    static std::uintptr_t pooled_handle(Rep* rep) noexcept {
        return reinterpret_cast<std::uintptr_t>(rep);
    }
    static std::uintptr_t handle_of(Rep* rep) noexcept {
        return rep == nullptr || rep->pooled ? pooled_handle(rep)
                                             : reinterpret_cast<std::uintptr_t>(rep) | COUNTED;
    }

    static inline const std::optional<std::string> absent{};
    static inline const std::optional<Span> absent_span{};
    // The entry's address, with its lowest bit set when the entry is counted:
    // nearly every cell's labels are pooled, and such a cell is copied and
    // dropped without reading the entry.
    static constexpr std::uintptr_t COUNTED = 1;
    static_assert(alignof(Rep) > COUNTED);
    std::uintptr_t rep_ = 0;
};

// The most pairs the pool of CellLabels interns, and the longest pair (role
// and text together, in bytes) it takes.
inline constexpr std::size_t CELL_LABEL_POOL_CAPACITY = std::size_t{1} << 16;
inline constexpr std::size_t CELL_LABEL_POOLED_MAX_BYTES = 64;
// How many pairs the pool holds now (for tests and diagnostics).
KELVARA_API std::size_t cell_label_pool_size();

// The text of a role of the set, absent for `none` (never asked for `custom`).
KELVARA_API const std::optional<std::string>& known_role_text(CellRole role) noexcept;

// The class of each role number. A role outside the set is always `other`:
// every role of the other classes is in the set.
constexpr RoleClass class_of_known(CellRole role) noexcept {
    switch (role) {
        case CellRole::none:
            return RoleClass::none;
        case CellRole::space:
            return RoleClass::space;
        case CellRole::line_break:
            return RoleClass::line_break;
        case CellRole::punct:
            return RoleClass::punct;
        case CellRole::hang_open:
        case CellRole::hang_close:
        case CellRole::cases_open:
        case CellRole::cases_close:
        case CellRole::cases_palette:
        case CellRole::music_lay_title:
        case CellRole::music_lay_comp:
        case CellRole::music_lay_part:
        case CellRole::music_lay_num:
        case CellRole::music_lay_oct:
        case CellRole::music_lay_hyph:
        case CellRole::music_lay_hand:
        case CellRole::music_lay_rest:
        case CellRole::music_lay_rsep:
        case CellRole::music_lay_abbr:
        case CellRole::music_lay_rpre:
            return RoleClass::sentinel;
        default:
            return RoleClass::other;
    }
}
inline constexpr std::array<RoleClass, 256> ROLE_CLASSES = [] {
    std::array<RoleClass, 256> classes{};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        classes[i] = class_of_known(static_cast<CellRole>(i));
    }
    return classes;
}();
}  // namespace detail

// Integer dot lists as the tables and backends hold them (never bool); a
// forward range, since a refused list is read again to be quoted.
template <class Range>
concept DotRange =
    std::ranges::forward_range<Range> && std::integral<std::ranges::range_value_t<Range>> &&
    !std::same_as<std::ranges::range_value_t<Range>, bool>;

class KELVARA_API BrailleCell {
  public:
    // Dots in any order; each must be 1..8 and appear once. Throws ValueError
    // "invalid dot 9; must be 1..8" or "duplicate dots in (2, 2)".
    explicit BrailleCell(std::initializer_list<std::int64_t> dots = {},
                         std::optional<std::string> role = std::nullopt,
                         std::optional<Span> source_span = std::nullopt,
                         std::optional<std::string> source_text = std::nullopt)
        : BrailleCell(Trusted{}, detail::dot_mask_of(dots), std::move(role), source_span,
                      std::move(source_text)) {}
    template <DotRange Range>
    explicit BrailleCell(const Range& dots, std::optional<std::string> role = std::nullopt,
                         std::optional<Span> source_span = std::nullopt,
                         std::optional<std::string> source_text = std::nullopt)
        : BrailleCell(Trusted{}, detail::dot_mask_of(dots), std::move(role), source_span,
                      std::move(source_text)) {}

    // Fast path for backends that already hold the dot set as bits (bit 0 = dot 1).
    static BrailleCell from_mask(std::uint8_t mask, std::optional<std::string> role = std::nullopt,
                                 std::optional<Span> source_span = std::nullopt,
                                 std::optional<std::string> source_text = std::nullopt);
    // The same for a backend writing many cells with a role and a source
    // text it holds as views (a syllable's cells, a mark's): equal to
    // from_mask with those strings, without making them for every cell.
    static BrailleCell labelled(std::uint8_t mask, std::string_view role,
                                std::optional<Span> source_span, std::string_view source_text);
    // The same with the role given as its number (a role of the set, or
    // `none`): the backends' own path, which compares no role text.
    static BrailleCell labelled(std::uint8_t mask, CellRole role, std::optional<Span> source_span,
                                std::string_view source_text);
    // This cell's role, span and source text with other dots: the further
    // cells of one character share its labels.
    BrailleCell with_mask(std::uint8_t mask) const;
    // This cell's span and source text with a role of the set (or `none`)
    // and other dots: equal to labelled(mask, role, source_span(), text) for
    // a cell that has a source text, without looking the text up again. The
    // cells of one character (its initial, final and tone) share its labels.
    BrailleCell with_role_and_mask(CellRole role, std::uint8_t mask) const;
    // This cell with its source span moved `offset` code points along (a
    // cell without a span stays as it is): equal to the cell built with the
    // moved span, for a backend that keeps a word's cells and writes them
    // again where the word recurs. The moved span must start at 0 or later.
    BrailleCell with_span_moved(std::int64_t offset) const {
        BrailleCell cell = *this;
        if (cell.move_span_in_place(offset)) [[likely]]
            return cell;
        return with_span_rebuilt(offset);
    }
    // This cell's dots, role and source text with `span` as its source span:
    // equal to the cell built with that span. A span the cell's own fields
    // hold is written there, with no look-up of the labels: a backend keeps
    // one blank and places a copy of it between every two words.
    BrailleCell with_span(const std::optional<Span>& span) const {
        BrailleCell cell = *this;
        if (cell.place_span(span)) [[likely]]
            return cell;
        return rebuilt_with_span(span);
    }
    // Appends model.with_span(span) to `out`, made in its place.
    static void append_with_span(std::vector<BrailleCell>& out, const BrailleCell& model,
                                 const std::optional<Span>& span) {
        BrailleCell& placed = out.emplace_back(model);
        if (!placed.place_span(span)) [[unlikely]]
            placed = model.rebuilt_with_span(span);
    }
    // Appends each of `cells` to `out` as with_span_moved(offset) makes it,
    // each copied once into its place and its span moved there: a backend
    // writes a kept word's cells this way for every word of a text. `cells`
    // must not lie in `out`, which may grow.
    static void append_moved(std::vector<BrailleCell>& out, std::span<const BrailleCell> cells,
                             std::int64_t offset) {
        for (const BrailleCell& cell : cells) {
            BrailleCell& placed = out.emplace_back(cell);
            if (!placed.move_span_in_place(offset)) [[unlikely]]
                placed = cell.with_span_rebuilt(offset);
        }
    }
    // What a list of cells that is copied again and again (a kept word's
    // cells) allows its copies: when every moved span stays in the cells'
    // own fields and no label is counted, a copy is the cells' fields
    // written in place with each span moved by one addition, without a
    // check per cell.
    class CopyPlan {
      public:
        explicit CopyPlan(std::span<const BrailleCell> cells) noexcept : lowest_(NO_SPAN) {
            for (const BrailleCell& cell : cells) {
                if (cell.labels_.counted()) uncounted_ = false;
                if (cell.span_start_ == NO_SPAN) {
                    spanned_ = false;
                    continue;
                }
                if (cell.span_start_ == SPAN_IN_LABELS) own_fields_ = false;
                lowest_ = std::min(lowest_, cell.span_start_);
                highest_ = std::max(highest_, cell.span_start_);
            }
        }
        // Whether the cells moved by `offset` may be written field by field.
        bool writes_fields(std::int64_t offset) const noexcept {
            if (!uncounted_) return false;
            if (lowest_ > highest_) return true;
            return own_fields_ && static_cast<std::int64_t>(lowest_) + offset >= 0 &&
                   static_cast<std::int64_t>(highest_) + offset < SPAN_IN_LABELS;
        }

        // Whether every cell has a source span: so has every copy, moved by
        // whichever path, and a caller need not look at the copies again.
        bool every_cell_spanned() const noexcept { return spanned_; }

      private:
        bool own_fields_ = true;
        bool uncounted_ = true;
        bool spanned_ = true;
        std::uint32_t lowest_;
        std::uint32_t highest_ = 0;
    };
    // append_moved(out, cells, offset) for cells whose plan is `plan`. Out
    // of line: inlined into a large caller, the loop's steps are left as
    // calls.
    static void append_moved(std::vector<BrailleCell>& out, std::span<const BrailleCell> cells,
                             std::int64_t offset, const CopyPlan& plan);

  private:
    // Only append_moved can name it.
    struct Uncounted {};
    // The copies append_moved writes for a plan that allows it, as a range
    // the vector can take at once.
    template <bool EverySpanned>
    class MovedCopies;

  public:
    // A copy of `cell` with its span moved by `shift` (modulo 2^32) and its
    // labels, which are not counted, taken as they are: for append_moved,
    // which makes its cells in place in the vector (and so needs a
    // constructor the vector can call).
    BrailleCell(const BrailleCell& cell, std::uint32_t shift, Uncounted /*only ours*/) noexcept
        : labels_(detail::CellLabels::uncounted(cell.labels_)),
          span_start_(cell.span_start_ == NO_SPAN ? NO_SPAN : cell.span_start_ + shift),
          length_and_mask_(cell.length_and_mask_) {}

    // Raised dots, ascending.
    std::vector<int> dots() const;
    // The same set as bits: bit 0 is dot 1, bit 7 dot 8 (the offset from U+2800).
    std::uint8_t dot_mask() const noexcept {
        return static_cast<std::uint8_t>(length_and_mask_ & 0xFFu);
    }
    const std::optional<std::string>& role() const noexcept {
        const CellRole id = role_id();
        return id == CellRole::custom ? labels_.role() : detail::known_role_text(id);
    }
    // The role as a number; `custom` when role() is a text outside the set.
    CellRole role_id() const noexcept {
        return static_cast<CellRole>((length_and_mask_ >> ROLE_SHIFT) & 0xFFu);
    }
    // What role() is, for the tests made on every cell.
    RoleClass role_class() const noexcept {
        return detail::ROLE_CLASSES[static_cast<std::size_t>(role_id())];
    }
    // A value: the cell keeps the span in a compact form.
    std::optional<Span> source_span() const {
        if (span_start_ == NO_SPAN) return std::nullopt;
        if (span_start_ == SPAN_IN_LABELS) return labels_.span();
        const std::int64_t start = span_start_;
        return Span(start, start + static_cast<std::int64_t>(length_and_mask_ >> LENGTH_SHIFT));
    }
    const std::optional<std::string>& source_text() const noexcept { return labels_.text(); }
    // Whether source_span() is present, without making the span.
    bool has_source_span() const noexcept { return span_start_ != NO_SPAN; }

    // No dots, whatever the role.
    bool is_blank() const noexcept { return dot_mask() == 0; }

    friend bool operator==(const BrailleCell& a, const BrailleCell& b) noexcept {
        if (a.span_start_ != b.span_start_ || a.length_and_mask_ != b.length_and_mask_)
            return false;
        if (a.span_start_ == SPAN_IN_LABELS && a.labels_.span() != b.labels_.span()) return false;
        return a.labels_ == b.labels_;
    }

  private:
    struct Trusted {};
    BrailleCell(Trusted, std::uint8_t mask, std::optional<std::string> role,
                std::optional<Span> source_span, std::optional<std::string> source_text);
    // Moves the span by `offset` in the cell's own fields (a cell without a
    // span stays as it is); false, changing nothing, when the moved span
    // leaves (or the span stands outside) those fields.
    bool move_span_in_place(std::int64_t offset) noexcept {
        if (span_start_ == NO_SPAN) return true;
        const std::int64_t start = static_cast<std::int64_t>(span_start_) + offset;
        if (span_start_ == SPAN_IN_LABELS || start < 0 || start >= SPAN_IN_LABELS) return false;
        span_start_ = static_cast<std::uint32_t>(start);
        return true;
    }
    // Writes `span` into the cell's own fields, with the test the
    // constructors make, so that the cell equals the one built with it;
    // false, changing nothing, when the labels hold the span or the span
    // does not fit the fields.
    bool place_span(const std::optional<Span>& span) noexcept {
        if (labels_.owns_span()) return false;
        if (!span) {
            span_start_ = NO_SPAN;
            length_and_mask_ &= LABEL_FIELDS;
            return true;
        }
        const std::int64_t start = span->start();
        const std::int64_t length = span->length();
        if (!(start < SPAN_IN_LABELS && length <= MAX_INLINE_LENGTH)) return false;
        span_start_ = static_cast<std::uint32_t>(start);
        length_and_mask_ = (length_and_mask_ & LABEL_FIELDS) | static_cast<std::uint32_t>(length)
                                                                   << LENGTH_SHIFT;
        return true;
    }
    // with_span_moved for a span that leaves (or enters) the cell's own
    // fields: the cell is built anew.
    BrailleCell with_span_rebuilt(std::int64_t offset) const;
    // with_span for a span the cell's own fields cannot hold, or a cell whose
    // labels hold its span: built anew.
    BrailleCell rebuilt_with_span(const std::optional<Span>& span) const;
    // The fields as they are stored, already checked.
    BrailleCell(detail::CellLabels&& labels, std::uint32_t span_start,
                std::uint32_t length_and_mask) noexcept
        : labels_(std::move(labels)), span_start_(span_start), length_and_mask_(length_and_mask) {}

    // A document holds millions of cells, so a cell is 16 bytes: the shared
    // source text (and a role outside the set; see CellLabels), the span's
    // start, and its length beside the role's number and the dots. A span
    // that does not fit (a start from 2^32 - 2 on, a length from 2^16 on)
    // moves into an entry of the labels of its own.
    static constexpr std::uint32_t NO_SPAN = 0xFFFFFFFFu;
    static constexpr std::uint32_t SPAN_IN_LABELS = 0xFFFFFFFEu;
    static constexpr unsigned ROLE_SHIFT = 8;
    static constexpr unsigned LENGTH_SHIFT = 16;
    static constexpr std::int64_t MAX_INLINE_LENGTH = (std::int64_t{1} << 16) - 1;
    // The role's number and the dots, beside the span's length.
    static constexpr std::uint32_t LABEL_FIELDS = (std::uint32_t{1} << LENGTH_SHIFT) - 1;
    static constexpr std::uint32_t role_bits(CellRole role) noexcept {
        return static_cast<std::uint32_t>(role) << ROLE_SHIFT;
    }
    detail::CellLabels labels_;
    std::uint32_t span_start_ = NO_SPAN;
    std::uint32_t length_and_mask_ = 0;  // span length << 16 | role << 8 | dot mask
};

// Control cells shared by the backends, layout and renderers. The constants
// carry neither span nor text; a backend translating a node that has a span
// builds the cell through the matching factory instead, which keeps the braille
// traceable to its source.
KELVARA_API extern const BrailleCell BLANK_CELL;
KELVARA_API extern const BrailleCell LINE_BREAK_CELL;
KELVARA_API extern const BrailleCell HANG_OPEN_CELL;
KELVARA_API extern const BrailleCell HANG_CLOSE_CELL;
KELVARA_API extern const BrailleCell CASES_OPEN_CELL;
KELVARA_API extern const BrailleCell CASES_CLOSE_CELL;

// Roles of cells that carry layout structure rather than braille content;
// plain (non-wrapping) renderers skip them.
KELVARA_API extern const std::set<std::string, std::less<>> SENTINEL_ROLES;

// Each returns a new dot-less cell with its role, the span and source text "".
KELVARA_API BrailleCell blank_cell(std::optional<Span> source_span);
KELVARA_API BrailleCell line_break_cell(std::optional<Span> source_span);
KELVARA_API BrailleCell hang_open_cell(std::optional<Span> source_span);
KELVARA_API BrailleCell hang_close_cell(std::optional<Span> source_span);
KELVARA_API BrailleCell cases_open_cell(std::optional<Span> source_span);
KELVARA_API BrailleCell cases_close_cell(std::optional<Span> source_span);
// One brace segment of an equation system; the dots are checked like any cell's.
KELVARA_API BrailleCell cases_palette_cell(std::initializer_list<std::int64_t> dots,
                                           std::optional<Span> source_span);
template <DotRange Range>
BrailleCell cases_palette_cell(const Range& dots, std::optional<Span> source_span) {
    return BrailleCell(dots, std::string("cases_palette"), source_span, std::string());
}

// A flat run of cells: one inline run or one paragraph.
struct KELVARA_API BrailleSequence {
    std::vector<BrailleCell> cells;

    // Appends the other run's cells; extending a sequence by itself doubles it.
    void extend(const BrailleSequence& other);
    void extend(const std::vector<BrailleCell>& other);
    void append(BrailleCell cell) { cells.push_back(std::move(cell)); }

    std::size_t size() const noexcept { return cells.size(); }
    auto begin() const noexcept { return cells.begin(); }
    auto end() const noexcept { return cells.end(); }

    friend bool operator==(const BrailleSequence&, const BrailleSequence&) = default;
};

// The cells of one document block, stamped with what the layout needs to know
// about that block so that no renderer reaches back into the document IR.
struct KELVARA_API BrailleBlock {
    std::string block_type = "paragraph";
    std::vector<BrailleCell> cells;
    std::optional<std::string> id;
    std::optional<std::int64_t> heading_level;
    std::optional<std::string> align;
    // How many quotes the block stands in, when a quote holds it; absent is
    // one for a block of type "quote" and none for any other.
    std::optional<std::int64_t> quote_depth;

    friend bool operator==(const BrailleBlock&, const BrailleBlock&) = default;
};

// One cell's position in a document: block index, cell index within the block.
using CellPosition = std::pair<std::size_t, std::size_t>;

struct KELVARA_API BrailleDocument {
    // A JSON object (to_dict refuses anything else); read and written through
    // metadata.get() or *metadata.
    core::JsonValue metadata = core::JsonValue::object();
    std::vector<BrailleBlock> blocks;

    // Every block's cells, block after block; no separator, no layout.
    std::vector<BrailleCell> all_cells() const;
    // Positions of the cells that carry no source span, in document order.
    // Reports only; never throws.
    std::vector<CellPosition> validate_traceability() const;

    // Metadata compares as a mapping: the order of its keys does not count.
    friend KELVARA_API bool operator==(const BrailleDocument& a, const BrailleDocument& b);
};

}  // namespace kelvara::ir

template <>
struct KELVARA_API std::hash<kelvara::ir::BrailleCell> {
    std::size_t operator()(const kelvara::ir::BrailleCell& cell) const noexcept;
};
