#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "tests/support/armed_timers.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = kelvara_ide::domain::project;
using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::input::SourceDocument;
using kelvara_ide::ui::features::BraillePaneLayout;
using kelvara_ide::ui::main_window::DocumentSignals;
using kelvara_ide::ui::main_window::OptionalPath;
using namespace kelvara_ide::ui::controllers;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;

constexpr const char* THREE_BLOCKS = "# Title\n\nfirst paragraph\n\nsecond paragraph";

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh folder per test, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("kelvara-ctl-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// One braille tab: pipeline, buses and worker (on this thread, so a batch
// compiles synchronously), then the controller.
struct Tab {
    std::shared_ptr<Pipeline> first =
        std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{first};
    ProjectController ctl{first, translation_bus, selection_bus, &worker, 40};
    QSignalSpy dirty{&ctl, &DocumentSignals::dirty_changed};
    QSignalSpy paths{&ctl, &DocumentSignals::path_changed};
    QSignalSpy published{&translation_bus, &TranslationBus::translation_changed};

    void open_markdown(const fs::path& path, const std::string& text, bool save_in_place = true) {
        ctl.open_file(path,
                      SourceDocument{
                          .text = text, .parser_name = "markdown", .save_in_place = save_in_place});
    }
};

OptionalPath path_arg(const QSignalSpy& spy, int index) {
    return spy.at(index).at(0).value<OptionalPath>();
}

TEST(ProjectController, FreshControllerIsAnEmptyUntitledDocument) {
    Tab tab;
    auto& ctl = tab.ctl;
    EXPECT_EQ(ctl.source_text(), "");
    EXPECT_EQ(ctl.parser_name(), "plain");
    EXPECT_FALSE(ctl.current_path().has_value());
    EXPECT_EQ(ctl.current_format(), "none");
    EXPECT_TRUE(ctl.is_source_editable());
    EXPECT_TRUE(ctl.can_save_in_place());
    EXPECT_EQ(ctl.doc(), nullptr);
    EXPECT_EQ(ctl.last_snapshot(), nullptr);
    EXPECT_FALSE(ctl.is_dirty());
    EXPECT_FALSE(ctl.is_compiling());
    EXPECT_FALSE(ctl.is_busy());
    EXPECT_EQ(ctl.pane_layout(), BraillePaneLayout{});
    EXPECT_TRUE(ctl.overrides().empty());
    EXPECT_TRUE(ctl.warning_cases().empty());
    EXPECT_EQ(ctl.compiled_summary(), (CompiledSummary{0, 0, 0}));
    // The session's pipeline now resolves assets through the controller.
    EXPECT_EQ(tab.first->asset_resolver().get(), ctl.asset_resolver().get());
    EXPECT_EQ(tab.published.count(), 0);
}

TEST(ProjectController, OpenCompilesAtOnceAndLeavesACleanBoundDocument) {
    TempDir dir;
    Tab tab;
    tab.ctl.set_source_text("scratch", 3);
    ASSERT_TRUE(tab.ctl.is_dirty());
    const auto path = dir.path / "notes.md";
    tab.open_markdown(path, THREE_BLOCKS);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.ctl.source_text(), THREE_BLOCKS);
    EXPECT_EQ(tab.ctl.cursor_offset(), 0);
    EXPECT_EQ(tab.ctl.current_format(), "text");
    ASSERT_EQ(tab.paths.count(), 1);
    EXPECT_EQ(path_arg(tab.paths, 0), OptionalPath(path));
    // No debounce: the worker on this thread finished the batch already.
    ASSERT_NE(tab.ctl.last_snapshot(), nullptr);
    const auto [sources, braille, warnings] = tab.ctl.compiled_summary();
    EXPECT_EQ(sources, 3);
    EXPECT_GE(braille, 3);
    EXPECT_GE(warnings, 0);
    EXPECT_FALSE(tab.ctl.is_busy());
}

// Undo back to the text last saved or opened leaves nothing unsaved, unless
// something besides the text changed meanwhile.
TEST(ProjectController, ReturningToTheSavedTextMakesTheDocumentCleanAgain) {
    TempDir dir;
    Tab tab;
    tab.open_markdown(dir.path / "notes.md", THREE_BLOCKS);
    ASSERT_FALSE(tab.ctl.is_dirty());
    tab.dirty.clear();

    tab.ctl.set_source_text(THREE_BLOCKS + std::string("x"), 5);
    EXPECT_TRUE(tab.ctl.is_dirty());
    tab.ctl.set_source_text(THREE_BLOCKS, 5);
    EXPECT_FALSE(tab.ctl.is_dirty());
    // The tab title heard both edges.
    ASSERT_EQ(tab.dirty.count(), 2);
    EXPECT_TRUE(tab.dirty.at(0).at(0).toBool());
    EXPECT_FALSE(tab.dirty.at(1).at(0).toBool());

    // A save moves the clean point to the text saved.
    tab.ctl.set_source_text("changed\n", 2);
    tab.ctl.save_to_path(dir.path / "notes.md");
    ASSERT_FALSE(tab.ctl.is_dirty());
    tab.ctl.set_source_text(THREE_BLOCKS, 5);
    EXPECT_TRUE(tab.ctl.is_dirty());
    tab.ctl.set_source_text("changed\n", 2);
    EXPECT_FALSE(tab.ctl.is_dirty());

    // Splices applied in place never reach the text of the clean point: it
    // is the model's own text until the first change after the save.
    const std::string saved = "changed\n";
    using kelvara_ide::domain::SourceChange;
    using kelvara_ide::domain::SourceSplice;
    tab.ctl.mark_clean();
    tab.ctl.apply_source_change(saved, 0,
                                SourceChange{.stream = 9, .from = 0, .to = 1, .splices = {}});
    ASSERT_FALSE(tab.ctl.is_dirty());
    tab.ctl.apply_source_change(
        "Xchanged\n", 1,
        SourceChange{.stream = 9, .from = 1, .to = 2, .splices = {SourceSplice{0, 0, "X"}}});
    EXPECT_EQ(tab.ctl.source_text(), "Xchanged\n");
    EXPECT_TRUE(tab.ctl.is_dirty());
    tab.ctl.apply_source_change(
        saved, 0,
        SourceChange{.stream = 9, .from = 2, .to = 3, .splices = {SourceSplice{0, 1, ""}}});
    EXPECT_EQ(tab.ctl.source_text(), saved);
    EXPECT_FALSE(tab.ctl.is_dirty());

    // A change beside the text keeps the document unsaved.
    tab.ctl.set_source_text("changed again\n", 2);
    tab.ctl.set_overrides({});
    tab.ctl.set_source_text("changed\n", 2);
    EXPECT_TRUE(tab.ctl.is_dirty());
}

