// Runs without any application object: the record, the style sheet and the
// palette need none.
#include "kelvara_ide/resources/theme.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>
#include <QString>
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvara_ide/resources/resources.hpp"

namespace {

using kelvara_ide::resources::DARK_THEME;
using kelvara_ide::resources::DEFAULT_THEME;
using kelvara_ide::resources::HIGH_CONTRAST_THEME;
using kelvara_ide::resources::LIGHT_THEME;
using kelvara_ide::resources::Theme;

QString name_of(const QColor& color) { return color.name(QColor::HexRgb); }

// The colour columns of the three built-in themes, in field order:
// theme_id, window, base, alternate base, text, muted, accent, selection,
// selected text, border, stale, lost, placeholder, error, source highlight,
// braille highlight, text on a highlight.
struct ThemeRow {
    const Theme* theme;
    std::vector<std::string> values;
};

std::vector<std::string> fields_of(const Theme& t) {
    return {t.theme_id,
            t.window_bg,
            t.base_bg,
            t.alternate_base_bg,
            t.text_fg,
            t.muted_fg,
            t.accent,
            t.selection_bg,
            t.selection_fg,
            t.border,
            t.anchor_stale_bg,
            t.anchor_lost_bg,
            t.placeholder_fg,
            t.warning_error_fg,
            t.source_highlight_bg,
            t.braille_highlight_bg,
            t.highlight_fg};
}

TEST(Theme, BuiltInThemesHoldTheirColours) {
    const std::vector<ThemeRow> rows = {
        {&LIGHT_THEME,
         {"light", "#f5f5f5", "#ffffff", "#fafafa", "#1c1c1c", "#7a7a7a", "#3a7bd5", "#cfe7ff",
          "#1c1c1c", "#cccccc", "#fff3a8", "#ffd2d2", "#c0392b", "#d32f2f", "#fff3a8", "#cfe7ff",
          "#1c1c1c"}},
        {&DARK_THEME,
         {"dark", "#2b2b2b", "#1e1e1e", "#232323", "#e0e0e0", "#888888", "#5294e2", "#264f78",
          "#ffffff", "#4a4a4a", "#5a4a18", "#6a2a2a", "#e57373", "#e57373", "#5a4a18", "#264f78",
          "#ffffff"}},
        {&HIGH_CONTRAST_THEME,
         {"high_contrast", "#000000", "#000000", "#111111", "#ffffff", "#cccccc", "#00ffff",
          "#ffff00", "#000000", "#ffffff", "#ffff00", "#ff5555", "#ffff00", "#ff5555", "#ffff00",
          "#00ffff", "#000000"}},
    };
    for (const ThemeRow& row : rows) {
        EXPECT_EQ(fields_of(*row.theme), row.values) << row.values[0];
        // The fonts are the same everywhere, so a switch never re-flows text.
        EXPECT_EQ(row.theme->monospace_font_family, "Consolas, Menlo, monospace");
        EXPECT_EQ(row.theme->braille_font_family,
                  "Cascadia Mono, Consolas, DejaVu Sans Mono, monospace");
        EXPECT_EQ(row.theme->braille_font_point_size, 14);
    }
}

// The contrast ratio of two colours (WCAG 2: relative luminance of sRGB,
// (lighter + 0.05) / (darker + 0.05)).
double contrast(const std::string& a, const std::string& b) {
    const auto luminance = [](const std::string& name) {
        const QColor c(QString::fromStdString(name));
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Theme, ContrastRatiosOfTheHighContrastTheme) {
    const Theme& t = HIGH_CONTRAST_THEME;
    struct Pair {
        const char* what;
        std::string fg;
        std::string bg;
        double at_least;
    };
    // Text and highlighted text at 4.5:1; interface parts (borders, the
    // rings of check boxes, drawn in the text colour) at 3:1.
    const std::vector<Pair> pairs = {
        {"text on the document", t.text_fg, t.base_bg, 4.5},
        {"text on the window", t.text_fg, t.window_bg, 4.5},
        {"text on alternate rows", t.text_fg, t.alternate_base_bg, 4.5},
        {"muted text", t.muted_fg, t.base_bg, 4.5},
        {"selected text", t.selection_fg, t.selection_bg, 4.5},
        {"text on the source highlight", t.highlight_fg, t.source_highlight_bg, 4.5},
        {"text on the braille highlight", t.highlight_fg, t.braille_highlight_bg, 4.5},
        {"text of a stale override", t.highlight_fg, t.anchor_stale_bg, 4.5},
        {"text of a lost override", t.highlight_fg, t.anchor_lost_bg, 4.5},
        {"placeholders", t.placeholder_fg, t.base_bg, 4.5},
        {"error warnings", t.warning_error_fg, t.base_bg, 4.5},
        {"links", t.accent, t.base_bg, 4.5},
        {"borders", t.border, t.window_bg, 3.0},
        {"check box rings", t.text_fg, t.base_bg, 3.0},
    };
    for (const Pair& p : pairs) {
        EXPECT_GE(contrast(p.fg, p.bg), p.at_least)
            << p.what << ": " << p.fg << " on " << p.bg << " is " << contrast(p.fg, p.bg);
    }
    // The palette the studio applies carries the same colours.
    const QPalette palette = t.build_palette();
    EXPECT_GE(contrast(name_of(palette.color(QPalette::HighlightedText)).toStdString(),
                       name_of(palette.color(QPalette::Highlight)).toStdString()),
              4.5);
    EXPECT_GE(contrast(name_of(palette.color(QPalette::Text)).toStdString(),
                       name_of(palette.color(QPalette::Base)).toStdString()),
              4.5);
}

// The light and dark themes keep their highlighted text readable too.
TEST(Theme, TextOnHighlightsReadsInEveryTheme) {
    for (const Theme* t : {&LIGHT_THEME, &DARK_THEME, &HIGH_CONTRAST_THEME}) {
        for (const std::string& ground : {t->source_highlight_bg, t->braille_highlight_bg,
                                          t->anchor_stale_bg, t->anchor_lost_bg}) {
            EXPECT_GE(contrast(t->highlight_fg, ground), 4.5) << t->theme_id << " " << ground;
        }
    }
}

// Shared themes are read-only: a theme is replaced whole, never edited.
static_assert(std::is_const_v<std::remove_reference_t<decltype(LIGHT_THEME)>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(DARK_THEME)>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(HIGH_CONTRAST_THEME)>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(DEFAULT_THEME)>>);

TEST(Theme, DefaultIsTheLightThemeObjectAndTheAllDefaultsRecord) {
    EXPECT_EQ(&DEFAULT_THEME, &LIGHT_THEME);
    EXPECT_EQ(LIGHT_THEME, Theme{});
}

TEST(Theme, OnlyAnIdGivenIsTheLightThemeUnderAnotherKey) {
    const Theme custom{.theme_id = "sepia"};
    Theme renamed = LIGHT_THEME;
    renamed.theme_id = "sepia";
    EXPECT_EQ(custom, renamed);
    EXPECT_NE(custom, LIGHT_THEME);
}

// The style sheet, composed here from its groups of rules: selector, a
// blank and a brace; four-blank indented declarations; a closing brace; one
// empty line between groups; the whole text opens with a line break.
std::string expected_stylesheet() {
    using Rule = std::pair<std::string, std::vector<std::string>>;
    const std::vector<std::vector<Rule>> groups = {
        {{"QMainWindow, QDialog",
          {"background-color: palette(window);", "color: palette(window-text);"}}},
        {{"QToolBar",
          {"border-bottom: 1px solid palette(mid);", "spacing: 4px;", "padding: 2px;",
           "background-color: palette(window);"}},
         {"QToolButton",
          {"padding: 4px 8px;", "border-radius: 3px;", "background-color: transparent;",
           "color: palette(window-text);"}},
         {"QToolButton:hover", {"background-color: palette(midlight);"}},
         {"QToolButton:pressed, QToolButton:checked", {"background-color: palette(mid);"}}},
        {{"QStatusBar",
          {"border-top: 1px solid palette(mid);", "background-color: palette(window);",
           "color: palette(window-text);"}},
         {"QStatusBar::item", {"border: none;"}}},
        {{"QTabBar::tab",
          {"padding: 4px 12px;", "border: 1px solid palette(mid);", "border-bottom: none;",
           "background-color: palette(window);", "color: palette(window-text);"}},
         {"QTabBar::tab:selected", {"background-color: palette(base);", "color: palette(text);"}}},
        {{"QSplitter::handle", {"background-color: palette(mid);"}}},
        {{"QLineEdit, QSpinBox, QComboBox",
          {"border: 1px solid palette(mid);", "padding: 2px 4px;", "border-radius: 2px;",
           "background-color: palette(base);", "color: palette(text);",
           "selection-background-color: palette(highlight);",
           "selection-color: palette(highlighted-text);"}},
         {"QLineEdit:focus, QSpinBox:focus, QComboBox:focus",
          {"border-color: palette(highlight);"}}},
        {{"QPushButton",
          {"padding: 4px 12px;", "border: 1px solid palette(mid);", "border-radius: 3px;",
           "background-color: palette(button);", "color: palette(button-text);"}},
         {"QPushButton:hover", {"background-color: palette(midlight);"}},
         {"QPushButton:pressed", {"background-color: palette(mid);"}},
         {"QPushButton:default", {"border-color: palette(highlight);"}},
         {"QPushButton:disabled", {"color: palette(disabled, button-text);"}}},
        {{"QTreeWidget, QTreeView",
          {"border: 1px solid palette(mid);",
           "alternate-background-color: palette(alternate-base);", "color: palette(text);",
           "selection-background-color: palette(highlight);",
           "selection-color: palette(highlighted-text);"}},
         {"QHeaderView::section",
          {"background-color: palette(window);", "color: palette(window-text);",
           "border: 1px solid palette(mid);", "padding: 2px 4px;"}}},
        {{"QTextEdit, QPlainTextEdit",
          {"border: 1px solid palette(mid);", "background-color: palette(base);",
           "color: palette(text);", "selection-background-color: palette(highlight);",
           "selection-color: palette(highlighted-text);"}}},
        {{"QMenuBar", {"background-color: palette(window);", "color: palette(window-text);"}},
         {"QMenuBar::item:selected", {"background-color: palette(midlight);"}},
         {"QMenu",
          {"background-color: palette(base);", "color: palette(text);",
           "border: 1px solid palette(mid);"}},
         {"QMenu::item:selected",
          {"background-color: palette(highlight);", "color: palette(highlighted-text);"}}},
    };
    std::string text = "\n";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) text += "\n";
        for (const Rule& rule : groups[g]) {
            if (rule.first == "QStatusBar::item") {
                text += rule.first + " { " + rule.second.front() + " }\n";
                continue;
            }
            text += rule.first + " {\n";
            for (const std::string& declaration : rule.second) {
                text += "    " + declaration + "\n";
            }
            text += "}\n";
        }
    }
    return text;
}

