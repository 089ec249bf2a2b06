// The export flow on a real window: braille exports through the export
// dialog (an edit typed a moment before is in the file, BRF equals what the
// command line writes, the source file is never replaced), the other tabs
// gathered beside the active one, and the tactile exports of a figure and
// of composed pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/export_flow.hpp"
#include "kelvara_ide/ui/mapping/tactile_pages.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace ex = kelvara_ide::exporters;
using kelvara_ide::ui::dialogs::ExportDialog;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* SQUARE_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<rect x="10" y="10" width="60" height="60" fill="none" stroke="black" stroke-width="4"/>)"
    R"(</svg>)";

kelvara::ir::TactileRaster page(std::int64_t width, std::int64_t height) {
    using kelvara::core::Json;
    return kelvara::ir::TactileRaster(
        Json(width), Json(height), Json(100), Json(50.0), Json(30.0),
        std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), 200));
}

class ExportFlowTest : public kelvara_test::FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        saved_braille_ = ex::exporter_registry().snapshot();
        saved_graphic_ = ex::graphic_exporter_registry().snapshot();
        ex::exporter_registry().clear();
        ex::graphic_exporter_registry().clear();
        ex::discover_builtin_exporters({.log = [](const std::string&) {}});
        ex::discover_builtin_graphic_exporters({.log = [](const std::string&) {}});
    }
    void TearDown() override {
        FlowWindowTest::TearDown();
        ex::exporter_registry().restore(saved_braille_);
        ex::graphic_exporter_registry().restore(saved_graphic_);
    }

    kelvara_ide::domain::Preferences prefs() const {
        kelvara_ide::domain::Preferences p;
        p.storage_dir = (scratch_.path() / "projects").string();
        return p;
    }

    // Opens `path` and waits until its first compile has been published.
    mw::DocumentSession& open_compiled(mw::MainWindow& w, const fs::path& path) {
        w.open_file(path);
        mw::DocumentSession& session = *w.active_doc();
        EXPECT_TRUE(kelvara_test::spin_until([&] {
            return !session.controller().is_busy() && session.controller().last_snapshot();
        }));
        return session;
    }

    // Answers the export dialog with `format` written to `target`; boxes are
    // acknowledged and their texts kept.
    void answer_export(const std::string& format, const fs::path& target) {
        answer_dialogs([this, format, target](QDialog& dialog) {
            if (auto* exporter = qobject_cast<ExportDialog*>(&dialog)) {
                ++export_dialogs_;
                EXPECT_TRUE(exporter->select_format(format)) << format;
                exporter->export_now();
                return exporter->result();
            }
            if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                files->selectFile(QString::fromStdString(target.string()));
                return static_cast<int>(QDialog::Accepted);
            }
            return static_cast<int>(QMessageBox::Ok);
        });
    }

    // Answers the tactile save dialog with `filter` and the typed `name`.
    void answer_tactile(const QString& filter, const fs::path& typed) {
        answer_dialogs([this, filter, typed](QDialog& dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                proposed_.push_back(files->property("kelvara_proposed_path").toString());
                filters_ = files->nameFilters();
                files->selectNameFilter(filter);
                files->selectFile(QString::fromStdString(typed.string()));
                return static_cast<int>(QDialog::Accepted);
            }
            return static_cast<int>(QMessageBox::Ok);
        });
    }

    QString status(mw::MainWindow& w) { return w.statusBar()->currentMessage(); }

    int export_dialogs_ = 0;
    std::vector<QString> proposed_;
    QStringList filters_;
    decltype(ex::exporter_registry().snapshot()) saved_braille_;
    decltype(ex::graphic_exporter_registry().snapshot()) saved_graphic_;
};

TEST_F(ExportFlowTest, EveryFormatWritesWhatItsExporterMakesOfTheLatestCompile) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("doc.md", "# Title\n\nSome text 123.\n"));
    const auto layout = w.layout_state().to_layout_options();
    for (const std::string id : {"brf", "unicode_txt", "proofread_json"}) {
        SCOPED_TRACE(id);
        const auto exporter = ex::exporter_registry().get(id);
        const fs::path target = scratch_.path() / ("out" + exporter->extension());
        answer_export(id, target);
        w.window_actions().export_action->trigger();
        const auto expected =
            exporter->export_document(*doc.controller().last_snapshot()->result(), layout);
        EXPECT_EQ(read_all(target), expected.content());
        EXPECT_EQ(status(w), QString::fromStdString("Exported to " + target.string() + " (" +
                                                    expected.summary() + ")"));
    }
    // Neither leftover temporary files nor a changed source.
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".export-", 0), std::string::npos);
    }
    EXPECT_EQ(read_all(scratch_.path() / "doc.md"), "# Title\n\nSome text 123.\n");
}