// The dirty mark along a run of edits, for a short text and for one long
// enough that a text of the saved length is compared beside the GUI thread.
// Between edits the comparison may still be under way: the mark may then
// say changed for a text that is the saved one, never clean for another.
TEST(ProjectController, TheDirtyMarkFollowsEveryEditOfShortAndLongTexts) {
    using kelvara_ide::domain::CleanText;
    using kelvara_ide::domain::SourceChange;
    using kelvara_ide::domain::SourceSplice;
    struct Step {
        const char* name;
        // A splice typed in the editor, or (save) the text saved as it is.
        std::size_t at;
        std::size_t removed;
        std::string inserted;
        bool save;
        bool dirty;
    };
    // Offsets count from the middle of the text; the saved text has 'm'
    // there and "no" after it.
    const std::vector<Step> steps = {
        {"same length, one byte changed", 0, 1, "x", false, true},
        {"undo back to the saved text", 0, 1, "m", false, false},
        {"redo", 0, 1, "x", false, true},
        {"same length, a second byte changed too", 1, 1, "y", false, true},
        {"the second byte back: still one apart", 1, 1, "n", false, true},
        {"the first byte back", 0, 1, "m", false, false},
        {"a character typed", 2, 0, "Z", false, true},
        {"and deleted by hand", 2, 1, "", false, false},
        {"two typed", 0, 0, "中", false, true},
        {"", 3, 0, "文", false, true},
        {"and both deleted by hand", 0, 6, "", false, false},
        {"same length edit", 0, 1, "q", false, true},
        {"saved", 0, 0, "", true, false},
        {"the text saved before, now unsaved", 0, 1, "m", false, true},
        {"back to the text saved last", 0, 1, "q", false, false},
        {"two bytes swapped: the same length and bytes", 0, 2, "nq", false, true},
        {"swapped back", 0, 2, "qn", false, false},
    };
    const std::string short_text = "start m" + std::string("no end\n");
    std::string long_text(CleanText::DIGEST_BESIDE_FROM + 4096, 'a');
    for (std::size_t i = 63; i < long_text.size(); i += 64) long_text[i] = '\n';
    long_text.replace(long_text.size() / 2, 3, "mno");
    for (const std::string& saved : {short_text, long_text}) {
        SCOPED_TRACE(saved.size());
        TempDir dir;
        const std::shared_ptr<Pipeline> pipeline =
            std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
        TranslationBus translation_bus;
        SelectionBus selection_bus;
        // No worker and a debounce that never ends: only the mark is
        // looked at.
        ProjectController ctl{pipeline, translation_bus, selection_bus, nullptr, 1000000};
        const std::size_t middle = saved.find("mno");
        ASSERT_NE(middle, std::string::npos);
        ctl.set_source_text(saved, 0);
        ctl.save_to_path(dir.path / "notes.txt");
        ASSERT_FALSE(ctl.is_dirty());
        const auto settle = [] {
            for (int i = 0; i < 3; ++i) {
                kelvara_ide::core::wait_for_work_beside();
                QCoreApplication::processEvents();
            }
        };
        std::string text = saved;
        std::uint64_t state = 0;
        ctl.apply_source_change(text, 0,
                                SourceChange{.stream = 7, .from = 0, .to = 0, .splices = {}});
        for (const auto& step : steps) {
            if (step.save) {
                ctl.save_to_path(dir.path / "notes.txt");
            } else {
                const std::size_t at = middle + step.at;
                text.replace(at, step.removed, step.inserted);
                ctl.apply_source_change(
                    text, 0,
                    SourceChange{.stream = 7,
                                 .from = state,
                                 .to = state + 1,
                                 .splices = {SourceSplice{at, step.removed, step.inserted}}});
                ++state;
                ASSERT_EQ(ctl.source_text(), text) << step.name;
                // Before the comparison ends: never clean for a changed text.
                if (step.dirty) {
                    EXPECT_TRUE(ctl.is_dirty()) << step.name;
                }
            }
            settle();
            EXPECT_EQ(ctl.is_dirty(), step.dirty) << step.name;
        }
        // An edit after one that is still compared: the earlier answer is
        // for a text that is gone, and never clears the mark.
        text.replace(middle, 1, "m");
        ctl.save_to_path(dir.path / "notes.txt");
        text.replace(middle, 1, "r");
        ctl.set_source_text(text, 0);
        text.replace(middle, 1, "m");
        ctl.set_source_text(text, 0);
        text.replace(middle + 1, 1, "r");
        ctl.set_source_text(text, 0);
        settle();
        EXPECT_TRUE(ctl.is_dirty());
        // Something besides the text changed: the saved text is not enough.
        text.replace(middle + 1, 1, saved.substr(middle + 1, 1));
        ctl.set_overrides({});
        ctl.set_source_text(text, 0);
        settle();
        EXPECT_TRUE(ctl.is_dirty());
    }
}

TEST(ProjectController, EditsAreDebouncedAndSameTextChangesOnlyTheCursor) {
    Tab tab;
    tab.ctl.set_source_text("hello", 2);
    EXPECT_TRUE(tab.ctl.is_dirty());
    ASSERT_EQ(tab.dirty.count(), 1);
    EXPECT_TRUE(tab.dirty.at(0).at(0).toBool());
    EXPECT_TRUE(tab.ctl.is_busy());
    EXPECT_FALSE(tab.ctl.is_compiling());
    EXPECT_EQ(tab.published.count(), 0);

    tab.ctl.mark_clean();
    tab.ctl.set_source_text("hello", 4);
    EXPECT_EQ(tab.ctl.cursor_offset(), 4);
    EXPECT_FALSE(tab.ctl.is_dirty());

    ASSERT_TRUE(tab.published.wait(5000));
    ASSERT_NE(tab.ctl.last_snapshot(), nullptr);
    EXPECT_EQ(tab.ctl.last_snapshot()->source_text, "hello");
    EXPECT_FALSE(tab.ctl.is_busy());
}

// Makes a folder unwritable, even for a superuser (immutable flag); undone
// on destruction.
struct UnwritableFolder {
    fs::path path;
    bool immutable = false;
    explicit UnwritableFolder(fs::path folder) : path(std::move(folder)) {
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
        if (writable()) {
            immutable = QProcess::execute("chattr", {"+i", QString::fromStdString(path)}) == 0;
        }
    }
    ~UnwritableFolder() {
        if (immutable) QProcess::execute("chattr", {"-i", QString::fromStdString(path)});
        fs::permissions(path, fs::perms::owner_all);
    }
    bool writable() const {
        const auto probe = path / ".probe";
        std::ofstream out(probe);
        const bool ok = static_cast<bool>(out);
        out.close();
        std::error_code ignored;
        fs::remove(probe, ignored);
        return ok;
    }
};