TEST(Theme, StylesheetIsTheSharedTemplateByteForByte) {
    const std::string expected = expected_stylesheet();
    EXPECT_EQ(LIGHT_THEME.build_stylesheet(), expected);
    EXPECT_EQ(DARK_THEME.build_stylesheet(), expected);
    EXPECT_EQ(HIGH_CONTRAST_THEME.build_stylesheet(), expected);
    EXPECT_EQ(expected.rfind("\n}\n"), expected.size() - 3);
}

TEST(Theme, StylesheetNamesNoColourButTransparent) {
    const std::string& sheet = DARK_THEME.build_stylesheet();
    EXPECT_EQ(sheet.find('#'), std::string::npos);
    EXPECT_EQ(sheet.find("rgb"), std::string::npos);
    EXPECT_NE(sheet.find("transparent"), std::string::npos);
}

// Role -> expected colour in every group, by theme.
struct RoleColour {
    QPalette::ColorRole role;
    const char* colour;
};

void expect_roles_in_all_groups(const QPalette& palette, const std::vector<RoleColour>& roles,
                                const char* what) {
    for (const RoleColour& entry : roles) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(name_of(palette.color(group, entry.role)), entry.colour)
                << what << " role " << entry.role << " group " << group;
        }
    }
}

TEST(Theme, DarkPaletteSetsEveryConsumedRole) {
    const QPalette palette = DARK_THEME.build_palette();
    expect_roles_in_all_groups(palette,
                               {
                                   {QPalette::Window, "#2b2b2b"},
                                   {QPalette::Button, "#2b2b2b"},
                                   {QPalette::WindowText, "#e0e0e0"},
                                   {QPalette::Text, "#e0e0e0"},
                                   {QPalette::ButtonText, "#e0e0e0"},
                                   {QPalette::ToolTipText, "#e0e0e0"},
                                   {QPalette::Base, "#1e1e1e"},
                                   {QPalette::ToolTipBase, "#1e1e1e"},
                                   {QPalette::AlternateBase, "#232323"},
                                   {QPalette::Midlight, "#232323"},
                                   {QPalette::Mid, "#4a4a4a"},
                                   {QPalette::Highlight, "#264f78"},
                                   {QPalette::HighlightedText, "#ffffff"},
                                   {QPalette::PlaceholderText, "#888888"},
                                   {QPalette::Link, "#5294e2"},
                                   {QPalette::LinkVisited, "#5294e2"},
                               },
                               "dark");
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        EXPECT_EQ(name_of(palette.color(QPalette::Disabled, role)), "#888888") << role;
    }
    // Disabled roles other than the four text roles keep the normal colour.
    EXPECT_EQ(name_of(palette.color(QPalette::Disabled, QPalette::Window)), "#2b2b2b");
    EXPECT_EQ(name_of(palette.color(QPalette::Disabled, QPalette::Highlight)), "#264f78");
}

