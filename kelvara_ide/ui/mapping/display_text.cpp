#include "kelvara_ide/ui/mapping/display_text.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <utility>

#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

constexpr TextUnits LINE_FEED{.code_points = 1, .utf16_units = 1};

}  // namespace

// ---------------------------------------------------------------------------
// Pieces

namespace {

bool is_braille_cell(char32_t cp) noexcept {
    return cp >= FIRST_BRAILLE_CELL && cp < FIRST_BRAILLE_CELL + 0x100;
}

char16_t* write_cp_utf16(char32_t cp, char16_t* out) noexcept {
    if (cp <= 0xFFFF) {
        *out++ = static_cast<char16_t>(cp);
        return out;
    }
    const char32_t v = cp - 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return out;
}

}  // namespace

// Appends cells by their dots in UTF-8: U+2800 + m is E2, A0 | m >> 6,
// 80 | m & 3F. Written in place: this runs over every cell of a document.
void append_cells_utf8(std::string_view dots, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + 3 * dots.size());
    char* p = out.data() + at;
    for (const char d : dots) {
        const auto m = static_cast<unsigned char>(d);
        *p++ = static_cast<char>(0xE2);
        *p++ = static_cast<char>(0xA0 | (m >> 6));
        *p++ = static_cast<char>(0x80 | (m & 0x3F));
    }
}

std::vector<PieceChar>::const_iterator DisplayPiece::other_from(std::size_t at) const noexcept {
    return std::lower_bound(others.begin(), others.end(), at,
                            [](const PieceChar& c, std::size_t p) { return c.at < p; });
}

std::vector<std::uint32_t>::const_iterator DisplayPiece::line_feed_from(
    std::size_t at) const noexcept {
    return std::lower_bound(line_feeds.begin(), line_feeds.end(), at,
                            [](std::uint32_t c, std::size_t p) { return c < p; });
}

template <class Cells, class Other>
void DisplayPiece::walk(std::size_t from, std::size_t to, Cells&& on_cells,
                        Other&& on_other) const {
    auto it = other_from(from);
    auto lf = line_feed_from(from);
    while (from < to) {
        const std::size_t next_other = it != others.end() ? it->at : to;
        const std::size_t next_lf = lf != line_feeds.end() ? *lf : to;
        const std::size_t stop = std::min({next_other, next_lf, to});
        on_cells(from, stop);
        from = stop;
        if (from >= to) return;
        if (next_lf == from) {
            on_other(U'\n');
            ++lf;
        } else {
            on_other(it->code_point);
            ++it;
        }
        ++from;
    }
}

char32_t DisplayPiece::at(std::size_t i) const noexcept {
    const auto m = static_cast<unsigned char>(cells[i]);
    if (m == 0) {
        if (!line_feeds.empty()) {
            const auto lf = line_feed_from(i);
            if (lf != line_feeds.end() && *lf == i) return U'\n';
        }
        if (!others.empty()) {
            const auto it = other_from(i);
            if (it != others.end() && it->at == i) return it->code_point;
        }
    }
    return FIRST_BRAILLE_CELL + m;
}

void DisplayPiece::append_utf8(std::size_t from, std::size_t to, std::string& out) const {
    const std::string_view all(cells);
    walk(
        from, to,
        [&](std::size_t a, std::size_t b) { append_cells_utf8(all.substr(a, b - a), out); },
        [&](char32_t cp) { kelvara::core::append_utf8(out, cp); });
}

char16_t* DisplayPiece::write_utf16(std::size_t from, std::size_t to,
                                    char16_t* out) const noexcept {
    walk(
        from, to,
        [&](std::size_t a, std::size_t b) {
            for (; a < b; ++a) {
                *out++ = static_cast<char16_t>(FIRST_BRAILLE_CELL +
                                               static_cast<unsigned char>(cells[a]));
            }
        },
        [&](char32_t cp) { out = write_cp_utf16(cp, out); });
    return out;
}

