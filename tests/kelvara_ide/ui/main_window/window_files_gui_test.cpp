#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QString>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara_ide/core/thread_priority.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/builtin.hpp"
#include "kelvara_ide/ui/controllers/document_asset_resolver.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/accessible_text.hpp"
#include "open_wait.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/test_support.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace fs = std::filesystem;
using kelvara_ide::domain::load_preferences;
using kelvara_test::FlowWindowTest;

constexpr const char* NOTES = "# Notes\n\nfirst paragraph";

TEST_F(FlowWindowTest, AnOpenReturnsWhileItCompilesAndEndsWhenTheCompileDoes) {
    auto& w = make_window();
    answer_dialogs();
    w.show();
    QApplication::setActiveWindow(&w);
    mw::DocumentSession* first = all().front();
    const fs::path notes = write("notes.md", NOTES);
    const fs::path other = write("other.md", "# Other\n\nsecond file");
    std::vector<QString> ended;
    QObject::connect(&w, &mw::MainWindow::open_finished,
                     [&ended](const QString& path) { ended.push_back(path); });
    w.open_file(notes);
    // Back before the file was read; once it has been, the document is in
    // its tab and compiles, and nothing of the end of the open has happened
    // yet.
    EXPECT_EQ(w.opens_in_progress(), 1U);
    ASSERT_TRUE(mw::MainWindowProbe::wait_for_reads(w));
    EXPECT_EQ(first->controller().source_text(), NOTES);
    EXPECT_TRUE(first->controller().is_compiling());
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(w.opens_in_progress(), 1U);
    EXPECT_FALSE(status().startsWith("Loaded")) << status().toStdString();
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
    // A second open meanwhile gets a tab of its own, as after a finished one.
    w.open_file(other);
    ASSERT_EQ(all().size(), 2U);
    ASSERT_TRUE(mw::MainWindowProbe::wait_for_reads(w));
    EXPECT_EQ(all()[1]->controller().source_text(), "# Other\n\nsecond file");

    ASSERT_TRUE(kelvara_test::spin_until([&] { return ended.size() == 2; }));
    // The two compiles run side by side, so either may end first; the one
    // that ends last is the one the status and the top of the recent list
    // name.
    const QString notes_path = QString::fromStdString(notes.string());
    const QString other_path = QString::fromStdString(other.string());
    EXPECT_TRUE((ended == std::vector<QString>{notes_path, other_path}) ||
                (ended == std::vector<QString>{other_path, notes_path}));
    EXPECT_EQ(w.opens_in_progress(), 0U);
    for (mw::DocumentSession* session : all()) {
        EXPECT_FALSE(session->controller().is_compiling());
        EXPECT_NE(session->controller().last_snapshot(), nullptr);
    }
    const std::string last_name = fs::path(ended[1].toStdString()).filename().string();
    EXPECT_TRUE(status().startsWith(QString::fromStdString("Loaded " + last_name)))
        << status().toStdString();
    EXPECT_EQ(load_preferences(prefs_path()).recent_files,
              (std::vector<std::string>{ended[1].toStdString(), ended[0].toStdString()}));
    // The keyboard focus is in the text of the tab shown.
    if (QApplication::focusWidget() != nullptr) {
        EXPECT_TRUE(all()[1]->panes().at("source")->hasFocus());
    }
}

// After an open the focus lands in the source pane just filled in, and the
// pane's caret is reported after the focus came: the fill's own caret move,
// raised before, made Orca take the pane silently and drop its focus report,
// so the user heard the window's name and not the pane and its first line.
TEST_F(FlowWindowTest, AnOpenReportsTheFilledPanesCaretAfterTheFocusReachesIt) {
    auto& w = make_window();
    answer_dialogs();
    w.show();
    QApplication::setActiveWindow(&w);
    const fs::path project = scratch_.path() / "single.kvr";
    kelvara_ide::domain::project::save_project(braille_doc("# Single"), project);
    // A text into the pristine tab, then a project into a tab of its own.
    for (const fs::path& path : {write("notes.md", NOTES), project}) {
        kelvara_test::AccessibilityCapture capture;
        std::vector<std::pair<QWidget*, std::size_t>> focus_moves;
        const QMetaObject::Connection watch = QObject::connect(
            qApp, &QApplication::focusChanged, &w, [&](QWidget* /*old*/, QWidget* now) {
                focus_moves.emplace_back(now, capture.events().size());
            });
        ASSERT_TRUE(kelvara_test::open_and_wait(w, path));
        QObject::disconnect(watch);
        if (QApplication::focusWidget() == nullptr) {
            GTEST_SKIP() << "no keyboard focus on this platform";
        }
        QWidget* source = w.active_session()->panes().at("source");
        ASSERT_TRUE(source->hasFocus()) << path;
        const std::vector<kelvara_test::SeenEvent>& seen = capture.events();
        std::optional<std::size_t> caret;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].type == QAccessible::TextCaretMoved && seen[i].object == source) caret = i;
        }
        ASSERT_TRUE(caret.has_value()) << path;
        for (const auto& [widget, at] : focus_moves) {
            if (widget == source) {
                EXPECT_LE(at, *caret) << path;
            }
        }
    }
}

