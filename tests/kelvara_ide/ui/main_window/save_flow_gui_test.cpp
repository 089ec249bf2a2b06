// The save flow's window chores that need no tab: the window title and dirty
// mark, and the autosave timer's interval.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <filesystem>

#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/studio_scopes.hpp"
#include "support/test_support.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

TEST(SaveFlow, AutosaveTimerFollowsThePreferredInterval) {
    kelvara_test::FakeWindowContext ctx;
    mw::SaveFlow flow(ctx);
    struct Case {
        std::int64_t seconds;
        bool running;
        int interval;
    };
    for (const Case& c :
         {Case{60, true, 60'000}, Case{0, false, 0}, Case{-5, false, 0}, Case{1, true, 1'000}}) {
        kelvara_ide::domain::Preferences prefs;
        prefs.autosave_interval_sec = c.seconds;
        ctx.update_preferences(prefs);
        flow.apply_autosave_pref();
        EXPECT_EQ(ctx.autosave_timer()->isActive(), c.running) << c.seconds;
        if (c.running) {
            EXPECT_EQ(ctx.autosave_timer()->interval(), c.interval);
            EXPECT_FALSE(ctx.autosave_timer()->isSingleShot());
        }
    }
}

TEST(SaveFlow, DirtyChangeSetsTheMarkAndTheTitle) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::FakeWindowContext ctx;
    mw::SaveFlow flow(ctx);
    flow.on_dirty_changed(true);
    EXPECT_EQ(ctx.dirty_indicator()->text(), QString::fromUtf8("●"));
    EXPECT_EQ(ctx.window().windowTitle(), QString("Kelvara Studio"));
    flow.on_dirty_changed(false);
    EXPECT_TRUE(ctx.dirty_indicator()->text().isEmpty());
}

TEST(SaveFlow, WindowTitleNamesTheFileAndItsMark) {
    kelvara_test::ScopedLocale locale("en_US");
    const std::filesystem::path path = "/docs/notes.md";
    EXPECT_EQ(mw::window_title_for(std::nullopt, true), QString("Kelvara Studio"));
    EXPECT_EQ(mw::window_title_for(path, false), QString::fromUtf8("Kelvara Studio — notes.md"));
    EXPECT_EQ(mw::window_title_for(path, true), QString::fromUtf8("Kelvara Studio — notes.md *"));
}

}  // namespace

// ---- the save flow on a real window ---------------------------------------------------------

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/input/builtin.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "open_wait.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Probe = kelvara_ide::ui::main_window::MainWindowProbe;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

kelvara_ide::domain::Override pinyin_override(const std::string& id) {
    kelvara_ide::domain::Override out;
    out.override_id = id;
    out.kind = "pinyin";
    out.surface = "行";
    out.block_path = {0, 0};
    out.payload = {{"reading", "hang2"}};
    return out;
}

// Reads the whole file as text that is a conversion of it.
class ConvertingAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    std::string adapter_id() const override { return "converted"; }
    std::vector<std::string> suffixes() const override { return {".docx"}; }
    kelvara_ide::input::SourceDocument load(const fs::path& path) const override {
        return {.text = "converted " + read_all(path),
                .parser_name = "markdown",
                .save_in_place = false};
    }
};

using kelvara_test::noise;

// A Word package of `pictures` (member name -> bytes), each after a line of
// text, built the way Word stores them.
std::string word_package(const std::map<std::string, std::string>& pictures) {
    kelvara::test::DocxParts parts;
    int number = 0;
    for (const auto& [member, bytes] : pictures) {
        const std::string id = "rId" + std::to_string(++number);
        parts.relationships += kelvara::test::rel(id, "image", member);
        parts.parts.emplace_back("word/" + member, bytes);
        parts.body += "<w:p><w:r><w:t>图" + std::to_string(number) +
                      "</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"" +
                      std::to_string(number) +
                      "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" +
                      id +
                      "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline>"
                      "</w:drawing></w:r></w:p>";
    }
    return kelvara::test::build_docx(parts);
}

// Reads the file as its text and hands it one picture of `size` bytes.
class PictureAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    explicit PictureAdapter(std::size_t size) : size_(size) {}
    std::string adapter_id() const override { return "picture"; }
    std::vector<std::string> suffixes() const override { return {".docx"}; }
    kelvara_ide::input::SourceDocument load(const fs::path& path) const override {
        return {.text = read_all(path),
                .parser_name = "markdown",
                .save_in_place = false,
                .assets = {{"media/big.png", noise(size_, 7)}}};
    }

  private:
    std::size_t size_;
};

class SaveFlowWindowTest : public kelvara_test::FlowWindowTest {
  protected:
    kelvara_ide::domain::Preferences prefs() const {
        kelvara_ide::domain::Preferences p;
        p.storage_dir = (scratch_.path() / "projects").string();
        return p;
    }