TEST(ProjectController, FailedSaveKeepsTheDocumentDirtyAndTheFileUntouched) {
    TempDir dir;
    const auto folder = dir.path / "locked";
    fs::create_directories(folder);
    const auto text_file = folder / "notes.md";
    write_file(text_file, "old text");

    for (const char* name : {"notes.md", "other.txt", "project.kvr"}) {
        SCOPED_TRACE(name);
        Tab tab;
        tab.open_markdown(text_file, "old text");
        tab.ctl.set_source_text("what the user wrote", 5);
        ASSERT_TRUE(tab.ctl.is_dirty());
        tab.dirty.clear();
        tab.paths.clear();
        {
            UnwritableFolder lock(folder);
            if (lock.writable()) GTEST_SKIP() << "cannot make a folder unwritable here";
            EXPECT_ANY_THROW(tab.ctl.save_to_path(folder / name));
        }
        EXPECT_TRUE(tab.ctl.is_dirty());
        EXPECT_EQ(tab.ctl.current_path(), OptionalPath(text_file));
        EXPECT_EQ(tab.ctl.current_format(), "text");
        EXPECT_EQ(tab.ctl.parser_name(), "markdown");
        EXPECT_EQ(tab.ctl.source_text(), "what the user wrote");
        EXPECT_EQ(tab.dirty.count(), 0);
        EXPECT_EQ(tab.paths.count(), 0);
        EXPECT_EQ(kelvara_test::read_file(text_file), "old text");
        // Nothing else was left in the folder: no target, no temporary file.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(ProjectController, SnapshotsShareTheDocumentsTextUntilItChanges) {
    Tab tab;
    tab.ctl.set_source_text(std::string(1 << 20, 'x'), 0);
    const auto first = tab.ctl.to_project();
    const auto second = tab.ctl.to_project();
    // A snapshot for a save or a recovery copy copies no long text.
    EXPECT_TRUE(first.source_text.same_object(second.source_text));
    EXPECT_EQ(first.source_text.size(), std::size_t{1} << 20);
    tab.ctl.set_source_text("changed", 0);
    const auto third = tab.ctl.to_project();
    EXPECT_EQ(third.source_text, "changed");
    // What the earlier snapshots hold is left as it was.
    EXPECT_EQ(first.source_text, std::string(1 << 20, 'x'));
}

TEST(ProjectController, SaveToAProjectFileBindsItAndKeepsTheWrittenCreationTime) {
    TempDir dir;
    Tab tab;
    tab.ctl.set_source_text("one\n\ntwo", 4);
    tab.ctl.set_name("chapter 1");
    const auto first = tab.ctl.to_project();
    EXPECT_FALSE(first.filename_hint.has_value());
    EXPECT_FALSE(first.profile_version.has_value());
    ASSERT_TRUE(first.created_at.has_value());
    ASSERT_TRUE(first.layout.has_value());
    EXPECT_EQ(first.profile, "cn_current");
    EXPECT_EQ(first.name, std::optional<std::string>("chapter 1"));
    EXPECT_TRUE(tab.ctl.is_dirty());  // set_name marks nothing; the edit did

    // The extension compares without regard to case.
    const auto path = dir.path / "Book.KVR";
    tab.dirty.clear();
    tab.ctl.save_to_path(path);
    EXPECT_EQ(tab.ctl.current_format(), "kvr");
    EXPECT_FALSE(tab.ctl.is_dirty());
    ASSERT_EQ(tab.dirty.count(), 1);
    ASSERT_EQ(tab.paths.count(), 1);
    EXPECT_EQ(path_arg(tab.paths, 0), OptionalPath(path));
    EXPECT_EQ(tab.ctl.parser_name(), "plain");

    const auto written = project::load_project(path);
    EXPECT_EQ(written.source_text, "one\n\ntwo");
    EXPECT_EQ(written.cursor_offset, 4);
    // The record was built while the document was still untitled.
    EXPECT_FALSE(written.filename_hint.has_value());
    EXPECT_EQ(tab.ctl.to_project().created_at, written.created_at);
    EXPECT_EQ(tab.ctl.to_project().created_at, tab.ctl.to_project().created_at);

    // Saving again to the same place: no path notice, no flag edge.
    tab.paths.clear();
    tab.dirty.clear();
    tab.ctl.save_to_path(path);
    EXPECT_EQ(tab.paths.count(), 0);
    EXPECT_EQ(tab.dirty.count(), 0);
    const auto again = project::load_project(path);
    EXPECT_EQ(again.filename_hint, std::optional<std::string>("Book.KVR"));
    EXPECT_EQ(again.created_at, written.created_at);
}

TEST(ProjectController, TextSavesPickTheParserByExtension) {
    TempDir dir;
    struct Case {
        const char* target;
        const char* parser_after;
    };
    for (const auto& c : {Case{"out.txt", "plain"}, Case{"out.markdown", "markdown"},
                          Case{"score.xml", "markdown"}, Case{"out.kvr", "markdown"}}) {
        SCOPED_TRACE(c.target);
        Tab tab;
        tab.open_markdown(dir.path / "in.md", "# Head\n\nbody");
        tab.ctl.set_source_text("# Head\n\nbody text", 0);
        const int published_before = tab.published.count();
        tab.ctl.save_to_path(dir.path / c.target);
        EXPECT_EQ(tab.ctl.parser_name(), c.parser_after);
        EXPECT_FALSE(tab.ctl.is_dirty());
        // A save starts no compile of its own; the pending edit's debounce
        // is the only one armed.
        EXPECT_EQ(tab.published.count(), published_before);
        if (std::string(c.target) != "out.kvr") {
            EXPECT_EQ(kelvara_test::read_file(dir.path / c.target), "# Head\n\nbody text");
            EXPECT_EQ(tab.ctl.current_format(), "text");
        }
    }
}

TEST(ProjectController, AConvertedDocumentIsNeverWrittenOverItsOwnFile) {
    TempDir dir;
    const auto original = dir.path / "report.docx";
    write_file(original, "PK binary package");
    Tab tab;
    tab.open_markdown(original, "converted text", /*save_in_place=*/false);
    tab.ctl.set_source_text("converted text, edited", 0);
    tab.dirty.clear();
    tab.paths.clear();
    try {
        tab.ctl.save_to_path(original);
        FAIL() << "the overwrite was not refused";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "refusing to overwrite 'report.docx': the editor text is a conversion of this "
                  "file, not its contents — save to .md / .kvr instead");
    }
    EXPECT_EQ(kelvara_test::read_file(original), "PK binary package");
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_FALSE(tab.ctl.can_save_in_place());
    EXPECT_EQ(tab.dirty.count(), 0);
    EXPECT_EQ(tab.paths.count(), 0);

    // Under a new name it saves, and from then on in place too.
    const auto copy = dir.path / "report.md";
    tab.ctl.save_to_path(copy);
    EXPECT_TRUE(tab.ctl.can_save_in_place());
    tab.ctl.set_source_text("again", 0);
    EXPECT_NO_THROW(tab.ctl.save_to_path(copy));
    EXPECT_EQ(kelvara_test::read_file(copy), "again");
}

TEST(ProjectController, PaneLayoutMarksOnlyProjectDocumentsAndSkipsEqualLayouts) {
    TempDir dir;
    BraillePaneLayout wide;
    wide.line_width = 32;
    BraillePaneLayout narrow;
    narrow.line_width = 20;

    Tab untitled;
    untitled.ctl.set_pane_layout(wide);
    EXPECT_FALSE(untitled.ctl.is_dirty());
    EXPECT_EQ(untitled.ctl.pane_layout(), wide);
    EXPECT_EQ(untitled.published.count(), 0);  // nothing compiled yet

    Tab tab;
    tab.open_markdown(dir.path / "a.md", THREE_BLOCKS);
    tab.ctl.save_to_path(dir.path / "a.kvr");
    const int after_open = tab.published.count();
    tab.ctl.set_pane_layout(BraillePaneLayout{});  // equal: nothing at all
    EXPECT_EQ(tab.published.count(), after_open);
    EXPECT_FALSE(tab.ctl.is_dirty());
    tab.ctl.set_pane_layout(wide, /*mark_dirty=*/false);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), after_open + 1);  // republished from the slots
    tab.ctl.set_pane_layout(narrow);
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), after_open + 2);
}

