#include "kelvara_ide/ui/features/layout_state.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::ui::features {

namespace {

using domain::clamp_braille_line_width;
using domain::clamp_braille_page_height;
using domain::clamp_braille_paragraph_indent;
using domain::coerce_braille_music_scheme;
using domain::coerce_braille_page_number_position;

// Every field made valid, in field order.
BraillePaneLayout coerced(const BraillePaneLayout& raw) {
    return BraillePaneLayout{
        .line_width = clamp_braille_line_width(raw.line_width),
        .page_height = clamp_braille_page_height(raw.page_height),
        .show_page_numbers = raw.show_page_numbers,
        .show_page_break_marker = raw.show_page_break_marker,
        .page_number_position = coerce_braille_page_number_position(raw.page_number_position),
        .paragraph_indent = clamp_braille_paragraph_indent(raw.paragraph_indent),
        .music_scheme = coerce_braille_music_scheme(raw.music_scheme),
    };
}

BraillePaneLayout from_preferences_fields(const domain::Preferences& prefs) {
    return BraillePaneLayout{
        .line_width = prefs.braille_line_width,
        .page_height = prefs.braille_page_height,
        .show_page_numbers = prefs.braille_show_page_numbers,
        .show_page_break_marker = prefs.braille_show_page_break_marker,
        .page_number_position = prefs.braille_page_number_position,
        .paragraph_indent = prefs.braille_paragraph_indent,
        .music_scheme = prefs.braille_music_scheme,
    };
}

// Clears the adoption flag on every way out of a sync, an error included.
class AdoptionScope {
  public:
    explicit AdoptionScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~AdoptionScope() { flag_ = false; }
    AdoptionScope(const AdoptionScope&) = delete;
    AdoptionScope& operator=(const AdoptionScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

kelvara::renderer::LayoutOptions BraillePaneLayout::to_layout_options() const {
    kelvara::renderer::LayoutOptions options;
    options.line_width = line_width;
    options.page_height = page_height > 0 ? std::optional<std::int64_t>(page_height) : std::nullopt;
    options.show_page_numbers = show_page_numbers;
    options.page_number_position = page_number_position;
    options.paragraph_indent = paragraph_indent;
    options.music_scheme = music_scheme;
    return options;
}

domain::project::LayoutSnapshot BraillePaneLayout::to_snapshot() const {
    return domain::project::LayoutSnapshot{
        .line_width = line_width,
        .page_height = page_height,
        .show_page_numbers = show_page_numbers,
        .show_page_break_marker = show_page_break_marker,
        .page_number_position = page_number_position,
        .paragraph_indent = paragraph_indent,
        .music_scheme = music_scheme,
    };
}

BraillePaneLayout BraillePaneLayout::from_snapshot(const domain::project::LayoutSnapshot& snap) {
    return BraillePaneLayout{
        .line_width = snap.line_width,
        .page_height = snap.page_height,
        .show_page_numbers = snap.show_page_numbers,
        .show_page_break_marker = snap.show_page_break_marker,
        .page_number_position = snap.page_number_position,
        .paragraph_indent = snap.paragraph_indent,
        .music_scheme = snap.music_scheme,
    };
}

std::int64_t LayoutNumber::to_integer() const {
    if (const auto* whole = std::get_if<std::int64_t>(&value_)) return *whole;
    const double number = std::get<double>(value_);
    if (std::isnan(number)) throw kelvara::core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(number)) {
        throw kelvara::core::ValueError("cannot convert float infinity to integer");
    }
    const double truncated = std::trunc(number);
    // 2^63 is exactly representable; anything at or beyond it, or below
    // -2^63, saturates.
    constexpr double limit = 9223372036854775808.0;
    if (truncated >= limit) return std::numeric_limits<std::int64_t>::max();
    if (truncated < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

LayoutState::LayoutState(const BraillePaneLayout& initial, QObject* parent)
    : QObject(parent), values_(coerced(initial)) {}

LayoutState::LayoutState(QObject* parent) : LayoutState(BraillePaneLayout{}, parent) {}

LayoutState* LayoutState::from_preferences(const domain::Preferences& prefs, QObject* parent) {
    return new LayoutState(from_preferences_fields(prefs), parent);
}

void LayoutState::sync_from_preferences(const domain::Preferences& prefs) {
    apply_fields(coerced(from_preferences_fields(prefs)));
}

void LayoutState::sync_from_pane_layout(const BraillePaneLayout& layout) {
    const AdoptionScope scope(adopting_from_file_);
    apply_fields(coerced(layout));
}

void LayoutState::apply_fields(const BraillePaneLayout& coerced_values) {
    if (coerced_values == values_) return;
    values_ = coerced_values;
    Q_EMIT changed();
}

template <typename T>
void LayoutState::set_one(T BraillePaneLayout::*field, T value) {
    if (values_.*field == value) return;
    values_.*field = std::move(value);
    Q_EMIT changed();
}

void LayoutState::set_line_width(LayoutNumber value) {
    set_one(&BraillePaneLayout::line_width, clamp_braille_line_width(value.to_integer()));
}

void LayoutState::set_page_height(LayoutNumber value) {
    set_one(&BraillePaneLayout::page_height, clamp_braille_page_height(value.to_integer()));
}

void LayoutState::set_show_page_numbers(bool value) {
    set_one(&BraillePaneLayout::show_page_numbers, value);
}

void LayoutState::set_show_page_break_marker(bool value) {
    set_one(&BraillePaneLayout::show_page_break_marker, value);
}

void LayoutState::set_page_number_position(std::string_view value) {
    set_one(&BraillePaneLayout::page_number_position, coerce_braille_page_number_position(value));
}

void LayoutState::set_paragraph_indent(LayoutNumber value) {
    set_one(&BraillePaneLayout::paragraph_indent,
            clamp_braille_paragraph_indent(value.to_integer()));
}

void LayoutState::set_music_scheme(std::string_view value) {
    set_one(&BraillePaneLayout::music_scheme, coerce_braille_music_scheme(value));
}

kelvara::renderer::LayoutOptions LayoutState::to_layout_options() const {
    return values_.to_layout_options();
}

}  // namespace kelvara_ide::ui::features
