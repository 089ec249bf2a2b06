// No lost work: every dirty tab gets a recovery copy on the autosave tick,
// a saved or closed one loses it, and a window built after a run that did not
// end cleanly offers the copies back, restored byte for byte, dirty and bound
// to their own files; stale temporaries of interrupted writes go at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/dirty_tracker.hpp"
#include "kelvara_ide/domain/recovery.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/main_window/recovery_flow.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/test_support.hpp"
#include "window_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace recovery = kelvara_ide::domain::recovery;
using kelvara_ide::i18n::qtr;
using kelvara_test::read_file;
using Probe = mw::MainWindowProbe;

// A reader that converts on opening, as the Word reader does: Save never
// writes over such a file.
class ConvertingAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    std::string adapter_id() const override { return "converted"; }
    std::vector<std::string> suffixes() const override { return {".docx"}; }
    kelvara_ide::input::SourceDocument load(const fs::path& path) const override {
        return {.text = "converted " + read_file(path),
                .parser_name = "markdown",
                .save_in_place = false};
    }
};

// The prompt's answer: the box's button labelled `label` (none: Escape).
kelvara_test::FakePrompt::Answer click(QString label) {
    return [label](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box == nullptr) return static_cast<int>(QDialog::Rejected);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == label) {
                button->click();
                return box->result();
            }
        }
        return static_cast<int>(QDialog::Rejected);
    };
}

class RecoveryWindowTest : public kelvara_test::WindowWithInputsTest {
  protected:
    fs::path recovery_dir() const { return scratch_.path() / "recovery"; }

    fs::path write(const std::string& relative, const std::string& bytes) {
        const fs::path path = scratch_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The ids of the copies in the recovery folder, sorted.
    std::vector<std::string> copies() const {
        std::vector<std::string> ids;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(recovery_dir(), error)) {
            if (entry.path().extension() == recovery::COPY_SUFFIX) {
                ids.push_back(entry.path().stem().string());
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

  public:
    // The autosave timer's tick, then the wait for the writer thread.
    void tick(mw::MainWindow& w) {
        Probe::autosave_tick(w);
        w.recovery_flow().flush();
    }

  protected:
    // Opens `path` and types `text` over it; the tab.
    mw::DocumentSession& open_and_type(mw::MainWindow& w, const fs::path& path,
                                       const std::string& text) {
        kelvara_test::open_and_wait(w, path);
        mw::DocumentSession& doc = *w.active_doc();
        type_into(doc, text);
        return doc;
    }

    // The process ends without closing its window: the files stay.
    void crash() {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    mw::DocumentSession* tab_for(mw::MainWindow& w, const std::optional<fs::path>& path) {
        for (mw::DocumentSession* s : w.all_sessions()) {
            if (s->current_path() == path) return s;
        }
        return nullptr;
    }
};

TEST_F(RecoveryWindowTest, EditedMarkdownAndTextSourcesGetACopyOnTheTimer) {
    struct Case {
        std::string file;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {"a.md", "# 标题\r\n\n𠀀 wide and\ttabbed\n"},
        {"b.txt", "plain text, no final line break"},
    };
    for (const Case& c : cases) {
        window_.reset();
        fs::remove_all(recovery_dir());
        mw::MainWindow& w = make_window();
        const fs::path source = write(c.file, "on disk\n");
        open_and_type(w, source, c.typed);
        EXPECT_TRUE(copies().empty()) << c.file << ": nothing before the tick";
        tick(w);
        const std::vector<std::string> ids = copies();
        ASSERT_EQ(ids.size(), 1u) << c.file;
        const recovery::RecoveryStore store(recovery_dir());
        const auto left = store.leftovers();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].original_path, source);
        EXPECT_EQ(left[0].source_kind, "text");
        EXPECT_TRUE(left[0].save_in_place);
        EXPECT_EQ(store.load(left[0]).source_text, c.typed) << c.file;
        // The user's file is not written by the tick.
        EXPECT_EQ(read_file(source), "on disk\n");
        // An unchanged document is not written again; a further edit is.
        const auto first_write = fs::last_write_time(store.copy_path(ids[0]));
        fs::last_write_time(store.copy_path(ids[0]), first_write - std::chrono::hours(1));
        tick(w);
        EXPECT_EQ(fs::last_write_time(store.copy_path(ids[0])),
                  first_write - std::chrono::hours(1));
        type_into(*w.active_doc(), c.typed + "more");
        tick(w);
        EXPECT_EQ(copies(), ids);
        EXPECT_EQ(store.load(store.leftovers()[0]).source_text, c.typed + "more");
    }
}

TEST_F(RecoveryWindowTest, AFileOpenedByARelativeNameIsRecordedByItsWholePath) {
    // The start that restores the copy may run in another working folder.
    const fs::path before = fs::current_path();
    const fs::path source = write("chapter.md", "on disk\n");
    fs::current_path(scratch_.path());
    mw::MainWindow& w = make_window();
    open_and_type(w, "chapter.md", "edited");
    tick(w);
    fs::current_path(before);
    const recovery::RecoveryStore store(recovery_dir());
    const auto left = store.leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].original_path, fs::canonical(source));
}

