// The export flow on a real window: braille exports through the export
// dialog (an edit typed a moment before is in the file, BRF equals what the
// command line writes, the source file is never replaced), the other tabs
// gathered beside the active one, and the tactile exports of a figure and
// of composed pages, figures and pictures of the document included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/export_flow.hpp"
#include "kelvara_ide/ui/main_window/merge_flow.hpp"
#include "kelvara_ide/ui/mapping/tactile_pages.hpp"
#include "open_wait.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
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
        kelvara_test::open_and_wait(w, path);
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
        kelvara_test::AccessibilityCapture capture;
        w.window_actions().export_action->trigger();
        const auto expected =
            exporter->export_document(*doc.controller().last_snapshot()->result(), layout);
        EXPECT_EQ(read_all(target), expected.content());
        EXPECT_EQ(status(w), QString::fromStdString("Exported to " + target.string() + " (" +
                                                    expected.summary() + ")"));
        // What is heard names the file and its size, not only the success.
        const auto spoken = capture.announcements();
        ASSERT_FALSE(spoken.empty());
        EXPECT_EQ(spoken.back().text,
                  QString::fromStdString("Export complete: " + target.filename().string() + ", " +
                                         std::to_string(fs::file_size(target)) + " bytes."));
        EXPECT_FALSE(spoken.back().assertive);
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
    // A plain-text source shares its suffix with the Unicode braille format.
    const fs::path source = write("notes.txt", "Some notes.\n");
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
            scope_offered = exporter->has_extras();
            exporter->select_format("unicode_txt");
            exporter->select_mode(kelvara_ide::ui::dialogs::ExportMode::batch_separate);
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

TEST_F(ExportFlowTest, TheMergedScopeExportsTheSplicedResultsAsOneDocument) {
    mw::MainWindow& w = make_window(prefs());
    open_compiled(w, write("a.md", "first document\n"));
    open_compiled(w, write("b.md", "second document\n"));
    const fs::path target = scratch_.path() / "merged.txt";
    answer_dialogs([&](QDialog& dialog) {
        if (auto* exporter = qobject_cast<ExportDialog*>(&dialog)) {
            exporter->select_format("unicode_txt");
            exporter->select_mode(kelvara_ide::ui::dialogs::ExportMode::batch_merge);
            EXPECT_EQ(exporter->mode(), kelvara_ide::ui::dialogs::ExportMode::batch_merge);
            exporter->export_now();
            return exporter->result();
        }
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->selectFile(QString::fromStdString(target.string()));
            return static_cast<int>(QDialog::Accepted);
        }
        return static_cast<int>(QMessageBox::Ok);
    });
    // The active document first, then the others in tab order.
    std::vector<kelvara::pipeline::TranslationResult> results = {
        *w.active_doc()->controller().last_snapshot()->result()};
    for (const auto& [result, stem] : w.export_flow().collect_extra_documents()) {
        results.push_back(result);
    }
    ASSERT_EQ(results.size(), 2U);
    w.window_actions().export_action->trigger();
    const auto unicode = ex::exporter_registry().get("unicode_txt");
    const auto layout = w.layout_state().to_layout_options();
    const auto expected =
        unicode->export_document(mw::merge_translation_results(results), layout).content();
    EXPECT_EQ(read_all(target), expected);
    // One document laid out as a whole, not two files run together.
    const std::string run_together = unicode->export_document(results[0], layout).content() + '\f' +
                                     unicode->export_document(results[1], layout).content();
    EXPECT_NE(expected, run_together);
}