TEST(ProjectController, LoadProjectRestoresTheDocumentAndItsLayout) {
    TempDir dir;
    project::Project record;
    record.source_text = "restored\n\ntext";
    record.source_format = "markdown";
    record.cursor_offset = 3;
    record.created_at = kelvara_ide::domain::DateTime{.year = 2024, .month = 5, .day = 6};
    record.name = "part two";
    record.author = kelvara_ide::domain::Identity{
        .user_id = "u1", .display_name = "Ann", .email = std::nullopt};
    BraillePaneLayout wide;
    wide.line_width = 30;
    record.layout = wide.to_snapshot();

    Tab tab;
    QSignalSpy restored(&tab.ctl, &ProjectController::layout_restored);
    const auto before = tab.ctl.pipeline();
    tab.ctl.set_source_text("unsaved", 0);
    tab.ctl.load_project(record);           // no path: stays untitled
    EXPECT_EQ(tab.ctl.pipeline(), before);  // same profile: same object
    EXPECT_EQ(tab.ctl.source_text(), "restored\n\ntext");
    EXPECT_EQ(tab.ctl.cursor_offset(), 3);
    EXPECT_EQ(tab.ctl.parser_name(), "markdown");
    EXPECT_EQ(tab.ctl.current_format(), "none");
    EXPECT_EQ(tab.ctl.name(), std::optional<std::string>("part two"));
    EXPECT_EQ(tab.ctl.identity(), record.author);
    EXPECT_EQ(tab.ctl.pane_layout(), wide);
    EXPECT_FALSE(tab.ctl.is_dirty());
    ASSERT_EQ(restored.count(), 1);
    ASSERT_EQ(tab.paths.count(), 1);
    EXPECT_EQ(path_arg(tab.paths, 0), OptionalPath());
    EXPECT_EQ(tab.ctl.to_project().created_at, record.created_at);
    ASSERT_NE(tab.ctl.last_snapshot(), nullptr);

    // A score is not editable; another profile gets a new pipeline that
    // keeps the resolver; an identity set earlier stays.
    record.source_format = "musicxml";
    record.source_text = "";
    record.profile = "cn_ncb";
    record.layout.reset();
    record.author =
        kelvara_ide::domain::Identity{.user_id = "u2", .display_name = "Bo", .email = std::nullopt};
    tab.ctl.load_project(record, dir.path / "x.kvr");
    EXPECT_FALSE(tab.ctl.is_source_editable());
    EXPECT_NE(tab.ctl.pipeline(), before);
    EXPECT_EQ(tab.ctl.pipeline()->profile(), "cn_ncb");
    EXPECT_EQ(tab.ctl.pipeline()->asset_resolver().get(), tab.ctl.asset_resolver().get());
    EXPECT_EQ(tab.worker.pipeline(), tab.ctl.pipeline());
    EXPECT_EQ(tab.ctl.identity()->user_id, "u1");
    EXPECT_EQ(restored.count(), 1);  // no layout in the record
    EXPECT_EQ(tab.ctl.pane_layout(), wide);
    EXPECT_EQ(tab.ctl.current_format(), "kvr");
}

// The rows of a display text that hold a cell with dots, in order.
std::vector<std::string> rows_with_dots(const std::string& text) {
    static const std::string blank_cell = "\u2800";
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string row = text.substr(at, end - at);
        bool dots = false;
        for (std::size_t i = 0; i < row.size(); i += blank_cell.size()) {
            dots = dots || row.compare(i, blank_cell.size(), blank_cell) != 0;
        }
        if (dots) rows.push_back(std::move(row));
        at = end + 1;
    }
    return rows;
}

// A score file opened into a tab is read by the studio's input registry,
// compiled by the tab's worker and shown in the braille pane as music braille
// laid out by the chosen scheme. The fixture is MuseScore's export of a
// two-part tune: part 1 is 3/4 (3456-14-256), the treble clef (345-34-123)
// with dot 3 after it, as the metronome's note that follows holds dot 1,
// quarter = 120 (C quarter 1456, equals 2356, 3456-1-12-245), the fifth
// octave mark 46 and C D E quarters (1456 156 1246), then a dotted half F
// (12345 3) and the final double bar (126-13); part 2 is 3/4, the bass clef
// (345-3456-123), the third octave mark 456 and F G A quarters (12456 1256
// 246), then a dotted half C a third higher, unmarked (1345 3), and the final
// double bar. The parts are named "Grand Piano, Two voices" and "Grand
// Piano": a capital sign 6 before each capitalised word, the letters bare
// within the English run, the comma 5, a blank between words. At 24 cells a
// line the first part's name is broken after "Two" and each piece centred,
// and the shared 3/4 is centred on a line of its own. The single-line format
// begins each part's music on a line of its own (the second part's name
// stands before it), each music line with measure number 1 (3456-2) and a
// blank. Bar over bar lists the parts first, each short name (the initials
// GPT and GP in capitals, 6-6, and the abbreviation point 3) before its
// full name, a name too long for the line going on in cell 3; each line of
// a parallel opens with its part's short name padded to one column and a
// blank, the lower line with three blanks in place of the number. With the
// names 24 cells hold one measure a parallel: measure 2 (3456-23) opens the
// next, each part's first note with its octave mark again (46, 5).
TEST(ProjectController, AScoreFileShowsItsMusicBrailleInEitherMusicScheme) {
    const std::string upper_1 = "345-34-123-3-1456-2356-3456-1-12-245-46-1456-156-1246";
    const std::string lower_1 = "345-3456-123-456-12456-1256-246";
    const std::string upper_2 = "12345-3-126-13";
    const std::string lower_2 = "1345-3-126-13";
    const std::string number_1 = "3456-2-0";
    const std::string number_2 = "3456-23-0";
    const std::string gpt = "6-6-1245-1234-2345-3";
    const std::string gp = "6-6-1245-1234-3";
    const auto blanks = [](std::size_t count) {
        std::string dots;
        for (std::size_t i = 0; i < count; ++i)
            dots += (dots.empty() ? "" : "-") + std::string("0");
        return dots;
    };
    const auto row = [](const std::vector<std::string>& parts) {
        std::string dots;
        for (const std::string& part : parts) dots += (dots.empty() ? "" : "-") + part;
        return kelvara_test::braille_of_dots(dots);
    };
    const std::string grand_piano = "6-1245-1235-1-1345-145-0-6-1234-24-1-1345-135";
    const std::vector<std::string> headings = {
        row({blanks(2), grand_piano, "5-0-6-2345-2456-135"}),
        row({blanks(9), "1236-135-24-14-15-234"}),
        row({blanks(10), "3456-14-256"}),
    };
    const auto with_headings = [&](std::vector<std::string> music) {
        std::vector<std::string> rows = headings;
        rows.insert(rows.end(), music.begin(), music.end());
        return rows;
    };
    struct Scheme {
        const char* name;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> single =
        with_headings({row({number_1, upper_1, "0", upper_2}), row({blanks(5), grand_piano}),
                       row({number_1, lower_1, "0", lower_2})});
    const std::vector<Scheme> schemes = {
        {"single_line", single},
        {"bar_over_bar",
         {row({gpt, "0", grand_piano, "5"}),
          row({blanks(2), "6-2345-2456-135-0-1236-135-24-14-15-234"}), row({gp, "0", grand_piano}),
          headings.back(), row({gpt, "0", number_1, upper_1}), row({gp, blanks(5), lower_1}),
          row({gpt, "0", number_2, "46", upper_2}), row({gp, blanks(5), "5", lower_2})}},
        {"single_line", single},
    };

    kelvara_ide::input::discover_builtin_input_adapters();
    Tab tab;
    tab.ctl.set_profile("cn_ncb");
    kelvara_ide::ui::panes::builtin::BraillePane pane;
    pane.attach_translation_bus(tab.translation_bus);
    BraillePaneLayout layout;
    layout.line_width = 24;
    layout.music_scheme = schemes.front().name;
    tab.ctl.set_pane_layout(layout, false);
    tab.ctl.open_file(kelvara_test::data_dir() / "music" / "voices_musescore.mxl");
    ASSERT_NE(tab.ctl.last_snapshot(), nullptr);
    EXPECT_FALSE(tab.ctl.is_source_editable());
    for (const Scheme& scheme : schemes) {
        layout.music_scheme = scheme.name;
        tab.ctl.set_pane_layout(layout, false);
        EXPECT_EQ(rows_with_dots(pane.toPlainText().toStdString()), scheme.rows) << scheme.name;
    }
}

TEST(ProjectController, LoadProjectWithAnUnknownProfileChangesNoDocumentState) {
    Tab tab;
    tab.ctl.set_source_text("kept", 1);
    tab.dirty.clear();
    project::Project record;
    record.profile = "no_such_profile";
    record.source_text = "lost?";
    EXPECT_ANY_THROW(tab.ctl.load_project(record));
    EXPECT_EQ(tab.ctl.source_text(), "kept");
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.ctl.pipeline()->profile(), "cn_current");
    EXPECT_EQ(tab.paths.count(), 0);
    EXPECT_EQ(tab.dirty.count(), 0);
}

