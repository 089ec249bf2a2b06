// The pane focus flow over a window double: Ctrl+digit slots, the F6
// two-stop toggle between the profile chooser and the last pane left, the
// first focus after a show, and the application-wide F6 filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "support/fake_window_context.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::widgets::LabeledPane;

class ChooserContext : public kelvara_test::FakeWindowContext {
  public:
    QComboBox* profile_combo() const override { return combo; }
    QComboBox* combo = nullptr;
};

class FocusFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* central = new QWidget(&ctx_.window());
        layout_ = new QHBoxLayout(central);
        ctx_.window().setCentralWidget(central);
        ctx_.combo = new QComboBox(central);
        ctx_.combo->setFocusPolicy(Qt::ClickFocus);
        layout_->addWidget(ctx_.combo);
        outside_ = new QLineEdit(central);
        layout_->addWidget(outside_);
        braille_tab_ = add_tab({"source", "ir", "braille", "warnings", "overrides"}, true);
        graphic_tab_ =
            add_tab({"graphic_source", "graphic_ir", "graphic_preview", "graphic_history"}, false);
        ctx_.active = braille_tab_;
        ctx_.window().show();
        QApplication::setActiveWindow(&ctx_.window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ctx_.window()));
    }

    // A tab whose panes are line edits inside labelled wrappers; each
    // wrapper also holds a nested editor.
    std::size_t add_tab(const std::vector<std::string>& ids, bool braille) {
        kelvara_test::FakeTab tab;
        tab.braille = braille;
        tab.session = kelvara_test::session_token(ctx_.tabs.size());
        for (const std::string& id : ids) {
            auto* content = new QLineEdit;
            content->setObjectName(QString::fromStdString(id));
            auto* wrapper = new LabeledPane(QString::fromStdString(id), content);
            auto* nested = new QPlainTextEdit(wrapper);
            nested->setObjectName(QString::fromStdString(id + "_nested"));
            wrapper->layout()->addWidget(nested);
            layout_->addWidget(wrapper);
            tab.panes[id] = content;
            tab.labeled_panes[id] = wrapper;
            tab.focus_pane_ids.push_back(id);
        }
        return ctx_.add_tab(std::move(tab));
    }

    QWidget* pane(std::size_t tab, const std::string& id) { return ctx_.tabs[tab].panes.at(id); }
    QWidget* nested(std::size_t tab, const std::string& id) {
        return ctx_.tabs[tab].labeled_panes.at(id)->findChild<QPlainTextEdit*>();
    }
    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }
    QWidget* focused() { return QApplication::focusWidget(); }

    ChooserContext ctx_;
    QHBoxLayout* layout_ = nullptr;
    QLineEdit* outside_ = nullptr;
    std::size_t braille_tab_ = 0;
    std::size_t graphic_tab_ = 0;
};

TEST_F(FocusFlowTest, CtrlDigitSlotsFollowTheActiveTabsOwnOrder) {
    mw::FocusFlow flow(ctx_);
    struct Case {
        std::optional<std::size_t> tab;
        int slot;
        const char* expected;  // null: focus stays
    };
    for (const Case& c : {Case{braille_tab_, 1, "ir"}, Case{braille_tab_, 4, "overrides"},
                          Case{graphic_tab_, 1, "graphic_ir"}, Case{graphic_tab_, 4, nullptr},
                          Case{graphic_tab_, -1, nullptr}, Case{std::nullopt, 0, nullptr}}) {
        SCOPED_TRACE(c.slot);
        ctx_.active = c.tab;
        focus(outside_);
        flow.focus_pane_slot(c.slot);
        if (c.expected == nullptr) {
            EXPECT_EQ(focused(), outside_);
        } else {
            EXPECT_EQ(focused(), pane(*c.tab, c.expected));
        }
    }
}