#ifdef KELVARA_CLI_PATH
int run_cli(const std::vector<std::string>& args) {
    std::vector<std::string> storage{KELVARA_CLI_PATH};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ExportFlowTest, AnEditTypedJustBeforeIsInTheBrfAndTheBrfIsWhatTheCommandLineWrites) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("doc.md", "# 标题\n\n旧的一段。\n"));
    const std::string edited =
        "# 标题\n\n第一段中文盲文，内容比较长，需要换行才能放下，所以会占好几行。\n\n"
        "- 列表一\n- 列表二\n\n第二段 with English words 123.\n";
    // The debounce is armed and nothing compiles yet when Export runs.
    doc.controller().set_source_text(edited, 0);
    ASSERT_TRUE(doc.controller().is_busy());
    ASSERT_FALSE(doc.controller().is_compiling());
    const fs::path target = scratch_.path() / "studio.brf";
    answer_export("brf", target);
    w.window_actions().export_action->trigger();
    const std::string written = read_all(target);
    ASSERT_FALSE(written.empty());

    const fs::path source = write("edited.md", edited);
    const fs::path cli_target = scratch_.path() / "cli.brf";
    ASSERT_EQ(run_cli({"-f", source.string(), "--to", "brf", "-p", doc.pipeline()->profile(), "-w",
                       std::to_string(w.layout_state().line_width()), "-o", cli_target.string()}),
              0);
    EXPECT_EQ(written, read_all(cli_target));
}
#endif

TEST_F(ExportFlowTest, AnExportOntoTheSourceFileIsRefusedAndLeavesItWhole) {
    mw::MainWindow& w = make_window(prefs());
    const fs::path source = write("notes.md", "Some notes.\n");
    open_compiled(w, source);
    answer_export("unicode_txt", source);
    w.window_actions().export_action->trigger();
    EXPECT_EQ(export_dialogs_, 1);
    EXPECT_EQ(read_all(source), "Some notes.\n");
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_NE(asked_texts_.front().indexOf("refusing to overwrite the source document"), -1)
        << asked_texts_.front().toStdString();
    EXPECT_EQ(status(w), QString("Export cancelled."));
}

TEST_F(ExportFlowTest, OtherCompiledTabsAreGatheredWithTheirStems) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& active = *w.active_doc();
    active.controller().set_source_text("active text", 0);
    open_compiled(w, write("report.final.md", "report\n"));
    mw::DocumentSession* untitled = w.new_tab();
    untitled->controller().set_source_text("more text", 0);
    w.tabs().activate(active);
    ASSERT_EQ(w.active_doc(), &active);

    mw::ExportFlow& flow = w.export_flow();
    const auto extras = flow.collect_extra_documents();
    std::vector<std::string> stems;
    for (const auto& [result, stem] : extras) stems.push_back(stem);
    EXPECT_EQ(stems, (std::vector<std::string>{"report.final", "untitled-1"}));
    EXPECT_EQ(flow.suggested_export_stem(), "untitled");
    EXPECT_EQ(flow.export_start_dir(), fs::path(QDir::homePath().toStdString()));
}

TEST_F(ExportFlowTest, EachDocumentToItsOwnFileWritesEveryGatheredTab) {
    mw::MainWindow& w = make_window(prefs());
    open_compiled(w, write("a.md", "first document\n"));
    open_compiled(w, write("b.md", "second document\n"));
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);
    bool scope_offered = false;
    answer_dialogs([&](QDialog& dialog) {
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog)) {
            scope_offered = exporter->scope_offered();
            exporter->select_format("unicode_txt");
            exporter->select_scope(kelvara_ide::ui::dialogs::ExportScope::each_to_own_file);
            exporter->export_now();
            return exporter->result();
        }
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
            files->setDirectory(QString::fromStdString(out.string()));
            files->selectFile(QString::fromStdString(out.string()));
            return static_cast<int>(QDialog::Accepted);
        }
        return static_cast<int>(QMessageBox::Ok);
    });
    w.window_actions().export_action->trigger();
    EXPECT_TRUE(scope_offered);
    const auto unicode = ex::exporter_registry().get("unicode_txt");
    const auto layout = w.layout_state().to_layout_options();
    for (mw::DocumentSession* session : w.sessions()) {
        const std::string stem = session->current_path()->stem().string();
        const auto expected =
            unicode->export_document(*session->controller().last_snapshot()->result(), layout);
        EXPECT_EQ(read_all(out / (stem + ".txt")), expected.content()) << stem;
    }
    EXPECT_EQ(status(w), QString::fromStdString("Exported 2 files to " + out.string()));
}