TEST(ProjectController, CloseFileEmptiesTheDocumentAndWipesThePanes) {
    TempDir dir;
    Tab tab;
    tab.open_markdown(dir.path / "a.md", THREE_BLOCKS);
    ASSERT_NE(tab.ctl.last_snapshot(), nullptr);
    tab.paths.clear();
    tab.dirty.clear();
    tab.published.clear();
    tab.ctl.close_file();
    EXPECT_EQ(tab.ctl.last_snapshot(), nullptr);
    EXPECT_EQ(tab.ctl.source_text(), "");
    EXPECT_EQ(tab.ctl.current_format(), "none");
    EXPECT_EQ(tab.ctl.doc(), nullptr);
    EXPECT_EQ(tab.dirty.count(), 0);  // it was clean
    ASSERT_EQ(tab.paths.count(), 1);
    EXPECT_EQ(path_arg(tab.paths, 0), OptionalPath());
    ASSERT_EQ(tab.published.count(), 1);
    EXPECT_TRUE(tab.published.at(0).at(0).value<SnapshotPtr>()->is_empty());
    // Still usable: typing edits an untitled document.
    tab.ctl.set_source_text("new", 0);
    EXPECT_TRUE(tab.ctl.is_dirty());
}

TEST(ProjectController, ReleaseKeepsTheDocumentAndItsFlag) {
    TempDir dir;
    Tab tab;
    tab.open_markdown(dir.path / "a.md", THREE_BLOCKS);
    tab.ctl.set_source_text("changed", 0);
    tab.paths.clear();
    tab.ctl.release();
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.ctl.last_snapshot(), nullptr);
    EXPECT_EQ(tab.ctl.source_text(), "changed");
    EXPECT_EQ(tab.paths.count(), 0);
    EXPECT_EQ(tab.ctl.cached_blocks(), 0u);
    EXPECT_FALSE(tab.ctl.is_busy());
}

TEST(ProjectController, MarkCleanReportsOneEdge) {
    Tab tab;
    tab.ctl.set_source_text("x", 0);
    tab.dirty.clear();
    tab.ctl.mark_clean();
    tab.ctl.mark_clean();
    ASSERT_EQ(tab.dirty.count(), 1);
    EXPECT_FALSE(tab.dirty.at(0).at(0).toBool());
}

TEST(ProjectController, ProfileChangesRebuildOnlyWhenTheNameDiffers) {
    TempDir dir;
    Tab tab;
    const auto first = tab.ctl.pipeline();
    EXPECT_EQ(tab.ctl.set_profile("cn_current"), first);
    EXPECT_ANY_THROW(tab.ctl.set_profile("no_such_profile"));
    EXPECT_EQ(tab.ctl.pipeline(), first);

    // Untitled and empty: replaced, nothing compiled, nothing marked.
    const auto second = tab.ctl.set_profile("cn_ncb");
    EXPECT_NE(second, first);
    EXPECT_EQ(tab.published.count(), 0);
    EXPECT_FALSE(tab.ctl.is_dirty());

    tab.open_markdown(dir.path / "a.md", THREE_BLOCKS);
    tab.ctl.save_to_path(dir.path / "a.kvr");
    const int before = tab.published.count();
    tab.ctl.set_profile("cn_current");
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), before + 1);  // compiled at once
}

TEST(ProjectController, FrontendOptionsRebuildOnlyOnARealChange) {
    Tab tab;
    const auto first = tab.ctl.pipeline();
    EXPECT_EQ(tab.ctl.set_frontend_options(), first);
    EXPECT_EQ(tab.ctl.set_frontend_options(
                  {.analyzer = first->analyzer(), .profile_features = *first->profile_features()}),
              first);
    const auto next = tab.ctl.set_frontend_options(
        {.user_pinyin_dict = kelvara::pipeline::PinyinDict{{"行", "hang2"}}});
    EXPECT_NE(next, first);
    EXPECT_EQ(next->user_pinyin_dict().at("行"), "hang2");
    EXPECT_EQ(next->asset_resolver().get(), tab.ctl.asset_resolver().get());
    EXPECT_FALSE(tab.ctl.is_dirty());
    const auto cleared =
        tab.ctl.set_frontend_options({.user_pinyin_dict = kelvara::pipeline::PinyinDict{}});
    EXPECT_NE(cleared, next);
    EXPECT_TRUE(cleared->user_pinyin_dict().empty());
}

}  // namespace

