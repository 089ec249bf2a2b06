// The studio's start as the launcher runs it: registries filled before the
// window exists (translated title, input adapters, exporters), the language
// and theme of the settings applied, the command-line file opened in a tab
// with its braille, and arguments that name nothing reported, not fatal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>
#include <string>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/start.hpp"
#include "kelvara_ide/updates/providers.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = kelvara_ide::ui;
namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::ScratchDir;
using kelvara_test::write_bytes;
using Args = std::vector<std::string>;

constexpr const char* LESSON = "# Lesson\n\nThe first paragraph.\n";

bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Each test starts in a scratch working folder, where a development run
// keeps its settings, identity and dictionary.
class StudioStart : public ::testing::Test {
  protected:
    void SetUp() override {
        before_ = fs::current_path();
        fs::current_path(dir_.path());
        kelvara_ide::domain::save_preferences(
            kelvara_ide::domain::Preferences{}.with_language("en_US").with_theme("high_contrast"),
            dir_.path() / ".kelvara_ide_preferences.json");
    }
    void TearDown() override { fs::current_path(before_); }

    // Runs the start with `args`; `check` sees the window before the event
    // loop, which ends when the window closes.
    int start(const Args& args, const std::function<void(mw::MainWindow&)>& check) {
        bool checked = false;
        const int code = ui::main(args, {.after_open = [&](mw::MainWindow& window) {
                                      check(window);
                                      checked = true;
                                      QTimer::singleShot(0, &window, [&window] { window.close(); });
                                  }});
        EXPECT_TRUE(checked);
        return code;
    }

    ScratchDir dir_{"kelvara_start"};
    fs::path before_;
};

TEST_F(StudioStart, OpensTheFileOfTheCommandLineWithItsBrailleInATranslatedWindow) {
    write_bytes(dir_.path() / "lesson.md", LESSON);
    write_bytes(dir_.path() / "second.md", "second\n");
    const int code =
        start({"KelvaraStudio", "-x", "lesson.md", "second.md"}, [](mw::MainWindow& w) {
            // Everything the window reads was registered before it was made.
            EXPECT_FALSE(kelvara_ide::input::input_registry().ids().empty());
            EXPECT_FALSE(kelvara_ide::exporters::exporter_registry().ids().empty());
            EXPECT_TRUE(
                kelvara_ide::updates::update_provider_registry().default_name().has_value());
            EXPECT_EQ(kelvara_ide::i18n::current_locale(), "en_US");
            // Qt 6.4 reports no colour scheme, so the manual theme applies.
            EXPECT_EQ(kelvara_ide::resources::theme_registry().active_id(), "high_contrast");
            EXPECT_TRUE(w.isVisible());

            // The file is read off the GUI thread: the open goes on in the
            // event loop and ends with its compile.
            ASSERT_TRUE(spin_until([&] { return w.opens_in_progress() == 0; }));
            ASSERT_EQ(w.tabs().count(), 1);
            mw::DocumentSession& doc = *w.active_session();
            ASSERT_TRUE(doc.current_path().has_value());
            EXPECT_EQ(doc.current_path()->filename(), "lesson.md");
            ASSERT_TRUE(spin_until([&] {
                const auto& snap = doc.controller().last_snapshot();
                return snap && snap->layout != nullptr && snap->source_text == LESSON;
            }));
            auto* braille =
                qobject_cast<ui::panes::builtin::BraillePane*>(doc.panes().at("braille"));
            ASSERT_NE(braille, nullptr);
            ASSERT_TRUE(spin_until([&] { return !braille->toPlainText().isEmpty(); }));
            EXPECT_GE(braille->toPlainText().at(0).unicode(), 0x2800);
            EXPECT_EQ(w.windowTitle().toStdString(), "Kelvara Studio — lesson.md");
        });
    EXPECT_EQ(code, 0);
}

TEST_F(StudioStart, ArgumentsNamingNoFileAreReportedAndTheStartGoesOn) {
    fs::create_directory(dir_.path() / "folder");
    start({"KelvaraStudio", "missing.md", "folder"}, [](mw::MainWindow& w) {
        EXPECT_EQ(w.tabs().count(), 1);
        EXPECT_FALSE(w.active_session()->current_path().has_value());
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                  "Not opened: folder (no such file)");
        EXPECT_EQ(w.windowTitle().toStdString(), "Kelvara Studio");
    });
}

TEST_F(StudioStart, AFileThatFailsToOpenIsReportedByTheWindow) {
    write_bytes(dir_.path() / "broken.docx", "not a Word package");
    // The window tells of the failure in a message box; it is answered here.
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return 0; });
    start({"KelvaraStudio", "broken.docx"}, [&prompt](mw::MainWindow& w) {
        ASSERT_TRUE(spin_until([&] { return w.opens_in_progress() == 0; }));
        EXPECT_EQ(prompt.fake().asked.size(), 1u);
        EXPECT_EQ(w.tabs().count(), 1);
        EXPECT_FALSE(w.active_session()->current_path().has_value());
        EXPECT_NE(w.statusBar()->currentMessage().toStdString().find("broken.docx"),
                  std::string::npos)
            << w.statusBar()->currentMessage().toStdString();
    });
}

struct ScanCase {
    const char* name;
    Args args;
    std::optional<std::string> file;
    Args passed_over;
};

TEST(CommandLineScan, PicksTheFirstExistingFileThatIsNoOption) {
    ScratchDir dir("kelvara_scan");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    write_bytes(dir.path() / "notes.md", "n");
    write_bytes(dir.path() / "b.md", "b");
    write_bytes(dir.path() / "-dash.md", "d");
    fs::create_directory(dir.path() / "sub");
    const std::string absolute = (dir.path() / "b.md").string();
    const std::vector<ScanCase> cases = {
        {"nothing", {"prog"}, std::nullopt, {}},
        {"option_then_file", {"prog", "-x", "notes.md"}, "notes.md", {}},
        {"two_files", {"prog", "notes.md", "b.md"}, "notes.md", {}},
        {"missing_then_file", {"prog", "gone.md", "sub", "b.md"}, "b.md", {"gone.md", "sub"}},
        {"dash_names", {"prog", "-", "-dash.md"}, std::nullopt, {}},
        {"absolute", {"prog", absolute}, absolute, {}},
        {"program_name_is_not_a_file", {"notes.md"}, std::nullopt, {}},
    };
    for (const ScanCase& c : cases) {
        const ui::CommandLineScan scan = ui::scan_command_line(c.args);
        EXPECT_EQ(scan.file ? std::optional<std::string>(scan.file->string()) : std::nullopt,
                  c.file)
            << c.name;
        EXPECT_EQ(scan.passed_over, c.passed_over) << c.name;
    }
    fs::current_path(before);
}

}  // namespace
