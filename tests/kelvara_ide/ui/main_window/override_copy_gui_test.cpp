// Copying an override into another open braille document: choosing the
// target among the other braille tabs, the copy as a new action of this user
// there, the duplicate check, and where the target's compile places it.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QUndoStack>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/override_copy.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "support/prompt_fake.hpp"
#include "support/test_support.hpp"
#include "window_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace domain = kelvara_ide::domain;
using domain::Override;
using domain::OverrideStatus;
using kelvara_test::WindowTest;
using Probe = mw::MainWindowProbe;

Override reading(const std::string& surface, const std::string& pinyin,
                 OverrideStatus status = OverrideStatus::active) {
    Override out = domain::new_override({.kind = "pinyin",
                                         .payload = {{"pinyin", pinyin}},
                                         .block_path = {0, 1},
                                         .surface = surface,
                                         .source_span = domain::SourceSpan{2, 4},
                                         .author = std::nullopt,
                                         .note = "checked against the dictionary"});
    out.status = status;
    return out;
}

// Gives the tab a file name, which becomes its title.
void name_tab(mw::DocumentSession& session, const std::string& name) {
    session.controller().open_file(
        "/tmp/kelvara-copy-test/" + name,
        kelvara_ide::input::SourceDocument{.text = "", .parser_name = "markdown"});
}

auto* overrides_pane(mw::DocumentSession& session) {
    return qobject_cast<kelvara_ide::ui::panes::builtin::OverridesPane*>(
        session.panes().at("overrides"));
}

TEST_F(WindowTest, TheTargetIsTheOnlyOtherBrailleTabOrTheOneChosenByTitle) {
    enum class Answer { none, cancel, pick };
    const struct {
        const char* what;
        std::vector<std::string> other_titles;  // "" leaves the tab untitled
        bool graphic_tab;
        Answer answer;
        std::string picked;
        // What the chooser listed, or the text of the message box.
        std::vector<std::string> asked;
        int target;  // index among the other tabs; -1 for none
        std::string reported;
        std::string surface = "中";
    } cases[] = {
        {"only a figure besides",
         {},
         true,
         Answer::none,
         "",
         {"No other open documents to receive this override."},
         -1,
         ""},
        {"one other tab", {"beta.md"}, true, Answer::none, "", {}, 0, "Applied “中” to beta.md"},
        {"chooser cancelled",
         {"alpha.md", "beta.md"},
         false,
         Answer::cancel,
         "",
         {"alpha.md", "beta.md"},
         -1,
         ""},
        {"chooser picks the second",
         {"alpha.md", "beta.md"},
         false,
         Answer::pick,
         "beta.md",
         {"alpha.md", "beta.md"},
         1,
         "Applied “中” to beta.md"},
        {"an override without a surface",
         {"beta.md"},
         false,
         Answer::none,
         "",
         {},
         0,
         "Applied “” to beta.md",
         ""},
        {"equal titles: the first of them",
         {"", ""},
         false,
         Answer::pick,
         "Untitled",
         {"Untitled", "Untitled"},
         0,
         "Applied “中” to Untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mw::MainWindow& w = make_window();
        mw::DocumentSession& source = session_at(0);
        name_tab(source, "source.md");
        const Override original = reading(c.surface, "zhong1");
        source.controller().set_overrides({original});
        std::vector<mw::DocumentSession*> others;
        for (const std::string& title : c.other_titles) {
            others.push_back(w.new_tab());
            if (!title.empty()) name_tab(*others.back(), title);
        }
        if (c.graphic_tab) w.new_graphic_tab();
        w.tabs().activate(source);

        std::vector<std::string> asked;
        std::string preselected;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                EXPECT_EQ(box->windowTitle().toStdString(), "Apply override to other document");
                asked.push_back(box->text().toStdString());
                return static_cast<int>(QMessageBox::Ok);
            }
            auto* chooser = qobject_cast<QInputDialog*>(&dialog);
            EXPECT_NE(chooser, nullptr);
            if (chooser == nullptr) return static_cast<int>(QDialog::Rejected);
            EXPECT_EQ(chooser->windowTitle().toStdString(), "Apply override to other document");
            EXPECT_EQ(chooser->labelText().toStdString(), "Pick the target document:");
            EXPECT_FALSE(chooser->isComboBoxEditable());
            for (const QString& item : chooser->comboBoxItems())
                asked.push_back(item.toStdString());
            preselected = chooser->textValue().toStdString();
            if (c.answer == Answer::cancel) return static_cast<int>(QDialog::Rejected);
            chooser->setTextValue(QString::fromStdString(c.picked));
            return static_cast<int>(QDialog::Accepted);
        });
        w.statusBar()->clearMessage();
        Q_EMIT overrides_pane(source)->copy_to_other_doc_requested(original.override_id);

        EXPECT_EQ(asked, c.asked);
        if (c.answer != Answer::none) {
            EXPECT_EQ(preselected, c.asked.front());
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            const bool is_target = static_cast<int>(i) == c.target;
            EXPECT_EQ(others[i]->controller().overrides().size(), is_target ? 1u : 0u) << i;
            EXPECT_EQ(others[i]->undo_stack().count(), is_target ? 1 : 0) << i;
        }
        EXPECT_EQ(source.undo_stack().count(), 0);
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), c.reported);
        window_.reset();
    }
}

