#include "kelvara_ide/core/text_offsets.hpp"

#include <algorithm>

namespace kelvara_ide::core {

qsizetype units_at(QStringView text, qsizetype unit) noexcept {
    if (text[unit].isHighSurrogate() && unit + 1 < text.size() && text[unit + 1].isLowSurrogate()) {
        return 2;
    }
    return 1;
}

std::int64_t code_points_before(QStringView text, qsizetype units) noexcept {
    const qsizetype n = std::clamp<qsizetype>(units, 0, text.size());
    const QChar* data = text.data();
    // Runs on every keystroke over the text before the caret, hence the
    // plain loop over the units.
    std::int64_t pair_tails = 0;
    for (qsizetype i = 1; i < n; ++i) {
        pair_tails += (data[i].isLowSurrogate() && data[i - 1].isHighSurrogate()) ? 1 : 0;
    }
    return n - pair_tails;
}

std::int64_t code_point_count(QStringView text) noexcept {
    return code_points_before(text, text.size());
}

qsizetype unit_index(QStringView text, std::int64_t code_point) noexcept {
    qsizetype u = 0;
    for (std::int64_t i = 0; i < code_point && u < text.size(); ++i) {
        u += units_at(text, u);
    }
    return u;
}

CodePointIndex::CodePointIndex(QStringView text) {
    code_points_ = code_point_count(text);
    if (code_points_ == text.size()) return;
    starts_.reserve(static_cast<std::size_t>(code_points_) + 1);
    for (qsizetype u = 0; u < text.size(); u += units_at(text, u)) {
        starts_.push_back(u);
    }
    starts_.push_back(text.size());
}

qsizetype CodePointIndex::unit_index(std::int64_t code_point) const noexcept {
    const std::int64_t at = std::clamp<std::int64_t>(code_point, 0, code_points_);
    if (starts_.empty()) return static_cast<qsizetype>(at);
    return starts_[static_cast<std::size_t>(at)];
}

}  // namespace kelvara_ide::core
