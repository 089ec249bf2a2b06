// The main toolbar: its widgets in order with their names and texts, the
// layout controls showing the layout state at build time without running a
// handler, and the two-way sync with the layout state and the Tools menu.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolBar>
#include <string>
#include <vector>

#include "menus_fixture.hpp"

namespace {

using kelvara_test::MenusFixture;
namespace features = kelvara_ide::ui::features;

class ToolbarTest : public MenusFixture {
  protected:
    features::BraillePaneLayout initial_layout() const override {
        features::BraillePaneLayout layout;
        layout.line_width = 32;
        layout.page_height = 25;
        layout.paragraph_indent = 4;
        layout.show_page_numbers = true;
        layout.page_number_position = "bottom-left";
        return layout;
    }
    void SetUp() override { build(); }
};

TEST_F(ToolbarTest, ShowsTheLayoutStateAtBuildTimeAndRunsNoHandler) {
    EXPECT_EQ(actions.line_width_spin->value(), 32);
    EXPECT_EQ(actions.page_height_spin->value(), 25);
    EXPECT_EQ(actions.paragraph_indent_spin->value(), 4);
    EXPECT_TRUE(actions.show_page_numbers_check->isChecked());
    EXPECT_EQ(actions.page_number_position_combo->currentData().toString(), QString("bottom-left"));
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("cn_ncb"));
    EXPECT_TRUE(ran.empty()) << ran.front();
}

