#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"
#include "kelvara_ide/ui/dialogs/merge_tabs.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "open_wait.hpp"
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

// The undo key pressed in the merged tab's source pane takes the merge back
// in one step and brings the closed tab back with its text and overrides;
// the redo key merges again and closes it once more.
TEST_F(MergeWindowTest, TheUndoKeyInTheSourcePaneUndoesTheMergeAndReopensTheClosedTab) {
    open_tabs({"alpha", "beta"});
    mw::DocumentSession* first = all()[0];
    mw::DocumentSession* second = all()[1];
    second->controller().set_overrides({pinyin_override("beta", {0, 0})});
    ASSERT_TRUE(spin_until([&] { return !second->controller().is_busy(); }));
    const auto second_overrides = second->controller().overrides();
    window().tabs().activate(*first);
    answer_merge();
    kelvara_test::invoke_merge(window());
    ASSERT_EQ(all().size(), 1U);
    ASSERT_EQ(first->controller().source_text(), "alpha\n\nbeta");
    ASSERT_TRUE(spin_until([&] { return !first->controller().is_busy(); }));

    window().show();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto* source = qobject_cast<QPlainTextEdit*>(first->panes().at("source"));
    ASSERT_NE(source, nullptr);
    source->setFocus();
    ASSERT_TRUE(spin_until([&] { return source->hasFocus(); }));
    QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);

    EXPECT_EQ(first->controller().source_text(), "alpha");
    ASSERT_EQ(all().size(), 2U);
    mw::DocumentSession* back = all()[1];
    EXPECT_EQ(back->controller().source_text(), "beta");
    ASSERT_EQ(back->controller().overrides().size(), 1U);
    EXPECT_EQ(back->controller().overrides()[0].override_id, second_overrides[0].override_id);
    EXPECT_EQ(window().tabs().active(), first);
    EXPECT_EQ(first->undo_stack().count(), 1);
    EXPECT_EQ(first->undo_stack().index(), 0);

    ASSERT_TRUE(spin_until([&] { return !back->controller().is_busy(); }));
    source->setFocus();
    ASSERT_TRUE(spin_until([&] { return source->hasFocus(); }));
    QTest::keySequence(source, QKeySequence::Redo);
    EXPECT_EQ(first->controller().source_text(), "alpha\n\nbeta");
    EXPECT_EQ(all().size(), 1U);
}

// The BRF of a number as the profile writes it: the number sign (dots 3456)
// and the digits as the letters a to j, in North American ASCII braille.
std::string brf_number(const std::string& digits) {
    const std::map<std::string, char> ascii = {
        {"3456", '#'}, {"1", 'A'},    {"12", 'B'},  {"14", 'C'}, {"145", 'D'}, {"15", 'E'},
        {"124", 'F'},  {"1245", 'G'}, {"125", 'H'}, {"24", 'I'}, {"245", 'J'}};
    const std::vector<std::string> digit_dots = {"245", "1",   "12",   "14",  "145",
                                                 "15",  "124", "1245", "125", "24"};
    std::string out(1, ascii.at("3456"));
    for (const char digit : digits) out += ascii.at(digit_dots.at(digit - '0'));
    return out;
}

// Two files merged through the dialog and exported as BRF from the merged
// tab: one file holding the first document's braille, then the second's as
// a paragraph of its own.
TEST_F(MergeWindowTest, TwoMergedTabsExportOneCombinedBrf) {
    namespace ex = kelvara_ide::exporters;
    const auto saved = ex::exporter_registry().snapshot();
    ex::exporter_registry().clear();
    ex::discover_builtin_exporters({.log = [](const std::string&) {}});

    auto& w = make_window();
    for (const auto& [name, text] : {std::pair{"one.md", "1\n"}, std::pair{"two.md", "20\n"}}) {
        kelvara_test::open_and_wait(w, write(name, text));
    }
    ASSERT_TRUE(spin_until([&] {
        for (mw::DocumentSession* tab : all()) {
            if (tab->controller().is_busy()) return false;
        }
        return true;
    }));
    mw::DocumentSession* one = nullptr;
    for (mw::DocumentSession* tab : all()) {
        if (tab->controller().source_text() == "1\n") one = tab;
    }
    ASSERT_NE(one, nullptr);
    w.tabs().activate(*one);

    const std::filesystem::path target = scratch_.path() / "merged.brf";
    answer_dialogs([&](QDialog& dialog) {
        if (auto* merge = qobject_cast<MergeTabsDialog*>(&dialog)) {
            ++merge_dialogs_;
            merge->ok_button()->click();
            return merge->result();
        }
        if (auto* exporter = qobject_cast<kelvara_ide::ui::dialogs::ExportDialog*>(&dialog)) {
            EXPECT_TRUE(exporter->select_format("brf"));
            exporter->export_now();
            return exporter->result();
        }
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->selectFile(QString::fromStdString(target.string()));
            return static_cast<int>(QDialog::Accepted);
        }
        return static_cast<int>(QMessageBox::Ok);
    });
    kelvara_test::invoke_merge(w);
    ASSERT_EQ(merge_dialogs_, 1);
    ASSERT_EQ(one->controller().source_text(), "1\n\n\n20\n");
    w.window_actions().export_action->trigger();

    std::ifstream in(target, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each paragraph opens with the window's indent of blank cells (a space
    // in BRF).
    const std::string indent(static_cast<std::size_t>(w.layout_state().paragraph_indent()), ' ');
    ASSERT_GT(indent.size(), 0U);
    EXPECT_EQ(written, indent + brf_number("1") + "\r\n" + indent + brf_number("20"));
    ex::exporter_registry().restore(saved);
}

}  // namespace