// A file read while the keyboard sat in the blank tab's source pane (the
// window came up before a large file's read ended) left the screen reader
// with the empty pane it had read, and the window's name without the file:
// it passes over the fill's caret at the place it already holds. The open
// now says the file and the line the caret is on, before the load report;
// an open that moves the keyboard into the pane says nothing more.
TEST_F(FlowWindowTest, AFileFilledIntoTheFocusedSourcePaneSaysItsNameAndLine) {
    // The studio's faces for text widgets, as the studio starts with them.
    kelvara_ide::ui::widgets::report_text_in_characters();
    auto& w = make_window();
    answer_dialogs();
    w.show();
    QApplication::setActiveWindow(&w);
    QWidget* source = w.active_session()->panes().at("source");
    source->setFocus();
    if (!QTest::qWaitFor([source] { return source->hasFocus(); }, 5000)) {
        GTEST_SKIP() << "no keyboard focus on this platform";
    }
    const auto said = [](const kelvara_test::AccessibilityCapture& capture) {
        std::vector<std::string> out;
        for (const auto& event : capture.announcements()) out.push_back(event.text.toStdString());
        return out;
    };
    // The screen reader reads the empty pane as the keyboard reaches it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(source);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->textInterface(), nullptr);
    EXPECT_EQ(face->textInterface()->characterCount(), 0);
    {
        kelvara_test::AccessibilityCapture capture;
        ASSERT_TRUE(kelvara_test::open_and_wait(w, write("notes.md", NOTES)));
        const std::vector<std::string> heard = said(capture);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), "notes.md: # Notes");
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "notes.md: # Notes"), 1);
    }
    // A reader that read the filled pane has heard its line: nothing repeats
    // it. Nor does it when the next file gets a tab of its own, whose pane
    // the keyboard moves to and the focus move reads.
    EXPECT_GT(face->textInterface()->characterCount(), 0);
    EXPECT_FALSE(kelvara_ide::ui::widgets::last_read_found_empty(source));
    {
        kelvara_test::AccessibilityCapture capture;
        ASSERT_TRUE(kelvara_test::open_and_wait(w, write("other.md", "# Other\n\ntext")));
        for (const std::string& heard : said(capture)) {
            EXPECT_EQ(heard.find("other.md: "), std::string::npos) << heard;
        }
    }
}

// Closing the tab the keyboard is in puts the keyboard in the tab shown
// next, where it was last in that tab (its first pane for a new blank one):
// it was left on the tab bar, out of every document.
TEST_F(FlowWindowTest, ClosingTheTabTheKeyboardIsInLeavesItInTheTabShownNext) {
    auto& w = make_window();
    answer_dialogs();
    QWidget* first_ir = open_two_left_from_first_ir(w);
    ASSERT_FALSE(HasFailure());
    if (first_ir == nullptr) GTEST_SKIP() << "no keyboard focus on this platform";
    ASSERT_TRUE(all()[1]->widget()->isAncestorOf(QApplication::focusWidget()));
    mw::MainWindowProbe::request_close(w, 1);
    ASSERT_EQ(all().size(), 1U);
    EXPECT_TRUE(first_ir->hasFocus());
    // The last tab closed: a blank one takes its place, the keyboard in it.
    mw::MainWindowProbe::request_close(w, 0);
    ASSERT_EQ(all().size(), 1U);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(all()[0]->widget()->isAncestorOf(QApplication::focusWidget()));
}

// The same after the question about unsaved changes: its box holds the
// keyboard until it has gone, and the keyboard was asked for after it, so
// the user was left on the tab bar.
TEST_F(FlowWindowTest, ClosingADirtyTabTheKeyboardIsInLeavesItInTheTabShownNext) {
    auto& w = make_window();
    answer_dialogs([](QDialog&) {
        if (QWidget* held = QApplication::focusWidget()) held->clearFocus();
        return static_cast<int>(QMessageBox::Discard);
    });
    QWidget* first_ir = open_two_left_from_first_ir(w);
    ASSERT_FALSE(HasFailure());
    if (first_ir == nullptr) GTEST_SKIP() << "no keyboard focus on this platform";
    QWidget* second_source = all()[1]->panes().at("source");
    second_source->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(kelvara_test::spin_until([&] { return second_source->hasFocus(); }, 2000));
    all()[1]->controller().set_source_text("# Other\n\nsecond file, changed", 0);
    ASSERT_TRUE(all()[1]->is_dirty());
    mw::MainWindowProbe::request_close(w, 1);
    ASSERT_EQ(all().size(), 1U);
    EXPECT_TRUE(first_ir->hasFocus());
}

TEST_F(FlowWindowTest, AnOpenWhoseTabClosesBeforeItsCompileEndsStillEnds) {
    auto& w = make_window();
    answer_dialogs();
    std::vector<QString> ended;
    QObject::connect(&w, &mw::MainWindow::open_finished,
                     [&ended](const QString& path) { ended.push_back(path); });
    kelvara_test::open_and_wait(w, write("kept.md", "kept"));
    w.open_file(write("closed.md", "# Closed\n\nsoon"));
    ASSERT_EQ(all().size(), 2U);
    ASSERT_TRUE(mw::MainWindowProbe::wait_for_reads(w));
    ASSERT_TRUE(all()[1]->controller().is_compiling());
    mw::MainWindowProbe::request_close(w, 1);
    ASSERT_EQ(all().size(), 1U);
    ASSERT_TRUE(kelvara_test::spin_until([&] { return ended.size() == 2; }));
    EXPECT_EQ(w.opens_in_progress(), 0U);
    // Nothing was said about the closed file, nor kept in the recent list.
    EXPECT_FALSE(status().contains("closed.md")) << status().toStdString();
    const auto recent = load_preferences(prefs_path()).recent_files;
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(),
                            [](const std::string& p) { return p.ends_with("closed.md"); }),
              0);
}

TEST_F(FlowWindowTest, AFileFillsThePristineTabThenTheNextGetsANewTab) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* first = all().front();
    const fs::path notes = write("notes.md", NOTES);
    kelvara_test::open_and_wait(w, notes);

    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(all().front(), first);
    EXPECT_EQ(first->controller().source_text(), NOTES);
    EXPECT_EQ(first->current_path(), mw::OptionalPath(notes));
    EXPECT_FALSE(first->is_dirty());
    EXPECT_EQ(first->controller().parser_name(), "markdown");
    // Two blocks; the compile ended inside the wait, so every count is in.
    const auto [blocks, braille, warnings] = first->controller().compiled_summary();
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(status(), QString("Loaded notes.md — 2 blocks, %1 braille blocks, %2 warnings.")
                            .arg(braille)
                            .arg(warnings));
    EXPECT_TRUE(asked_titles_.empty());
    const auto prefs = load_preferences(prefs_path());
    ASSERT_FALSE(prefs.recent_files.empty());
    EXPECT_EQ(prefs.recent_files.front(), notes.string());

    // The filled tab has a path now: the next file gets a tab of its own.
    const fs::path other = write("other.txt", "plain words");
    kelvara_test::open_and_wait(w, other);
    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(w.tabs().active(), all()[1]);
    EXPECT_EQ(all()[1]->controller().parser_name(), "plain");
    EXPECT_EQ(first->controller().source_text(), NOTES);
    EXPECT_EQ(load_preferences(prefs_path()).recent_files,
              (std::vector<std::string>{other.string(), notes.string()}));

    // Opening the same file again moves it to the top without a duplicate.
    kelvara_test::open_and_wait(w, notes);
    EXPECT_EQ(load_preferences(prefs_path()).recent_files,
              (std::vector<std::string>{notes.string(), other.string()}));
}