TEST_F(ToolbarTest, WidgetsInOrderWithNamesTextsAndRanges) {
    QToolBar* bar = actions.toolbar;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QString("MainToolBar"));
    EXPECT_EQ(bar->windowTitle(), QString("Main toolbar"));
    EXPECT_TRUE(bar->isMovable());
    EXPECT_EQ(window.toolBarArea(bar), Qt::TopToolBarArea);

    // The toolbar's rows, separators as null.
    std::vector<QWidget*> shown;
    for (QAction* action : bar->actions()) {
        shown.push_back(action->isSeparator() ? nullptr : bar->widgetForAction(action));
    }
    const auto& a = actions;
    const std::vector<QWidget*> expected = {a.profile_label,
                                            a.profile_combo,
                                            nullptr,
                                            a.workspace_label,
                                            nullptr,
                                            a.line_width_label,
                                            a.line_width_spin,
                                            a.page_height_label,
                                            a.page_height_spin,
                                            a.paragraph_indent_label,
                                            a.paragraph_indent_spin,
                                            a.show_page_numbers_check,
                                            a.page_number_position_label,
                                            a.page_number_position_combo};
    EXPECT_EQ(shown, expected);

    struct Label {
        QLabel* label;
        const char* object_name;
        const char* text;
        QWidget* buddy;
    };
    for (const Label& c : {
             Label{a.profile_label, "", "Profile:", a.profile_combo},
             Label{a.workspace_label, "WorkspaceLabel", "Workspace: Local", nullptr},
             Label{a.line_width_label, "BrailleLineWidthLabel", "Width:", a.line_width_spin},
             Label{a.page_height_label, "BraillePageHeightLabel", "Page:", a.page_height_spin},
             Label{a.paragraph_indent_label, "BrailleParagraphIndentLabel",
                   "Indent:", a.paragraph_indent_spin},
             Label{a.page_number_position_label, "BraillePageNumberPositionLabel",
                   "Pos:", a.page_number_position_combo},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.label->objectName(), QString(c.object_name));
        EXPECT_EQ(c.label->text(), QString(c.text));
        EXPECT_EQ(c.label->buddy(), c.buddy);
    }
    EXPECT_EQ(a.workspace_label->accessibleName(), QString("Current workspace"));

    struct Control {
        QWidget* widget;
        const char* object_name;
        const char* accessible_name;
        const char* tip;
    };
    for (const Control& c : {
             Control{a.profile_combo, "ProfileCombo", "Profile:",
                     "Switch the braille profile; the current document recompiles immediately."},
             Control{a.line_width_spin, "BrailleLineWidthSpin", "Width:",
                     "Cells per line — braille pane wraps at this (and seeds export defaults)"},
             Control{a.page_height_spin, "BraillePageHeightSpin", "Page:",
                     "Lines per page (0 = no pagination) — shared by braille pane / export"},
             Control{a.paragraph_indent_spin, "BrailleParagraphIndentSpin", "Indent:",
                     "First-line indent per paragraph in cells (default 2, per the BANA and "
                     "Chinese national braille standards) — affects export / print"},
             Control{a.show_page_numbers_check, "BraillePageNumbersCheck", "",
                     "Add braille page numbers to exports / prints (only meaningful when "
                     "paginated)"},
             Control{a.page_number_position_combo, "BraillePageNumberPositionCombo",
                     "Pos:", "Which corner the page number sits in — top / bottom × left / right"},
         }) {
        SCOPED_TRACE(c.object_name);
        EXPECT_EQ(c.widget->objectName(), QString(c.object_name));
        EXPECT_EQ(c.widget->accessibleName(), QString(c.accessible_name));
        EXPECT_EQ(c.widget->toolTip(), QString::fromUtf8(c.tip));
        // Pointer only: Tab never lands here; Tools offers the same settings.
        EXPECT_EQ(c.widget->focusPolicy(), Qt::ClickFocus);
        for (QLineEdit* inner : c.widget->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(inner->focusPolicy() & Qt::TabFocus);
        }
    }
    EXPECT_EQ(a.show_page_numbers_check->text(), QString("Page #"));

    struct Range {
        QSpinBox* spin;
        int low;
        int high;
    };
    for (const Range& r : {Range{a.line_width_spin, 8, 200}, Range{a.page_height_spin, 0, 200},
                           Range{a.paragraph_indent_spin, 0, 20}}) {
        EXPECT_EQ(r.spin->minimum(), r.low);
        EXPECT_EQ(r.spin->maximum(), r.high);
        EXPECT_EQ(r.spin->singleStep(), 1);
        EXPECT_TRUE(r.spin->prefix().isEmpty());
        EXPECT_TRUE(r.spin->suffix().isEmpty());
    }
    std::vector<std::pair<QString, QString>> corners;
    for (int i = 0; i < a.page_number_position_combo->count(); ++i) {
        corners.emplace_back(a.page_number_position_combo->itemData(i).toString(),
                             a.page_number_position_combo->itemText(i));
    }
    EXPECT_EQ(corners, (std::vector<std::pair<QString, QString>>{{"top-right", "Top right"},
                                                                 {"top-left", "Top left"},
                                                                 {"bottom-right", "Bottom right"},
                                                                 {"bottom-left", "Bottom left"}}));
}

TEST_F(ToolbarTest, AToolbarEditRunsItsHandlerOnceAndTheEchoIsSilent) {
    actions.line_width_spin->setValue(50);
    EXPECT_EQ(ran, std::vector<std::string>{"tb_line_width:50"});
    EXPECT_EQ(layout->line_width(), 50);

    // Every control, each the same way.
    ran.clear();
    actions.page_height_spin->setValue(30);
    actions.paragraph_indent_spin->setValue(6);
    actions.show_page_numbers_check->setChecked(false);
    actions.page_number_position_combo->setCurrentIndex(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"tb_page_height:30", "tb_indent:6",
                                             "tb_page_numbers:off", "tb_corner:1"}));
    EXPECT_EQ(layout->page_height(), 30);
    EXPECT_EQ(layout->paragraph_indent(), 6);
    EXPECT_FALSE(layout->show_page_numbers());
    EXPECT_EQ(layout->page_number_position(), "top-left");
    // The Tools menu followed the toolbar.
    EXPECT_FALSE(actions.toggle_page_numbers_action->isChecked());
    EXPECT_EQ(corner_checks(), (std::vector<bool>{false, true, false, false}));
}

