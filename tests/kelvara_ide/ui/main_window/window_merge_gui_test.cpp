#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/merge_tabs.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::domain::Override;
using kelvara_ide::ui::dialogs::MergeTabsDialog;
using kelvara_test::FlowWindowTest;
using kelvara_test::spin_until;

Override pinyin_override(const std::string& surface, std::vector<std::int64_t> path) {
    return kelvara_ide::domain::new_override({.kind = "pinyin",
                                              .payload = {{"pinyin", "a1"}},
                                              .block_path = std::move(path),
                                              .surface = surface,
                                              .note = {}});
}

class MergeWindowTest : public FlowWindowTest {
  protected:
    // Opens `texts` as the window's tabs (the first in the window's own tab)
    // and lets every compile finish.
    void open_tabs(const std::vector<std::string>& texts) {
        auto& w = make_window();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            mw::DocumentSession* tab = i == 0 ? all().front() : w.new_tab();
            tab->controller().set_source_text(texts[i], 0);
        }
        ASSERT_TRUE(spin_until([&] {
            for (mw::DocumentSession* tab : all()) {
                if (tab->controller().is_busy()) return false;
            }
            return true;
        }));
    }

    // Answers the merge dialog with `arrange` applied to it, then OK; every
    // other dialog is rejected and recorded.
    void answer_merge(std::function<void(MergeTabsDialog&)> arrange = {}) {
        answer_dialogs([this, arrange](QDialog& dialog) {
            auto* merge = qobject_cast<MergeTabsDialog*>(&dialog);
            if (merge == nullptr) return 0;
            ++merge_dialogs_;
            proposed_target_ = merge->target_session();
            if (arrange) arrange(*merge);
            merge->ok_button()->click();
            return merge->result();
        });
    }

    int merge_dialogs_ = 0;
    mw::DocumentSession* proposed_target_ = nullptr;
};

TEST_F(MergeWindowTest, OneBrailleTabBesideAGraphicTabCannotMerge) {
    open_tabs({"alpha"});
    window().new_graphic_tab();
    // The action is greyed while the figure is in front.
    EXPECT_FALSE(window().window_actions().merge_tabs_action->isEnabled());
    window().tabs().activate(*all()[0]);
    answer_merge();
    kelvara_test::invoke_merge(window());
    EXPECT_EQ(merge_dialogs_, 0);
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], "Can't merge");
    EXPECT_EQ(asked_texts_[0],
              "At least two tabs must be open to merge; only one is currently open.");
}

TEST_F(MergeWindowTest, MergingTwoTabsAndClosingTheSourceLeavesTheJoinedTarget) {
    open_tabs({"alpha", "beta"});
    mw::DocumentSession* first = all()[0];
    mw::DocumentSession* second = all()[1];
    second->controller().set_overrides({pinyin_override("beta", {0, 0})});
    window().tabs().activate(*first);
    answer_merge();
    kelvara_test::invoke_merge(window());

    EXPECT_EQ(proposed_target_, first);
    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(all()[0], first);
    EXPECT_EQ(window().tabs().active(), first);
    EXPECT_EQ(first->controller().source_text(), "alpha\n\nbeta");
    EXPECT_TRUE(first->is_dirty());
    const auto overrides = first->controller().overrides();
    ASSERT_EQ(overrides.size(), 1U);
    EXPECT_EQ(overrides[0].block_path.front(), 1);
    EXPECT_EQ(window().statusBar()->currentMessage(),
              QString::fromStdString(kelvara_ide::i18n::tr(
                  "status.tabs_merged", {{"count", 1}, {"target", "Untitled"}})));
    EXPECT_FALSE(mw::MainWindowProbe::merging(window()));
}

TEST_F(MergeWindowTest, WithoutClosingTheSourcesStayUnchanged) {
    open_tabs({"alpha", "beta"});
    mw::DocumentSession* second = all()[1];
    second->controller().set_overrides({pinyin_override("beta", {0, 0})});
    const std::string second_id = second->controller().overrides()[0].override_id;
    const bool second_dirty = second->is_dirty();
    window().tabs().activate(*all()[0]);
    answer_merge([](MergeTabsDialog& dialog) { dialog.close_sources_check()->setChecked(false); });
    kelvara_test::invoke_merge(window());

    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(second->controller().source_text(), "beta");
    EXPECT_EQ(second->is_dirty(), second_dirty);
    ASSERT_EQ(second->controller().overrides().size(), 1U);
    EXPECT_EQ(second->controller().overrides()[0].override_id, second_id);
    EXPECT_EQ(all()[0]->controller().source_text(), "alpha\n\nbeta");
}