TEST_F(FlowWindowTest, AJapaneseTextOpensInTheJapaneseProfileAndTheOpenSaysSo) {
    auto& w = make_window();
    answer_dialogs();
    // The user's default is a Chinese standard; a Japanese file is read in
    // Japanese braille all the same, and the report names the choice.
    mw::DocumentSession* first = all().front();
    ASSERT_NE(first->pipeline()->profile().rfind("cn_", 0), std::string::npos);
    kelvara_test::open_and_wait(
        w, write("ja.md", "# インストール\n\nテキストファイルであれば処理対象にできます。"));
    EXPECT_EQ(first->pipeline()->profile(), "ja_current");
    EXPECT_TRUE(status().startsWith("Loaded ja.md in ") && status().contains("ja_current") &&
                status().contains("chosen by its script"))
        << status().toStdString();
    ASSERT_NE(w.profile_combo(), nullptr);
    EXPECT_EQ(w.profile_combo()->currentData().toString(), "ja_current");
    // The user's default stays theirs.
    EXPECT_EQ(load_preferences(prefs_path()).default_profile, first->initial_profile());

    // A Chinese file opened from the Japanese tab is read in the user's
    // Chinese default, not in the profile its new tab took from that tab.
    kelvara_test::open_and_wait(
        w, write("zh.md",
                 "# 安装\n\n这是一个中文段落。我们在这里多写几句话，让它足够长，读者一听就知道。"));
    mw::DocumentSession* chinese = w.tabs().active();
    ASSERT_NE(chinese, first);
    EXPECT_EQ(chinese->pipeline()->profile(), first->initial_profile());
    EXPECT_TRUE(status().contains("chosen by its script")) << status().toStdString();

    // A text the script does not decide keeps the profile its tab has, and
    // the report is the plain one: a Chinese text quoting a few Japanese
    // words, and a short one.
    for (const char* name : {"quote.md", "short.md"}) {
        w.tabs().activate(*chinese);
        kelvara_test::open_and_wait(w, write(name, std::string(name) == "quote.md"
                                                       ? "例如「感じ取れたら手を繋ごう」会变成假名"
                                                         "读法，我们支持罗马字、片假名和平假名。"
                                                       : "中文。"));
        EXPECT_EQ(w.tabs().active()->pipeline()->profile(), first->initial_profile()) << name;
        EXPECT_TRUE(status().startsWith(QString("Loaded %1 — ").arg(name)))
            << status().toStdString();
    }
}

TEST_F(FlowWindowTest, ATypedIntoOrSwitchedUntitledTabIsNotReused) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* typed = all().front();
    typed->controller().set_source_text("draft", 0);
    kelvara_test::open_and_wait(w, write("a.md", "alpha"));
    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(typed->controller().source_text(), "draft");
    EXPECT_FALSE(typed->current_path());

    // A fresh untitled tab whose profile was switched is not pristine either.
    mw::DocumentSession* fresh = w.new_tab();
    const std::string other_profile =
        fresh->initial_profile() == "cn_current" ? "cn_ncb" : "cn_current";
    fresh->controller().set_profile(other_profile);
    kelvara_test::open_and_wait(w, write("b.md", "beta"));
    ASSERT_EQ(all().size(), 4U);
    EXPECT_FALSE(fresh->current_path());
    EXPECT_EQ(all()[3]->controller().source_text(), "beta");
}

TEST_F(FlowWindowTest, SuffixesRouteByTheirLastPartInAnyCase) {
    auto& w = make_window();
    answer_dialogs();
    // A project file in upper case is a project, never a source file.
    const fs::path project = scratch_.path() / "report.KVR";
    kelvara_ide::domain::project::save_project(braille_doc("from the project"), project);
    kelvara_test::open_and_wait(w, project);
    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(all()[0]->controller().source_text(), "from the project");
    EXPECT_EQ(all()[0]->current_format(), "kvr");

    // A backup of one is not: it is read through an adapter as text.
    const fs::path backup = write("report.kvr.bak", "{\"not\": \"a project\"}");
    kelvara_test::open_and_wait(w, backup);
    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(all()[1]->controller().source_text(), "{\"not\": \"a project\"}");
    EXPECT_EQ(all()[1]->current_format(), "text");

    // Upper-case Markdown takes the Markdown route.
    kelvara_test::open_and_wait(w, write("notes.MD", NOTES));
    ASSERT_EQ(all().size(), 3U);
    EXPECT_EQ(all()[2]->controller().parser_name(), "markdown");
}

TEST_F(FlowWindowTest, StandaloneFiguresAreDeclinedWithoutATabOrARecentEntry) {
    auto& w = make_window();
    answer_dialogs();
    const auto recent_before = load_preferences(prefs_path()).recent_files;
    for (const char* name : {"diagram.SVG", "scan.jpeg", "photo.PNG", "page.tif"}) {
        kelvara_test::open_and_wait(w, write(name, "<svg/>"));
        EXPECT_EQ(all().size(), 1U) << name;
        EXPECT_FALSE(all()[0]->current_path()) << name;
    }
    EXPECT_EQ(load_preferences(prefs_path()).recent_files, recent_before);
}