// Whether `text` is held by `holders` again within a few seconds: the digest
// of a long text is taken on a thread of its own, which holds the text until
// then.
bool holders_return_to(const kelvara_ide::core::SharedText& text, long holders) {
    return QTest::qWaitFor([&] { return text.pointer().use_count() == holders; }, 5000);
}

TEST_F(RecoveryWindowTest, ACopyHoldsNoSourceTextBetweenTicksYetTellsEveryChange) {
    // A short text is told from the copy's at the tick, a long one (from
    // CleanText::DIGEST_BESIDE_FROM bytes on) by the writer.
    const std::vector<std::string> starts = {
        "abcdef", std::string(kelvara_ide::domain::CleanText::DIGEST_BESIDE_FROM, 'w')};
    for (const std::string& start : starts) {
        window_.reset();
        fs::remove_all(recovery_dir());
        mw::MainWindow& w = make_window();
        mw::DocumentSession& doc = open_and_type(w, write("c.txt", "on disk\n"), start + "abcdef");
        // The text the tab holds now: the tick reads it and lets go once it
        // is written (a held text is copied by the editor at its next key).
        const kelvara_ide::core::SharedText held = doc.controller().to_project().source_text;
        const long holders = held.pointer().use_count();
        tick(w);
        EXPECT_TRUE(holders_return_to(held, holders)) << start.size();
        const std::vector<std::string> ids = copies();
        ASSERT_EQ(ids.size(), 1u);
        const recovery::RecoveryStore store(recovery_dir());
        ASSERT_EQ(store.load(store.leftovers()[0]).source_text, start + "abcdef");

        struct Case {
            std::vector<std::string> typed;  // in turn, before the tick
            bool written;
            std::string on_disk;
        };
        const std::vector<Case> cases = {
            {{"abcdeX"}, true, "abcdeX"},             // the same length, another text
            {{"abcdeX"}, false, "abcdeX"},            // unchanged
            {{"abcdeY", "abcdeX"}, false, "abcdeX"},  // changed and changed back
            {{"abcdeZ"}, true, "abcdeZ"},             // the same length again
            {{"abcdeZ!"}, true, "abcdeZ!"},           // longer
            {{"abcdeZ"}, true, "abcdeZ"},             // back to a text written before
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const fs::path copy = store.copy_path(ids[0]);
            const auto stamped = fs::last_write_time(copy) - std::chrono::hours(1);
            fs::last_write_time(copy, stamped);
            for (const std::string& text : c.typed) type_into(doc, start + text);
            const kelvara_ide::core::SharedText now = doc.controller().to_project().source_text;
            const long before = now.pointer().use_count();
            tick(w);
            EXPECT_TRUE(holders_return_to(now, before)) << start.size() << " case " << i;
            EXPECT_EQ(fs::last_write_time(copy) != stamped, c.written)
                << start.size() << " case " << i;
            EXPECT_EQ(copies(), ids) << start.size() << " case " << i;
            EXPECT_EQ(store.load(store.leftovers()[0]).source_text, start + c.on_disk)
                << start.size() << " case " << i;
        }
    }
}

