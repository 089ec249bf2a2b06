#include "kelvara_ide/resources/theme.hpp"

#include <QColor>

namespace kelvara_ide::resources {

namespace {

QColor color_of(const std::string& name) { return QColor(QString::fromStdString(name)); }

// Rules name palette roles only (and "transparent"), so the palette alone
// restyles the framing from one theme to the next.
const std::string BASE_STYLESHEET = R"css(
QMainWindow, QDialog {
    background-color: palette(window);
    color: palette(window-text);
}

QToolBar {
    border-bottom: 1px solid palette(mid);
    spacing: 4px;
    padding: 2px;
    background-color: palette(window);
}
QToolButton {
    padding: 4px 8px;
    border-radius: 3px;
    background-color: transparent;
    color: palette(window-text);
}
QToolButton:hover {
    background-color: palette(midlight);
}
QToolButton:pressed, QToolButton:checked {
    background-color: palette(mid);
}

QStatusBar {
    border-top: 1px solid palette(mid);
    background-color: palette(window);
    color: palette(window-text);
}
QStatusBar::item { border: none; }

QTabBar::tab {
    padding: 4px 12px;
    border: 1px solid palette(mid);
    border-bottom: none;
    background-color: palette(window);
    color: palette(window-text);
}
QTabBar::tab:selected {
    background-color: palette(base);
    color: palette(text);
}

QSplitter::handle {
    background-color: palette(mid);
}

QLineEdit, QSpinBox, QComboBox {
    border: 1px solid palette(mid);
    padding: 2px 4px;
    border-radius: 2px;
    background-color: palette(base);
    color: palette(text);
    selection-background-color: palette(highlight);
    selection-color: palette(highlighted-text);
}
QLineEdit:focus, QSpinBox:focus, QComboBox:focus {
    border-color: palette(highlight);
}

QPushButton {
    padding: 4px 12px;
    border: 1px solid palette(mid);
    border-radius: 3px;
    background-color: palette(button);
    color: palette(button-text);
}
QPushButton:hover {
    background-color: palette(midlight);
}
QPushButton:pressed {
    background-color: palette(mid);
}
QPushButton:default {
    border-color: palette(highlight);
}
QPushButton:disabled {
    color: palette(disabled, button-text);
}

QTreeWidget, QTreeView {
    border: 1px solid palette(mid);
    alternate-background-color: palette(alternate-base);
    color: palette(text);
    selection-background-color: palette(highlight);
    selection-color: palette(highlighted-text);
}
QHeaderView::section {
    background-color: palette(window);
    color: palette(window-text);
    border: 1px solid palette(mid);
    padding: 2px 4px;
}

QTextEdit, QPlainTextEdit {
    border: 1px solid palette(mid);
    background-color: palette(base);
    color: palette(text);
    selection-background-color: palette(highlight);
    selection-color: palette(highlighted-text);
}

QMenuBar {
    background-color: palette(window);
    color: palette(window-text);
}
QMenuBar::item:selected {
    background-color: palette(midlight);
}
QMenu {
    background-color: palette(base);
    color: palette(text);
    border: 1px solid palette(mid);
}
QMenu::item:selected {
    background-color: palette(highlight);
    color: palette(highlighted-text);
}
)css";

}  // namespace

const std::string& Theme::build_stylesheet() const { return BASE_STYLESHEET; }

QPalette Theme::build_palette() const {
    // Every consumed role is set explicitly, for all groups at once, so no
    // role is left to whatever the platform's palette would have given.
    QPalette palette;
    const QColor window = color_of(window_bg);
    const QColor base = color_of(base_bg);
    const QColor alternate = color_of(alternate_base_bg);
    const QColor text = color_of(text_fg);
    const QColor muted = color_of(muted_fg);
    const QColor selection = color_of(selection_bg);
    const QColor selected_text = color_of(selection_fg);
    const QColor mid = color_of(border);

    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternate);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, selected_text);
    palette.setColor(QPalette::Mid, mid);
    palette.setColor(QPalette::Midlight, alternate);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, color_of(accent));
    palette.setColor(QPalette::LinkVisited, color_of(accent));

    // Disabled text reads as muted; the active and inactive groups keep the
    // normal colours set above.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, muted);
    return palette;
}

const Theme LIGHT_THEME{};

const Theme DARK_THEME{
    .theme_id = "dark",
    .window_bg = "#2b2b2b",
    .base_bg = "#1e1e1e",
    .alternate_base_bg = "#232323",
    .text_fg = "#e0e0e0",
    .muted_fg = "#888888",
    .accent = "#5294e2",
    .selection_bg = "#264f78",
    .selection_fg = "#ffffff",
    .border = "#4a4a4a",
    .anchor_stale_bg = "#5a4a18",
    .anchor_lost_bg = "#6a2a2a",
    .placeholder_fg = "#e57373",
    .warning_error_fg = "#e57373",
    .source_highlight_bg = "#5a4a18",
    .braille_highlight_bg = "#264f78",
    .highlight_fg = "#ffffff",
};

const Theme HIGH_CONTRAST_THEME{
    .theme_id = "high_contrast",
    .window_bg = "#000000",
    .base_bg = "#000000",
    .alternate_base_bg = "#111111",
    .text_fg = "#ffffff",
    .muted_fg = "#cccccc",
    .accent = "#00ffff",
    .selection_bg = "#ffff00",
    .selection_fg = "#000000",
    .border = "#ffffff",
    .anchor_stale_bg = "#ffff00",
    .anchor_lost_bg = "#ff5555",
    .placeholder_fg = "#ffff00",
    .warning_error_fg = "#ff5555",
    .source_highlight_bg = "#ffff00",
    .braille_highlight_bg = "#00ffff",
    // Black on the yellow, cyan and red grounds: white text read at 1.07:1
    // on the yellow highlight.
    .highlight_fg = "#000000",
};

const Theme& DEFAULT_THEME = LIGHT_THEME;

}  // namespace kelvara_ide::resources