TEST_F(FlowWindowTest, AFailedLoadInANewTabPutsTheUserBackWhereTheyWere) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* typed = all().front();
    typed->controller().set_source_text("keep me", 0);
    // The typed text's own compile ends first, so its "Compiling…" status
    // cannot arrive after the failure's and replace it.
    ASSERT_TRUE(mw::MainWindowProbe::wait_until_idle(w));
    const fs::path missing = scratch_.path() / "gone" / "missing.md";
    kelvara_test::open_and_wait(w, missing);

    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(w.tabs().active(), typed);
    EXPECT_EQ(typed->controller().source_text(), "keep me");
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], "Cannot open document");
    // Not reached at all: it could not be opened, let alone translated.
    EXPECT_TRUE(asked_texts_[0].startsWith("Couldn't open missing.md:\n\n"))
        << asked_texts_[0].toStdString();
    EXPECT_TRUE(status().startsWith(QString::fromStdString("Couldn't open " + missing.string())))
        << status().toStdString();
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
}

TEST_F(FlowWindowTest, AFailedLoadInThePristineTabLeavesItUntitled) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* pristine = all().front();
    kelvara_test::open_and_wait(w, scratch_.path() / "missing.txt");
    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(all().front(), pristine);
    EXPECT_FALSE(pristine->current_path());
    EXPECT_EQ(pristine->controller().source_text(), "");
}

TEST_F(FlowWindowTest, AFileIsReadBehindTheGuiThread) {
    const int gui = kelvara_ide::core::current_thread_nice();
    if (gui >= 19) GTEST_SKIP() << "the whole process already runs at the lowest priority";
    // An adapter that notes the priority of the thread it reads on.
    class Probing final : public kelvara_ide::input::InputAdapter {
      public:
        explicit Probing(std::shared_ptr<std::atomic<int>> seen) : seen_(std::move(seen)) {}
        std::string adapter_id() const override { return "probe"; }
        std::vector<std::string> suffixes() const override { return {".probe"}; }
        kelvara_ide::input::SourceDocument load(const fs::path&) const override {
            seen_->store(kelvara_ide::core::current_thread_nice());
            return {.text = "read", .parser_name = "plain"};
        }

      private:
        std::shared_ptr<std::atomic<int>> seen_;
    };
    auto seen = std::make_shared<std::atomic<int>>(gui);
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<Probing>(seen));
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::open_and_wait(w, write("notes.probe", "bytes"));
    ASSERT_EQ(all().front()->controller().source_text(), "read");
    EXPECT_GT(seen->load(), gui);
    EXPECT_EQ(kelvara_ide::core::current_thread_nice(), gui);
}

TEST_F(FlowWindowTest, AConvertedFileIsNeverSavedOverItsSource) {
    // An adapter that converts: its text is not the file's contents.
    class Converting final : public kelvara_ide::input::InputAdapter {
      public:
        std::string adapter_id() const override { return "word"; }
        std::vector<std::string> suffixes() const override { return {".docx"}; }
        kelvara_ide::input::SourceDocument load(const fs::path&) const override {
            return {.text = "converted", .parser_name = "markdown", .save_in_place = false};
        }
    };
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<Converting>());
    auto& w = make_window();
    answer_dialogs();
    const fs::path original = write("letter.docx", "PK original bytes");
    kelvara_test::open_and_wait(w, original);
    mw::DocumentSession* tab = all().front();
    ASSERT_EQ(tab->controller().source_text(), "converted");
    tab->controller().set_source_text("converted and edited", 0);
    EXPECT_ANY_THROW(tab->save_to_path(original));
    std::ifstream in(original, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "PK original bytes");
}

TEST_F(FlowWindowTest, WithAFigureInFrontAFileGetsANewTabAndAFailureReturnsToTheFigure) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* figure = w.new_graphic_tab();
    ASSERT_EQ(w.tabs().active(), figure);
    kelvara_test::open_and_wait(w, scratch_.path() / "missing.md");
    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(w.tabs().active(), figure);

    kelvara_test::open_and_wait(w, write("here.md", "text"));
    ASSERT_EQ(all().size(), 3U);
    EXPECT_EQ(w.tabs().active(), all()[2]);
    EXPECT_EQ(all()[2]->controller().source_text(), "text");
    // The untitled braille tab behind the figure was not touched.
    EXPECT_FALSE(all()[0]->current_path());
}

TEST_F(FlowWindowTest, AMissingComponentIsNamedWithoutTheDeveloperHint) {
    class NeedsExtra final : public kelvara_ide::input::InputAdapter {
      public:
        std::string adapter_id() const override { return "score"; }
        std::vector<std::string> suffixes() const override { return {".mscz"}; }
        kelvara_ide::input::SourceDocument load(const fs::path&) const override {
            throw kelvara::core::MissingExtraError("score", "music", "pip install the-hint");
        }
    };
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<NeedsExtra>());
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::open_and_wait(w, write("song.mscz", "zip"));
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_EQ(asked_texts_[0],
              "Opening song.mscz needs the \u201cmusic\u201d component, which "
              "this build doesn't include, so this format can't be opened yet.");
    EXPECT_FALSE(asked_texts_[0].contains("the-hint"));
    EXPECT_EQ(asked_titles_[0], "Cannot open document");
    // Spoken too, naming the component and not the hint.
    EXPECT_TRUE(status().contains("\u201cmusic\u201d")) << status().toStdString();
    EXPECT_FALSE(status().contains("the-hint"));
}

TEST_F(FlowWindowTest, AssetNamesStayInsideTheDocumentsFolder) {
    auto& w = make_window();
    answer_dialogs();
    fs::create_directories(scratch_.path() / "doc" / "media");
    kelvara_test::write_bytes(scratch_.path() / "secret.png", "outside");
    kelvara_test::write_bytes(scratch_.path() / "doc" / "media" / "pic.png", "inside");
    const fs::path notes = scratch_.path() / "doc" / "notes.md";
    kelvara_test::write_bytes(notes, "![a](media/pic.png)\n\n![b](../secret.png)");
    kelvara_test::open_and_wait(w, notes);
    const auto& resolve = *all()[0]->controller().asset_resolver();
    EXPECT_EQ(resolve("media/pic.png"), std::optional<std::string>("inside"));
    EXPECT_EQ(resolve("../secret.png"), std::nullopt);
    EXPECT_EQ(resolve((scratch_.path() / "secret.png").string()), std::nullopt);
}