TextUnits DisplayPiece::count_range(std::size_t from, std::size_t to) const noexcept {
    TextUnits out;
    if (from >= to) return out;
    out.code_points = static_cast<std::int64_t>(to - from);
    out.utf16_units = out.code_points;
    // Only a code point outside the Basic Multilingual Plane takes two.
    if (units.utf16_units == units.code_points) return out;
    for (auto it = other_from(from); it != others.end() && it->at < to; ++it) {
        if (it->code_point > 0xFFFF) ++out.utf16_units;
    }
    return out;
}

std::string DisplayPiece::str() const {
    std::string out;
    out.reserve(3 * cells.size());
    append_utf8(0, cells.size(), out);
    return out;
}

namespace {

// The place of a listed code point and the code point itself, for both
// lists of a piece.
std::size_t place_of(const PieceChar& c) noexcept { return c.at; }
char32_t code_point_of(const PieceChar& c) noexcept { return c.code_point; }
std::size_t place_of(std::uint32_t at) noexcept { return at; }
char32_t code_point_of(std::uint32_t) noexcept { return U'\n'; }

// How many of the first `same` code points from `a_from` in `a` and from
// `b_from` in `b` the listed entries leave equal: the stretches' entries are
// walked together up to the first that stands in one only or differs.
template <class List>
std::size_t listed_prefix(const List& a, std::size_t a_from, const List& b, std::size_t b_from,
                          std::size_t same) noexcept {
    const auto by_place = [](const auto& c, std::size_t p) { return place_of(c) < p; };
    auto x = std::lower_bound(a.begin(), a.end(), a_from, by_place);
    auto y = std::lower_bound(b.begin(), b.end(), b_from, by_place);
    for (;;) {
        const bool in_a = x != a.end() && place_of(*x) < a_from + same;
        const bool in_b = y != b.end() && place_of(*y) < b_from + same;
        if (!in_a && !in_b) return same;
        const std::size_t ra = in_a ? place_of(*x) - a_from : same;
        const std::size_t rb = in_b ? place_of(*y) - b_from : same;
        if (in_a && in_b && ra == rb && code_point_of(*x) == code_point_of(*y)) {
            ++x;
            ++y;
            continue;
        }
        return std::min(ra, rb);
    }
}

// The same for the last `same` code points before `a_end` and `b_end`,
// walked backwards.
template <class List>
std::size_t listed_suffix(const List& a, std::size_t a_end, const List& b, std::size_t b_end,
                          std::size_t same) noexcept {
    const auto by_place = [](const auto& c, std::size_t p) { return place_of(c) < p; };
    auto x = std::lower_bound(a.begin(), a.end(), a_end, by_place);
    auto y = std::lower_bound(b.begin(), b.end(), b_end, by_place);
    for (;;) {
        const bool in_a = x != a.begin() && place_of(*std::prev(x)) >= a_end - same;
        const bool in_b = y != b.begin() && place_of(*std::prev(y)) >= b_end - same;
        if (!in_a && !in_b) return same;
        // How far from the end each stands: that many code points match.
        const std::size_t ra = in_a ? a_end - 1 - place_of(*std::prev(x)) : same;
        const std::size_t rb = in_b ? b_end - 1 - place_of(*std::prev(y)) : same;
        if (in_a && in_b && ra == rb &&
            code_point_of(*std::prev(x)) == code_point_of(*std::prev(y))) {
            --x;
            --y;
            continue;
        }
        return std::min(ra, rb);
    }
}

}  // namespace

// The dots are compared first (in whole chunks); a listed code point has a
// zero byte there, as the blank cell has, so each list of both stretches is
// then walked up to its first difference: the nearest of those ends the
// common part.
std::size_t DisplayPiece::common_prefix(const DisplayPiece& a, std::size_t a_from,
                                        const DisplayPiece& b, std::size_t b_from,
                                        std::size_t n) noexcept {
    std::size_t same = kelvara::core::common_prefix(std::string_view(a.cells).substr(a_from, n),
                                                    std::string_view(b.cells).substr(b_from, n));
    same = listed_prefix(a.line_feeds, a_from, b.line_feeds, b_from, same);
    return listed_prefix(a.others, a_from, b.others, b_from, same);
}

