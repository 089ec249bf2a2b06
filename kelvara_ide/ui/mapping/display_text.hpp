#pragma once
// The braille pane's display string, held as a list of immutable pieces
// joined by line feeds. Successive layouts of one document share every
// piece an edit did not touch, so a document's braille is resident once
// however many layouts (the one shown, the one before it, the one being
// assembled) hold it, and a reader finds what changed between two layouts
// by comparing piece pointers instead of text.
//
// A piece is the text of whole rows (never empty, never starting or ending
// a row in the middle) held one byte per code point: a braille cell
// (U+2800..U+28FF, nearly every code point the pane shows) as its dot
// pattern, any other code point as a zero byte, listed beside with its
// place: a line feed between its rows by its place alone, any other (a page
// number, a figure's label) with the code point. In UTF-8 a cell took three
// bytes, and a long document's braille runs to tens of megabytes; a line
// feed comes every row, and listed with its code point it took a tenth as
// much again. Its code points and UTF-16 units are counted when it is made.
//
// Every offset counts code points of the joined text: piece, line feed,
// piece, ... Text leaves as UTF-8 or UTF-16, for a range at a time.
//
// Built complete and then only read; thread-safe for readers. Qt-free.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara_ide::ui::mapping {

// Code points and UTF-16 units of a text.
struct TextUnits {
    std::int64_t code_points = 0;
    std::int64_t utf16_units = 0;

    TextUnits& operator+=(const TextUnits& other) noexcept {
        code_points += other.code_points;
        utf16_units += other.utf16_units;
        return *this;
    }
    friend bool operator==(const TextUnits&, const TextUnits&) = default;
};

// The first braille pattern, U+2800 (no dots); a cell is it plus its dots.
inline constexpr char32_t FIRST_BRAILLE_CELL = 0x2800;

// Appends braille cells, given by their dots, in UTF-8.
void append_cells_utf8(std::string_view dots, std::string& out);

// A code point of a piece that is no braille cell, and where it stands.
struct PieceChar {
    std::uint32_t at = 0;
    char32_t code_point = 0;
    friend bool operator==(const PieceChar&, const PieceChar&) = default;
};

struct DisplayPiece {
    // Per code point, the dots of its braille cell, or 0 for one in
    // `line_feeds` or `others`.
    std::string cells;
    // The code points that are neither a braille cell nor a line feed, in
    // order of place.
    std::vector<PieceChar> others;
    // Where the line feeds stand, ascending.
    std::vector<std::uint32_t> line_feeds;
    TextUnits units;

    std::size_t size() const noexcept { return cells.size(); }
    // Code point i (< size()).
    char32_t at(std::size_t i) const noexcept;
    // Code points [from, to) (within the piece) appended as UTF-8 / written
    // as UTF-16 (count_range(from, to).utf16_units of them; the end of what
    // was written is returned).
    void append_utf8(std::size_t from, std::size_t to, std::string& out) const;
    char16_t* write_utf16(std::size_t from, std::size_t to, char16_t* out) const noexcept;
    TextUnits count_range(std::size_t from, std::size_t to) const noexcept;
    // The whole piece in UTF-8.
    std::string str() const;
    // Code points the stretches of `n` code points from `a_from` in `a` and
    // from `b_from` in `b` share at their start; and those the stretches
    // of `n` ending at `a_end` and `b_end` share at their end.
    static std::size_t common_prefix(const DisplayPiece& a, std::size_t a_from,
                                     const DisplayPiece& b, std::size_t b_from,
                                     std::size_t n) noexcept;
    static std::size_t common_suffix(const DisplayPiece& a, std::size_t a_end,
                                     const DisplayPiece& b, std::size_t b_end,
                                     std::size_t n) noexcept;
    friend bool operator==(const DisplayPiece& a, const DisplayPiece& b) noexcept {
        return a.cells == b.cells && a.others == b.others && a.line_feeds == b.line_feeds;
    }

