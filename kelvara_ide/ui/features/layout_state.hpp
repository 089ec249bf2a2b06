#pragma once
// The window's live braille layout: line width, page height, page numbers
// and their corner, the braille pane's page-break rule, paragraph indent and
// music scheme.
//
// BraillePaneLayout is the plain seven-value record that travels to each
// document's controller and into a project file. LayoutState is the one live
// copy per main window, shared by every tab: it keeps every value valid (the
// preferences' layout rules) and emits `changed` once per gesture that really
// moved something, never for a change to the value already held.
//
// GUI thread only. Subscribers must connect directly: a subscriber tells a
// project's layout being adopted from its file (apply it, do not mark the tab
// dirty) from a user's change by reading adopting_from_file() during the
// emit, and a queued slot would always read false.
#include <QObject>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/domain/layout_snapshot.hpp"
#include "kelvara_ide/domain/preferences.hpp"

namespace kelvara_ide::ui::features {

// The seven layout values. Building one checks nothing: values are made
// valid on their way into a LayoutState, and a project file's reader has
// already made its snapshot valid.
struct BraillePaneLayout {
    std::int64_t line_width = domain::DEFAULT_BRAILLE_LINE_WIDTH;
    // Lines per page; 0 means no pagination.
    std::int64_t page_height = domain::DEFAULT_BRAILLE_PAGE_HEIGHT;
    bool show_page_numbers = domain::DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS;
    // Pane only: a rule between pages in the braille pane; the renderer never
    // sees it.
    bool show_page_break_marker = domain::DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER;
    std::string page_number_position{domain::DEFAULT_BRAILLE_PAGE_NUMBER_POSITION};
    std::int64_t paragraph_indent = domain::DEFAULT_BRAILLE_PARAGRAPH_INDENT;
    std::string music_scheme{domain::DEFAULT_BRAILLE_MUSIC_SCHEME};

    bool operator==(const BraillePaneLayout&) const = default;

    // The renderer's options: a page height above 0 is kept, 0 or less
    // becomes absent (no pagination); the marker flag is dropped; every
    // other option keeps its own default.
    kelvara::renderer::LayoutOptions to_layout_options() const;
    // All seven values unchanged, the marker and a page height of 0 included.
    domain::project::LayoutSnapshot to_snapshot() const;
    // All seven values unchanged, without clamping.
    static BraillePaneLayout from_snapshot(const domain::project::LayoutSnapshot& snap);
};

// A count as the layout setters take it: any integer, a boolean (1 or 0) or
// a floating-point number, truncated toward zero. A count beyond 64 bits
// reads as the nearest 64-bit value, which the layout's ranges pin anyway.
class LayoutNumber {
  public:
    template <typename T>
    requires std::is_arithmetic_v<T> LayoutNumber(T value)
    noexcept : value_(from(value)) {}

    // The integer the number stands for. ValueError for NaN or an infinity,
    // which name no integer.
    std::int64_t to_integer() const;

  private:
    using Stored = std::variant<std::int64_t, double>;

    template <typename T>
    static Stored from(T value) noexcept {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<double>(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            return std::int64_t{value ? 1 : 0};
        } else if constexpr (std::is_unsigned_v<T>) {
            constexpr auto top =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(
                static_cast<std::uint64_t>(value) > top ? top : static_cast<std::uint64_t>(value));
        } else {
            return static_cast<std::int64_t>(value);
        }
    }

    Stored value_;
};

class LayoutState : public QObject {
    Q_OBJECT

  public:
    // Holds `initial` made valid; emits nothing.
    explicit LayoutState(const BraillePaneLayout& initial = {}, QObject* parent = nullptr);
    explicit LayoutState(QObject* parent);

    // A new state holding the preferences' seven layout values, made valid.
    // Owned by `parent`, or by the caller when there is none.
    [[nodiscard]] static LayoutState* from_preferences(const domain::Preferences& prefs,
                                                       QObject* parent = nullptr);

    // Adopts the preferences' layout (Apply in the settings dialog): at most
    // one `changed`.
    void sync_from_preferences(const domain::Preferences& prefs);
    // Adopts a layout read from a project file for the whole window: at most
    // one `changed`, emitted while adopting_from_file() reads true. The
    // values are made valid again, whoever the caller is.
    void sync_from_pane_layout(const BraillePaneLayout& layout);

    // True only while sync_from_pane_layout runs.
    bool adopting_from_file() const noexcept { return adopting_from_file_; }
    std::int64_t line_width() const noexcept { return values_.line_width; }
    // 0 means no pagination.
    std::int64_t page_height() const noexcept { return values_.page_height; }
    bool show_page_numbers() const noexcept { return values_.show_page_numbers; }
    bool show_page_break_marker() const noexcept { return values_.show_page_break_marker; }
    const std::string& page_number_position() const noexcept {
        return values_.page_number_position;
    }
    std::int64_t paragraph_indent() const noexcept { return values_.paragraph_indent; }
    const std::string& music_scheme() const noexcept { return values_.music_scheme; }

    // Each stores its value made valid and emits `changed` once, or does
    // nothing when that equals the value held. The counting setters throw
    // ValueError for a number that names no integer, and then change
    // nothing.
    void set_line_width(LayoutNumber value);
    void set_page_height(LayoutNumber value);
    void set_show_page_numbers(bool value);
    void set_show_page_break_marker(bool value);
    void set_page_number_position(std::string_view value);
    void set_paragraph_indent(LayoutNumber value);
    void set_music_scheme(std::string_view value);

    // As BraillePaneLayout::to_layout_options of the current values.
    kelvara::renderer::LayoutOptions to_layout_options() const;
    // The current seven values.
    BraillePaneLayout to_pane_layout() const { return values_; }

  Q_SIGNALS:
    // Something moved; read the accessors or take to_pane_layout().
    void changed();

  private:
    // Stores `coerced` and emits once when it differs from what is held.
    void apply_fields(const BraillePaneLayout& coerced);
    template <typename T>
    void set_one(T BraillePaneLayout::*field, T value);

    BraillePaneLayout values_;
    bool adopting_from_file_ = false;
};

}  // namespace kelvara_ide::ui::features