TEST_F(MergeWindowTest, SourcesJoinInTheDialogsOrderAndCloseFromTheBack) {
    open_tabs({"a", "b", "c", "d"});
    mw::DocumentSession* target = all()[0];
    mw::DocumentSession* d = all()[3];
    window().tabs().activate(*target);
    // Rows B, C, D: move D to the top and untick C.
    answer_merge([](MergeTabsDialog& dialog) {
        QListWidget* list = dialog.source_list();
        list->setCurrentRow(2);
        dialog.up_button()->click();
        dialog.up_button()->click();
        list->item(2)->setCheckState(Qt::Unchecked);
    });
    kelvara_test::invoke_merge(window());

    EXPECT_EQ(target->controller().source_text(), "a\n\nd\n\nb");
    // The merged tabs had unsaved edits; they close without a question.
    EXPECT_EQ(asked_titles_, std::vector<QString>{"Merge tabs"});
    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(all()[0], target);
    EXPECT_EQ(all()[1]->controller().source_text(), "c");
    EXPECT_NE(all()[1], d);
}

TEST_F(MergeWindowTest, ASourceStillCompilingIsWaitedForBeforeItIsRead) {
    open_tabs({"alpha", "beta"});
    mw::DocumentSession* second = all()[1];
    second->controller().set_overrides({pinyin_override("gamma", {1, 0})});
    // An edit whose debounced compile has not run yet.
    second->controller().set_source_text("beta\n\ngamma", 0);
    ASSERT_TRUE(second->controller().is_busy());
    window().tabs().activate(*all()[0]);
    answer_merge();
    kelvara_test::invoke_merge(window());

    mw::DocumentSession* target = all()[0];
    EXPECT_EQ(target->controller().source_text(), "alpha\n\nbeta\n\ngamma");
    const auto overrides = target->controller().overrides();
    ASSERT_EQ(overrides.size(), 1U);
    // Moved by the target's one block: the source's second block is third.
    EXPECT_EQ(overrides[0].block_path.front(), 2);
    EXPECT_EQ(all().size(), 1U);
}

TEST_F(MergeWindowTest, ARepeatedMergeOrCloseDuringAMergeDoesNothing) {
    open_tabs({"alpha", "beta"});
    mw::MainWindowProbe::merging(window()) = true;
    answer_merge();
    kelvara_test::invoke_merge(window());
    EXPECT_EQ(merge_dialogs_, 0);
    mw::MainWindowProbe::request_close(window(), 1);
    EXPECT_EQ(all().size(), 2U);
    mw::MainWindowProbe::merging(window()) = false;
}

TEST_F(MergeWindowTest, OneUndoInTheTargetTakesTheWholeMergeBack) {
    open_tabs({"alpha", "beta"});
    mw::DocumentSession* first = all()[0];
    mw::DocumentSession* second = all()[1];
    first->controller().set_overrides({pinyin_override("alpha", {0, 0})});
    second->controller().set_overrides({pinyin_override("beta", {0, 0})});
    ASSERT_TRUE(spin_until([&] { return !first->controller().is_busy(); }));
    first->controller().mark_clean();
    const auto overrides_before = first->controller().overrides();
    window().tabs().activate(*first);
    answer_merge([](MergeTabsDialog& dialog) { dialog.close_sources_check()->setChecked(false); });
    kelvara_test::invoke_merge(window());
    ASSERT_EQ(first->controller().source_text(), "alpha\n\nbeta");
    ASSERT_EQ(first->controller().overrides().size(), 2U);
    ASSERT_TRUE(spin_until([&] { return !first->controller().is_busy(); }));

    QUndoStack& stack = first->undo_stack();
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(),
              QString::fromStdString(kelvara_ide::i18n::tr("undo.merge_tabs", {{"count", 1}})));
    window().dispatch_undo();
    EXPECT_EQ(first->controller().source_text(), "alpha");
    EXPECT_EQ(first->controller().overrides(), overrides_before);
    EXPECT_FALSE(first->is_dirty());
    ASSERT_TRUE(spin_until([&] { return !first->controller().is_busy(); }));
    ASSERT_NE(first->controller().doc(), nullptr);
    EXPECT_EQ(first->controller().doc()->blocks.size(), 1U);

    window().dispatch_redo();
    EXPECT_EQ(first->controller().source_text(), "alpha\n\nbeta");
    EXPECT_EQ(first->controller().overrides().size(), 2U);
    EXPECT_TRUE(first->is_dirty());
    EXPECT_EQ(second->controller().source_text(), "beta");
}

}  // namespace