namespace {

// Reads any file as plain text; a missing one raises.
class PlainTextAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    std::string adapter_id() const override { return "test-plain"; }
    std::vector<std::string> suffixes() const override { return {".txt"}; }
    SourceDocument load(const fs::path& path) const override {
        if (!fs::exists(path))
            throw kelvara::core::FileNotFoundError("no such file: " + path.string());
        return SourceDocument{.text = kelvara_test::read_file(path), .parser_name = "plain"};
    }
};

struct RegistryGuard {
    kelvara_ide::input::InputRegistry::Snapshot saved =
        kelvara_ide::input::input_registry().snapshot();
    RegistryGuard() {
        kelvara_ide::input::input_registry().register_adapter(std::make_shared<PlainTextAdapter>(),
                                                              {.as_default = true});
    }
    ~RegistryGuard() { kelvara_ide::input::input_registry().restore(saved); }
};

kelvara_ide::domain::Override sample_override() {
    kelvara_ide::domain::Override out;
    out.override_id = "ovr_1";
    out.kind = "pinyin";
    out.payload = kelvara::core::Json{{"reading", "hang2"}};
    out.block_path = {0, 0};
    out.surface = "x";
    return out;
}

TEST(ProjectControllerOpen, AnUnreadableFileLeavesTheOpenDocumentAsItWas) {
    TempDir dir;
    RegistryGuard registry;
    Tab tab;
    tab.open_markdown(dir.path / "a.md", THREE_BLOCKS, true);
    tab.ctl.set_source_text("edited", 2);
    tab.ctl.set_overrides({sample_override()});
    const auto pipeline = tab.ctl.pipeline();
    tab.paths.clear();
    tab.dirty.clear();
    EXPECT_ANY_THROW(tab.ctl.open_file(dir.path / "missing.txt"));
    EXPECT_EQ(tab.ctl.source_text(), "edited");
    EXPECT_EQ(tab.ctl.current_path(), OptionalPath(dir.path / "a.md"));
    EXPECT_EQ(tab.ctl.overrides().size(), 1u);
    EXPECT_EQ(tab.ctl.pipeline(), pipeline);
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.paths.count(), 0);
    EXPECT_EQ(tab.dirty.count(), 0);
}

TEST(ProjectControllerOpen, UnclaimedSuffixesGoThroughTheDefaultAdapter) {
    TempDir dir;
    RegistryGuard registry;
    const auto path = dir.path / "notes.unknownext";
    write_file(path, "from disk");
    Tab tab;
    tab.ctl.set_source_text("dirty", 0);
    tab.ctl.set_overrides({sample_override()});
    tab.ctl.open_file(path);
    EXPECT_EQ(tab.ctl.source_text(), "from disk");
    EXPECT_EQ(tab.ctl.parser_name(), "plain");
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_TRUE(tab.ctl.overrides().empty());
    EXPECT_TRUE(tab.ctl.warning_cases().empty());
    EXPECT_EQ(tab.ctl.current_path(), OptionalPath(path));
}

TEST(ProjectControllerOpen, ProjectPathsInAnyCaseAreRestoredAndIgnoreTheGivenSource) {
    TempDir dir;
    project::Project record;
    record.source_text = "from the project";
    record.assets = {{"media/a.png", "bytes"}};
    const auto path = dir.path / "Book.KVR";
    project::save_project(record, path);
    Tab tab;
    tab.ctl.open_file(path, SourceDocument{.text = "ignored", .parser_name = "markdown"});
    EXPECT_EQ(tab.ctl.source_text(), "from the project");
    EXPECT_EQ(tab.ctl.current_format(), "kvr");
    EXPECT_TRUE(tab.ctl.has_assets());
    EXPECT_EQ(tab.ctl.to_project().assets, record.assets);
    ASSERT_EQ(tab.paths.count(), 1);
    EXPECT_EQ(path_arg(tab.paths, 0), OptionalPath(path));
}

TEST(ProjectControllerOpen, NewAssetBytesUnderTheSameNameChangeTheFingerprint) {
    TempDir dir;
    Tab tab;
    const auto resolver = tab.ctl.asset_resolver();
    tab.ctl.open_file(
        dir.path / "a.md",
        SourceDocument{.text = "x", .parser_name = "markdown", .assets = {{"media/p.png", "one"}}});
    const auto before = tab.ctl.pipeline()->fingerprint();
    tab.ctl.open_file(
        dir.path / "a.md",
        SourceDocument{.text = "x", .parser_name = "markdown", .assets = {{"media/p.png", "two"}}});
    EXPECT_NE(tab.ctl.pipeline()->fingerprint(), before);
    EXPECT_EQ(tab.ctl.asset_resolver(), resolver);
    EXPECT_EQ(tab.ctl.pipeline()->asset_resolver().get(), resolver.get());
}

}  // namespace