TEST_F(WindowTest, ACopyIsANewActiveActionOfThisUserWithoutItsOldPlace) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& target = *w.new_tab();
    Override source = reading("行", "hang2", OverrideStatus::superseded);
    source.supersedes = "ovr_older";
    source.superseded_by = "ovr_newer";
    source.anchor_state = domain::AnchorState::stale;
    source.reviewed_by = Probe::identity(w);
    source.review_note = "fine";

    const auto copy = w.copy_override_to_session(source, target);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->override_id, source.override_id);
    EXPECT_TRUE(copy->override_id.starts_with("ovr"));
    EXPECT_EQ(copy->kind, source.kind);
    EXPECT_EQ(copy->payload, source.payload);
    EXPECT_TRUE(copy->block_path.empty());
    EXPECT_EQ(copy->surface, source.surface);
    EXPECT_EQ(copy->source_span, source.source_span);
    EXPECT_EQ(copy->anchor_state, domain::AnchorState::active);
    EXPECT_EQ(copy->status, OverrideStatus::active);
    EXPECT_FALSE(copy->supersedes);
    EXPECT_FALSE(copy->superseded_by);
    EXPECT_EQ(copy->author, Probe::identity(w));
    ASSERT_TRUE(copy->created_at);
    EXPECT_EQ(copy->created_at, copy->modified_at);
    EXPECT_FALSE(copy->reviewed_by);
    EXPECT_FALSE(copy->reviewed_at);
    EXPECT_FALSE(copy->review_note);
    EXPECT_EQ(copy->note, source.note);
    // Undo in the target takes it back.
    target.undo_stack().undo();
    EXPECT_TRUE(target.controller().overrides().empty());
}

TEST_F(WindowTest, OnlyAnActiveOverrideOfTheSameKindAndSurfaceRefusesTheCopy) {
    const struct {
        const char* what;
        Override held;
        bool copied;
    } cases[] = {
        {"revoked", reading("中", "zhong1", OverrideStatus::revoked), true},
        {"superseded", reading("中", "zhong1", OverrideStatus::superseded), true},
        {"active, another reading", reading("中", "zhong4"), false},
        {"active, another surface", reading("国", "guo2"), true},
        {"active, another kind",
         domain::new_override({.kind = "split",
                               .payload = {{"offsets", {1}}},
                               .block_path = {0, 0},
                               .surface = "中",
                               .note = {}}),
         true},
    };
    mw::MainWindow& w = make_window();
    for (const auto& c : cases) {
        mw::DocumentSession& target = *w.new_tab();
        target.controller().set_overrides({c.held});
        const auto copy = w.copy_override_to_session(reading("中", "zhong1"), target);
        EXPECT_EQ(copy.has_value(), c.copied) << c.what;
        EXPECT_EQ(target.controller().overrides().size(), c.copied ? 2u : 1u) << c.what;
        EXPECT_EQ(target.undo_stack().count(), c.copied ? 1 : 0) << c.what;
    }
}

TEST_F(WindowTest, TheTargetsCompilePlacesACopyByItsSurface) {
    const struct {
        const char* text;
        domain::AnchorState expected;
    } cases[] = {
        // Placed by its surface, then compiled in that block: in force.
        {"我们学习。", domain::AnchorState::active},
        {"我们学习。\n\n学习好。", domain::AnchorState::lost},
        {"你好。", domain::AnchorState::lost},
    };
    mw::MainWindow& w = make_window();
    for (const auto& c : cases) {
        mw::DocumentSession& target = *w.new_tab();
        target.controller().set_source_text(c.text, 0);
        target.wait_for_compile();
        const auto copy = w.copy_override_to_session(reading("学习", "xue2 xi2"), target);
        ASSERT_TRUE(copy);
        target.wait_for_compile();
        // A copy given a place compiles again in its block (after the debounce).
        const auto state = [&] {
            const auto placed =
                mw::OverrideFlow::find_override_in(target.controller(), copy->override_id);
            return placed ? std::optional(placed->anchor_state) : std::nullopt;
        };
        EXPECT_TRUE(kelvara_test::spin_until(
            [&] { return !target.controller().is_busy() && state() == c.expected; }, 5000))
            << c.text;
    }
}

TEST_F(WindowTest, ACopiedReadingTakesEffectInTheTargetsBraille) {
    // 行 read hang is h 125, ang 236 (its own reading here is xing, 125 16;
    // the tone is left to the window's tone marking).
    const std::string hang2 = kelvara_test::braille_of_dots("125-236");
    mw::MainWindow& w = make_window();
    mw::DocumentSession& target = *w.new_tab();
    target.controller().set_source_text("行。", 0);
    target.wait_for_compile();
    const auto braille = [&] {
        auto* pane = qobject_cast<kelvara_ide::ui::panes::builtin::BraillePane*>(
            target.panes().at("braille"));
        return pane == nullptr ? std::string() : pane->toPlainText().toStdString();
    };
    ASSERT_EQ(braille().find(hang2), std::string::npos);
    ASSERT_TRUE(w.copy_override_to_session(reading("行", "hang2"), target));
    target.wait_for_compile();
    EXPECT_TRUE(
        kelvara_test::spin_until([&] { return braille().find(hang2) != std::string::npos; }, 5000))
        << braille();
}

}  // namespace