TEST_F(ExportFlowTest, DocumentsSharingAStemDoNotOverwriteEachOtherInOneExport) {
    mw::MainWindow& w = make_window(prefs());
    fs::create_directories(scratch_.path() / "one");
    fs::create_directories(scratch_.path() / "two");
    open_compiled(w, write("one/notes.md", "first notes\n"));
    open_compiled(w, write("two/notes.md", "second notes\n"));
    const auto extras = w.export_flow().collect_extra_documents();
    ASSERT_EQ(extras.size(), 1U);
    EXPECT_EQ(extras.front().second, "notes");  // the same stem as the active one
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);
    answer_dialogs([&](QDialog& dialog) {
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog)) {
            exporter->select_format("unicode_txt");
            exporter->select_scope(kelvara_ide::ui::dialogs::ExportScope::each_to_own_file);
            exporter->export_now();
            return exporter->result();
        }
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->setDirectory(QString::fromStdString(out.string()));
            files->selectFile(QString::fromStdString(out.string()));
            return static_cast<int>(QDialog::Accepted);
        }
        return static_cast<int>(QMessageBox::Ok);
    });
    w.window_actions().export_action->trigger();
    EXPECT_TRUE(fs::exists(out / "notes.txt"));
    EXPECT_TRUE(fs::exists(out / "notes-2.txt"));
    EXPECT_NE(read_all(out / "notes.txt"), read_all(out / "notes-2.txt"));
    EXPECT_EQ(status(w), QString::fromStdString("Exported 2 files to " + out.string()));
}

TEST_F(ExportFlowTest, WithoutBrailleFormatsAWarningShowsAndNoDialogOpens) {
    mw::MainWindow& w = make_window(prefs());
    open_compiled(w, write("doc.md", "text\n"));
    ex::exporter_registry().clear();
    answer_export("brf", scratch_.path() / "never.brf");
    w.window_actions().export_action->trigger();
    EXPECT_EQ(export_dialogs_, 0);
    EXPECT_EQ(asked_texts_, std::vector<QString>{QString("No export formats are registered.")});
}

TEST_F(ExportFlowTest, AFigureIsWrittenInTheFormatOfTheChosenFilter) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession* figure = w.new_graphic_tab();
    figure->load_source(SQUARE_SVG);
    ASSERT_TRUE(kelvara_test::spin_until(
        [&] { return figure->graphic_controller().last_raster() != nullptr; }));
    struct Case {
        QString filter;
        std::string typed;
        std::string written;
        std::string magic;
    };
    for (const Case& c : {Case{"PNG image (*.png)", "fig", "fig.png", "\x89PNG"},
                          Case{"BMP monochrome image (*.bmp)", "mono", "mono.bmp", "BM"},
                          Case{"BMP image (*.bmp)", "grey.png", "grey.png", "BM"},
                          Case{"PDF document (*.pdf)", "doc", "doc.pdf", "%PDF-1.4"}}) {
        SCOPED_TRACE(c.written);
        answer_tactile(c.filter, scratch_.path() / c.typed);
        w.window_actions().export_action->trigger();
        const std::string data = read_all(scratch_.path() / c.written);
        EXPECT_EQ(data.substr(0, c.magic.size()), c.magic);
        EXPECT_FALSE(status(w).contains(QString::fromStdString(scratch_.path().string())));
    }
    EXPECT_EQ(read_all(scratch_.path() / "mono.bmp")[28], 1);  // 1 bit per pixel
    EXPECT_EQ(read_all(scratch_.path() / "grey.png")[28], 8);
    EXPECT_EQ(proposed_.back(),
              QString::fromStdString((scratch_.path() / "projects" / "tactile.bmp").string()));
    EXPECT_EQ(filters_.size(), 5);
}

TEST_F(ExportFlowTest, AnEmptyFigureSaysThereIsNothingToExport) {
    mw::MainWindow& w = make_window(prefs());
    w.new_graphic_tab();
    answer_tactile("PNG image (*.png)", scratch_.path() / "fig");
    w.window_actions().export_action->trigger();
    EXPECT_EQ(asked_titles_,
              std::vector<QString>{QString("Tactile Graphics Editor")});  // no file dialog
    EXPECT_EQ(asked_texts_, std::vector<QString>{QString("Nothing to export yet.")});
}