namespace {

TEST(ProjectControllerTeardown, CloseForgetsTheClosedDocumentsAssetsAndName) {
    TempDir dir;
    Tab tab;
    tab.ctl.open_file(
        dir.path / "a.md",
        SourceDocument{.text = "x", .parser_name = "markdown", .assets = {{"media/p.png", "one"}}});
    tab.ctl.set_name("first");
    ASSERT_TRUE(tab.ctl.has_assets());
    tab.ctl.close_file();
    EXPECT_FALSE(tab.ctl.has_assets());
    EXPECT_FALSE(tab.ctl.name().has_value());
    const auto record = tab.ctl.to_project();
    EXPECT_TRUE(record.assets.empty());
    EXPECT_FALSE(record.name.has_value());
    EXPECT_TRUE(tab.ctl.asset_resolver()->assets()->empty());
}

TEST(ProjectControllerTeardown, MembersANewerBuildWroteSurviveASaveUntilAnotherDocumentComes) {
    TempDir dir;
    const auto path = dir.path / "newer.kvr";
    project::Project record;
    record.source_text = "# One\n";
    record.source_format = "markdown";
    record.unknown_members = {{"x_review_round", kelvara::core::Json(3)}};
    record.unknown_source_members = {{"x_encoding_guess", kelvara::core::Json("utf-8")}};
    record.unknown_metadata_members = {{"x_reviewer", kelvara::core::Json("ann")}};
    project::save_project(record, path);

    Tab tab;
    tab.ctl.open_file(path);
    tab.ctl.set_source_text("# One\n\nTwo\n", 0);
    tab.ctl.save_to_path(path);
    const auto written = project::load_project(path);
    EXPECT_EQ(written.source_text, "# One\n\nTwo\n");
    EXPECT_EQ(written.unknown_members, record.unknown_members);
    EXPECT_EQ(written.unknown_source_members, record.unknown_source_members);
    EXPECT_EQ(written.unknown_metadata_members, record.unknown_metadata_members);

    // Another file, or a closed tab, is a new document: nothing of the old file is carried.
    tab.ctl.open_file(dir.path / "b.md", SourceDocument{.text = "x", .parser_name = "markdown"});
    EXPECT_TRUE(tab.ctl.to_project().unknown_members.empty());
    tab.ctl.open_file(path);
    ASSERT_FALSE(tab.ctl.to_project().unknown_source_members.empty());
    tab.ctl.close_file();
    const auto closed = tab.ctl.to_project();
    EXPECT_TRUE(closed.unknown_members.empty());
    EXPECT_TRUE(closed.unknown_source_members.empty());
    EXPECT_TRUE(closed.unknown_metadata_members.empty());
}

TEST(ProjectControllerCompile, FlushRunsAPendingCompileAtOnce) {
    Tab tab;
    tab.ctl.flush();  // nothing pending: nothing happens
    EXPECT_EQ(tab.published.count(), 0);
    tab.ctl.set_source_text("first\n\nsecond", 0);
    ASSERT_TRUE(tab.ctl.is_busy());
    tab.ctl.flush();
    // The worker shares this thread, so the batch is already done.
    EXPECT_EQ(tab.published.count(), 1);
    EXPECT_FALSE(tab.ctl.is_busy());
    EXPECT_EQ(std::get<0>(tab.ctl.compiled_summary()), 2);
}

TEST(ProjectControllerCompile, SelectionLookupsAfterEditsAnswerAsAFreshPlacementDoes) {
    // After each edit the bus places only the leaves between the ends the
    // edit left alone, over the lists of the snapshot before: every lookup
    // must find what the same snapshot's leaves placed from nothing find.
    TempDir dir;
    Tab tab;
    QSignalSpy picked(&tab.selection_bus, &SelectionBus::selection_changed);
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += i % 9 == 4 ? "- 第" + std::to_string(i) + "项\n- 又一项\n\n"
                           : "第" + std::to_string(i) + "段，有字。\n\n";
    }
    tab.open_markdown(dir.path / "edits.md", text);
    tab.ctl.flush();
    using kelvara_ide::domain::SourceChange;
    using kelvara_ide::domain::SourceSplice;
    std::uint64_t state = 0;
    // At the start, in the middle, in a list, a paragraph added and one
    // taken away, a character taken out, and at the end (each placed in the
    // text as it stands then).
    struct Edit {
        std::string before;
        std::size_t removed;
        std::string inserted;
    };
    const std::vector<Edit> edits = {
        {"第0段", 0, "改"},
        {"第20段", 0, "改"},
        {"第12段", 0, "新的一段。\n\n"},
        {"第13项", 0, "改"},
        {"第30段，有字。\n\n", std::string("第30段，有字。\n\n").size(), ""},
        {"有字。\n\n第9段", 3, ""},
        {"第39段，有字。", std::string("第39段，有字。").size(), "末段"},
    };
    int shared_ends = 0;
    for (const Edit& edit : edits) {
        const std::size_t at = text.find(edit.before);
        ASSERT_NE(at, std::string::npos) << edit.before;
        const SourceSplice change{at, edit.removed, edit.inserted};
        const SnapshotPtr before = tab.ctl.last_snapshot();
        ASSERT_NE(before, nullptr);
        text.replace(change.at, change.removed, change.inserted);
        tab.ctl.apply_source_change(
            text, 0,
            SourceChange{.stream = 5, .from = state, .to = state + 1, .splices = {change}});
        ++state;
        tab.ctl.flush();
        const SnapshotPtr snap = tab.ctl.last_snapshot();
        ASSERT_NE(snap, before);
        const auto& shared = snap->shared_rows;
        if (shared.since == before->serial && shared_leaves(snap->leaves,
                                                            {.serial = snap->serial,
                                                             .since = shared.since,
                                                             .head = shared.head,
                                                             .tail = shared.tail,
                                                             .blocks = snap->ir->blocks.size()},
                                                            before->leaves.size())) {
            ++shared_ends;
        }
        const auto length = static_cast<std::int64_t>(snap->doc_text_size());
        for (std::int64_t start = 0; start <= length; start += 7) {
            for (const std::int64_t width : {0, 3, 40}) {
                const kelvara::core::Span target(start, std::min(length, start + width));
                tab.selection_bus.emit_from_source_span(target);
                auto asked = std::make_shared<Selection>();
                asked->source_span = target;
                const auto expected = enrich_selection(asked, snap->leaves, *snap->layout);
                const auto got = picked.takeLast().at(0).value<SelectionPtr>();
                ASSERT_TRUE(got->cell_positions.has_value());
                EXPECT_EQ(*got->cell_positions, *expected->cell_positions)
                    << target.start() << "-" << target.end();
            }
        }
    }
    // The edits did share their ends with the snapshot before.
    EXPECT_EQ(shared_ends, static_cast<int>(edits.size()));
}

TEST(ProjectControllerCompile, SplicedEditsBetweenCompilesReturnToTheOpenedTextClean) {
    // The clean point is remembered, not held: the edits below change the
    // model's text in place or in the buffer a compile let go of, and the
    // text as opened is still told apart from every edited one and
    // recognised when the edits are undone.
    TempDir dir;
    Tab tab;
    std::string text;
    for (int i = 0; i < 64; ++i) text += "paragraph " + std::to_string(i) + "\n\n";
    const std::string opened = text;
    tab.open_markdown(dir.path / "long.md", text);
    tab.ctl.flush();
    ASSERT_FALSE(tab.ctl.is_dirty());
    using kelvara_ide::domain::SourceChange;
    using kelvara_ide::domain::SourceSplice;
    std::uint64_t state = 0;
    const auto splice = [&](SourceSplice change) {
        text.replace(change.at, change.removed, change.inserted);
        tab.ctl.apply_source_change(
            text, 0,
            SourceChange{.stream = 5, .from = state, .to = state + 1, .splices = {change}});
        ++state;
        ASSERT_EQ(tab.ctl.source_text(), text);
    };
    for (int edit = 0; edit < 3; ++edit) {
        splice(SourceSplice{0, 0, "x"});
        EXPECT_TRUE(tab.ctl.is_dirty());
        tab.ctl.flush();
    }
    // Same length as the text opened, one byte apart: still unsaved.
    splice(SourceSplice{0, 3, ""});
    splice(SourceSplice{0, 1, "q"});
    EXPECT_EQ(text.size(), opened.size());
    EXPECT_TRUE(tab.ctl.is_dirty());
    tab.ctl.flush();
    splice(SourceSplice{0, 1, "p"});
    EXPECT_EQ(text, opened);
    EXPECT_FALSE(tab.ctl.is_dirty());
    tab.ctl.flush();
    EXPECT_FALSE(tab.ctl.is_dirty());
}