    // File dialogs get `typed` (in the scratch folder; empty: cancel); boxes
    // get the button labelled `button` (Escape when none is).
    void answer(std::vector<std::string> typed, QString button = {}) {
        answer_dialogs([this, typed, button](QDialog& dialog) mutable {
            if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                proposed_.push_back(files->property("kelvara_proposed_path").toString());
                const std::string name = file_answers_ < typed.size() ? typed[file_answers_] : "";
                ++file_answers_;
                if (name.empty()) return static_cast<int>(QDialog::Rejected);
                files->selectFile(QString::fromStdString((scratch_.path() / name).string()));
                return static_cast<int>(QDialog::Accepted);
            }
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (box == nullptr) return 0;
            std::vector<QString> labels;
            for (QAbstractButton* b : box->buttons()) labels.push_back(b->text());
            box_buttons_.push_back(labels);
            box_titles_.push_back(box->windowTitle());
            default_buttons_.push_back(
                box->defaultButton() != nullptr ? box->defaultButton()->text() : QString());
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == button) {
                    b->click();
                    return box->result();
                }
            }
            return static_cast<int>(QMessageBox::Cancel);
        });
    }

    QString status(mw::MainWindow& w) { return w.statusBar()->currentMessage(); }

    // The active tab saved as a.kvr holding "first", then edited to `edited`.
    mw::DocumentSession& saved_then_edited(mw::MainWindow& w, const std::string& edited) {
        mw::DocumentSession& project = *w.active_doc();
        type_into(project, "first");
        answer({"a.kvr"});
        w.window_actions().save_as_action->trigger();
        type_into(project, edited);
        return project;
    }
    // The active tab and a new one, holding `first` and `second`, saved as
    // the projects `first_name` and `second_name` (in the scratch folder).
    std::pair<mw::DocumentSession*, mw::DocumentSession*> two_saved_projects(
        mw::MainWindow& w, const std::string& first, const std::string& first_name,
        const std::string& second, const std::string& second_name) {
        mw::DocumentSession& one = *w.active_doc();
        type_into(one, first);
        answer({first_name, second_name});
        w.window_actions().save_as_action->trigger();
        mw::DocumentSession& two = *w.new_tab();
        type_into(two, second);
        w.window_actions().save_as_action->trigger();
        return {&one, &two};
    }
    // The same, with every project counted as long: its Save in place runs
    // on the writer thread.
    mw::DocumentSession& long_project_saved_then_edited(mw::MainWindow& w,
                                                        const std::string& edited) {
        mw::DocumentSession& project = saved_then_edited(w, edited);
        Probe::save_flow(w).set_background_save_bytes(1);
        return project;
    }

    std::size_t file_answers_ = 0;
    std::vector<QString> proposed_;
    std::vector<std::vector<QString>> box_buttons_;
    std::vector<QString> box_titles_;
    std::vector<QString> default_buttons_;
};

TEST_F(SaveFlowWindowTest, SaveAsWritesTheFormatOfTheTypedNameAndReportsIt) {
    struct Case {
        std::string typed;
        std::string written;
        bool project;
        std::string status;
    };
    for (const Case& c : {Case{"chapter", "chapter.kvr", true, "Saved to "},
                          Case{"notes.md", "notes.md", false, "Saved to "},
                          Case{"BOOK.KVR", "BOOK.KVR", true, "Saved to "}}) {
        SCOPED_TRACE(c.typed);
        mw::MainWindow& w = make_window(prefs());
        mw::DocumentSession& doc = *w.active_doc();
        type_into(doc, "# Heading\n\ntext\n");
        answer({c.typed});
        w.window_actions().save_as_action->trigger();
        const fs::path target = scratch_.path() / c.written;
        const std::string data = read_all(target);
        if (c.project) {
            EXPECT_EQ(data.front(), '{');
            EXPECT_NE(data.find("# Heading"), std::string::npos);
        } else {
            EXPECT_EQ(data, "# Heading\n\ntext\n");
        }
        EXPECT_TRUE(status(w).startsWith(QString::fromStdString(c.status + target.string())))
            << status(w).toStdString();
        EXPECT_FALSE(doc.is_dirty());
        EXPECT_EQ(doc.current_path(), target);
        EXPECT_EQ(w.windowTitle(), QString::fromStdString("Kelvara Studio — " + c.written));
        ASSERT_FALSE(w.preferences().recent_files.empty());
        EXPECT_EQ(fs::path(w.preferences().recent_files.front()).filename(), c.written);
        // An untitled document is proposed as untitled.kvr in the projects folder.
        EXPECT_EQ(proposed_.front(),
                  QString::fromStdString((scratch_.path() / "projects" / "untitled.kvr").string()));
        proposed_.clear();
        file_answers_ = 0;
    }
}