TEST_F(RecoveryWindowTest, ACopyGoesWhenItsDocumentIsSavedOrClosed) {
    struct Case {
        const char* name;
        std::function<void(RecoveryWindowTest&, mw::MainWindow&)> finish;
    };
    const std::vector<Case> cases = {
        {"saved",
         [](RecoveryWindowTest& t, mw::MainWindow& w) {
             w.on_save_triggered();
             t.tick(w);
         }},
        {"tab closed",
         [](RecoveryWindowTest& t, mw::MainWindow& w) {
             Probe::request_close(w, w.tabs().current_index());
             t.tick(w);
         }},
        {"window closed", [](RecoveryWindowTest&, mw::MainWindow& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        window_.reset();
        mw::MainWindow& w = make_window();
        const fs::path source = write("notes.md", "old\n");
        open_and_type(w, source, "new\n");
        tick(w);
        ASSERT_EQ(copies().size(), 1u) << c.name;
        c.finish(*this, w);
        EXPECT_TRUE(copies().empty()) << c.name;
        EXPECT_TRUE(fs::is_empty(recovery_dir())) << c.name << ": the index record went too";
    }
}

TEST_F(RecoveryWindowTest, ASavedDocumentsCopyGoesAsTheSaveLandsNotATickLater) {
    // A run that ends between the save and the next tick (a power cut, a
    // killed process) would otherwise offer the saved work back on start.
    mw::MainWindow& w = make_window();
    const fs::path source = write("notes.md", "old\n");
    open_and_type(w, source, "new\n");
    tick(w);
    ASSERT_EQ(copies().size(), 1u);
    w.on_save_triggered();
    w.recovery_flow().flush();
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(fs::is_empty(recovery_dir())) << "the index record went too";
    // Typing again makes a copy on the next tick, as before.
    type_into(*w.active_doc(), "more\n");
    tick(w);
    EXPECT_EQ(copies().size(), 1u);
}

TEST_F(RecoveryWindowTest, ARunThatDidNotEndCleanlyIsOfferedBackDirtyAndBoundToItsFiles) {
    // Two documents of one file name, and an untitled one.
    const fs::path first = write("x/notes.md", "x old\n");
    const fs::path second = write("y/notes.md", "y old\n");
    const std::string first_text = "x: 第一 𠀀\r\nkept byte for byte\n";
    const std::string second_text = "y: second\n";
    const std::string untitled_text = "typed into an untitled tab";
    {
        mw::MainWindow& w = make_window();
        open_and_type(w, first, first_text);
        open_and_type(w, second, second_text);
        mw::DocumentSession* blank = w.new_tab();
        type_into(*blank, untitled_text);
        tick(w);
        EXPECT_EQ(copies().size(), 3u);
        crash();
    }
    kelvara_test::ScopedPrompt prompt(click(qtr("dialog.recovery.restore_btn")));
    kelvara_test::AccessibilityCapture capture;
    mw::MainWindow& w = make_window();
    w.offer_recovery();
    ASSERT_EQ(prompt.fake().asked.size(), 1u);

    struct Expected {
        std::optional<fs::path> path;
        std::string text;
        std::string_view format;
    };
    for (const Expected& e :
         {Expected{first, first_text, kelvara_ide::domain::FORMAT_TEXT},
          Expected{second, second_text, kelvara_ide::domain::FORMAT_TEXT},
          Expected{std::nullopt, untitled_text, kelvara_ide::domain::FORMAT_NONE}}) {
        mw::DocumentSession* tab = tab_for(w, e.path);
        ASSERT_NE(tab, nullptr) << (e.path ? e.path->string() : "untitled");
        EXPECT_EQ(tab->controller().source_text(), e.text);
        EXPECT_TRUE(tab->is_dirty());
        EXPECT_EQ(tab->current_format(), e.format);
    }
    // The restored documents took the blank tab and two new ones.
    EXPECT_EQ(w.tabs().count(), 3);
    const QString offered = qtr("status.recovery.offered", {{"count", std::int64_t{3}}});
    const QString restored = qtr("status.recovery.restored", {{"count", std::int64_t{3}}});
    EXPECT_EQ(w.statusBar()->currentMessage(), restored);
    // The outcome is spoken once the window is active again after the
    // dialog, or after a short bound where no activation comes; a report
    // made meanwhile is said with it rather than over it; each once.
    const QString later = QStringLiteral("a report made while the outcome waits");
    w.report_status(later);
    const auto said_with_restored = [&] {
        std::vector<QString> texts;
        for (const auto& event : capture.announcements()) {
            if (event.text.contains(restored)) texts.push_back(event.text);
        }
        return texts;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !said_with_restored().empty(); }, 5000));
    QCoreApplication::processEvents();
    const auto with_restored = said_with_restored();
    ASSERT_EQ(with_restored.size(), 1u);
    EXPECT_TRUE(with_restored.front().contains(later)) << with_restored.front().toStdString();
    std::vector<QString> spoken;
    for (const auto& event : capture.announcements()) spoken.push_back(event.text);
    EXPECT_NE(std::find(spoken.begin(), spoken.end(), offered), spoken.end());

    // The copies stay until the restored tabs are saved: Save writes back
    // where the document came from. Unchanged since restored, they are not
    // written again.
    EXPECT_EQ(copies().size(), 3u);
    const recovery::RecoveryStore store(recovery_dir());
    std::vector<fs::file_time_type> stamped;
    for (const std::string& id : copies()) {
        stamped.push_back(fs::last_write_time(store.copy_path(id)) - std::chrono::hours(1));
        fs::last_write_time(store.copy_path(id), stamped.back());
    }
    tick(w);
    for (std::size_t i = 0; i < stamped.size(); ++i) {
        EXPECT_EQ(fs::last_write_time(store.copy_path(copies()[i])), stamped[i]) << i;
    }
    w.tabs().activate(*tab_for(w, first));
    w.on_save_triggered();
    EXPECT_EQ(read_file(first), first_text);
    EXPECT_EQ(read_file(second), "y old\n");
    tick(w);
    EXPECT_EQ(copies().size(), 2u);
}