std::size_t DisplayPiece::common_suffix(const DisplayPiece& a, std::size_t a_end,
                                        const DisplayPiece& b, std::size_t b_end,
                                        std::size_t n) noexcept {
    std::size_t same =
        kelvara::core::common_suffix(std::string_view(a.cells).substr(a_end - n, n),
                                     std::string_view(b.cells).substr(b_end - n, n), n);
    same = listed_suffix(a.line_feeds, a_end, b.line_feeds, b_end, same);
    return listed_suffix(a.others, a_end, b.others, b_end, same);
}

void DisplayPieceBuilder::append_code_point(char32_t cp) {
    if (is_braille_cell(cp)) {
        cells_.push_back(static_cast<char>(cp - FIRST_BRAILLE_CELL));
        return;
    }
    if (cp == U'\n') {
        line_feeds_.push_back(static_cast<std::uint32_t>(cells_.size()));
    } else {
        others_.push_back(
            PieceChar{.at = static_cast<std::uint32_t>(cells_.size()), .code_point = cp});
    }
    cells_.push_back('\0');
}

void DisplayPieceBuilder::append_utf8(std::string_view utf8) {
    cells_.reserve(cells_.size() + utf8.size() / 3);
    for (std::size_t i = 0; i < utf8.size();) {
        const kelvara::core::Utf8Step step = kelvara::core::decode_utf8_at(utf8, i);
        append_code_point(step.cp);
        i += step.length;
    }
}

void DisplayPieceBuilder::append_range(const DisplayPiece& piece, std::size_t from,
                                       std::size_t to) {
    const std::size_t shift = cells_.size();
    cells_.append(piece.cells, from, to - from);
    const auto first = std::lower_bound(piece.others.begin(), piece.others.end(), from,
                                        [](const PieceChar& c, std::size_t p) { return c.at < p; });
    for (auto it = first; it != piece.others.end() && it->at < to; ++it) {
        others_.push_back(PieceChar{.at = static_cast<std::uint32_t>(it->at - from + shift),
                                    .code_point = it->code_point});
    }
    const auto lf = std::lower_bound(piece.line_feeds.begin(), piece.line_feeds.end(), from);
    for (auto it = lf; it != piece.line_feeds.end() && *it < to; ++it) {
        line_feeds_.push_back(static_cast<std::uint32_t>(*it - from + shift));
    }
}

DisplayPiecePtr DisplayPieceBuilder::make() {
    // A piece lives as long as the layouts that share it: no room to grow.
    if (cells_.capacity() > cells_.size() + cells_.size() / 8 + 64) cells_.shrink_to_fit();
    others_.shrink_to_fit();
    line_feeds_.shrink_to_fit();
    TextUnits units{.code_points = static_cast<std::int64_t>(cells_.size()),
                    .utf16_units = static_cast<std::int64_t>(cells_.size())};
    for (const PieceChar& c : others_) {
        if (c.code_point > 0xFFFF) ++units.utf16_units;
    }
    auto made = std::make_shared<const DisplayPiece>(
        DisplayPiece{.cells = std::exchange(cells_, {}),
                     .others = std::exchange(others_, {}),
                     .line_feeds = std::exchange(line_feeds_, {}),
                     .units = units});
    return made;
}

DisplayPiecePtr make_display_piece(std::string_view utf8) {
    DisplayPieceBuilder builder;
    builder.append_utf8(utf8);
    return builder.make();
}

// ---------------------------------------------------------------------------
// The joined text

DisplayText::DisplayText(std::string_view utf8) {
    if (utf8.empty()) return;
    std::vector<DisplayPiecePtr> one{make_display_piece(utf8)};
    *this = DisplayText(std::move(one));
}