TEST_F(SaveFlowWindowTest, ASourceSaveNamesTheCorrectionsItDropsInTheProfilesWording) {
    // A Japanese document's reading corrections are no pinyin; with none
    // left to drop (never made, or undone) none is said to be dropped.
    enum class Made { kept, none, undone };
    struct Case {
        std::string profile;
        std::string text;
        Made made;
        std::string said;
    };
    const std::string pinyin = " (pinyin overrides are kept only inside .kvr projects)";
    const std::string reading = " (reading overrides are kept only inside .kvr projects)";
    for (const Case& c :
         {Case{"cn_current", "银行很大。\n", Made::kept, "Saved source to %" + pinyin},
          Case{"ja_current", "開発者の活動。\n", Made::kept, "Saved source to %" + reading},
          Case{"cn_current", "银行很大。\n", Made::none, "Saved to %"},
          Case{"ja_current", "開発者の活動。\n", Made::none, "Saved to %"},
          Case{"cn_current", "银行很大。\n", Made::undone, "Saved to %"},
          Case{"ja_current", "開発者の活動。\n", Made::undone, "Saved to %"}}) {
        SCOPED_TRACE(c.profile + " " + std::to_string(static_cast<int>(c.made)));
        kelvara_ide::domain::Preferences p = prefs();
        p.default_profile = c.profile;
        mw::MainWindow& w = make_window(p);
        mw::DocumentSession& doc = *w.active_doc();
        type_into(doc, c.text);
        if (c.made != Made::none) {
            doc.undo_stack().push(new kelvara_ide::ui::controllers::AddOverrideCommand(
                &doc.controller(), pinyin_override("a")));
            ASSERT_EQ(doc.controller().overrides().size(), 1U);
        }
        if (c.made == Made::undone) {
            doc.undo_stack().undo();
            ASSERT_TRUE(doc.controller().overrides().empty());
        }
        answer({"notes.md"}, "Save source anyway");
        w.window_actions().save_as_action->trigger();
        const fs::path target = scratch_.path() / "notes.md";
        EXPECT_EQ(read_all(target), c.text);
        // The box comes only when there is something to lose.
        EXPECT_EQ(box_titles_.size(), c.made == Made::kept ? 1U : 0U);
        QString said = QString::fromStdString(c.said);
        said.replace('%', QString::fromStdString(target.string()));
        EXPECT_EQ(status(w), said);
        fs::remove(target);
        file_answers_ = 0;
        box_titles_.clear();
        box_buttons_.clear();
        default_buttons_.clear();
    }
}

TEST_F(SaveFlowWindowTest, AnExtendedNameThatExistsIsAskedAboutWithNoAsTheDefault) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "text");
    write("chapter.kvr", "old");
    answer({"chapter"}, "&No");
    w.window_actions().save_as_action->trigger();
    EXPECT_EQ(read_all(scratch_.path() / "chapter.kvr"), "old");
    EXPECT_TRUE(doc.is_dirty());
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_EQ(asked_texts_.front(), QString("chapter.kvr already exists. Overwrite it?"));
}

TEST_F(SaveFlowWindowTest, SaveOverAFileAnotherProgramWroteAsksFirstWithNoAsTheDefault) {
    struct Case {
        QString button;
        bool long_project;  // its Save runs on the writer thread
        bool replaced;
    };
    for (const Case& c :
         {Case{"&Yes", false, true}, Case{"&No", false, false}, Case{QString(), false, false},
          Case{"&Yes", true, true}, Case{"&No", true, false}}) {
        SCOPED_TRACE(c.button.toStdString() + (c.long_project ? " long" : ""));
        mw::MainWindow& w = make_window(prefs());
        mw::DocumentSession& project = c.long_project
                                           ? long_project_saved_then_edited(w, "ours, edited")
                                           : saved_then_edited(w, "ours, edited");
        const fs::path path = scratch_.path() / "a.kvr";
        write_bundle("a.kvr", {braille_doc("their words, written meanwhile")});
        const std::string theirs = read_all(path);
        asked_texts_.clear();
        answer({}, c.button);
        w.window_actions().save_action->trigger();
        Probe::save_flow(w).finish_writes();
        ASSERT_EQ(asked_texts_.size(), 1U);
        EXPECT_EQ(asked_titles_.back(), QString("File changed on disk"));
        EXPECT_TRUE(asked_texts_.front().startsWith("a.kvr was changed by another program"));
        const std::string file = read_all(path);
        EXPECT_EQ(file.find("ours, edited") != std::string::npos, c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(file, theirs);
        }
        EXPECT_EQ(project.is_dirty(), !c.replaced);
        // Once this document has written the file, Save asks no more.
        if (c.replaced) {
            type_into(project, "ours, edited again");
            w.window_actions().save_action->trigger();
            Probe::save_flow(w).finish_writes();
            EXPECT_EQ(asked_texts_.size(), 1U);
            EXPECT_FALSE(project.is_dirty());
        }
        asked_titles_.clear();
        file_answers_ = 0;
    }
}

TEST_F(SaveFlowWindowTest, AutosaveLeavesAFileAnotherProgramWroteAndSaveStillAsks) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = saved_then_edited(w, "ours, edited");
    const fs::path path = write_bundle("a.kvr", {braille_doc("their words, written meanwhile")});
    const std::string theirs = read_all(path);
    Probe::autosave_tick(w);
    EXPECT_EQ(read_all(path), theirs);
    EXPECT_TRUE(project.is_dirty());
    asked_texts_.clear();
    answer({}, "&No");
    w.window_actions().save_action->trigger();
    EXPECT_EQ(asked_titles_.back(), QString("File changed on disk"));
    EXPECT_EQ(read_all(path), theirs);
}

