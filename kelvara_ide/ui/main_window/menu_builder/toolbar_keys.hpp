#pragma once
// The translation keys of the toolbar's texts, shared by the toolbar builder
// and the relabelling after a language switch.
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QString>

namespace kelvara_ide::ui::main_window::toolbar_keys {

inline constexpr const char* TITLE = "toolbar.title";
inline constexpr const char* PROFILE_LABEL = "toolbar.profile.label";
inline constexpr const char* PROFILE_TIP = "toolbar.profile.tip";
inline constexpr const char* WORKSPACE_LABEL = "toolbar.workspace.label_personal";
inline constexpr const char* WORKSPACE_TIP = "toolbar.workspace.tip";
inline constexpr const char* WORKSPACE_ACCESSIBLE = "toolbar.workspace.accessible";
inline constexpr const char* SHOW_PAGE_NUMBERS = "toolbar.braille_layout.show_page_numbers";
inline constexpr const char* SHOW_PAGE_NUMBERS_TIP = "toolbar.braille_layout.show_page_numbers.tip";
inline constexpr const char* POSITION_LABEL = "toolbar.braille_layout.page_number_position";
inline constexpr const char* POSITION_TIP = "toolbar.braille_layout.page_number_position.tip";

struct SpinKeys {
    const char* text_key;
    const char* tip_key;
    const char* label_object_name;
    const char* spin_object_name;
};
inline constexpr SpinKeys LINE_WIDTH{"toolbar.braille_layout.line_width",
                                     "toolbar.braille_layout.line_width.tip",
                                     "BrailleLineWidthLabel", "BrailleLineWidthSpin"};
inline constexpr SpinKeys PAGE_HEIGHT{"toolbar.braille_layout.page_height",
                                      "toolbar.braille_layout.page_height.tip",
                                      "BraillePageHeightLabel", "BraillePageHeightSpin"};
inline constexpr SpinKeys PARAGRAPH_INDENT{
    "toolbar.braille_layout.paragraph_indent", "toolbar.braille_layout.paragraph_indent.tip",
    "BrailleParagraphIndentLabel", "BrailleParagraphIndentSpin"};

// A spin box hands its focus to its inner editor, which a screen reader then
// announces on its own: both carry the name.
inline void name_spin(QAbstractSpinBox& spin, const QString& name) {
    spin.setAccessibleName(name);
    if (auto* editor = spin.findChild<QLineEdit*>()) editor->setAccessibleName(name);
}

}  // namespace kelvara_ide::ui::main_window::toolbar_keys