TEST_F(ExportFlowTest, TactilePagesGoToOneFilePerPageOrOneMultiPageFile) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("book.md", "text\n"));
    std::string composed_profile;
    w.export_flow().set_tactile_page_composer(
        [&](const kelvara_ide::ui::mapping::CompactBrailleLayout&, const std::string& profile) {
            composed_profile = profile;
            return std::vector<kelvara::ir::TactileRaster>{page(4, 3), page(4, 3), page(4, 3)};
        });
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);

    answer_tactile("PNG image (*.png)", out / "book");
    w.export_tactile_pages(doc);
    for (const char* name : {"book-1.png", "book-2.png", "book-3.png"}) {
        EXPECT_EQ(read_all(out / name).substr(0, 4), "\x89PNG") << name;
    }
    EXPECT_FALSE(fs::exists(out / "book.png"));
    EXPECT_EQ(status(w), QString::fromStdString("Exported 3 files to " + out.string()));
    EXPECT_EQ(composed_profile, w.preferences().tactile_page_profile);

    answer_tactile("PDF document (*.pdf)", out / "book");
    w.export_tactile_pages(doc);
    EXPECT_EQ(read_all(out / "book.pdf").substr(0, 8), "%PDF-1.4");
    EXPECT_TRUE(
        status(w).startsWith(QString::fromStdString("Exported to " + (out / "book.pdf").string())))
        << status(w).toStdString();

    answer_tactile("BMP image (*.bmp)", out / "book.final");
    w.export_tactile_pages(doc);
    for (const char* name : {"book-1.final", "book-2.final", "book-3.final"}) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    EXPECT_EQ(proposed_.front(),
              QString::fromStdString((scratch_.path() / "projects" / "book.bmp").string()));
}

TEST_F(ExportFlowTest, TactilePagesAreComposedFromTheCompiledBraille) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("book.md", "# Title\n\nSome text 123.\n"));
    answer_dialogs([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    w.export_tactile_pages(doc);
    EXPECT_EQ(status(w), QString("Export cancelled."));

    answer_tactile("PNG image (*.png)", scratch_.path() / "pages");
    w.export_tactile_pages(doc);
    const fs::path written = scratch_.path() / "pages.png";
    EXPECT_EQ(read_all(written).substr(0, 4), "\x89PNG");
    EXPECT_TRUE(status(w).startsWith(QString::fromStdString("Exported to " + written.string())))
        << status(w).toStdString();
    EXPECT_TRUE(asked_texts_.empty());
}

TEST_F(ExportFlowTest, AnUnloadableTactilePageProfileIsReportedAndNothingIsWritten) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("book.md", "text\n"));
    // The composer's profile load fails as the engine's loader does.
    w.export_flow().set_tactile_page_composer(
        [](const kelvara_ide::ui::mapping::CompactBrailleLayout& layout,
           const std::string&) -> std::vector<kelvara::ir::TactileRaster> {
            return kelvara_ide::ui::mapping::compose_tactile_pages(layout, "no-such-profile");
        });
    answer_tactile("PNG image (*.png)", scratch_.path() / "pages");
    w.export_tactile_pages(doc);
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_TRUE(asked_texts_.back().startsWith("Export failed: "))
        << asked_texts_.back().toStdString();
    EXPECT_TRUE(asked_texts_.back().contains("no-such-profile"))
        << asked_texts_.back().toStdString();
    EXPECT_FALSE(fs::exists(scratch_.path() / "pages.png"));
}

TEST_F(ExportFlowTest, AMissingComponentOfTheCompositionIsReportedAndNothingIsWritten) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("book.md", "text\n"));
    w.export_flow().set_tactile_page_composer(
        [](const kelvara_ide::ui::mapping::CompactBrailleLayout&,
           const std::string&) -> std::vector<kelvara::ir::TactileRaster> {
            throw kelvara::core::MissingExtraError("tactile_pages", "tactile");
        });
    answer_tactile("PNG image (*.png)", scratch_.path() / "pages");
    w.export_tactile_pages(doc);
    ASSERT_EQ(asked_texts_.size(), 1U);
    EXPECT_EQ(asked_titles_.back(), QString("Export"));
    EXPECT_TRUE(asked_texts_.back().startsWith("Export failed: "))
        << asked_texts_.back().toStdString();
    EXPECT_FALSE(fs::exists(scratch_.path() / "pages.png"));
    EXPECT_EQ(status(w), QString("Exporting tactile pages, please wait…"));
}

}  // namespace