TEST(Theme, HighContrastPaletteIsBlackWithYellowSelection) {
    const QPalette palette = HIGH_CONTRAST_THEME.build_palette();
    expect_roles_in_all_groups(palette,
                               {
                                   {QPalette::Window, "#000000"},
                                   {QPalette::Button, "#000000"},
                                   {QPalette::Base, "#000000"},
                                   {QPalette::ToolTipBase, "#000000"},
                                   {QPalette::AlternateBase, "#111111"},
                                   {QPalette::Midlight, "#111111"},
                                   {QPalette::WindowText, "#ffffff"},
                                   {QPalette::Text, "#ffffff"},
                                   {QPalette::ButtonText, "#ffffff"},
                                   {QPalette::ToolTipText, "#ffffff"},
                                   {QPalette::Mid, "#ffffff"},
                                   {QPalette::Highlight, "#ffff00"},
                                   {QPalette::HighlightedText, "#000000"},
                                   {QPalette::PlaceholderText, "#cccccc"},
                                   {QPalette::Link, "#00ffff"},
                                   {QPalette::LinkVisited, "#00ffff"},
                               },
                               "high contrast");
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        EXPECT_EQ(name_of(palette.color(QPalette::Disabled, role)), "#cccccc") << role;
    }
}

TEST(Theme, LightPaletteUsesTheDefaults) {
    const QPalette palette = LIGHT_THEME.build_palette();
    EXPECT_EQ(name_of(palette.color(QPalette::Active, QPalette::Window)), "#f5f5f5");
    EXPECT_EQ(name_of(palette.color(QPalette::Active, QPalette::Base)), "#ffffff");
    EXPECT_EQ(name_of(palette.color(QPalette::Active, QPalette::Mid)), "#cccccc");
    EXPECT_EQ(name_of(palette.color(QPalette::Disabled, QPalette::Text)), "#7a7a7a");
    EXPECT_EQ(name_of(palette.color(QPalette::Inactive, QPalette::Text)), "#1c1c1c");
}