TEST(ExportDialogScopes, ThreeScopesAreOfferedAndTheMergeHandedInIsTheOneUsed) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const auto saved = ex::exporter_registry().snapshot();
    ex::exporter_registry().clear();
    ex::discover_builtin_exporters({.log = [](const std::string&) {}});
    kelvara::pipeline::TranslationResult one;
    kelvara::pipeline::TranslationResult two;
    const struct {
        const char* what;
        bool with_merge;
    } cases[] = {{"default merge", false}, {"merge handed in", true}};
    for (const auto& c : cases) {
        int merges = 0;
        kelvara_ide::ui::dialogs::ExportDialogOptions options;
        options.extra_documents.emplace_back(two, "two");
        if (c.with_merge) {
            options.merge_results = [&merges](auto results) {
                ++merges;
                return mw::merge_translation_results(results);
            };
        }
        ExportDialog dialog(one, std::move(options));
        QComboBox* combo = dialog.mode_combo();
        ASSERT_NE(combo, nullptr);
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i) offered << combo->itemData(i).toString();
        EXPECT_EQ(offered, (QStringList{"single", "batch_separate", "batch_merge"})) << c.what;
        EXPECT_TRUE(dialog.select_mode(kelvara_ide::ui::dialogs::ExportMode::batch_merge));
        EXPECT_EQ(merges > 0, c.with_merge) << c.what;
    }
    ex::exporter_registry().restore(saved);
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
            exporter->select_mode(kelvara_ide::ui::dialogs::ExportMode::batch_separate);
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
    EXPECT_TRUE(fs::exists(out / "notes-1.txt"));
    EXPECT_NE(read_all(out / "notes.txt"), read_all(out / "notes-1.txt"));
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
    // A name without a tactile suffix takes the filter's; a typed suffix of
    // another tactile format wins over the filter, so no file is ever one
    // format under another's suffix.
    for (const Case& c : {Case{"PNG image (*.png)", "fig", "fig.png", "\x89PNG"},
                          Case{"BMP monochrome image (*.bmp)", "mono", "mono.bmp", "BM"},
                          Case{"BMP image (*.bmp)", "grey", "grey.bmp", "BM"},
                          Case{"BMP image (*.bmp)", "named.png", "named.png", "\x89PNG"},
                          Case{"PNG image (*.png)", "other.PDF", "other.PDF", "%PDF-1.4"},
                          Case{"PNG image (*.png)", "fig.v2", "fig.v2.png", "\x89PNG"},
                          Case{"PDF document (*.pdf)", "doc", "doc.pdf", "%PDF-1.4"}}) {
        SCOPED_TRACE(c.written);
        answer_tactile(c.filter, scratch_.path() / c.typed);
        w.window_actions().export_action->trigger();
        const std::string data = read_all(scratch_.path() / c.written);
        EXPECT_EQ(data.substr(0, c.magic.size()), c.magic);
        EXPECT_FALSE(status(w).contains(QString::fromStdString(scratch_.path().string())));
    }
    EXPECT_EQ(read_all(scratch_.path() / "mono.bmp")[28], 1);  // 1 bit per pixel
    EXPECT_EQ(read_all(scratch_.path() / "grey.bmp")[28], 8);
    EXPECT_EQ(proposed_.back(),
              QString::fromStdString((scratch_.path() / "projects" / "tactile.bmp").string()));
    EXPECT_EQ(filters_.size(), 5);
}