DisplayText::DisplayText(std::vector<DisplayPiecePtr> pieces) {
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const DisplayPiecePtr& p) { return !p || p->size() == 0; }),
                 pieces.end());
    pieces_ = std::move(pieces);
    starts_.reserve(pieces_.size());
    unit_starts_.reserve(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (i > 0) {
            ++size_;
            units_ += LINE_FEED;
        }
        starts_.push_back(size_);
        unit_starts_.push_back(units_);
        size_ += pieces_[i]->size();
        units_ += pieces_[i]->units;
    }
}

DisplayText DisplayText::split(std::string_view utf8, std::size_t piece_cells) {
    // A piece is never empty: a text ending in a line feed (an empty last
    // row) stays whole.
    piece_cells = std::max<std::size_t>(piece_cells, 1);
    if (utf8.empty() || utf8.back() == '\n') return DisplayText(utf8);
    std::vector<DisplayPiecePtr> pieces;
    DisplayPieceBuilder builder;
    for (std::size_t i = 0; i < utf8.size();) {
        const kelvara::core::Utf8Step step = kelvara::core::decode_utf8_at(utf8, i);
        i += step.length;
        if (step.cp == U'\n' && builder.size() >= piece_cells) {
            pieces.push_back(builder.make());
        } else {
            builder.append_code_point(step.cp);
        }
    }
    if (!builder.empty()) pieces.push_back(builder.make());
    return DisplayText(std::move(pieces));
}

std::size_t DisplayText::piece_of(std::size_t at) const noexcept {
    // The last piece starting at or before `at`.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
    return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::string DisplayText::str() const {
    std::string out;
    out.reserve(3 * size_);
    append_utf8(0, size_, out);
    return out;
}

void DisplayText::append_utf8(std::size_t from, std::size_t to, std::string& out) const {
    to = std::min(to, size_);
    if (from >= to) return;
    for (std::size_t i = piece_of(from); from < to; ++i) {
        const DisplayPiece& piece = *pieces_[i];
        const std::size_t start = starts_[i];
        const std::size_t end = start + piece.size();
        if (from < end) {
            const std::size_t stop = std::min(end, to);
            piece.append_utf8(from - start, stop - start, out);
            from = stop;
        }
        if (from < to) {
            // The line feed after piece i.
            out += '\n';
            ++from;
        }
    }
}

std::string DisplayText::substr(std::size_t from, std::size_t to) const {
    std::string out;
    if (from < to) out.reserve(3 * (std::min(to, size_) - std::min(from, size_)));
    append_utf8(from, to, out);
    return out;
}

void DisplayText::write_utf16(std::size_t from, std::size_t to, char16_t* out) const noexcept {
    to = std::min(to, size_);
    if (from >= to) return;
    for (std::size_t i = piece_of(from); from < to; ++i) {
        const DisplayPiece& piece = *pieces_[i];
        const std::size_t start = starts_[i];
        const std::size_t end = start + piece.size();
        if (from < end) {
            const std::size_t stop = std::min(end, to);
            out = piece.write_utf16(from - start, stop - start, out);
            from = stop;
        }
        if (from < to) {
            *out++ = u'\n';
            ++from;
        }
    }
}

char32_t DisplayText::at(std::size_t at) const noexcept {
    const std::size_t i = piece_of(at);
    const std::size_t offset = at - starts_[i];
    return offset < pieces_[i]->size() ? pieces_[i]->at(offset) : U'\n';
}

TextUnits DisplayText::count_range(std::size_t from, std::size_t to) const noexcept {
    TextUnits out;
    to = std::min(to, size_);
    if (from >= to) return out;
    // Whole pieces inside the range are counted already.
    for (std::size_t i = piece_of(from); from < to; ++i) {
        const DisplayPiece& piece = *pieces_[i];
        const std::size_t start = starts_[i];
        const std::size_t end = start + piece.size();
        if (from == start && end <= to) {
            out += piece.units;
            from = end;
        } else if (from < end) {
            const std::size_t stop = std::min(end, to);
            out += piece.count_range(from - start, stop - start);
            from = stop;
        }
        if (from < to) {
            out += LINE_FEED;
            ++from;
        }
    }
    return out;
}

std::vector<std::size_t> DisplayText::beyond_bmp() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const DisplayPiece& piece = *pieces_[i];
        if (piece.units.utf16_units == piece.units.code_points) continue;
        for (const PieceChar& c : piece.others) {
            if (c.code_point > 0xFFFF) out.push_back(starts_[i] + c.at);
        }
    }
    return out;
}