// The worker on a compile thread of its own, as a tab runs it.
TEST(ProjectControllerCompile, BusyAndCompilingFollowABatchOnTheCompileThread) {
    auto first = std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    QThread thread;
    auto* worker = new kelvara_ide::ui::workers::CompileWorker(first);
    worker->moveToThread(&thread);
    thread.start();
    {
        ProjectController ctl(first, translation_bus, selection_bus, worker, 40);
        QSignalSpy started(&ctl, &ProjectController::compile_started);
        QSignalSpy finished(&ctl, &ProjectController::compile_finished);
        QSignalSpy published(&translation_bus, &TranslationBus::translation_changed);
        bool compiling_when_started = false;
        bool busy_when_started = false;
        QObject::connect(&ctl, &ProjectController::compile_started, &ctl, [&] {
            compiling_when_started = ctl.is_compiling();
            busy_when_started = ctl.is_busy();
        });
        int status_started = 0;
        int status_finished = 0;
        ctl.connect_status_signals([&] { ++status_started; }, [&] { ++status_finished; });

        ctl.set_source_text("# Head\n\nbody one\n\nbody two", 0);
        EXPECT_TRUE(ctl.is_busy());
        EXPECT_FALSE(ctl.is_compiling());
        ASSERT_TRUE(published.wait(10000));
        EXPECT_TRUE(compiling_when_started);
        EXPECT_TRUE(busy_when_started);
        EXPECT_EQ(started.count(), 1);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(status_started, 1);
        EXPECT_EQ(status_finished, 1);
        EXPECT_FALSE(ctl.is_compiling());
        EXPECT_FALSE(ctl.is_busy());
        ASSERT_NE(ctl.last_snapshot(), nullptr);
        EXPECT_EQ(ctl.last_snapshot()->source_text, "# Head\n\nbody one\n\nbody two");
        ctl.release();
    }
    thread.quit();
    ASSERT_TRUE(thread.wait(5000));
    delete worker;
}

}  // namespace

namespace {

TEST(ProjectController, AConvertedFileIsRefusedUnderAnySpellingOfItsPath) {
    TempDir dir;
    fs::create_directories(dir.path / "sub");
    const auto original = dir.path / "report.docx";
    write_file(original, "PK binary package");
    fs::create_symlink(original, dir.path / "link.docx");
    for (const auto& spelling : {dir.path / "sub" / ".." / "report.docx", dir.path / "link.docx"}) {
        SCOPED_TRACE(spelling.string());
        Tab tab;
        tab.open_markdown(original, "converted", /*save_in_place=*/false);
        tab.ctl.set_source_text("converted, edited", 0);
        EXPECT_THROW(tab.ctl.save_to_path(spelling), kelvara::core::ValueError);
        EXPECT_EQ(kelvara_test::read_file(original), "PK binary package");
        EXPECT_TRUE(tab.ctl.is_dirty());
    }
}

TEST(ProjectController, TwoQuickEditsMakeOneCompileAfterTheDefaultQuietInterval) {
    constexpr int debounce_ms = kelvara_ide::ui::compile::DEFAULT_DEBOUNCE_MS;
    auto first = std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    // The second edit comes once a third of the debounce has run down since
    // the first, read off the debounce timer. A stall of the whole debounce
    // before it lets the first edit's compile come, as it should; that pair
    // proves nothing and is typed again on a fresh controller.
    struct Attempt {
        explicit Attempt(const std::shared_ptr<Pipeline>& pipeline)
            : worker(pipeline), ctl(pipeline, translation_bus, selection_bus, &worker) {}
        TranslationBus translation_bus;
        SelectionBus selection_bus;
        kelvara_ide::ui::workers::CompileWorker worker;
        ProjectController ctl;
        QSignalSpy started{&ctl, &ProjectController::compile_started};
    };
    std::unique_ptr<Attempt> at;
    QElapsedTimer clock;
    qint64 started_at = -1;
    bool clean = false;
    for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
        at = std::make_unique<Attempt>(first);
        QObject::connect(&at->ctl, &ProjectController::compile_started, &at->ctl,
                         [&] { started_at = clock.elapsed(); });
        at->ctl.set_source_text("one", 0);
        const QTimer* debounce = kelvara_test::armed_debounce(at->ctl, debounce_ms);
        ASSERT_NE(debounce, nullptr) << "the first edit arms the debounce";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !debounce->isActive() || debounce->remainingTime() <= debounce_ms * 2 / 3;
            },
            10000));
        clean = at->started.isEmpty();
        if (!clean) continue;
        clock.start();
        at->ctl.set_source_text("one two", 0);
        // Restarted by the second edit: the full debounce lies ahead of it.
        EXPECT_GE(debounce->remainingTime(), debounce_ms - clock.elapsed() - 1);
    }
    ASSERT_TRUE(clean) << "every pair met a stall of the whole debounce";
    ProjectController& ctl = at->ctl;
    QSignalSpy& started = at->started;
    EXPECT_EQ(started.count(), 0) << "the first edit's pass came before the second edit";
    ASSERT_TRUE(started.wait(10000));
    // No pass armed, planning or compiling: no second compile can start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl.is_busy(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    // Restarted by the second edit: the first edit's timer would have fired
    // about 200 ms after it. Qt's coarse timers may fire up to 5% early.
    EXPECT_GE(started_at, debounce_ms * 95 / 100 - 5);
    EXPECT_EQ(ctl.last_snapshot()->source_text, "one two");
}

TEST(ProjectController, ARestoredProfileKeepsTheFrontendOptions) {
    Tab tab;
    tab.ctl.set_frontend_options(
        {.analyzer = "rules",
         .user_pinyin_dict = kelvara::pipeline::PinyinDict{{"行", "hang2"}},
         .user_seg_dict = kelvara::pipeline::SegDict{{"银行家", {"银行", "家"}}}});
    const auto before = tab.ctl.pipeline();
    project::Project record;
    record.profile = "cn_ncb";
    tab.ctl.load_project(record);
    const auto& after = *tab.ctl.pipeline();
    EXPECT_EQ(after.profile(), "cn_ncb");
    EXPECT_EQ(after.analyzer(), before->analyzer());
    EXPECT_EQ(after.resolver(), before->resolver());
    EXPECT_EQ(after.user_pinyin_dict(), before->user_pinyin_dict());
    EXPECT_EQ(after.user_seg_dict(), before->user_seg_dict());
    EXPECT_EQ(*after.profile_features(), *before->profile_features());
}

}  // namespace

namespace {

TEST(ProjectController, RestoredCasesAndOverridesSaveAgainInIdOrder) {
    using kelvara_ide::domain::WarningCase;
    using kelvara_ide::domain::WarningStatus;
    auto engaged = [](std::string id) {
        WarningCase out;
        out.case_id = std::move(id);
        out.code = "POLYPHONE";
        out.surface = "行";
        out.status = WarningStatus::claimed;
        return out;
    };
    project::Project record;
    record.source_text = "plain text";
    // Ids out of order, and one id twice: the later record wins.
    record.warning_cases = {engaged("wrn_b"), engaged("wrn_a"), engaged("wrn_b")};
    record.warning_cases.back().status = WarningStatus::approved;
    record.overrides = {sample_override()};

    Tab tab;
    tab.ctl.load_project(record);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.ctl.overrides().size(), 1u);
    const auto saved = tab.ctl.to_project();
    ASSERT_EQ(saved.warning_cases.size(), 2u);
    EXPECT_EQ(saved.warning_cases[0].case_id, "wrn_a");
    EXPECT_EQ(saved.warning_cases[1].case_id, "wrn_b");
    EXPECT_EQ(saved.warning_cases[1].status, WarningStatus::approved);
    EXPECT_EQ(saved.overrides.size(), 1u);
    EXPECT_EQ(saved.overrides[0].override_id, "ovr_1");
    EXPECT_EQ(saved.source_format, "plain");
}

}  // namespace
