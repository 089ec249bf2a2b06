// The layout controls flow: toolbar and menu values reach the window's one
// layout state, the corner combo is read by its item data, and the three
// number dialogs ask within the preference limits.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QInputDialog>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/layout_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::features::LayoutState;

class CornerContext : public kelvara_test::FakeWindowContext {
  public:
    QComboBox* page_number_position_combo() const override { return combo; }
    QComboBox* combo = nullptr;
};

TEST(LayoutFlow, ControlValuesReachTheLayoutStateClampedByIt) {
    kelvara_test::FakeWindowContext ctx;
    mw::LayoutFlow flow(ctx);
    LayoutState& state = ctx.layout_state();
    flow.on_toolbar_line_width_changed(32);
    EXPECT_EQ(state.line_width(), 32);
    flow.on_toolbar_line_width_changed(5000);
    EXPECT_EQ(state.line_width(), 200);
    flow.on_toolbar_page_height_changed(25);
    EXPECT_EQ(state.page_height(), 25);
    flow.on_toolbar_paragraph_indent_changed(-3);
    EXPECT_EQ(state.paragraph_indent(), 0);
    flow.on_toolbar_show_page_numbers_toggled(true);
    EXPECT_TRUE(state.show_page_numbers());
    flow.on_toggle_page_numbers(false);
    EXPECT_FALSE(state.show_page_numbers());
    flow.on_toggle_page_break_marker(false);
    EXPECT_FALSE(state.show_page_break_marker());
    flow.on_page_number_position_selected("bottom-left");
    EXPECT_EQ(state.page_number_position(), "bottom-left");
    flow.on_page_number_position_selected("middle");
    EXPECT_EQ(state.page_number_position(), "top-right");

    // The value already held notifies nobody.
    QSignalSpy changed(&state, &LayoutState::changed);
    flow.on_page_number_position_selected("top-right");
    flow.on_toolbar_line_width_changed(200);
    EXPECT_EQ(changed.count(), 0);
}

TEST(LayoutFlow, MenuAndPaletteSwitchesSayTheStateTheyLeaveAndTheToolbarsDoNot) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::FakeWindowContext ctx;
    mw::LayoutFlow flow(ctx);
    struct Case {
        const char* what;
        void (*run)(mw::LayoutFlow&);
        QString said;
    };
    for (const Case& c : {
             Case{"page numbers on", [](mw::LayoutFlow& f) { f.on_toggle_page_numbers(true); },
                  "Page numbers in export and print: on"},
             Case{"page numbers off", [](mw::LayoutFlow& f) { f.on_toggle_page_numbers(false); },
                  "Page numbers in export and print: off"},
             Case{"marker off", [](mw::LayoutFlow& f) { f.on_toggle_page_break_marker(false); },
                  "Page-break marker in the braille pane: off"},
             Case{"marker on", [](mw::LayoutFlow& f) { f.on_toggle_page_break_marker(true); },
                  "Page-break marker in the braille pane: on"},
             Case{"a corner",
                  [](mw::LayoutFlow& f) { f.on_page_number_position_selected("bottom-left"); },
                  "Page number position: Bottom left"},
             // An unknown corner falls back to the default, which is what is said.
             Case{"an unknown corner",
                  [](mw::LayoutFlow& f) { f.on_page_number_position_selected("middle"); },
                  "Page number position: Top right"},
         }) {
        SCOPED_TRACE(c.what);
        ctx.reported.clear();
        c.run(flow);
        ASSERT_EQ(ctx.reported.size(), 1U);
        EXPECT_EQ(ctx.reported[0].message, c.said);
        EXPECT_FALSE(ctx.reported[0].assertive);
    }
    // The toolbar's check box and spin boxes say their own state when used.
    ctx.reported.clear();
    flow.on_toolbar_show_page_numbers_toggled(true);
    flow.on_toolbar_line_width_changed(30);
    EXPECT_TRUE(ctx.reported.empty());
}