std::size_t DisplayText::common_prefix(const DisplayText& a, const DisplayText& b, std::size_t from,
                                       std::size_t limit) noexcept {
    limit = std::min({limit, a.size_ - std::min(from, a.size_), b.size_ - std::min(from, b.size_)});
    std::size_t same = 0;
    while (same < limit) {
        const std::size_t at = from + same;
        const std::size_t i = a.piece_of(at);
        const std::size_t j = b.piece_of(at);
        const std::size_t x = at - a.starts_[i];
        const std::size_t y = at - b.starts_[j];
        const DisplayPiece& p = *a.pieces_[i];
        const DisplayPiece& q = *b.pieces_[j];
        if (x >= p.size() || y >= q.size()) {
            // A line feed between pieces on one side at least.
            if (a.at(at) != b.at(at)) break;
            ++same;
            continue;
        }
        const std::size_t n = std::min({p.size() - x, q.size() - y, limit - same});
        // One piece both share, at the same place in it, is the same text.
        const std::size_t c = &p == &q && x == y ? n : DisplayPiece::common_prefix(p, x, q, y, n);
        same += c;
        if (c < n) break;
    }
    return same;
}

std::size_t DisplayText::common_suffix(const DisplayText& a, const DisplayText& b, std::size_t skip,
                                       std::size_t limit) noexcept {
    limit = std::min({limit, a.size_ - std::min(skip, a.size_), b.size_ - std::min(skip, b.size_)});
    std::size_t same = 0;
    while (same < limit) {
        // The last code point not yet compared, on either side.
        const std::size_t last_a = a.size_ - skip - same - 1;
        const std::size_t last_b = b.size_ - skip - same - 1;
        const std::size_t i = a.piece_of(last_a);
        const std::size_t j = b.piece_of(last_b);
        const std::size_t x = last_a - a.starts_[i];
        const std::size_t y = last_b - b.starts_[j];
        const DisplayPiece& p = *a.pieces_[i];
        const DisplayPiece& q = *b.pieces_[j];
        if (x >= p.size() || y >= q.size()) {
            if (a.at(last_a) != b.at(last_b)) break;
            ++same;
            continue;
        }
        const std::size_t n = std::min({x + 1, y + 1, limit - same});
        const std::size_t c =
            &p == &q && x == y ? n : DisplayPiece::common_suffix(p, x + 1, q, y + 1, n);
        same += c;
        if (c < n) break;
    }
    return same;
}

bool operator==(const DisplayText& a, std::string_view b) {
    // Compared a piece at a time: no copy of the whole text.
    std::size_t at = 0;
    std::string part;
    for (std::size_t i = 0; i < a.pieces_.size(); ++i) {
        part.clear();
        if (i > 0) part += '\n';
        a.pieces_[i]->append_utf8(0, a.pieces_[i]->size(), part);
        if (b.substr(at, part.size()) != part) return false;
        at += part.size();
    }
    return at == b.size();
}

bool operator==(const DisplayText& a, const DisplayText& b) {
    if (a.size_ != b.size_) return false;
    if (a.pieces_ == b.pieces_) return true;
    return DisplayText::common_prefix(a, b, 0, a.size_) == a.size_;
}

std::ostream& operator<<(std::ostream& out, const DisplayText& text) {
    std::string part;
    for (std::size_t i = 0; i < text.pieces_.size(); ++i) {
        part.clear();
        if (i > 0) part += '\n';
        text.pieces_[i]->append_utf8(0, text.pieces_[i]->size(), part);
        out << part;
    }
    return out;
}

}  // namespace kelvara_ide::ui::mapping
