#include "kelvara_ide/ui/mapping/display_text.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

constexpr TextUnits LINE_FEED{.code_points = 1, .utf16_units = 1};

}  // namespace

// Every byte that is no continuation byte starts a code point, and a
// four-byte one needs two units. The flags of each byte are summed in its
// own lane of a 64-bit word; byte by byte a long braille text took longer
// than a frame.
TextUnits count_text_units(std::string_view bytes) noexcept {
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFULL;
    // The sum of the eight byte lanes (each at most 255).
    const auto lanes = [](std::uint64_t x) {
        x = (x & EVEN_BYTES) + ((x >> 8) & EVEN_BYTES);
        return static_cast<std::int64_t>((x * 0x0001000100010001ULL) >> 48);
    };
    std::int64_t continuations = 0;
    std::int64_t four_byte_leads = 0;
    std::size_t i = 0;
    while (i + 8 <= bytes.size()) {
        std::uint64_t cont_lanes = 0;
        std::uint64_t four_lanes = 0;
        // At most 255 words before a lane could overflow.
        for (int k = 0; k < 255 && i + 8 <= bytes.size(); ++k, i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            // A continuation byte is 10xxxxxx: its top bit set, the next clear.
            cont_lanes += (word & ~(word << 1) & HIGH) >> 7;
            // A four-byte lead is 11110xxx (in well-formed text every byte
            // of 0xF0 or more): its top four bits set.
            four_lanes += (word & (word << 1) & (word << 2) & (word << 3) & HIGH) >> 7;
        }
        continuations += lanes(cont_lanes);
        four_byte_leads += lanes(four_lanes);
    }
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) == 0x80) ++continuations;
        if (b >= 0xF0) ++four_byte_leads;
    }
    TextUnits out;
    out.code_points = static_cast<std::int64_t>(bytes.size()) - continuations;
    out.utf16_units = out.code_points + four_byte_leads;
    return out;
}

DisplayPiecePtr make_display_piece(std::string text) {
    // A piece lives as long as the layouts that share it: no room to grow.
    if (text.capacity() > text.size() + text.size() / 8 + 64) text.shrink_to_fit();
    const TextUnits units = count_text_units(text);
    return std::make_shared<const DisplayPiece>(
        DisplayPiece{.text = std::move(text), .units = units});
}

DisplayText::DisplayText(std::string text) {
    if (text.empty()) return;
    std::vector<DisplayPiecePtr> one{make_display_piece(std::move(text))};
    *this = DisplayText(std::move(one));
}

DisplayText::DisplayText(std::vector<DisplayPiecePtr> pieces) {
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const DisplayPiecePtr& p) { return !p || p->text.empty(); }),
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
        size_ += pieces_[i]->text.size();
        units_ += pieces_[i]->units;
    }
}

DisplayText DisplayText::split(std::string text, std::size_t piece_bytes) {
    // A piece is never empty: a text ending in a line feed (an empty last
    // row) stays whole.
    piece_bytes = std::max<std::size_t>(piece_bytes, 1);
    if (text.size() <= piece_bytes || text.back() == '\n') return DisplayText(std::move(text));
    std::vector<DisplayPiecePtr> pieces;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t cut = text.size();
        if (text.size() - from > piece_bytes) {
            cut = std::min(text.find('\n', from + piece_bytes), text.size());
        }
        pieces.push_back(make_display_piece(text.substr(from, cut - from)));
        from = cut + 1;
    }
    return DisplayText(std::move(pieces));
}