TEST_F(SaveFlowWindowTest, ASourceFileAnotherProgramWroteIsAskedAboutBeforeSave) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = *w.active_doc();
    const fs::path path = write("notes.md", "on disk\n");
    doc.controller().open_file(path);
    type_into(doc, "ours\n");
    write("notes.md", "theirs, longer\n");
    answer({}, "&No");
    w.window_actions().save_action->trigger();
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_.back(), QString("File changed on disk"));
    EXPECT_EQ(read_all(path), "theirs, longer\n");
    EXPECT_TRUE(doc.is_dirty());
    answer({}, "&Yes");
    w.window_actions().save_action->trigger();
    EXPECT_EQ(read_all(path), "ours\n");
    EXPECT_FALSE(doc.is_dirty());
}

TEST_F(SaveFlowWindowTest, OverridesAreWarnedAboutBeforeASourceFormatSave) {
    struct Case {
        QString button;
        bool written;
        std::size_t file_dialogs;
    };
    for (const Case& c : {Case{"Cancel", false, 1}, Case{"Save source anyway", true, 1},
                          Case{"Save as .kvr instead", false, 2}}) {
        SCOPED_TRACE(c.button.toStdString());
        fs::remove(scratch_.path() / "chapter.md");
        mw::MainWindow& w = make_window(prefs());
        mw::DocumentSession& doc = *w.active_doc();
        type_into(doc, "行 text");
        for (const char* id : {"a", "b", "c"}) doc.controller().add_override(pinyin_override(id));
        answer({"chapter.md"}, c.button);
        w.window_actions().save_as_action->trigger();
        EXPECT_EQ(fs::exists(scratch_.path() / "chapter.md"), c.written);
        EXPECT_EQ(file_answers_, c.file_dialogs);
        ASSERT_FALSE(asked_texts_.empty());
        EXPECT_TRUE(asked_texts_.front().startsWith(
            "3 override(s) are only kept inside .kvr project files.\n\nSaving to chapter.md"));
        std::vector<QString> labels = box_buttons_.front();
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels,
                  (std::vector<QString>{"Cancel", "Save as .kvr instead", "Save source anyway"}));
        // A screen reader that missed the box opening still finds it by its
        // focused button and its title.
        EXPECT_EQ(box_titles_.front(), QString("Overrides will not be saved"));
        EXPECT_EQ(default_buttons_.front(), QString("Save as .kvr instead"));
        EXPECT_EQ(doc.is_dirty(), !c.written);
        asked_texts_.clear();
        box_buttons_.clear();
        box_titles_.clear();
        default_buttons_.clear();
        file_answers_ = 0;
    }
}

TEST_F(SaveFlowWindowTest, AFailedWriteSaysSoAndLeavesTheTabDirtyAndUnbound) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "text");
    write("blocker", "a file, not a folder");
    answer({"blocker/notes.md"});
    w.window_actions().save_as_action->trigger();
    EXPECT_EQ(asked_titles_.back(), QString("Cannot save"));
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_TRUE(asked_texts_.front().startsWith("Failed to write notes.md:\n\n"));
    EXPECT_EQ(status(w), QString::fromStdString("Save failed: " +
                                                (scratch_.path() / "blocker/notes.md").string()));
    EXPECT_TRUE(doc.is_dirty());
    EXPECT_FALSE(doc.current_path().has_value());
}

TEST_F(SaveFlowWindowTest, SaveOfAConvertedDocumentNeverWritesOverItsFile) {
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<ConvertingAdapter>());
    mw::MainWindow& w = make_window(prefs());
    const fs::path source = write("report.docx", "original bytes");
    kelvara_test::open_and_wait(w, source);
    mw::DocumentSession& doc = *w.active_doc();
    answer({""});
    w.window_actions().save_action->trigger();
    ASSERT_EQ(proposed_.size(), 1U);
    EXPECT_EQ(proposed_.front(), QString::fromStdString((scratch_.path() / "report.kvr").string()));
    EXPECT_EQ(read_all(source), "original bytes");

    // Typed over the file itself, the controller refuses and the user is told.
    file_answers_ = 0;
    answer({"report.docx"});
    w.window_actions().save_as_action->trigger();
    EXPECT_EQ(read_all(source), "original bytes");
    EXPECT_EQ(asked_titles_.back(), QString("Cannot save"));
    EXPECT_EQ(asked_texts_.size(), 1U);
    EXPECT_EQ(doc.current_path(), source);
}

TEST_F(SaveFlowWindowTest, TheUnsavedPromptNamesTheFileAndGoesStraightToSaveAsForOverrides) {
    mw::MainWindow& w = make_window(prefs());
    const fs::path notes = write("notes.md", "old\n");
    kelvara_test::open_and_wait(w, notes);
    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "行 new\n");
    doc.controller().add_override(pinyin_override("a"));
    answer({""}, QString::fromUtf8("Save &As…"));
    EXPECT_FALSE(Probe::confirm_discard(w));
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_EQ(asked_texts_.front(), QString("Changes to notes.md have not been saved. Save them?"));
    // No overrides warning first: the file dialog came at once.
    EXPECT_EQ(file_answers_, 1U);
    EXPECT_EQ(read_all(notes), "old\n");
    EXPECT_TRUE(doc.is_dirty());
}

