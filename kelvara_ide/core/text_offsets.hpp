#pragma once
// The studio's one conversion between the engine's code-point offsets and a
// QString's UTF-16 positions. A surrogate pair is one code point of two
// units; any other unit, an unpaired surrogate included, is one code point of
// one unit, so every unit position maps somewhere and nothing throws.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace kelvara_ide::core {

// The UTF-16 units taken by the code point that starts at `unit` of `text`:
// two for a surrogate pair, one for anything else. `unit` must lie in the text.
qsizetype units_at(QStringView text, qsizetype unit) noexcept;

// The number of code points that start in the first `units` units of `text`
// (clamped to the text): every unit starts one except the low half of a pair.
// A position inside a pair counts the pair's code point.
std::int64_t code_points_before(QStringView text, qsizetype units) noexcept;

// The number of code points in `text`.
std::int64_t code_point_count(QStringView text) noexcept;

// The UTF-16 position where code point `code_point` of `text` starts; the
// text's length for an offset at or past its end, 0 for a negative one.
// Walks the text: for many look-ups in one text, build a CodePointIndex.
qsizetype unit_index(QStringView text, std::int64_t code_point) noexcept;

// The unit positions of one text's code points, computed once for repeated
// look-ups. Costs nothing beyond the count while the text lies wholly in the
// Basic Multilingual Plane, where positions and offsets are equal.
class CodePointIndex {
  public:
    CodePointIndex() = default;
    explicit CodePointIndex(QStringView text);

    // The number of code points of the text.
    std::int64_t size() const noexcept { return code_points_; }
    // As unit_index: the position of `code_point`, clamped to [0, size()].
    qsizetype unit_index(std::int64_t code_point) const noexcept;

  private:
    std::int64_t code_points_ = 0;
    // Start of each code point plus one past the end; empty while the
    // positions equal the offsets.
    std::vector<qsizetype> starts_;
};

}  // namespace kelvara_ide::core
