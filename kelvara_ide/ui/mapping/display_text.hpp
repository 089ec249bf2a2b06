#pragma once
// The braille pane's display string, held as a list of immutable pieces
// joined by line feeds. Successive layouts of one document share every
// piece an edit did not touch, so a document's braille is resident once
// however many layouts (the one shown, the one before it, the one being
// assembled) hold it, and a reader finds what changed between two layouts
// by comparing piece pointers instead of bytes.
//
// A piece is the text of whole rows (never empty, never starting or ending
// a row in the middle), with its code points and UTF-16 units counted when
// it is made. Byte offsets, like std::string's, run over the joined text:
// piece, line feed, piece, ...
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

// The units of well-formed UTF-8 (eight bytes at a time: a long text counts
// in a few milliseconds).
TextUnits count_text_units(std::string_view utf8) noexcept;

struct DisplayPiece {
    std::string text;
    TextUnits units;
};
using DisplayPiecePtr = std::shared_ptr<const DisplayPiece>;

// A piece of `text`, its units counted.
DisplayPiecePtr make_display_piece(std::string text);

class DisplayText {
  public:
    DisplayText() = default;
    // `text` as one piece (none when empty).
    explicit DisplayText(std::string text);
    // The pieces joined by line feeds; empty pieces are left out.
    explicit DisplayText(std::vector<DisplayPiecePtr> pieces);
    // `text` cut at line feeds into pieces of at least `piece_bytes` bytes
    // (but the last): their counts then spare a reader counting the whole.
    static DisplayText split(std::string text, std::size_t piece_bytes);

    const std::vector<DisplayPiecePtr>& pieces() const noexcept { return pieces_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const TextUnits& units() const noexcept { return units_; }
    // Where piece i's text starts, in bytes and in units of the text before it.
    std::size_t piece_start(std::size_t i) const noexcept { return starts_[i]; }
    const TextUnits& units_before_piece(std::size_t i) const noexcept { return unit_starts_[i]; }

    // The joined text (a copy).
    std::string str() const;
    // Bytes [from, to) (clamped to the text) appended to `out`.
    void append_range(std::size_t from, std::size_t to, std::string& out) const;
    std::string substr(std::size_t from, std::size_t to) const;
    // The byte at `at` (< size()).
    char at(std::size_t at) const noexcept;
    // The longest stretch of contiguous bytes starting at `at` (< size()).
    std::string_view view_from(std::size_t at) const noexcept;
    // The longest stretch of contiguous bytes ending at `end` (> 0).
    std::string_view view_to(std::size_t end) const noexcept;
    // Units of bytes [from, to) (cut between characters).
    TextUnits count_range(std::size_t from, std::size_t to) const noexcept;

    // Bytes `a` and `b` have in common from byte `from` on, at most `limit`.
    static std::size_t common_prefix(const DisplayText& a, const DisplayText& b, std::size_t from,
                                     std::size_t limit) noexcept;
    // Bytes the two have in common at their ends before their last `skip`
    // bytes, at most `limit`.
    static std::size_t common_suffix(const DisplayText& a, const DisplayText& b, std::size_t skip,
                                     std::size_t limit) noexcept;

    friend bool operator==(const DisplayText& a, std::string_view b);
    friend bool operator==(const DisplayText& a, const DisplayText& b);
    friend std::ostream& operator<<(std::ostream& out, const DisplayText& text);

  private:
    // The piece holding byte `at`, or whose end line feed it is.
    std::size_t piece_of(std::size_t at) const noexcept;

    std::vector<DisplayPiecePtr> pieces_;
    std::vector<std::size_t> starts_;
    std::vector<TextUnits> unit_starts_;
    std::size_t size_ = 0;
    TextUnits units_;
};

}  // namespace kelvara_ide::ui::mapping
