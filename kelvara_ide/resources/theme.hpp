#pragma once
// One colour theme of the studio and what the toolkit consumes of it.
//
// A theme feeds three layers: the QPalette that build_palette makes (menus,
// tool tips, drop-down lists and everything painted by default), the style
// sheet that build_stylesheet returns (framing and states; it names palette
// roles only, so one text serves every theme), and the direct fields that
// panes read to build their own formats and brushes.
//
// A Theme is built whole and then only read: the shared instances are const,
// and a switch replaces the active theme instead of editing it.
#include <QPalette>
#include <string>

namespace kelvara_ide::resources {

struct Theme {
    std::string theme_id = "light";
    std::string window_bg = "#f5f5f5";
    std::string base_bg = "#ffffff";
    std::string alternate_base_bg = "#fafafa";
    std::string text_fg = "#1c1c1c";
    std::string muted_fg = "#7a7a7a";
    std::string accent = "#3a7bd5";
    std::string selection_bg = "#cfe7ff";
    std::string selection_fg = "#1c1c1c";
    std::string border = "#cccccc";
    std::string anchor_stale_bg = "#fff3a8";
    std::string anchor_lost_bg = "#ffd2d2";
    std::string placeholder_fg = "#c0392b";
    std::string warning_error_fg = "#d32f2f";
    std::string source_highlight_bg = "#fff3a8";
    std::string braille_highlight_bg = "#cfe7ff";
    // Text drawn over the source and braille highlights and over the stale
    // and lost anchor backgrounds.
    std::string highlight_fg = "#1c1c1c";
    std::string monospace_font_family = "Consolas, Menlo, monospace";
    std::string braille_font_family = "Cascadia Mono, Consolas, DejaVu Sans Mono, monospace";
    int braille_font_point_size = 14;

    // The shared style-sheet template; the same text for every theme.
    const std::string& build_stylesheet() const;

    // A new palette: a default-constructed QPalette with every role the
    // studio consumes set from this theme's colours. Colour texts go to
    // QColor unchecked. Needs no application object.
    QPalette build_palette() const;

    bool operator==(const Theme&) const = default;
};

// The three built-in themes. LIGHT_THEME is the record with all defaults;
// the other two share its font fields, so a switch never re-flows text.
extern const Theme LIGHT_THEME;
extern const Theme DARK_THEME;
extern const Theme HIGH_CONTRAST_THEME;
// What widgets use when no theme is active: the very object LIGHT_THEME.
extern const Theme& DEFAULT_THEME;

}  // namespace kelvara_ide::resources