// ---- project bundles ---------------------------------------------------------------------

TEST_F(FlowWindowTest, AMultiDocumentProjectOpensOneTabPerTextDocumentAllBoundToIt) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* typed = all().front();
    typed->controller().set_source_text("already here", 0);
    const fs::path path =
        write_bundle("book.kvr", {braille_doc("# One", "Part one"), graphic_doc(),
                                  braille_doc("# Two"), braille_doc("# Three", "Part three")});
    // The retirement notice is shown once per open, on any platform.
    kelvara_test::open_and_wait(w, path);

    ASSERT_EQ(all().size(), 4U);
    EXPECT_EQ(all()[0], typed);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(all()[i]->current_path(), mw::OptionalPath(path)) << i;
        EXPECT_FALSE(all()[i]->is_dirty()) << i;
    }
    EXPECT_EQ(all()[1]->controller().source_text(), "# One");
    EXPECT_EQ(all()[2]->controller().source_text(), "# Two");
    EXPECT_EQ(all()[3]->controller().source_text(), "# Three");
    EXPECT_EQ(w.tabs().active(), all()[1]);
    EXPECT_EQ(w.tab_title_for(*all()[1]), "Part one");
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], "Tactile Graphics Editor");
    EXPECT_TRUE(status().startsWith("Loaded book.kvr — 1 blocks")) << status().toStdString();
    EXPECT_EQ(load_preferences(prefs_path()).recent_files.front(), path.string());

    // A save in place from any of them keeps the graphic document.
    all()[2]->controller().set_source_text("# Two, edited", 0);
    w.write_kvr_bundle(*all()[2], path);
    const auto saved = kelvara_ide::domain::project::load_bundle(path);
    ASSERT_EQ(saved.documents().size(), 4U);
    EXPECT_EQ(saved.documents()[1].kind, "graphic");
    EXPECT_EQ(saved.documents()[2].source_text, "# Two, edited");
}

TEST_F(FlowWindowTest, AOneDocumentProjectLoadsIntoThePristineTab) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* pristine = all().front();
    const fs::path path = scratch_.path() / "single.kvr";
    kelvara_ide::domain::project::save_project(braille_doc("# Single"), path);
    kelvara_test::open_and_wait(w, path, {.push_recent = false});
    ASSERT_EQ(all().size(), 1U);
    EXPECT_EQ(all().front(), pristine);
    EXPECT_EQ(pristine->controller().source_text(), "# Single");
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
    // No override in the project: none is mentioned.
    EXPECT_TRUE(status().startsWith("Loaded single.kvr")) << status().toStdString();
    EXPECT_FALSE(status().contains("Overrides")) << status().toStdString();
}

TEST_F(FlowWindowTest, AProjectWithOverridesOpensUnchanged) {
    // One override in force and one whose word is gone: the first compile
    // judges both, and the document is still as it was saved.
    auto& w = make_window();
    answer_dialogs();
    const fs::path path = write("proof.kvr", R"({
  "format": "kvr", "schema_version": 4, "kind": "braille", "profile": "cn_current",
  "language": "zh-CN",
  "source": {"text": "# 银行\n\n重庆的长江很长。\n", "format": "markdown", "filename_hint": null},
  "overrides": [
    {"override_id": "ovr_1", "kind": "pinyin", "payload": {"pinyin": "chang2 jiang1"},
     "block_path": [1, 2], "surface": "长江", "anchor_state": "active", "status": "active"},
    {"override_id": "ovr_2", "kind": "pinyin", "payload": {"pinyin": "zhang3"},
     "block_path": [9, 9], "surface": "不在", "anchor_state": "lost", "status": "active"}
  ],
  "metadata": {"cursor_offset": 0}
})");
    kelvara_test::open_and_wait(w, path, {.push_recent = false});
    ASSERT_EQ(all().size(), 1U);
    mw::DocumentSession* doc = all().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !doc->controller().is_busy(); }, 10000));
    QCoreApplication::processEvents();
    const auto overrides = doc->controller().overrides();
    ASSERT_EQ(overrides.size(), 2U);
    EXPECT_EQ(overrides[0].anchor_state, kelvara_ide::domain::AnchorState::active);
    EXPECT_EQ(overrides[1].anchor_state, kelvara_ide::domain::AnchorState::lost);
    EXPECT_FALSE(doc->is_dirty()) << "opening marks nothing unsaved";
    // The open's report says the corrections came back with the text.
    EXPECT_TRUE(status().startsWith("Loaded proof.kvr")) << status().toStdString();
    EXPECT_TRUE(status().endsWith(" Overrides kept from the project: 2."))
        << status().toStdString();
}