  private:
    // The first entry of `others` at or after code point `at`.
    std::vector<PieceChar>::const_iterator other_from(std::size_t at) const noexcept;
    // The first entry of `line_feeds` at or after code point `at`.
    std::vector<std::uint32_t>::const_iterator line_feed_from(std::size_t at) const noexcept;
    // Writes code points [from, to) one stretch of cells and one other code
    // point at a time: cells(from, stop) for the cells, other(cp) for the
    // code point at `stop`.
    template <class Cells, class Other>
    void walk(std::size_t from, std::size_t to, Cells&& cells, Other&& other) const;
};
using DisplayPiecePtr = std::shared_ptr<const DisplayPiece>;

// Makes a piece from braille cells, UTF-8 and stretches of other pieces,
// in order.
class DisplayPieceBuilder {
  public:
    // Braille cells by their dot patterns.
    void append_cells(std::string_view dots) { cells_ += dots; }
    void append_code_point(char32_t cp);
    // Well-formed UTF-8.
    void append_utf8(std::string_view utf8);
    // Code points [from, to) of `piece`.
    void append_range(const DisplayPiece& piece, std::size_t from, std::size_t to);
    // Code points so far.
    std::size_t size() const noexcept { return cells_.size(); }
    bool empty() const noexcept { return cells_.empty(); }
    // The piece of everything appended; the builder is empty again.
    DisplayPiecePtr make();

  private:
    std::string cells_;
    std::vector<PieceChar> others_;
    std::vector<std::uint32_t> line_feeds_;
};

// A piece of `utf8`, its units counted.
DisplayPiecePtr make_display_piece(std::string_view utf8);

class DisplayText {
  public:
    DisplayText() = default;
    // `utf8` as one piece (none when empty).
    explicit DisplayText(std::string_view utf8);
    // The pieces joined by line feeds; empty pieces are left out.
    explicit DisplayText(std::vector<DisplayPiecePtr> pieces);
    // `utf8` cut at line feeds into pieces of at least `piece_cells` code
    // points (but the last): their counts then spare a reader counting the
    // whole.
    static DisplayText split(std::string_view utf8, std::size_t piece_cells);

    const std::vector<DisplayPiecePtr>& pieces() const noexcept { return pieces_; }
    // Code points.
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const TextUnits& units() const noexcept { return units_; }
    // Where piece i's text starts, in code points and in units of the text
    // before it.
    std::size_t piece_start(std::size_t i) const noexcept { return starts_[i]; }
    const TextUnits& units_before_piece(std::size_t i) const noexcept { return unit_starts_[i]; }

    // The joined text in UTF-8 (a copy).
    std::string str() const;
    // Code points [from, to) (clamped to the text) appended to `out` in UTF-8.
    void append_utf8(std::size_t from, std::size_t to, std::string& out) const;
    std::string substr(std::size_t from, std::size_t to) const;
    // Code points [from, to) (within the text) written as UTF-16 from `out`
    // on, count_range(from, to).utf16_units of them.
    void write_utf16(std::size_t from, std::size_t to, char16_t* out) const noexcept;
    // Code point `at` (< size()).
    char32_t at(std::size_t at) const noexcept;
    // Units of code points [from, to).
    TextUnits count_range(std::size_t from, std::size_t to) const noexcept;
    // Where the code points outside the Basic Multilingual Plane stand, in
    // order (two UTF-16 units each; rare in braille).
    std::vector<std::size_t> beyond_bmp() const;

    // Code points `a` and `b` have in common from `from` on, at most `limit`.
    static std::size_t common_prefix(const DisplayText& a, const DisplayText& b, std::size_t from,
                                     std::size_t limit) noexcept;
    // Code points the two have in common at their ends before their last
    // `skip`, at most `limit`.
    static std::size_t common_suffix(const DisplayText& a, const DisplayText& b, std::size_t skip,
                                     std::size_t limit) noexcept;

    // Against UTF-8.
    friend bool operator==(const DisplayText& a, std::string_view b);
    friend bool operator==(const DisplayText& a, const DisplayText& b);
    friend std::ostream& operator<<(std::ostream& out, const DisplayText& text);

  private:
    // The piece holding code point `at`, or whose end line feed it is.
    std::size_t piece_of(std::size_t at) const noexcept;

    std::vector<DisplayPiecePtr> pieces_;
    std::vector<std::size_t> starts_;
    std::vector<TextUnits> unit_starts_;
    std::size_t size_ = 0;
    TextUnits units_;
};

}  // namespace kelvara_ide::ui::mapping