TEST_F(ExportFlowTest, AFigureWhosePictureCannotBeReadSaysSoWhenExported) {
    using kelvara_ide::i18n::qtr;
    // A picture figure in a graphic tab naming a picture nobody can give:
    // the drawing is exported, and the status names the picture instead of
    // the plain success.
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession* figure = w.new_graphic_tab();
    figure->load_source("{\"path\": \"lost.png\"}", "image");
    ASSERT_TRUE(kelvara_test::spin_until(
        [&] { return figure->graphic_controller().last_raster() != nullptr; }));
    kelvara_test::AccessibilityCapture capture;
    answer_tactile("PNG image (*.png)", scratch_.path() / "fig");
    w.window_actions().export_action->trigger();
    ASSERT_TRUE(fs::exists(scratch_.path() / "fig.png"));
    const QString expected =
        qtr("status.exported_picture_unreadable",
            {{"path", (scratch_.path() / "fig.png").string()}, {"name", "lost.png"}});
    EXPECT_EQ(status(w), expected);
    const auto spoken = capture.announcements();
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.back().text, expected);
    EXPECT_TRUE(spoken.back().assertive);

    // Drawn from SVG alone, the same tab exports with the plain success.
    figure->load_source(SQUARE_SVG, "svg");
    ASSERT_TRUE(kelvara_test::spin_until([&] {
        const auto& tree = figure->graphic_controller().last_svg_tree();
        return tree != nullptr && tree->get("data-bk-error") == nullptr;
    }));
    answer_tactile("PNG image (*.png)", scratch_.path() / "square");
    w.window_actions().export_action->trigger();
    EXPECT_NE(status(w), QString());
    EXPECT_FALSE(status(w).contains("lost.png")) << status(w).toStdString();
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

    // A suffix of no tactile format keeps its place in the name, and the
    // pages take the chosen format's suffix.
    answer_tactile("BMP image (*.bmp)", out / "book.final");
    w.export_tactile_pages(doc);
    for (const char* name : {"book.final-1.bmp", "book.final-2.bmp", "book.final-3.bmp"}) {
        EXPECT_EQ(read_all(out / name).substr(0, 2), "BM") << name;
    }
    EXPECT_FALSE(fs::exists(out / "book-1.final"));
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

// A page of grey levels as an image reader gives it back, 0 for black.
struct GreyPage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> levels;
    bool black(std::int64_t x, std::int64_t y) const {
        return levels[static_cast<std::size_t>(y * width + x)] == 0;
    }
    bool white(std::int64_t x, std::int64_t y) const {
        return levels[static_cast<std::size_t>(y * width + x)] == 255;
    }
};

GreyPage decode_png(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    GreyPage out;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << image.message;
        return out;
    }
    image.format = PNG_FORMAT_GRAY;
    out.levels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.levels.data(), 0, nullptr))
        << image.message;
    out.width = image.width;
    out.height = image.height;
    return out;
}

GreyPage decode_with_qt(const fs::path& file) {
    QImage image(QString::fromStdString(file.string()));
    GreyPage out;
    if (image.isNull()) {
        ADD_FAILURE() << "Qt cannot read " << file;
        return out;
    }
    image = image.convertToFormat(QImage::Format_Grayscale8);
    out.width = image.width();
    out.height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        out.levels.insert(out.levels.end(), row, row + image.width());
    }
    return out;
}

// The page boxes of a PDF, in points.
std::vector<std::pair<double, double>> pdf_media_boxes(const std::string& pdf) {
    std::vector<std::pair<double, double>> boxes;
    const std::string key = "/MediaBox [0 0 ";
    for (auto at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
        double w = 0.0;
        double h = 0.0;
        if (std::sscanf(pdf.c_str() + at + key.size(), "%lf %lf", &w, &h) == 2) {
            boxes.emplace_back(w, h);
        }
    }
    return boxes;
}

// The characters of a UTF-8 braille text, line by line.
std::vector<std::u32string> braille_lines(const std::string& text) {
    std::vector<std::u32string> lines(1);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        // Every braille pattern is three bytes, E2 A0..A3 xx.
        if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) {
            ADD_FAILURE() << "not a braille pattern at byte " << i;
            return lines;
        }
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        lines.back().push_back(char32_t{0x2000} | (char32_t{b1} & 0x3F) << 6 |
                               (char32_t{b2} & 0x3F));
        i += 3;
    }
    return lines;
}

// A 50 mm square figure: a filled circle of radius 5 mm at (10, 10) mm and
// the label "1" anchored at (25, 25) mm.
constexpr const char* LABELLED_CIRCLE_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' width='50mm' height='50mm' viewBox='0 0 50 50'>"
    "<circle cx='10' cy='10' r='5'/><text x='25' y='25'>1</text></svg>";