TEST_F(RecoveryWindowTest, DecliningKeepsTheCopiesOrDiscardsThemAsAnswered) {
    struct Case {
        const char* name;
        std::optional<QString> button;  // absent: nobody to answer
        bool kept;
        std::string status_key;
    };
    const std::vector<Case> cases = {
        {"later", qtr("dialog.recovery.later_btn"), true, "status.recovery.kept"},
        {"escape", QString(), true, "status.recovery.kept"},
        {"nobody to answer", std::nullopt, true, "status.recovery.kept"},
        {"discard", qtr("dialog.recovery.discard_btn"), false, "status.recovery.discarded"},
    };
    for (const Case& c : cases) {
        window_.reset();
        fs::remove_all(recovery_dir());
        {
            mw::MainWindow& w = make_window();
            open_and_type(w, write("notes.md", "old\n"), "new\n");
            tick(w);
            crash();
        }
        const std::vector<std::string> before = copies();
        ASSERT_EQ(before.size(), 1u);
        std::unique_ptr<kelvara_test::ScopedPrompt> prompt;
        if (c.button) prompt = std::make_unique<kelvara_test::ScopedPrompt>(click(*c.button));
        mw::MainWindow& w = make_window();
        w.offer_recovery();
        EXPECT_EQ(w.tabs().count(), 1) << c.name;
        EXPECT_FALSE(w.active_doc()->is_dirty()) << c.name;
        EXPECT_EQ(copies(), c.kept ? before : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(w.statusBar()->currentMessage(),
                  qtr(c.status_key.c_str(), {{"count", std::int64_t{1}}}))
            << c.name;
        // Kept copies are offered again at the next start.
        if (c.kept && prompt) {
            crash();
            make_window().offer_recovery();
            EXPECT_EQ(prompt->fake().asked.size(), 2u) << c.name;
        }
    }
}

TEST_F(RecoveryWindowTest, AConvertedDocumentComesBackWithSaveNeverWritingOverItsFile) {
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<ConvertingAdapter>());
    const fs::path docx = write("report.docx", "word bytes");
    {
        mw::MainWindow& w = make_window();
        open_and_type(w, docx, "edited conversion\n");
        tick(w);
        crash();
    }
    kelvara_test::ScopedPrompt prompt(click(qtr("dialog.recovery.restore_btn")));
    mw::MainWindow& w = make_window();
    w.offer_recovery();
    mw::DocumentSession* tab = tab_for(w, docx);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->is_dirty());
    EXPECT_FALSE(tab->controller().can_save_in_place());
    EXPECT_EQ(tab->controller().source_text(), "edited conversion\n");
    Probe::autosave_tick(w);
    EXPECT_EQ(read_file(docx), "word bytes");
}