TEST_F(FlowWindowTest, AnOpenSaysHowManyRecordsItCouldNotReadAndTheSaveKeepsThem) {
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::AccessibilityCapture capture;
    const std::string bad_override =
        R"({"override_id": "ovr_bad", "kind": "pinyin", "payload": null, "block_path": [1, 0],)"
        R"( "surface": "长江"})";
    const std::string bad_case = R"({"code": "ZH_PINYIN", "later": true})";
    const fs::path path = write("held.kvr", R"({
  "format": "kvr", "schema_version": 4, "kind": "braille", "profile": "cn_current",
  "language": "zh-CN",
  "source": {"text": "# 银行\n\n重庆的长江很长。\n", "format": "markdown", "filename_hint": null},
  "overrides": [)" + bad_override + R"(,
    {"override_id": "ovr_1", "kind": "pinyin", "payload": {"pinyin": "chang2 jiang1"},
     "block_path": [1, 2], "surface": "长江", "anchor_state": "active", "status": "active"}
  ],
  "warning_cases": [)" + bad_case + R"(],
  "metadata": {"cursor_offset": 0}
})");
    kelvara_test::open_and_wait(w, path, {.push_recent = false});
    ASSERT_EQ(all().size(), 1U);
    mw::DocumentSession* doc = all().front();
    EXPECT_EQ(doc->controller().overrides().size(), 1U);
    EXPECT_EQ(doc->controller().held_record_count(), 2U);
    // The open's one report says it, and it is spoken at once.
    EXPECT_TRUE(status().startsWith("Loaded held.kvr")) << status().toStdString();
    EXPECT_TRUE(status().contains(kelvara_ide::i18n::qtr("status.records_held", {{"count", 2}})))
        << status().toStdString();
    EXPECT_TRUE(status().contains("Overrides kept from the project: 1.")) << status().toStdString();
    const auto spoken = capture.announcements();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back().text, status());
    EXPECT_TRUE(spoken.back().assertive);

    // A save writes them back as they stood.
    doc->controller().set_source_text("# 银行\n\n重庆的长江很长很长。\n", 0);
    w.write_kvr_bundle(*doc, path);
    const auto saved = kelvara::core::Json::parse(kelvara_test::read_file(path));
    EXPECT_EQ(saved.at("overrides").size(), 2U);
    EXPECT_EQ(saved.at("overrides").at(0), kelvara::core::Json::parse(bad_override));
    EXPECT_EQ(saved.at("warning_cases").at(0), kelvara::core::Json::parse(bad_case));
}

TEST_F(FlowWindowTest, AProjectOfANewerVersionIsCalledNewerNotDamaged) {
    auto& w = make_window();
    answer_dialogs();
    const fs::path path = write("future.kvr", R"({"format": "kvr", "schema_version": 9})");
    kelvara_test::open_and_wait(w, path);
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], kelvara_ide::i18n::qtr("dialog.error.newer_version.title"));
    EXPECT_TRUE(asked_texts_[0].contains("newer version")) << asked_texts_[0].toStdString();
    EXPECT_FALSE(all()[0]->current_path());
}

TEST_F(FlowWindowTest, AnUnreadableProjectChangesNoTab) {
    auto& w = make_window();
    answer_dialogs();
    const fs::path broken = write("broken.kvr", "{ not json");
    kelvara_test::open_and_wait(w, broken);
    const fs::path missing = scratch_.path() / "nowhere.kvr";
    kelvara_test::open_and_wait(w, missing);
    ASSERT_EQ(all().size(), 1U);
    EXPECT_FALSE(all()[0]->current_path());
    ASSERT_EQ(asked_titles_.size(), 2U);
    // Malformed contents are a failure to read; a missing file one to open.
    EXPECT_EQ(asked_titles_[0], "Cannot read document");
    EXPECT_TRUE(asked_texts_[0].startsWith("Couldn't read broken.kvr:"))
        << asked_texts_[0].toStdString();
    EXPECT_EQ(asked_titles_[1], "Cannot open document");
    EXPECT_TRUE(status().startsWith(QString::fromStdString("Couldn't open " + missing.string())))
        << status().toStdString();
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
}

// A bottom pane whose tab refuses to be built once a countdown runs out:
// the way to make a document of a bundle fail half-way through an open.
int tabs_until_failure = -1;

class FailingPane final : public QWidget, public kelvara_ide::ui::panes::SelectionBusHook {
  public:
    void attach_bus(kelvara_ide::ui::controllers::SelectionBus&) override {
        if (tabs_until_failure >= 0 && tabs_until_failure-- == 0) {
            throw kelvara::core::RuntimeError("this tab cannot be built");
        }
    }
};

class BundleFailureTest : public FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        kelvara_ide::ui::panes::pane_registry().register_entry(kelvara_ide::ui::panes::PaneEntry{
            .pane_id = "zz_failing",
            .title_key = "zz_failing",
            .factory = [] { return std::make_unique<FailingPane>(); },
            .region = "bottom",
            .order = 999});
        tabs_until_failure = -1;
    }
    void TearDown() override {
        tabs_until_failure = -1;
        FlowWindowTest::TearDown();
    }
};

TEST_F(BundleFailureTest, AFailureFromThePristineTabClosesEveryTabOfTheOpen) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* pristine = all().front();
    const fs::path path = write_bundle(
        "three.kvr", {braille_doc("# One"), braille_doc("# Two"), braille_doc("# Three")});
    // The first document fills the pristine tab, the second gets a new
    // tab, the third's tab cannot be built.
    tabs_until_failure = 1;
    kelvara_test::open_and_wait(w, path);

    ASSERT_EQ(all().size(), 1U);
    EXPECT_NE(all().front(), pristine);
    EXPECT_FALSE(all().front()->current_path());
    EXPECT_EQ(w.tabs().active(), all().front());
    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], "Cannot open document");
    EXPECT_TRUE(asked_texts_[0].contains("this tab cannot be built"));
    EXPECT_TRUE(status().startsWith(QString::fromStdString("Couldn't open " + path.string())))
        << status().toStdString();
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
}

TEST_F(BundleFailureTest, AFailureBesideATabWithTextReturnsToThatTab) {
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* typed = all().front();
    typed->controller().set_source_text("mine", 0);
    mw::DocumentSession* second = w.new_tab();
    w.tabs().activate(*typed);
    const fs::path path = write_bundle(
        "three.kvr", {braille_doc("# One"), braille_doc("# Two"), braille_doc("# Three")});
    tabs_until_failure = 2;
    kelvara_test::open_and_wait(w, path);

    ASSERT_EQ(all().size(), 2U);
    EXPECT_EQ(all()[0], typed);
    EXPECT_EQ(all()[1], second);
    EXPECT_EQ(w.tabs().active(), typed);
    EXPECT_EQ(typed->controller().source_text(), "mine");
}

// ---- what a failed open says -------------------------------------------------------------