TEST_F(FocusFlowTest, F6TogglesBetweenTheChooserAndThePaneItLeft) {
    mw::FocusFlow flow(ctx_);
    focus(pane(braille_tab_, "braille"));
    flow.focus_next_region();
    EXPECT_EQ(focused(), ctx_.combo);
    EXPECT_EQ(flow.last_focused_pane_id(), std::optional<std::string>("braille"));
    flow.focus_prev_region();  // the same toggle
    EXPECT_EQ(focused(), pane(braille_tab_, "braille"));

    // A widget nested in a pane's wrapper counts as that pane.
    focus(nested(braille_tab_, "warnings"));
    flow.cycle_region();
    EXPECT_EQ(focused(), ctx_.combo);
    EXPECT_EQ(flow.last_focused_pane_id(), std::optional<std::string>("warnings"));

    // From outside every pane: back to the remembered pane, not the focus
    // that merely passed elsewhere.
    focus(outside_);
    flow.cycle_region();
    EXPECT_EQ(focused(), pane(braille_tab_, "warnings"));
}

TEST_F(FocusFlowTest, F6FromOutsideFallsBackToTheFirstPaneOfTheActiveTab) {
    mw::FocusFlow flow(ctx_);
    focus(outside_);
    flow.cycle_region();
    EXPECT_EQ(focused(), pane(braille_tab_, "source"));

    // A remembered braille pane means nothing on a graphic tab.
    focus(pane(braille_tab_, "overrides"));
    flow.cycle_region();
    ctx_.active = graphic_tab_;
    focus(outside_);
    flow.cycle_region();
    EXPECT_EQ(focused(), pane(graphic_tab_, "graphic_source"));
}

TEST_F(FocusFlowTest, WithoutAChooserF6RecordsThePaneAndLeavesFocus) {
    mw::FocusFlow flow(ctx_);
    ctx_.combo = nullptr;
    focus(pane(braille_tab_, "ir"));
    flow.cycle_region();
    EXPECT_EQ(focused(), pane(braille_tab_, "ir"));
    EXPECT_EQ(flow.last_focused_pane_id(), std::optional<std::string>("ir"));
    flow.cycle_region();
    EXPECT_EQ(focused(), pane(braille_tab_, "ir"));
}

TEST_F(FocusFlowTest, FirstShowFocusLandsOnceOneTickLater) {
    mw::FocusFlow flow(ctx_);
    focus(outside_);
    flow.schedule_initial_focus_if_needed();
    EXPECT_EQ(focused(), outside_);  // not before the tick
    QApplication::processEvents();
    EXPECT_EQ(focused(), pane(braille_tab_, "source"));

    focus(outside_);
    flow.schedule_initial_focus_if_needed();
    QApplication::processEvents();
    EXPECT_EQ(focused(), outside_);  // a re-show moves nothing

    ctx_.active.reset();
    flow.apply_initial_focus();
    EXPECT_EQ(focused(), outside_);
}

TEST_F(FocusFlowTest, TheFilterTakesOnlyPlainAndShiftF6OfTheActiveWindow) {
    int next = 0;
    int previous = 0;
    mw::F6EventFilter filter(
        ctx_.window(), [&] { ++next; }, [&] { ++previous; });
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool consumed;
    };
    for (const Case& c :
         {Case{Qt::Key_F6, Qt::NoModifier, true}, Case{Qt::Key_F6, Qt::ShiftModifier, true},
          Case{Qt::Key_F6, Qt::ControlModifier, false}, Case{Qt::Key_F6, Qt::AltModifier, false},
          Case{Qt::Key_F5, Qt::NoModifier, false}}) {
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(filter.eventFilter(outside_, &press), c.consumed) << c.key << " " << c.mods;
        QKeyEvent release(QEvent::KeyRelease, c.key, c.mods);
        EXPECT_FALSE(filter.eventFilter(outside_, &release));
    }
    EXPECT_EQ(next, 1);
    EXPECT_EQ(previous, 1);

    // Another window active (a dialog): F6 is left to it.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(&other, &press));
    EXPECT_EQ(next, 1);
}

}  // namespace