TEST_F(RecoveryWindowTest, StaleTemporariesGoAtStartAndNothingElse) {
    const fs::path recent = write("docs/chapter.md", "text\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // What interrupted writes left: a name the writer really stages, made
    // by a write whose file is then put back as a crash would leave it.
    const auto leftover_of = [&](const fs::path& folder, const std::string& prefix) {
        static std::vector<fs::path> staged;
        staged.clear();
        kelvara::core::detail::set_after_staging_hook(
            [](const fs::path& temporary) { staged.push_back(temporary); });
        kelvara::core::write_text_atomic(folder / "scratch-target", "x", {.prefix = prefix});
        kelvara::core::detail::set_after_staging_hook(nullptr);
        fs::remove(folder / "scratch-target");
        std::ofstream(staged.at(0)) << "half a file";
        fs::last_write_time(staged.at(0), old);
        return staged.at(0);
    };
    fs::create_directories(recovery_dir());
    const std::vector<fs::path> stale = {leftover_of(recent.parent_path(), ".tmp-"),
                                         leftover_of(recent.parent_path(), ".kvr-"),
                                         leftover_of(recovery_dir(), ".kvr-")};
    const std::vector<fs::path> users = {
        write("docs/notes.tmp", "mine"), write("docs/.kvr-backup.tmp", "mine too"),
        write("elsewhere/.tmp-abcdefgh.tmp", "not a known folder")};
    for (const fs::path& path : users) fs::last_write_time(path, old);

    mw::MainWindow& w = make_window(kelvara_ide::domain::Preferences{}.with_recent_file(recent));
    w.offer_recovery();
    for (const fs::path& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path& path : users) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(read_file(recent), "text\n");
}

TEST_F(RecoveryWindowTest, AFigureTabComesBackAsAFigureDirty) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
        "<rect x=\"1\" y=\"1\" width=\"30\" height=\"10\"/></svg>";
    {
        mw::MainWindow& w = make_window();
        mw::DocumentSession* figure = w.new_graphic_tab();
        figure->graphic_controller().set_source(svg, 0);
        ASSERT_TRUE(figure->is_dirty());
        tick(w);
        ASSERT_EQ(copies().size(), 1u);
        crash();
    }
    kelvara_test::ScopedPrompt prompt(click(qtr("dialog.recovery.restore_btn")));
    mw::MainWindow& w = make_window();
    w.offer_recovery();
    mw::DocumentSession* figure = nullptr;
    for (mw::DocumentSession* s : w.all_sessions()) {
        if (s->is_graphic()) figure = s;
    }
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->graphic_controller().source_text(), svg);
    EXPECT_TRUE(figure->is_dirty());
}

// A studio process killed outright (kill -9) keeps everything up to its last
// tick: the process below is really killed, with its compile threads and
// the copy's writer thread running. It is a fresh start of this program (a
// fork of a threaded one may hang), told the parent's folder through the
// environment.
TEST_F(RecoveryWindowTest, AKilledStudioLosesNothingBeyondTheLastTick) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* FOLDER_VARIABLE = "KELVARA_TEST_KILLED_STUDIO_FOLDER";
    ::setenv(FOLDER_VARIABLE, scratch_.path().c_str(), /*overwrite=*/0);
    const fs::path folder = ::getenv(FOLDER_VARIABLE);
    const fs::path source = folder / "notes.md";
    const std::string copied = "typed before the tick 𠀀\r\n";
    const auto run_and_kill = [&] {
        window_ = std::make_unique<mw::MainWindow>(
            nullptr, mw::MainWindowOptions{.preferences_path = folder / "prefs.json",
                                           .identity_path = folder / "identity.json",
                                           .user_dict_path = folder / "dict.json"});
        std::ofstream(source, std::ios::binary) << "on disk\n";
        open_and_type(*window_, source, copied);
        tick(*window_);
        // Typed after the last tick: this much a kill may take.
        type_into(*window_->active_doc(), copied + "typed after it");
        ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(run_and_kill(), ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(FOLDER_VARIABLE);
    ASSERT_EQ(copies().size(), 1u);

    kelvara_test::ScopedPrompt prompt(click(qtr("dialog.recovery.restore_btn")));
    mw::MainWindow& w = make_window();
    w.offer_recovery();
    mw::DocumentSession* tab = tab_for(w, source);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->controller().source_text(), copied);
    EXPECT_TRUE(tab->is_dirty());
    EXPECT_EQ(read_file(source), "on disk\n");
}

}  // namespace