TEST_F(SaveFlowWindowTest, WithNobodyToAnswerADirtyTabIsDiscardedWithoutABox) {
    mw::MainWindow& w = make_window(prefs());
    type_into(*w.active_doc(), "text");
    // No prompt service: on the offscreen platform nothing may be shown.
    EXPECT_TRUE(Probe::confirm_discard(w));
}

TEST_F(SaveFlowWindowTest, AutosaveWritesOnlyDirtyProjectTabsAndDoesNotAnnounce) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = *w.active_doc();
    type_into(project, "project text");
    answer({"a.kvr"});
    w.window_actions().save_as_action->trigger();
    ASSERT_FALSE(project.is_dirty());
    mw::DocumentSession* markdown = w.new_tab();
    markdown->controller().save_to_path(write("m.md", ""));
    type_into(*markdown, "markdown text");
    type_into(*w.new_tab(), "untitled text");

    w.statusBar()->showMessage("before");
    Probe::autosave_tick(w);
    EXPECT_EQ(status(w), QString("before"));  // nothing to write

    type_into(project, "project text, edited");
    Probe::autosave_tick(w);
    EXPECT_FALSE(project.is_dirty());
    EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("project text, edited"), std::string::npos);
    EXPECT_EQ(read_all(scratch_.path() / "m.md"), "");
    EXPECT_EQ(status(w), QString("Autosaved."));
}

TEST_F(SaveFlowWindowTest, AnAutosaveFailureIsReportedOnceAndTheOtherTabsAreStillWritten) {
    mw::MainWindow& w = make_window(prefs());
    fs::create_directories(scratch_.path() / "sub");
    const auto [failing_tab, saved_tab] =
        two_saved_projects(w, "first", "sub/a.kvr", "second", "b.kvr");
    mw::DocumentSession& failing = *failing_tab;
    mw::DocumentSession& saved = *saved_tab;
    ASSERT_EQ(saved.current_path(), scratch_.path() / "b.kvr");
    // The first project's folder becomes a file: its write must fail.
    fs::remove_all(scratch_.path() / "sub");
    write("sub", "not a folder");
    type_into(failing, "first, edited");
    type_into(saved, "second, edited");
    Probe::autosave_tick(w);
    EXPECT_EQ(status(w), QString::fromStdString("Save failed: " +
                                                (scratch_.path() / "sub" / "a.kvr").string()));
    EXPECT_TRUE(failing.is_dirty());
    EXPECT_FALSE(saved.is_dirty());
    EXPECT_NE(read_all(scratch_.path() / "b.kvr").find("second, edited"), std::string::npos);
}

// The autosave writer's staging, seen from the test: which threads staged a
// file, and a hold on every thread but the GUI's until the test releases it,
// so that the GUI thread meets a write still under way. Released before
// anything that waits for the writes.
struct StagingWatch {
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline std::vector<bool> on_gui_thread;
    static inline bool holding = false;

    static void staged(const fs::path&) {
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::unique_lock lock(mutex);
        on_gui_thread.push_back(gui);
        if (!gui) released.wait(lock, [] { return !holding; });
    }

    StagingWatch() {
        const std::lock_guard lock(mutex);
        on_gui_thread.clear();
        holding = true;
        kelvara::core::detail::set_after_staging_hook(&StagingWatch::staged);
    }
    ~StagingWatch() {
        release();
        kelvara::core::detail::set_after_staging_hook(nullptr);
    }
    // Lets the held writes go on.
    void release() {
        {
            const std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    }
    StagingWatch(const StagingWatch&) = delete;
    StagingWatch& operator=(const StagingWatch&) = delete;

    std::vector<bool> threads() const {
        const std::lock_guard lock(mutex);
        return on_gui_thread;
    }
};

TEST_F(SaveFlowWindowTest, AnAutosaveWritesOffTheGuiThreadAndAnEditMeanwhileStaysUnsaved) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = saved_then_edited(w, "second");

    StagingWatch watch;
    Probe::autosave_tick_queued(w);
    // The tick returned with the write still held on the writer.
    EXPECT_TRUE(Probe::save_flow(w).write_pending(project));
    type_into(project, "third");
    watch.release();
    Probe::save_flow(w).finish_writes();
    EXPECT_EQ(watch.threads(), std::vector<bool>{false});
    EXPECT_FALSE(Probe::save_flow(w).write_pending(project));
    // The file holds the snapshot of the tick, so the newer text is unsaved.
    EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("second"), std::string::npos);
    EXPECT_TRUE(project.is_dirty());
    EXPECT_EQ(project.controller().source_text(), "third");

    Probe::autosave_tick(w);
    EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("third"), std::string::npos);
    EXPECT_FALSE(project.is_dirty());
}