TEST(Theme, RolesTheThemeDoesNotSetKeepTheDefaultPalette) {
    const QPalette fresh;
    const QPalette palette = DARK_THEME.build_palette();
    for (QPalette::ColorRole role :
         {QPalette::Light, QPalette::Dark, QPalette::Shadow, QPalette::BrightText}) {
        EXPECT_EQ(palette.color(QPalette::Active, role), fresh.color(QPalette::Active, role))
            << role;
    }
}

TEST(Theme, EachCallBuildsASeparateEqualPalette) {
    QPalette first = DARK_THEME.build_palette();
    const QPalette second = DARK_THEME.build_palette();
    EXPECT_EQ(first, second);
    first.setColor(QPalette::Window, QColor("#123456"));
    EXPECT_EQ(name_of(second.color(QPalette::Active, QPalette::Window)), "#2b2b2b");
}

TEST(Theme, UnreadableColourTextGivesAnInvalidColourWithoutComplaint) {
    const Theme odd{.theme_id = "odd", .window_bg = "not a colour"};
    const QPalette palette = odd.build_palette();
    EXPECT_FALSE(palette.color(QPalette::Active, QPalette::Window).isValid());
    EXPECT_EQ(name_of(palette.color(QPalette::Active, QPalette::Base)), "#ffffff");
}

}  // namespace