std::size_t DisplayText::piece_of(std::size_t at) const noexcept {
    // The last piece starting at or before `at`.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
    return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::string DisplayText::str() const {
    std::string out;
    out.reserve(size_);
    append_range(0, size_, out);
    return out;
}

void DisplayText::append_range(std::size_t from, std::size_t to, std::string& out) const {
    to = std::min(to, size_);
    while (from < to) {
        const std::string_view part = view_from(from);
        const std::size_t n = std::min(part.size(), to - from);
        out.append(part.data(), n);
        from += n;
    }
}

std::string DisplayText::substr(std::size_t from, std::size_t to) const {
    std::string out;
    if (from < to) out.reserve(std::min(to, size_) - std::min(from, size_));
    append_range(from, to, out);
    return out;
}

char DisplayText::at(std::size_t at) const noexcept { return view_from(at).front(); }

std::string_view DisplayText::view_from(std::size_t at) const noexcept {
    static constexpr char LF = '\n';
    const std::size_t i = piece_of(at);
    const std::string& text = pieces_[i]->text;
    const std::size_t offset = at - starts_[i];
    if (offset < text.size()) return std::string_view(text).substr(offset);
    return std::string_view(&LF, 1);
}

std::string_view DisplayText::view_to(std::size_t end) const noexcept {
    static constexpr char LF = '\n';
    const std::size_t i = piece_of(end - 1);
    const std::size_t offset = end - starts_[i];
    if (offset <= pieces_[i]->text.size())
        return std::string_view(pieces_[i]->text).substr(0, offset);
    return std::string_view(&LF, 1);
}

TextUnits DisplayText::count_range(std::size_t from, std::size_t to) const noexcept {
    TextUnits out;
    to = std::min(to, size_);
    if (from >= to) return out;
    // Whole pieces inside the range are counted already.
    std::size_t i = piece_of(from);
    while (from < to) {
        const std::size_t start = starts_[i];
        const std::size_t end = start + pieces_[i]->text.size();
        if (from == start && end <= to) {
            out += pieces_[i]->units;
            from = end;
        } else if (from < end) {
            const std::size_t stop = std::min(end, to);
            out += count_text_units(
                std::string_view(pieces_[i]->text).substr(from - start, stop - from));
            from = stop;
        }
        if (from < to && from == end) {
            // The line feed after piece i.
            out += LINE_FEED;
            ++from;
            ++i;
        }
    }
    return out;
}

std::size_t DisplayText::common_prefix(const DisplayText& a, const DisplayText& b, std::size_t from,
                                       std::size_t limit) noexcept {
    limit = std::min({limit, a.size_ - std::min(from, a.size_), b.size_ - std::min(from, b.size_)});
    std::size_t same = 0;
    while (same < limit) {
        const std::string_view x = a.view_from(from + same);
        const std::string_view y = b.view_from(from + same);
        const std::size_t n = std::min({x.size(), y.size(), limit - same});
        const std::size_t c = kelvara::core::common_prefix(x.substr(0, n), y.substr(0, n));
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
        const std::string_view x = a.view_to(a.size_ - skip - same);
        const std::string_view y = b.view_to(b.size_ - skip - same);
        const std::size_t n = std::min({x.size(), y.size(), limit - same});
        const std::size_t c =
            kelvara::core::common_suffix(x.substr(x.size() - n), y.substr(y.size() - n), n);
        same += c;
        if (c < n) break;
    }
    return same;
}

bool operator==(const DisplayText& a, std::string_view b) {
    if (a.size_ != b.size()) return false;
    std::size_t at = 0;
    while (at < a.size_) {
        const std::string_view part = a.view_from(at);
        if (b.substr(at, part.size()) != part) return false;
        at += part.size();
    }
    return true;
}

bool operator==(const DisplayText& a, const DisplayText& b) {
    if (a.size_ != b.size_) return false;
    if (a.pieces_ == b.pieces_) return true;
    return DisplayText::common_prefix(a, b, 0, a.size_) == a.size_;
}

std::ostream& operator<<(std::ostream& out, const DisplayText& text) {
    std::size_t at = 0;
    while (at < text.size_) {
        const std::string_view part = text.view_from(at);
        out << part;
        at += part.size();
    }
    return out;
}

}  // namespace kelvara_ide::ui::mapping