TEST_F(SaveFlowWindowTest, AnExplicitSaveLandsAfterTheAutosaveUnderWay) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = saved_then_edited(w, "autosaved");

    StagingWatch watch;
    Probe::autosave_tick_queued(w);
    type_into(project, "saved by hand");
    // The Save waits for the autosave under way before its own write.
    watch.release();
    w.window_actions().save_action->trigger();
    EXPECT_FALSE(project.is_dirty());
    // The late settling of the older write changes nothing.
    QCoreApplication::processEvents();
    Probe::save_flow(w).finish_writes();
    EXPECT_FALSE(project.is_dirty());
    const std::string file = read_all(scratch_.path() / "a.kvr");
    EXPECT_NE(file.find("saved by hand"), std::string::npos);
    EXPECT_EQ(file.find("autosaved"), std::string::npos);
    EXPECT_EQ(watch.threads(), (std::vector<bool>{false, true}));
}

TEST_F(SaveFlowWindowTest, ATabClosedWhileItsAutosaveIsWrittenIsLeftAlone) {
    mw::MainWindow& w = make_window(prefs());
    const auto [kept_tab, closed_tab] =
        two_saved_projects(w, "kept", "kept.kvr", "closed", "closed.kvr");
    mw::DocumentSession& kept = *kept_tab;
    mw::DocumentSession& closed = *closed_tab;
    type_into(kept, "kept, edited");
    type_into(closed, "closed, edited");

    StagingWatch watch;
    Probe::autosave_tick_queued(w);
    answer_dialogs([](QDialog&) { return static_cast<int>(QMessageBox::Discard); });
    ASSERT_TRUE(Probe::save_flow(w).write_pending(closed));
    // Closing asks first, and the question waits for the writes.
    watch.release();
    Probe::request_close(w, 1);
    ASSERT_EQ(w.tabs().count(), 1);
    Probe::save_flow(w).finish_writes();
    EXPECT_FALSE(kept.is_dirty());
    EXPECT_NE(read_all(scratch_.path() / "closed.kvr").find("closed, edited"), std::string::npos);
    EXPECT_EQ(status(w), QString("Autosaved."));
}

TEST_F(SaveFlowWindowTest, ASaveOfALongProjectLandsOffTheGuiThreadAndIsReportedThen) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = long_project_saved_then_edited(w, "second");
    const std::string saved = "Saved to " + (scratch_.path() / "a.kvr").string();

    StagingWatch watch;
    w.statusBar()->showMessage("before");
    w.window_actions().save_action->trigger();
    // Back with the write still held on the writer; nothing said yet.
    EXPECT_TRUE(Probe::save_flow(w).write_pending(project));
    EXPECT_EQ(status(w), QString("before"));
    EXPECT_TRUE(project.is_dirty());
    watch.release();
    Probe::save_flow(w).finish_writes();
    EXPECT_EQ(watch.threads(), std::vector<bool>{false});
    EXPECT_EQ(status(w), QString::fromStdString(saved));
    EXPECT_FALSE(project.is_dirty());
    EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("second"), std::string::npos);
}

TEST_F(SaveFlowWindowTest, TheUnsavedPromptWaitsForALongSaveAndAsksOnlyForLaterEdits) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = long_project_saved_then_edited(w, "second");

    {
        StagingWatch watch;
        w.window_actions().save_action->trigger();
        ASSERT_TRUE(Probe::save_flow(w).write_pending(project));
        watch.release();
        // Nothing is unsaved once the write has landed: no box.
        EXPECT_TRUE(Probe::confirm_discard(w));
        EXPECT_TRUE(box_buttons_.empty());
        EXPECT_FALSE(project.is_dirty());
    }
    {
        StagingWatch watch;
        w.window_actions().save_action->trigger();
        ASSERT_TRUE(Probe::save_flow(w).write_pending(project));
        type_into(project, "third");
        watch.release();
        // The edit made during the write is still unsaved: the box asks,
        // and its Cancel keeps the tab.
        EXPECT_FALSE(Probe::confirm_discard(w));
        EXPECT_EQ(box_buttons_.size(), 1U);
        EXPECT_TRUE(project.is_dirty());
        EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("second"), std::string::npos);
    }
}

TEST_F(SaveFlowWindowTest, SaveChosenInTheUnsavedPromptOfALongProjectLetsTheCallerGoOn) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = long_project_saved_then_edited(w, "second");
    answer({}, "&Save");
    // The Save the prompt starts is written on the writer thread; the answer
    // waits for it, so the tab may go.
    EXPECT_TRUE(Probe::confirm_discard(w));
    EXPECT_EQ(box_buttons_.size(), 1U);
    EXPECT_FALSE(project.is_dirty());
    EXPECT_FALSE(Probe::save_flow(w).write_pending(project));
    EXPECT_NE(read_all(scratch_.path() / "a.kvr").find("second"), std::string::npos);
}