TEST_F(ExportFlowTest, TactilePagesCarryTheDocumentsFiguresInEveryFormat) {
    // The document and its picture in a folder of their own: the picture
    // resolves beside the document, not beside the process.
    const fs::path folder = scratch_.path() / "book";
    fs::create_directories(folder);
    // Its right three eighths are ink: a picture raised over less than half
    // its area is drawn as it stands (a solid block would be outlined).
    QImage photo(8, 4, QImage::Format_Grayscale8);
    photo.fill(255);
    for (int y = 0; y < 4; ++y) {
        for (int x = 5; x < 8; ++x) photo.setPixel(x, y, 0);
    }
    ASSERT_TRUE(photo.save(QString::fromStdString((folder / "photo.png").string()), "PNG"));
    const std::string markdown = std::string("```graphic\n") + LABELLED_CIRCLE_SVG +
                                 "\n```\n"
                                 "\n"
                                 "```graphic-image\n"
                                 "{\"path\": \"photo.png\", \"width_mm\": 40}\n"
                                 "```\n"
                                 "\n"
                                 "2\n";
    const fs::path source = folder / "figures.md";
    kelvara_test::write_bytes(source, markdown);

    mw::MainWindow& w = make_window(prefs());
    ASSERT_EQ(w.preferences().tactile_page_profile, "generic");
    mw::DocumentSession& doc = open_compiled(w, source);
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);

    // The generic profile: 100 dpi on A4, 6 mm margins (one cell advance),
    // 10 mm between items (one line pitch).
    const double ppm = 100 / 25.4;
    const std::int64_t page_w = std::llround(210 * ppm);  // 826.77
    const std::int64_t page_h = std::llround(297 * ppm);  // 1169.29
    ASSERT_EQ(page_w, 827);
    ASSERT_EQ(page_h, 1169);
    ASSERT_EQ(std::llround(50 * ppm), 197);
    const std::int64_t margin = std::llround(6 * ppm);  // 23.62
    const std::int64_t usable_w = page_w - 2 * margin;  // 779
    // The SVG figure is 197 px a side (196.85), copied pixel for pixel,
    // centred in the usable width at the top margin.
    const std::int64_t fig_side = std::llround(50 * ppm);
    const std::int64_t fig_x = margin + (usable_w - fig_side) / 2;  // 315
    const std::int64_t fig_y = margin;
    // The picture, 40 x 20 mm (its 8 x 4 pixels keep their aspect): 157 x
    // 79 px, one item gap (39.37 px) below the figure.
    const std::int64_t pic_w = std::llround(40 * ppm);                     // 157.48
    const std::int64_t pic_h = std::llround(20 * ppm);                     // 78.74
    const std::int64_t pic_x = margin + (usable_w - pic_w) / 2;            // 335
    const std::int64_t pic_y = std::llround(fig_y + fig_side + 10 * ppm);  // 260.37
    // The paragraph starts one more gap below the picture (the compositor
    // keeps its position unrounded: 221 + 39.37 + 79 + 39.37 = 378.74); its
    // first line is indented by the layout's two cells, 6 mm apart. "2" is
    // the number sign (dots 3456) then b (dots 12); each cell's dot rows lie
    // 2.5 mm apart and its dots are 0.75 mm (3 px) in radius.
    const std::int64_t text_y = std::llround(fig_y + fig_side + 10 * ppm + pic_h + 10 * ppm);
    const std::int64_t text_rows[] = {text_y, std::llround(text_y + 2.5 * ppm),
                                      std::llround(text_y + 5 * ppm)};
    const std::int64_t sign_x = std::llround(margin + 2 * 6 * ppm);                  // 71.24
    const std::int64_t sign_right = std::llround(margin + 2 * 6 * ppm + 2.5 * ppm);  // 81.08
    const std::int64_t b_x = std::llround(margin + 3 * 6 * ppm);                     // 94.87
    const std::int64_t b_right = std::llround(margin + 3 * 6 * ppm + 2.5 * ppm);     // 104.7
    const std::vector<std::pair<std::int64_t, std::int64_t>> text_raised = {
        {sign_x, text_rows[2]},     {sign_right, text_rows[0]}, {sign_right, text_rows[1]},
        {sign_right, text_rows[2]}, {b_x, text_rows[0]},        {b_x, text_rows[1]}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> text_flat = {
        {sign_x, text_rows[0]},  {sign_x, text_rows[1]},  {b_x, text_rows[2]},
        {b_right, text_rows[0]}, {b_right, text_rows[1]}, {b_right, text_rows[2]}};
    const std::int64_t text_top = text_y - 3;
    const std::int64_t text_bottom = text_rows[2] + 3;

    // The label inside the figure, at the figure's own 3.94 px per mm: the
    // anchor (98.5, halves to even) is dot 1 of the first cell, dots 2.5 mm
    // apart, cells 6 mm apart. "1" is the number sign (dots 3456) then a (1).
    const double fppm = static_cast<double>(fig_side) / 50;
    const std::int64_t cell1 = fig_x + 98;
    const std::int64_t cell2 = fig_x + std::lround(98 + 6 * fppm);  // 121.64
    const std::int64_t col2 = std::lround(2.5 * fppm);              // 9.85
    const std::int64_t row1 = fig_y + 98;
    const std::int64_t row2 = row1 + col2;
    const std::int64_t row3 = fig_y + std::lround(98 + 5 * fppm);  // 117.7
    const std::vector<std::pair<std::int64_t, std::int64_t>> raised = {{cell1, row3},
                                                                       {cell1 + col2, row1},
                                                                       {cell1 + col2, row2},
                                                                       {cell1 + col2, row3},
                                                                       {cell2, row1}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> flat = {
        {cell1, row1},        {cell1, row2},
        {cell2, row2},        {cell2, row3},
        {cell2 + col2, row1}, {(cell1 + col2 + cell2) / 2, row1}};  // between the two cells

    const auto expect_page = [&](const GreyPage& page) {
        ASSERT_EQ(page.width, page_w);
        ASSERT_EQ(page.height, page_h);
        // The circle's outline crosses its centre row 5 mm (19.7 px) either
        // side of the centre; 30 px out there is nothing.
        const std::int64_t cx = fig_x + std::lround(10 * fppm);
        const std::int64_t cy = fig_y + std::lround(10 * fppm);
        const std::int64_t radius = std::lround(5 * fppm);
        EXPECT_TRUE(page.black(cx - radius, cy));
        EXPECT_TRUE(page.black(cx + radius, cy));
        EXPECT_TRUE(page.white(cx + 30, cy));
        EXPECT_TRUE(page.white(cx - 30, cy));
        for (const auto& [x, y] : raised) EXPECT_TRUE(page.black(x, y)) << x << "," << y;
        for (const auto& [x, y] : flat) EXPECT_TRUE(page.white(x, y)) << x << "," << y;
        // The picture's inked part is solid inside its box, its blank part
        // and just outside the box are paper.
        const std::int64_t ink_x = pic_x + (pic_w * 5 + 7) / 8;  // 434
        std::int64_t holes = 0;
        for (std::int64_t y = pic_y + 1; y < pic_y + pic_h - 1; ++y) {
            for (std::int64_t x = ink_x + 1; x < pic_x + pic_w - 1; ++x) {
                holes += page.black(x, y) ? 0 : 1;
            }
        }
        EXPECT_EQ(holes, 0);
        EXPECT_TRUE(page.white(pic_x + pic_w / 4, pic_y + pic_h / 2));
        EXPECT_TRUE(page.white(ink_x - 3, pic_y + pic_h / 2));
        EXPECT_TRUE(page.white(pic_x - 2, pic_y + pic_h / 2));
        EXPECT_TRUE(page.white(pic_x + pic_w + 1, pic_y + pic_h / 2));
        EXPECT_TRUE(page.white(pic_x + pic_w / 2, pic_y - 2));
        EXPECT_TRUE(page.white(pic_x + pic_w / 2, pic_y + pic_h + 1));
        for (const auto& [x, y] : text_raised) EXPECT_TRUE(page.black(x, y)) << x << "," << y;
        for (const auto& [x, y] : text_flat) EXPECT_TRUE(page.white(x, y)) << x << "," << y;
        // Below the picture nothing is drawn but the paragraph's two cells.
        std::int64_t stray = 0;
        for (std::int64_t y = pic_y + pic_h + 1; y < page_h; ++y) {
            for (std::int64_t x = 0; x < page_w; ++x) {
                const bool in_cells =
                    y >= text_top && y <= text_bottom && x >= sign_x - 3 && x <= b_x + 3;
                if (page.black(x, y) && !in_cells) ++stray;
            }
        }
        EXPECT_EQ(stray, 0);
    };

    answer_tactile("PNG image (*.png)", out / "figures");
    w.export_tactile_pages(doc);
    ASSERT_TRUE(fs::exists(out / "figures.png")) << status(w).toStdString();
    EXPECT_FALSE(fs::exists(out / "figures-2.png")) << "the document fits one page";
    {
        SCOPED_TRACE("png");
        expect_page(decode_png(read_all(out / "figures.png")));
    }

    answer_tactile("BMP image (*.bmp)", out / "figures");
    w.export_tactile_pages(doc);
    ASSERT_TRUE(fs::exists(out / "figures.bmp")) << status(w).toStdString();
    {
        SCOPED_TRACE("bmp");
        expect_page(decode_with_qt(out / "figures.bmp"));
    }

    answer_tactile("PDF document (*.pdf)", out / "figures");
    w.export_tactile_pages(doc);
    const std::string pdf = read_all(out / "figures.pdf");
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    const auto boxes = pdf_media_boxes(pdf);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_NEAR(boxes[0].first, 210 / 25.4 * 72, 1e-3);   // 595.28 pt
    EXPECT_NEAR(boxes[0].second, 297 / 25.4 * 72, 1e-3);  // 841.89 pt
    EXPECT_NE(pdf.find("/Width 827 /Height 1169"), std::string::npos);

    // The dot preview: 40 cells over 80 dot columns, round(1169 * 80 / 827)
    // = 113 dot rows raised to 116, so 29 lines. Cell 22 of line 7 covers
    // pixels 455..475 across and 283..322 down, all inside the picture's
    // ink; cell 18 (372..392) lies in its blank part; the rows below the
    // paragraph are flat.
    answer_tactile("Text file (*.txt)", out / "figures");
    w.export_tactile_pages(doc);
    const auto lines = braille_lines(read_all(out / "figures.txt"));
    ASSERT_EQ(lines.size(), 29U);
    for (const auto& line : lines) EXPECT_EQ(line.size(), 40U);
    EXPECT_EQ(lines[7][22], U'\u28FF');
    EXPECT_EQ(lines[7][18], U'\u2800');
    for (std::size_t row = 12; row < lines.size(); ++row) {
        EXPECT_EQ(lines[row], std::u32string(40, U'\u2800')) << "line " << row;
    }
    EXPECT_TRUE(asked_texts_.empty()) << asked_texts_.front().toStdString();

    const QString qpdf = QStandardPaths::findExecutable("qpdf");
    if (qpdf.isEmpty()) GTEST_SKIP() << "qpdf is not installed; the PDF's structure is unchecked";
    QProcess check;
    check.start(qpdf, {"--check", QString::fromStdString((out / "figures.pdf").string())});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}

TEST_F(ExportFlowTest, TactilePagesMissingAPictureSaySoInTheStatusAndAloud) {
    using kelvara_ide::i18n::qtr;
    // A figure whose picture lies beside the document exports with the
    // plain success; one whose picture is not there is written without it,
    // and the status says which picture could not be read.
    const fs::path folder = scratch_.path() / "book";
    fs::create_directories(folder);
    QImage photo(8, 4, QImage::Format_Grayscale8);
    photo.fill(0);
    ASSERT_TRUE(photo.save(QString::fromStdString((folder / "photo.png").string()), "PNG"));
    const auto picture_fence = [](const std::string& name) {
        return "```graphic-image\n{\"path\": \"" + name + "\", \"width_mm\": 40}\n```\n\n";
    };
    const fs::path whole = folder / "whole.md";
    kelvara_test::write_bytes(whole, picture_fence("photo.png") + "2\n");
    const fs::path holed = folder / "holed.md";
    kelvara_test::write_bytes(holed, picture_fence("lost.png") + "2\n");
    mw::MainWindow& w = make_window(prefs());
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);
    kelvara_test::AccessibilityCapture capture;

    mw::DocumentSession& complete = open_compiled(w, whole);
    answer_tactile("PNG image (*.png)", out / "whole");
    w.export_tactile_pages(complete);
    ASSERT_TRUE(fs::exists(out / "whole.png"));
    EXPECT_TRUE(
        status(w).startsWith(QString::fromStdString("Exported to " + (out / "whole.png").string())))
        << status(w).toStdString();

    mw::DocumentSession& missing = open_compiled(w, holed);
    for (const char* locale : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(locale);
        kelvara_test::ScopedLocale language(locale);
        const fs::path target = out / (std::string("holed-") + locale);
        answer_tactile(qtr("export.filter.tactile_png"), target);
        capture.clear();
        w.export_tactile_pages(missing);
        const fs::path written = target.string() + ".png";
        ASSERT_TRUE(fs::exists(written)) << status(w).toStdString();
        EXPECT_EQ(status(w), qtr("status.exported_picture_unreadable",
                                 {{"path", written.string()}, {"name", "lost.png"}}));
        EXPECT_TRUE(asked_texts_.empty());
        const auto spoken = capture.announcements();
        ASSERT_FALSE(spoken.empty());
        EXPECT_EQ(spoken.back().text, status(w));
        EXPECT_TRUE(spoken.back().assertive);
    }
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
    EXPECT_EQ(status(w), asked_texts_.back());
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
    // The status no longer says the export is under way.
    EXPECT_EQ(status(w), asked_texts_.back());
}