TEST_F(ToolbarTest, ChangesFromElsewhereReachTheToolbarAndTheMenuWithoutHandlers) {
    layout->set_line_width(72);
    layout->set_page_height(0);
    layout->set_paragraph_indent(0);
    layout->set_show_page_numbers(false);
    layout->set_show_page_break_marker(true);
    layout->set_page_number_position("top-right");
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_EQ(actions.line_width_spin->value(), 72);
    // 0 shows as the minimum, not as an empty field.
    EXPECT_EQ(actions.page_height_spin->value(), 0);
    EXPECT_EQ(actions.page_height_spin->text(), QString("0"));
    EXPECT_EQ(actions.paragraph_indent_spin->value(), 0);
    EXPECT_FALSE(actions.show_page_numbers_check->isChecked());
    EXPECT_FALSE(actions.toggle_page_numbers_action->isChecked());
    EXPECT_TRUE(actions.toggle_page_break_marker_action->isChecked());
    EXPECT_EQ(actions.page_number_position_combo->currentData().toString(), QString("top-right"));
    EXPECT_EQ(corner_checks(), (std::vector<bool>{true, false, false, false}));

    // Picking the corner shown before in the menu works again at once: the
    // menu's group knows which corner is ticked now.
    ran.clear();
    actions.page_number_position_actions[3].second->trigger();
    EXPECT_EQ(ran, std::vector<std::string>{"corner:bottom-left"});
    EXPECT_TRUE(actions.page_number_position_actions[3].second->isChecked());
    EXPECT_EQ(corner_checks(), (std::vector<bool>{false, false, false, true}));
}

TEST_F(ToolbarTest, AClampedValueIsShownAsStored) {
    // The state keeps 200 at most; the spin box shows what it kept, silently.
    handlers.toolbar_line_width_changed(500);
    EXPECT_EQ(layout->line_width(), 200);
    EXPECT_EQ(actions.line_width_spin->value(), 200);
    EXPECT_EQ(ran, std::vector<std::string>{"tb_line_width:500"});
}

TEST_F(ToolbarTest, AWidgetBlockedBeforeASyncStaysBlocked) {
    actions.line_width_spin->blockSignals(true);
    actions.toggle_page_numbers_action->blockSignals(true);
    layout->set_line_width(64);
    layout->set_show_page_numbers(false);
    EXPECT_EQ(actions.line_width_spin->value(), 64);
    EXPECT_TRUE(actions.line_width_spin->signalsBlocked());
    EXPECT_TRUE(actions.toggle_page_numbers_action->signalsBlocked());
    EXPECT_FALSE(actions.page_height_spin->signalsBlocked());
    EXPECT_FALSE(actions.show_page_numbers_check->signalsBlocked());
}

TEST_F(ToolbarTest, TheCornerComboIsNotWrittenWhenItAlreadyShowsTheCorner) {
    QSignalSpy spy(actions.page_number_position_combo.data(), &QComboBox::currentIndexChanged);
    layout->set_line_width(50);  // a sync with the corner unchanged
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(actions.page_number_position_combo->currentData().toString(), QString("bottom-left"));
}

// Without the menus the toolbar still follows the layout state.
class ToolbarAloneTest : public MenusFixture {
  protected:
    void SetUp() override { build("cn_ncb", /*with_menus=*/false); }
};

TEST_F(ToolbarAloneTest, SyncRunsWithoutTheToolsMenuEntries) {
    ASSERT_TRUE(actions.page_number_position_actions.empty());
    layout->set_line_width(20);
    layout->set_page_number_position("bottom-right");
    EXPECT_EQ(actions.line_width_spin->value(), 20);
    EXPECT_EQ(actions.page_number_position_combo->currentData().toString(),
              QString("bottom-right"));
}

}  // namespace