TEST_F(SaveFlowWindowTest, ASaveAsOfALongProjectBindsTheTabOnceItsFileIsWritten) {
    struct Case {
        const char* what;
        bool edit_meanwhile;
        bool fails;
    };
    for (const Case& c : {Case{"written", false, false}, Case{"edited meanwhile", true, false},
                          Case{"the target is a folder", false, true}}) {
        SCOPED_TRACE(c.what);
        file_answers_ = 0;
        mw::MainWindow& w = make_window(prefs());
        mw::DocumentSession& project = long_project_saved_then_edited(w, "second");
        const fs::path old_file = scratch_.path() / "a.kvr";
        const fs::path target = scratch_.path() / "b.kvr";
        fs::remove_all(target);
        if (c.fails) fs::create_directory(target);
        asked_titles_.clear();
        file_answers_ = 0;
        answer({"b.kvr"});
        {
            StagingWatch watch;
            w.statusBar()->showMessage("before");
            w.window_actions().save_as_action->trigger();
            // Back with the write under way: the tab is still the old file's.
            EXPECT_TRUE(Probe::save_flow(w).write_pending(project));
            EXPECT_EQ(project.current_path(), old_file);
            EXPECT_EQ(status(w), QString("before"));
            if (c.edit_meanwhile) type_into(project, "third");
            watch.release();
            Probe::save_flow(w).finish_writes();
            // Every file written (the project, the settings' Recent list)
            // was staged beside the GUI thread.
            const std::vector<bool> staged = watch.threads();
            EXPECT_EQ(std::count(staged.begin(), staged.end(), true), 0);
            EXPECT_EQ(staged.empty(), c.fails);
        }
        EXPECT_FALSE(Probe::save_flow(w).write_pending(project));
        if (c.fails) {
            ASSERT_FALSE(asked_titles_.empty());
            EXPECT_EQ(asked_titles_.back(), QString("Cannot save"));
            EXPECT_EQ(status(w), QString::fromStdString("Save failed: " + target.string()));
            EXPECT_EQ(project.current_path(), old_file);
            EXPECT_TRUE(project.is_dirty());
            continue;
        }
        EXPECT_EQ(status(w), QString::fromStdString("Saved to " + target.string()));
        EXPECT_EQ(project.current_path(), target);
        EXPECT_EQ(project.is_dirty(), c.edit_meanwhile);
        EXPECT_EQ(w.windowTitle(), mw::window_title_for(target, c.edit_meanwhile));
        ASSERT_FALSE(w.preferences().recent_files.empty());
        EXPECT_EQ(fs::path(w.preferences().recent_files.front()), target);
        const std::string written = read_all(target);
        EXPECT_NE(written.find("second"), std::string::npos);
        EXPECT_EQ(written.find("third"), std::string::npos);
        // The old file keeps what it held.
        EXPECT_EQ(read_all(old_file).find("second"), std::string::npos);
    }
}

TEST_F(SaveFlowWindowTest, AFailedLongSaveSaysSoInABoxAndLeavesTheTabDirty) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& project = long_project_saved_then_edited(w, "second");
    const fs::path file = scratch_.path() / "a.kvr";
    // The file turned into a folder meanwhile: the write cannot land.
    fs::remove(file);
    fs::create_directory(file);

    w.window_actions().save_action->trigger();
    Probe::save_flow(w).finish_writes();
    ASSERT_FALSE(asked_titles_.empty());
    EXPECT_EQ(asked_titles_.back(), QString("Cannot save"));
    EXPECT_EQ(status(w), QString::fromStdString("Save failed: " + file.string()));
    EXPECT_TRUE(project.is_dirty());
    EXPECT_FALSE(Probe::save_flow(w).write_pending(project));
}

TEST_F(SaveFlowWindowTest, AProjectWithoutACreationTimeCountsAsSavedOnceWrittenOffTheGuiThread) {
    // Such a file (written by hand or by another tool) gets a creation time
    // afresh on every snapshot; the write still saves what the tab holds.
    for (const bool by_hand : {false, true}) {
        SCOPED_TRACE(by_hand ? "Save of a long project" : "autosave");
        const fs::path file = scratch_.path() / (by_hand ? "saved.kvr" : "autosaved.kvr");
        kelvara_ide::domain::project::Project written;
        written.source_text = "text";
        kelvara_ide::domain::project::save_project(written, file);
        mw::MainWindow& w = make_window(prefs());
        kelvara_test::open_and_wait(w, file);
        mw::DocumentSession& project = *w.active_doc();
        type_into(project, "text, edited");
        Probe::save_flow(w).set_background_save_bytes(1);
        if (by_hand) {
            w.window_actions().save_action->trigger();
            Probe::save_flow(w).finish_writes();
        } else {
            Probe::autosave_tick(w);
        }
        EXPECT_FALSE(project.is_dirty());
        EXPECT_NE(read_all(file).find("text, edited"), std::string::npos);
        Probe::autosave_tick(w);
        EXPECT_FALSE(Probe::save_flow(w).write_pending(project));
    }
}

TEST_F(SaveFlowWindowTest, ClosingTheFileKeepsTheTabAndResetsTheTitle) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "text");
    answer({"kept.kvr"});
    w.window_actions().save_as_action->trigger();
    ASSERT_EQ(w.windowTitle(), QString::fromUtf8("Kelvara Studio — kept.kvr"));
    w.on_close_file_triggered();
    EXPECT_EQ(w.active_doc(), &doc);
    EXPECT_FALSE(doc.current_path().has_value());
    EXPECT_EQ(w.windowTitle(), QString("Kelvara Studio"));
    EXPECT_EQ(status(w), QString("Closed the current file."));
}