TEST_F(ExportFlowTest, PagesThatFailPartwayNameTheFilesWrittenAndThoseNot) {
    mw::MainWindow& w = make_window(prefs());
    mw::DocumentSession& doc = open_compiled(w, write("book.md", "text\n"));
    w.export_flow().set_tactile_page_composer(
        [](const kelvara_ide::ui::mapping::CompactBrailleLayout&, const std::string&) {
            return std::vector<kelvara::ir::TactileRaster>{page(4, 3), page(4, 3), page(4, 3)};
        });
    const fs::path out = scratch_.path() / "out";
    // A folder stands where the second page would go: its write fails.
    fs::create_directories(out / "book-2.png");
    answer_tactile("PNG image (*.png)", out / "book");
    w.export_tactile_pages(doc);
    ASSERT_EQ(asked_texts_.size(), 1U);
    const QString text = asked_texts_.back();
    EXPECT_TRUE(text.startsWith("Failed to write book-2.png:\n\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n\nWritten: book-1.png\nNot written: book-2.png, book-3.png"))
        << text.toStdString();
    EXPECT_EQ(read_all(out / "book-1.png").substr(0, 4), "\x89PNG");
    EXPECT_FALSE(fs::exists(out / "book-3.png"));
    // The status bar says the same, in place of "under way".
    EXPECT_EQ(status(w), text);
}

}  // namespace