// The reader of the suffixes below fails the way its suffix names.
class FailingAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    std::string adapter_id() const override { return "failing"; }
    std::vector<std::string> suffixes() const override {
        return {".badprofile", ".defect", ".foreign"};
    }
    kelvara_ide::input::SourceDocument load(const fs::path& path) const override {
        const std::string suffix = path.extension().string();
        if (suffix == ".badprofile") {
            throw kelvara::core::ConfigurationError("profile 'nowhere' cannot be loaded");
        }
        if (suffix == ".defect") throw std::logic_error("reader state broken");
        throw std::runtime_error("plug-in gave up");
    }
};

// Folders of the sockets below, removed after each test.
std::vector<fs::path> socket_folders;

// Makes `path` lead to a bound Unix socket: a file that exists but that no
// reader can open, for a run as root, where taking the read permission away
// stops nothing. The socket itself sits in a short folder of its own (a
// socket's path has a small limit) and `path` is a link to it.
void make_socket_file(const fs::path& path) {
    std::string folder = (fs::temp_directory_path() / "kvsockXXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    socket_folders.emplace_back(folder);
    const fs::path socket_path = fs::path(folder) / "s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    fs::create_symlink(socket_path, path);
}

class OpenFailureTest : public FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        // The studio's own readers, so each failure is the real one.
        auto& inputs = kelvara_ide::input::input_registry();
        inputs.clear();
        kelvara_ide::input::register_module();
        inputs.register_adapter(std::make_shared<FailingAdapter>());
    }
    void TearDown() override {
        for (const fs::path& folder : socket_folders) fs::remove_all(folder);
        socket_folders.clear();
        FlowWindowTest::TearDown();
    }
};

struct FailureCase {
    const char* label;
    // Makes the file (or leaves it missing) and returns its path.
    std::function<fs::path(const fs::path& folder)> make;
    // The texts the message must use and words of the reason it must show.
    const char* title_key;
    const char* body_key;
    const char* status_key;
    const char* reason;
};

std::vector<FailureCase> failure_cases() {
    const bool root = ::geteuid() == 0;
    return {
        {"missing file", [](const fs::path& dir) { return dir / "gone" / "missing.md"; },
         "dialog.error.open_failed.title", "dialog.error.open_failed.body", "status.open_failed",
         "file not found"},
        {"folder",
         [](const fs::path& dir) {
             fs::create_directories(dir / "chapters.md");
             return dir / "chapters.md";
         },
         "dialog.error.open_failed.title", "dialog.error.open_failed.body", "status.open_failed",
         "Is a directory"},
        {"unreadable",
         [root](const fs::path& dir) {
             const fs::path path = dir / "locked.txt";
             if (root) {
                 make_socket_file(path);
             } else {
                 kelvara_test::write_bytes(path, "secret");
                 fs::permissions(path, fs::perms::none);
             }
             return path;
         },
         "dialog.error.open_failed.title", "dialog.error.open_failed.body", "status.open_failed",
         root ? "No such device or address" : "Permission denied"},
        {"over the size ceiling",
         [](const fs::path& dir) {
             const fs::path path = dir / "huge.txt";
             kelvara_test::write_bytes(path, "");
             // Sparse: the size is refused before a byte is read.
             fs::resize_file(path, static_cast<std::uintmax_t>(
                                       kelvara::input::DEFAULT_INPUT_LIMITS.max_file_bytes() + 1));
             return path;
         },
         "dialog.error.open_failed.title", "dialog.error.open_failed.body", "status.open_failed",
         "file_bytes limit"},
        {"damaged Word file",
         [](const fs::path& dir) {
             const fs::path path = dir / "letter.docx";
             kelvara_test::write_bytes(path, std::string("PK\x03\x04", 4) + "not an archive");
             return path;
         },
         "dialog.error.read_failed.title", "dialog.error.read_failed.body", "status.read_failed",
         "not a valid .docx file"},
        {"project over the size ceiling",
         [](const fs::path& dir) {
             const fs::path path = dir / "huge.kvr";
             kelvara_test::write_bytes(path, "");
             fs::resize_file(path,
                             static_cast<std::uintmax_t>(
                                 kelvara_ide::domain::project::detail::MAX_PROJECT_FILE_BYTES + 1));
             return path;
         },
         "dialog.error.open_failed.title", "dialog.error.open_failed.body", "status.open_failed",
         "-byte limit"},
        {"bad project JSON",
         [](const fs::path& dir) {
             const fs::path path = dir / "broken.kvr";
             kelvara_test::write_bytes(path, "{ \"format\": ");
             return path;
         },
         "dialog.error.read_failed.title", "dialog.error.read_failed.body", "status.read_failed",
         "invalid JSON"},
        {"profile that does not load",
         [](const fs::path& dir) {
             const fs::path path = dir / "notes.badprofile";
             kelvara_test::write_bytes(path, "text");
             return path;
         },
         "dialog.error.translate_failed.title", "dialog.error.translate_failed.body",
         "status.translate_failed", "profile 'nowhere' cannot be loaded"},
        {"defect of a reader",
         [](const fs::path& dir) {
             const fs::path path = dir / "notes.defect";
             kelvara_test::write_bytes(path, "text");
             return path;
         },
         "dialog.error.internal.title", "dialog.error.internal.body", "status.internal_error",
         "reader state broken"},
        {"foreign exception",
         [](const fs::path& dir) {
             const fs::path path = dir / "notes.foreign";
             kelvara_test::write_bytes(path, "text");
             return path;
         },
         "dialog.error.internal.title", "dialog.error.internal.body", "status.internal_error",
         "plug-in gave up"},
    };
}