// ---- pictures and the limits of a project file ----------------------------------------------

TEST_F(SaveFlowWindowTest, AWordImportIsSavedWithEachPictureOnceAndReopensWithEveryByte) {
    kelvara_ide::input::input_registry().register_adapter(
        std::make_shared<kelvara_ide::input::WordInputAdapter>());
    std::map<std::string, std::string> pictures;
    for (std::uint32_t i = 1; i <= 8; ++i) {
        pictures["media/image" + std::to_string(i) + ".png"] = noise(60 * 1024, i);
    }
    const fs::path docx = write("report.docx", word_package(pictures));
    mw::MainWindow& w = make_window(prefs());
    kelvara_test::open_and_wait(w, docx);
    ASSERT_TRUE(w.active_doc()->controller().has_assets());
    answer({"report.kvr"});
    w.window_actions().save_action->trigger();
    const fs::path saved = scratch_.path() / "report.kvr";
    ASSERT_TRUE(fs::exists(saved));
    const std::string source = w.active_doc()->controller().to_project().source_text;
    std::int64_t expected = static_cast<std::int64_t>(source.size());
    for (const auto& [name, bytes] : pictures) {
        expected += kelvara_ide::domain::project::detail::base64_length(
            static_cast<std::int64_t>(bytes.size()));
    }
    // Source plus 4/3 of the pictures, and a little for the record around.
    const auto written = static_cast<std::int64_t>(fs::file_size(saved));
    EXPECT_GE(written, expected);
    EXPECT_LE(written, expected + expected / 100 + 8192);

    mw::MainWindow& reopened = make_window(prefs());
    kelvara_test::open_and_wait(reopened, saved);
    const auto project = reopened.active_doc()->controller().to_project();
    EXPECT_TRUE(project.assets == pictures);
    EXPECT_TRUE(project.held_assets.empty());
}

TEST_F(SaveFlowWindowTest, APictureOverTheLimitIsRefusedByNameAndTheOldFileStays) {
    const std::int64_t cap = kelvara_ide::domain::project::detail::MAX_ASSET_BYTES;
    kelvara_ide::input::input_registry().register_adapter(
        std::make_shared<PictureAdapter>(static_cast<std::size_t>(cap + 1)));
    const fs::path docx = write("report.docx", "text");
    const fs::path target = write("report.kvr", "old");
    mw::MainWindow& w = make_window(prefs());
    kelvara_test::open_and_wait(w, docx);
    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "text, edited");
    answer({"report.kvr"});
    w.window_actions().save_action->trigger();
    EXPECT_EQ(read_all(target), "old");
    ASSERT_FALSE(asked_titles_.empty());
    EXPECT_EQ(asked_titles_.back(), QString("Cannot save"));
    EXPECT_EQ(asked_texts_.back().toStdString(),
              "The picture media/big.png is " + std::to_string(cap + 1) +
                  " bytes, but a project file can hold pictures of at most " + std::to_string(cap) +
                  " bytes, so report.kvr could not be reopened with it.\n\nNothing was written "
                  "and the file was left as it was. Make the picture smaller or remove it, then "
                  "save again.");
    EXPECT_EQ(status(w), QString::fromStdString("Save failed: " + target.string()));
    EXPECT_TRUE(doc.is_dirty());
    EXPECT_EQ(doc.current_path(), docx);
}

TEST_F(SaveFlowWindowTest, PicturesAProjectCouldNotReadAreToldAndKeptBySave) {
    kelvara_ide::domain::project::Project project = braille_doc("# 图\n");
    project.assets = {{"good.png", noise(100, 1)}};
    kelvara::core::Json raw = project.to_dict();
    raw["assets"]["scan.bmp"] = "Zg=";  // damaged
    const fs::path path =
        write("kept.kvr", kelvara_ide::domain::project::detail::dump_kvr_json(raw));
    mw::MainWindow& w = make_window(prefs());
    answer({});
    kelvara_test::open_and_wait(w, path);
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_.front(), QString("Some pictures could not be read"));
    EXPECT_EQ(asked_texts_.front(),
              QString("kept.kvr holds 1 picture(s) that this version cannot read (too large or "
                      "damaged): scan.bmp.\n\nThey are kept as they are in the file and "
                      "written back unchanged when you save."));

    mw::DocumentSession& doc = *w.active_doc();
    type_into(doc, "# 图\n\nedited\n");
    w.window_actions().save_action->trigger();
    EXPECT_FALSE(doc.is_dirty());
    const auto written = kelvara::core::Json::parse(read_all(path));
    EXPECT_EQ(written["assets"]["scan.bmp"], "Zg=");
    EXPECT_EQ(written["assets"]["good.png"], raw["assets"]["good.png"]);
    EXPECT_NE(written["source"]["text"].get<std::string>().find("edited"), std::string::npos);
}

}  // namespace