TEST(LayoutFlow, TheCornerComboIsReadByItsItemData) {
    CornerContext ctx;
    mw::LayoutFlow flow(ctx);
    flow.on_toolbar_page_number_position_changed(0);  // no combo: nothing
    EXPECT_EQ(ctx.layout_state().page_number_position(), "top-right");
    QComboBox combo;
    combo.addItem("Bottom right", QString("bottom-right"));
    combo.addItem("No corner");
    ctx.combo = &combo;
    combo.setCurrentIndex(0);
    flow.on_toolbar_page_number_position_changed(99);  // the index is not used
    EXPECT_EQ(ctx.layout_state().page_number_position(), "bottom-right");
    combo.setCurrentIndex(1);
    flow.on_toolbar_page_number_position_changed(1);
    EXPECT_EQ(ctx.layout_state().page_number_position(), "bottom-right");
}

TEST(LayoutFlow, NumberDialogsAskWithinTheLimitsAndApplyOnlyWhenAccepted) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::FakeWindowContext ctx;
    mw::LayoutFlow flow(ctx);
    struct Case {
        void (mw::LayoutFlow::*open)();
        QString title;
        QString label;
        int min;
        int max;
        int answer;
        std::int64_t (LayoutState::*read)() const noexcept;
        QString said;
    };
    for (const Case& c : {
             Case{&mw::LayoutFlow::on_line_width_requested, "Braille line width",
                  QString::fromUtf8("Cells per line (8–200):"), 8, 200, 32,
                  &LayoutState::line_width, "Braille line width: 32 cells"},
             Case{&mw::LayoutFlow::on_page_height_requested, "Braille page height",
                  QString::fromUtf8("Lines per page (0 = no pagination, 0–200):"), 0, 200, 25,
                  &LayoutState::page_height, "Braille page height: 25 lines (0: no pages)"},
             Case{&mw::LayoutFlow::on_paragraph_indent_requested, "Braille paragraph indent",
                  QString::fromUtf8("First-line indent per paragraph in cells (0–20, default 2):"),
                  0, 20, 7, &LayoutState::paragraph_indent, "Paragraph indent: 7 cells"},
         }) {
        SCOPED_TRACE(c.title.toStdString());
        const std::int64_t before = (ctx.layout_state().*c.read)();
        bool accept = false;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            EXPECT_NE(input, nullptr);
            if (input == nullptr) return 0;
            EXPECT_EQ(input->windowTitle(), c.title);
            EXPECT_EQ(input->labelText(), c.label);
            EXPECT_EQ(input->intMinimum(), c.min);
            EXPECT_EQ(input->intMaximum(), c.max);
            EXPECT_EQ(input->intValue(), before);
            input->setIntValue(c.answer);
            return accept ? static_cast<int>(QDialog::Accepted) : 0;
        });
        QSignalSpy changed(&ctx.layout_state(), &LayoutState::changed);
        ctx.reported.clear();
        (flow.*c.open)();
        EXPECT_EQ((ctx.layout_state().*c.read)(), before);  // cancelled
        EXPECT_EQ(changed.count(), 0);
        EXPECT_TRUE(ctx.reported.empty());  // nothing changed, nothing said
        accept = true;
        (flow.*c.open)();
        EXPECT_EQ((ctx.layout_state().*c.read)(), c.answer);
        // The value now held is said, since the field may have dropped digits.
        ASSERT_EQ(ctx.reported.size(), 1U);
        EXPECT_EQ(ctx.reported[0].message, c.said);
        EXPECT_EQ(prompt.fake().asked.size(), 2U);
    }
}

TEST(LayoutFlow, WithNobodyToAnswerTheDialogsAreNotShown) {
    kelvara_test::FakeWindowContext ctx;
    mw::LayoutFlow flow(ctx);
    // No prompt service on the offscreen platform: asking would hang.
    const std::int64_t width = ctx.layout_state().line_width();
    flow.on_line_width_requested();
    flow.on_page_height_requested();
    flow.on_paragraph_indent_requested();
    EXPECT_EQ(ctx.layout_state().line_width(), width);
}

}  // namespace