TEST_F(OpenFailureTest, EachFailureSaysWhatFailedWithTheFileAndTheReasonInBothLanguages) {
    using kelvara_ide::i18n::qtr;
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::AccessibilityCapture capture;
    const auto recent_before = load_preferences(prefs_path()).recent_files;
    for (const char* locale : {"en_US", "zh_CN"}) {
        kelvara_test::ScopedLocale language(locale);
        for (const FailureCase& c : failure_cases()) {
            SCOPED_TRACE(std::string(locale) + ": " + c.label);
            const fs::path folder = scratch_.path() / locale;
            fs::create_directories(folder);
            const fs::path path = c.make(folder);
            const std::string name = path.filename().string();
            asked_titles_.clear();
            asked_texts_.clear();
            capture.clear();

            kelvara_test::open_and_wait(w, path);

            ASSERT_EQ(asked_titles_.size(), 1U);
            ASSERT_NE(qtr(c.title_key), QString(c.title_key)) << "no text for the key";
            EXPECT_EQ(asked_titles_[0], qtr(c.title_key));
            // The reason follows the body's own words, which name the file.
            const QString body = asked_texts_[0];
            const QString body_lead = qtr(c.body_key, {{"name", name}, {"exc", ""}});
            EXPECT_TRUE(body.startsWith(body_lead)) << body.toStdString();
            EXPECT_TRUE(body.contains(QString::fromStdString(name))) << body.toStdString();
            EXPECT_TRUE(body.mid(body_lead.size()).contains(c.reason)) << body.toStdString();

            const QString status_lead =
                qtr(c.status_key, {{"path", path.string()}, {"reason", ""}});
            EXPECT_TRUE(status().startsWith(status_lead)) << status().toStdString();
            EXPECT_TRUE(status().mid(status_lead.size()).contains(c.reason))
                << status().toStdString();
            // Spoken at once, interrupting whatever was being read.
            const auto spoken = capture.announcements();
            ASSERT_FALSE(spoken.empty());
            EXPECT_EQ(spoken.back().text, status());
            EXPECT_TRUE(spoken.back().assertive);

            // Nothing of the failed open stays behind.
            ASSERT_EQ(all().size(), 1U);
            EXPECT_FALSE(all()[0]->current_path());
        }
    }
    EXPECT_EQ(load_preferences(prefs_path()).recent_files, recent_before);
}

// A Word file whose one picture is damaged opens with its text; the user is
// told at once which picture could not be read, and lands in the source.
TEST_F(OpenFailureTest, ADamagedPictureOpensTheRestAndSaysWhichPicture) {
    using kelvara_ide::i18n::qtr;
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::AccessibilityCapture capture;
    kelvara::test::DocxParts parts;
    parts.relationships = kelvara::test::rel("rId9", "image", "media/image1.png");
    parts.parts = {{"word/media/image1.png", std::string("\x89PNG picture bytes", 18)}};
    parts.body =
        "<w:p><w:r><w:t>Before the picture</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>"
        "<wp:docPr id=\"1\" descr=\"A chart\"/><a:graphic><a:graphicData><pic:pic>"
        "<pic:blipFill><a:blip r:embed=\"rId9\"/></pic:blipFill></pic:pic></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r></w:p>"
        "<w:p><w:r><w:t>After the picture</w:t></w:r></w:p>";
    const fs::path path = write(
        "report.docx",
        kelvara::test::with_bad_crc(kelvara::test::build_docx(parts), "word/media/image1.png"));
    w.show();
    QApplication::setActiveWindow(&w);

    kelvara_test::open_and_wait(w, path);

    // No failure dialog: the document is open with its text.
    EXPECT_TRUE(asked_titles_.empty());
    ASSERT_EQ(all().size(), 1U);
    const std::string source = all()[0]->controller().source_text();
    EXPECT_NE(source.find("Before the picture"), std::string::npos) << source;
    EXPECT_NE(source.find("After the picture"), std::string::npos) << source;
    // The status names the file and the picture, and is spoken at once.
    EXPECT_TRUE(status().startsWith(
        qtr("status.opened_with_problems", {{"name", "report.docx"}, {"count", 1}, {"first", ""}})))
        << status().toStdString();
    EXPECT_TRUE(status().contains("word/media/image1.png")) << status().toStdString();
    const auto spoken = capture.announcements();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back().text, status());
    EXPECT_TRUE(spoken.back().assertive);
    // The keyboard focus is in the text just opened.
    auto* source_pane = all()[0]->panes().at("source");
    ASSERT_NE(source_pane, nullptr);
    if (QApplication::focusWidget() != nullptr) {
        EXPECT_TRUE(source_pane->hasFocus());
    }
}

TEST_F(OpenFailureTest, TheStatusNamesThePathOnceWhereTheReasonRepeatsIt) {
    using kelvara_ide::i18n::qtr;
    auto& w = make_window();
    answer_dialogs();
    const fs::path missing = scratch_.path() / "gone.md";
    kelvara_test::open_and_wait(w, missing);
    // The reader's reason is "<path>: file not found"; the dialog keeps it
    // whole, the status drops the repeated path.
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_TRUE(asked_texts_[0].contains(QString::fromStdString(missing.string() + ": ")));
    EXPECT_EQ(status(), qtr("status.open_failed",
                            {{"path", missing.string()}, {"reason", "file not found"}}));
}

TEST_F(OpenFailureTest, TheTwoLanguagesWordEveryKindDifferently) {
    using kelvara_ide::i18n::qtr;
    // The same failure in each language: the texts differ, the file and the
    // reason are the same.
    auto& w = make_window();
    answer_dialogs();
    const fs::path path = write("letter.docx", "not a zip at all");
    std::vector<QString> bodies;
    for (const char* locale : {"en_US", "zh_CN"}) {
        kelvara_test::ScopedLocale language(locale);
        asked_texts_.clear();
        kelvara_test::open_and_wait(w, path);
        ASSERT_EQ(asked_texts_.size(), 1U) << locale;
        bodies.push_back(asked_texts_[0]);
    }
    EXPECT_NE(bodies[0], bodies[1]);
    for (const QString& body : bodies) {
        EXPECT_TRUE(body.contains("letter.docx"));
        EXPECT_TRUE(body.contains("not a valid .docx file"));
    }
    // Only a defect speaks of an internal error.
    EXPECT_FALSE(bodies[0].contains("internal", Qt::CaseInsensitive));
    EXPECT_FALSE(bodies[1].contains(QString::fromUtf8("内部")));
}

}  // namespace
