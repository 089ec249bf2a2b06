#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/renderer/png.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "tests/support/qt_log_capture.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using namespace kelvara_ide::ui::controllers;
namespace fs = std::filesystem;
using kelvara_ide::domain::GraphicEdit;
using kelvara_ide::domain::project::Project;
using kelvara_ide::ui::main_window::OptionalPath;

constexpr const char* LOG_CATEGORY = "kelvara_ide.ui.controllers.graphic_controller";

const std::string BOX =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20mm" height="10mm" viewBox="0 0 20 10">)"
    R"(<rect width="20" height="10"/></svg>)";
const std::string OTHER_BOX =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
    R"(<circle cx="5" cy="5" r="4"/></svg>)";
const std::string LABELLED =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20mm" height="10mm" viewBox="0 0 20 10">)"
    R"(<rect width="5" height="5"/><text x="1" y="9">Hi</text></svg>)";

// How long a compile may take to come on a loaded machine.
constexpr int COMPILE_BOUND_MS = 10000;
// How far the debounce runs down between keys of a burst, well inside it.
constexpr int BURST_GAP_MS = GraphicController::DEBOUNCE_MS / 6;
// Bursts typed before one runs through without a stall of the whole debounce.
constexpr int BURST_ATTEMPTS = 5;

GraphicSnapshotPtr last_of(const QSignalSpy& spy) {
    return spy.isEmpty() ? nullptr : spy.back().at(0).value<GraphicSnapshotPtr>();
}

OptionalPath path_of(const QSignalSpy& spy, qsizetype i) {
    return spy.at(i).at(0).value<OptionalPath>();
}

bool has_code(const GraphicSnapshot& snap, std::string_view code) {
    return std::any_of(snap.warnings.begin(), snap.warnings.end(),
                       [&](const kelvara::core::Warning& w) { return w.code == code; });
}

struct Fixture : ::testing::Test {
    GraphicController controller;
    QSignalSpy published{&controller.bus(), &GraphicBus::graphic_changed};
    QSignalSpy dirty{&controller, &GraphicController::dirty_changed};
    QSignalSpy paths{&controller, &GraphicController::path_changed};
};

using GraphicControllerTest = Fixture;

TEST_F(GraphicControllerTest, StartsUntitledCleanWithTheDefaultSelections) {
    EXPECT_EQ(controller.source_text(), "");
    EXPECT_EQ(controller.source_type(), "svg");
    EXPECT_EQ(controller.tactile_profile(), "generic");
    EXPECT_FALSE(controller.label_profile().has_value());
    EXPECT_FALSE(controller.name().has_value());
    EXPECT_EQ(controller.last_raster(), nullptr);
    EXPECT_TRUE(controller.edit_history().empty());
    EXPECT_FALSE(controller.current_path().has_value());
    EXPECT_EQ(controller.current_format(), "none");
    EXPECT_FALSE(controller.is_dirty());
    EXPECT_EQ(controller.parser_name(), "svg_graphic");
}

TEST_F(GraphicControllerTest, ABurstOfTypingCompilesOnceAfterTheLastEdit) {
    // Five characters, each typed once the debounce has run down by a sixth
    // since the one before: every key starts the debounce afresh, read off
    // its timer. A stall of the whole debounce inside a gap lets the compile
    // come early, as it should; that burst proves nothing and is typed again
    // on a fresh controller.
    struct Attempt {
        GraphicController controller;
        QSignalSpy published{&controller.bus(), &GraphicBus::graphic_changed};
        QSignalSpy dirty{&controller, &GraphicController::dirty_changed};
    };
    std::unique_ptr<Attempt> at;
    std::string text;
    QElapsedTimer since_last;
    bool clean = false;
    for (int attempt = 0; attempt < BURST_ATTEMPTS && !clean; ++attempt) {
        at = std::make_unique<Attempt>();
        const QTimer* debounce = at->controller.findChild<QTimer*>();
        ASSERT_NE(debounce, nullptr);
        text = BOX;
        clean = true;
        for (int i = 0; i < 5 && clean; ++i) {
            if (i > 0) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !debounce->isActive() ||
                               debounce->remainingTime() <=
                                   GraphicController::DEBOUNCE_MS - BURST_GAP_MS;
                    },
                    COMPILE_BOUND_MS));
                clean = at->published.isEmpty();
                if (!clean) break;
            }
            text += " ";
            since_last.start();
            EXPECT_TRUE(at->controller.set_source(text, static_cast<std::int64_t>(text.size())));
            // Restarted by this key: the full debounce lies ahead of it.
            const int left = debounce->remainingTime();
            EXPECT_GE(left, GraphicController::DEBOUNCE_MS - since_last.elapsed() - 1)
                << "key " << i;
        }
    }
    ASSERT_TRUE(clean) << "every burst met a stall of the whole debounce";
    GraphicController& controller = at->controller;
    QSignalSpy& published = at->published;
    EXPECT_EQ(published.count(), 0) << "no compile while the burst lasts";
    EXPECT_TRUE(controller.is_compile_pending());
    EXPECT_TRUE(published.wait(COMPILE_BOUND_MS));
    EXPECT_GE(since_last.elapsed(), GraphicController::DEBOUNCE_MS);
    // Compiles run on this thread from the debounce timer: once it is idle,
    // no other compile can follow.
    EXPECT_FALSE(controller.is_compile_pending());
    ASSERT_EQ(published.count(), 1);
    const GraphicSnapshotPtr snap = last_of(published);
    ASSERT_NE(snap, nullptr);
    EXPECT_FALSE(snap->is_empty());
    EXPECT_EQ(snap->source_text, text);
    EXPECT_EQ(&snap->source_text.str(), &controller.source_text())
        << "the snapshot holds the document's text itself, not a copy";
    EXPECT_FALSE(snap->preview.empty());
    ASSERT_NE(snap->svg_tree, nullptr);
    ASSERT_NE(controller.last_raster(), nullptr);
    EXPECT_EQ(controller.last_raster(), snap->raster) << "the raster is computed once and shared";
    EXPECT_TRUE(snap->raster->provenance().has_value()) << "the controller asks for provenance";
    EXPECT_EQ(at->dirty.count(), 1) << "the flag flips once, not per edit";
    EXPECT_TRUE(controller.is_dirty());
}

TEST_F(GraphicControllerTest, SettingTheHeldTextOnlyMovesTheCursor) {
    controller.load_source(BOX);
    published.clear();
    EXPECT_FALSE(controller.set_source(BOX, 7));
    EXPECT_EQ(controller.cursor_offset(), 7);
    EXPECT_FALSE(controller.is_dirty());
    EXPECT_FALSE(controller.is_compile_pending()) << "no timer armed: no compile can come";
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 0);
}

TEST_F(GraphicControllerTest, WhiteSpaceSourcePublishesAnEmptySnapshotWithoutCompiling) {
    controller.load_source(BOX);
    ASSERT_NE(controller.last_raster(), nullptr);
    // An unknown profile would make a compile fail loudly: a silent log
    // proves the compiler was never called.
    controller.set_tactile_profile("nope");
    kelvara_test::QtLogCapture log(LOG_CATEGORY);
    // Ideographic spaces count as white space too.
    const std::string blank = " \n\u3000 \r\n";
    controller.set_source(blank);
    controller.recompile_now();
    EXPECT_TRUE(log.lines().empty());
    const GraphicSnapshotPtr snap = last_of(published);
    ASSERT_NE(snap, nullptr);
    EXPECT_TRUE(snap->is_empty());
    EXPECT_EQ(snap->source_text, blank);
    EXPECT_EQ(snap->svg_tree, nullptr);
    EXPECT_EQ(snap->preview, "");
    EXPECT_TRUE(snap->warnings.empty());
    EXPECT_EQ(controller.last_raster(), nullptr);
}

TEST_F(GraphicControllerTest, AnUnknownTactileProfileIsLoggedAndPublishesTheSourceAlone) {
    controller.load_source(BOX);
    published.clear();
    controller.set_tactile_profile("nope");
    EXPECT_TRUE(controller.is_dirty());
    kelvara_test::QtLogCapture log(LOG_CATEGORY);
    ASSERT_NO_THROW(controller.recompile_now());
    ASSERT_EQ(log.lines().size(), 1u);
    // The kind and the quoted message (double quotes, as the message holds
    // single ones).
    EXPECT_EQ(log.lines()[0].rfind("graphic compile failed: ConfigurationError(\"", 0), 0u)
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("tactile profile 'nope'"), std::string::npos) << log.lines()[0];
    const GraphicSnapshotPtr snap = last_of(published);
    ASSERT_NE(snap, nullptr);
    EXPECT_TRUE(snap->is_empty());
    EXPECT_EQ(snap->source_text, BOX);
    EXPECT_EQ(snap->tactile_profile, "nope");
    EXPECT_EQ(snap->source_type, "svg");
    EXPECT_EQ(controller.last_raster(), nullptr);
}

TEST_F(GraphicControllerTest, AnUnknownSourceTypePublishesTheBlankFigureAndWarnings) {
    controller.load_source(BOX, "nope");
    EXPECT_EQ(controller.source_type(), "nope");
    const GraphicSnapshotPtr snap = last_of(published);
    ASSERT_NE(snap, nullptr);
    EXPECT_FALSE(snap->is_empty());
    EXPECT_TRUE(has_code(*snap, kelvara_ide::domain::GRAPHICS_ADAPTER_MISSING));
    ASSERT_NE(controller.last_raster(), nullptr);
    EXPECT_EQ(controller.last_raster()->raised_count(), 0);
    EXPECT_EQ(snap->source_type, "nope");
}

TEST_F(GraphicControllerTest, PrimitivesAndFigureSourcesPublishRealRasters) {
    struct Case {
        std::string type;
        std::string source;
        // The canvas in millimetres, at the generic 100 dpi.
        std::int64_t width_px;
        std::int64_t height_px;
    };
    const std::vector<Case> cases = {
        // 100 x 80 mm: 393.7 and 315.0 px.
        {"primitives",
         R"({"width": 100, "height": 80, "shapes": [)"
         R"({"type": "circle", "cx": 50, "cy": 40, "r": 20}]})",
         394, 315},
        // The bar generator's 120 x 90 mm canvas: 472.4 and 354.3 px.
        {"figure", R"({"kind": "bar", "data": [{"label": "a", "value": 2}]})", 472, 354},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        controller.load_source(c.source, c.type);
        const GraphicSnapshotPtr snap = last_of(published);
        ASSERT_NE(snap, nullptr);
        ASSERT_FALSE(snap->is_empty());
        EXPECT_FALSE(has_code(*snap, kelvara_ide::domain::GRAPHICS_ADAPTER_MISSING));
        EXPECT_EQ(snap->source_type, c.type);
        EXPECT_EQ(snap->raster->width(), c.width_px);
        EXPECT_EQ(snap->raster->height(), c.height_px);
        EXPECT_GT(snap->raster->raised_count(), 0);
        EXPECT_NE(snap->preview.find_first_not_of("\xE2\xA0\x80\n"), std::string::npos)
            << "the preview shows raised dots";
        ASSERT_NE(snap->svg_tree, nullptr);
        EXPECT_EQ(snap->svg_tree->get(kelvara_ide::domain::ERROR_ATTRIBUTE), nullptr);
        ASSERT_NE(controller.last_raster(), nullptr);
        EXPECT_EQ(*controller.last_raster(), *snap->raster);
    }
}

TEST_F(GraphicControllerTest, StructuredEditOfAFigureSwitchesToSvgAndCompilesOnce) {
    controller.load_source(BOX, "figure");
    published.clear();
    controller.set_svg_source(BOX);
    EXPECT_EQ(controller.source_type(), "svg");
    EXPECT_TRUE(controller.is_dirty());
    EXPECT_TRUE(published.wait(COMPILE_BOUND_MS));
    EXPECT_FALSE(controller.is_compile_pending());
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(last_of(published)->source_type, "svg");
}

TEST_F(GraphicControllerTest, StructuredEditWithNothingChangedDoesNothing) {
    controller.load_source(BOX, "svg");
    controller.set_source(BOX, 12);
    published.clear();
    controller.set_svg_source(BOX);
    EXPECT_FALSE(controller.is_dirty());
    EXPECT_FALSE(controller.is_compile_pending());
    EXPECT_EQ(controller.cursor_offset(), 0);
}

TEST_F(GraphicControllerTest, RecordedEditsReachTheHistoryAndTheNextSnapshot) {
    controller.load_source(BOX);
    published.clear();
    const std::vector<GraphicEdit> before = controller.edit_history();
    controller.set_svg_source(OTHER_BOX);
    controller.record_edit("2", "circle", {"r", "text"});
    controller.record_edit("3", "rect", {});
    EXPECT_TRUE(before.empty()) << "a history handed out earlier does not change";
    const std::vector<GraphicEdit> history = controller.edit_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].gid, "2");
    EXPECT_EQ(history[0].tag, "circle");
    EXPECT_EQ(history[0].changed, (std::vector<std::string>{"r", "text"}));
    EXPECT_TRUE(history[0].at.has_value());
    EXPECT_TRUE(history[1].changed.empty());
    EXPECT_TRUE(controller.is_dirty());
    EXPECT_TRUE(published.wait(COMPILE_BOUND_MS));
    EXPECT_FALSE(controller.is_compile_pending());
    ASSERT_EQ(published.count(), 1) << "the structured edit and its report cost one compile";
    EXPECT_EQ(last_of(published)->edit_history, history);
}

TEST_F(GraphicControllerTest, ChoosingTheSelectedValueDoesNothingAnotherCompilesLater) {
    struct Case {
        const char* label;
        std::function<void()> same;
        std::function<void()> other;
    };
    const std::vector<Case> cases = {
        {"tactile profile", [&] { controller.set_tactile_profile("generic"); },
         [&] { controller.set_tactile_profile("letter"); }},
        {"source type", [&] { controller.set_source_type("svg"); },
         [&] { controller.set_source_type("figure"); }},
        {"label profile", [&] { controller.set_label_profile(std::nullopt); },
         [&] { controller.set_label_profile(std::string("cn_current")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        controller.load_source(BOX);
        controller.set_tactile_profile("generic");
        controller.set_source_type("svg");
        controller.set_label_profile(std::nullopt);
        controller.recompile_now();
        controller.mark_saved();
        controller.release();
        published.clear();
        c.same();
        EXPECT_FALSE(controller.is_dirty());
        EXPECT_FALSE(controller.is_compile_pending());
        c.other();
        EXPECT_TRUE(controller.is_dirty());
        EXPECT_EQ(published.count(), 0);
        EXPECT_TRUE(published.wait(COMPILE_BOUND_MS));
    }
}

TEST_F(GraphicControllerTest, AnEmptyLabelProfileIsAValueThatTranslatesNothing) {
    controller.load_source(LABELLED);
    ASSERT_TRUE(has_code(*last_of(published), kelvara_ide::domain::GRAPHICS_LABEL_NO_PROFILE));
    controller.set_label_profile(std::string("cn_current"));
    controller.recompile_now();
    EXPECT_FALSE(has_code(*last_of(published), kelvara_ide::domain::GRAPHICS_LABEL_NO_PROFILE));
    controller.set_label_profile(std::nullopt);
    controller.mark_saved();
    controller.set_label_profile(std::string());
    EXPECT_TRUE(controller.is_dirty()) << "an empty name is not absent";
    EXPECT_EQ(controller.label_profile(), std::optional<std::string>(""));
    EXPECT_TRUE(published.wait(COMPILE_BOUND_MS));
    const GraphicSnapshotPtr snap = last_of(published);
    EXPECT_EQ(snap->label_profile, std::optional<std::string>(""));
    EXPECT_TRUE(has_code(*snap, kelvara_ide::domain::GRAPHICS_LABEL_NO_PROFILE))
        << "compiled with label translation off";
}

TEST_F(GraphicControllerTest, SaveAndLoadRoundTripThroughAProjectFile) {
    kelvara_test::ScratchDir scratch("graphic_controller");
    const std::filesystem::path file = scratch.path() / "figure.kvr";
    controller.load_source(OTHER_BOX, "svg");
    controller.set_tactile_profile("letter");
    controller.set_label_profile(std::string("cn_current"));
    controller.set_name(std::string("Fig. 1"));
    controller.record_edit("3", "circle", {"r"});
    controller.release();
    ASSERT_TRUE(controller.is_dirty());
    paths.clear();
    controller.save_to_path(file);
    EXPECT_FALSE(controller.is_dirty());
    EXPECT_EQ(controller.current_path(), OptionalPath(file));
    EXPECT_EQ(controller.current_format(), "kvr");
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(path_of(paths, 0), OptionalPath(file));
    controller.save_to_path(file);
    EXPECT_EQ(paths.count(), 2) << "saving to the bound path announces it again";

    const Project written = kelvara_ide::domain::project::load_project(file);
    EXPECT_EQ(written.kind, "graphic");
    EXPECT_EQ(written.source_text, OTHER_BOX);
    EXPECT_EQ(written.source_format, "svg");
    EXPECT_EQ(written.tactile_profile, std::optional<std::string>("letter"));
    EXPECT_EQ(written.label_profile, std::optional<std::string>("cn_current"));
    EXPECT_EQ(written.name, std::optional<std::string>("Fig. 1"));
    ASSERT_EQ(written.graphic_edits.size(), 1u);
    EXPECT_EQ(written.graphic_edits[0].gid, "3");

    GraphicController reopened;
    QSignalSpy reopened_published(&reopened.bus(), &GraphicBus::graphic_changed);
    reopened.load_project(written, file);
    EXPECT_EQ(reopened.source_text(), OTHER_BOX);
    EXPECT_EQ(reopened.tactile_profile(), "letter");
    EXPECT_EQ(reopened.label_profile(), std::optional<std::string>("cn_current"));
    EXPECT_EQ(reopened.name(), std::optional<std::string>("Fig. 1"));
    EXPECT_EQ(reopened.edit_history(), written.graphic_edits);
    EXPECT_EQ(reopened.current_path(), OptionalPath(file));
    EXPECT_FALSE(reopened.is_dirty());
    EXPECT_EQ(reopened_published.count(), 1);
    const Project again = reopened.to_project();
    EXPECT_EQ(again.source_text, written.source_text);
    EXPECT_EQ(again.graphic_edits, written.graphic_edits);
    EXPECT_EQ(again.created_at, written.created_at);
}

TEST_F(GraphicControllerTest, MembersANewerBuildWroteSurviveASave) {
    kelvara_test::ScratchDir scratch("graphic_controller");
    const std::filesystem::path file = scratch.path() / "newer.kvr";
    Project project;
    project.kind = "graphic";
    project.source_text = BOX;
    project.source_format = "svg";
    project.unknown_members = {{"x_layers", kelvara::core::Json::array({1, 2})}};
    project.unknown_metadata_members = {{"x_reviewer", kelvara::core::Json("ann")}};
    controller.load_project(project, file);
    controller.set_source(OTHER_BOX);
    controller.release();
    controller.save_to_path(file);
    const Project written = kelvara_ide::domain::project::load_project(file);
    EXPECT_EQ(written.source_text, OTHER_BOX);
    EXPECT_EQ(written.unknown_members, project.unknown_members);
    EXPECT_EQ(written.unknown_metadata_members, project.unknown_metadata_members);
    // Fresh source is a new document: nothing of the old file is carried.
    controller.load_source(BOX);
    EXPECT_TRUE(controller.to_project().unknown_members.empty());
}

TEST_F(GraphicControllerTest, AFailedSaveLeavesPathAndFlagAlone) {
    kelvara_test::ScratchDir scratch("graphic_controller");
    // A file where the parent folder should be: the write cannot succeed.
    const std::filesystem::path blocker = scratch.path() / "blocker";
    std::ofstream(blocker) << "x";
    controller.set_source(BOX);
    controller.release();
    paths.clear();
    EXPECT_ANY_THROW(controller.save_to_path(blocker / "figure.kvr"));
    EXPECT_TRUE(controller.is_dirty());
    EXPECT_FALSE(controller.current_path().has_value());
    EXPECT_EQ(paths.count(), 0);
}

TEST_F(GraphicControllerTest, BundleWriteBookkeepingTakesTheWrittenCreationTime) {
    const std::filesystem::path file = "/tmp/figures.kvr";
    controller.adopt_project_path(file);
    controller.set_source(BOX);
    controller.release();
    paths.clear();
    Project written = controller.to_project();
    written.created_at = kelvara_ide::domain::utc_now();
    controller.note_kvr_saved(file, written);
    EXPECT_EQ(paths.count(), 0) << "the path did not move";
    EXPECT_FALSE(controller.is_dirty());
    EXPECT_EQ(controller.created_at(), written.created_at);
    const std::filesystem::path moved = "/tmp/elsewhere.kvr";
    controller.note_kvr_saved(moved, written);
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(path_of(paths, 0), OptionalPath(moved));
}

TEST_F(GraphicControllerTest, AdoptingAProjectPathBindsAndMarksDirty) {
    controller.load_source(BOX);
    paths.clear();
    controller.adopt_project_path("/tmp/shared.kvr");
    EXPECT_EQ(controller.current_format(), "kvr");
    EXPECT_TRUE(controller.is_dirty());
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(path_of(paths, 0), OptionalPath("/tmp/shared.kvr"));
    EXPECT_EQ(controller.source_text(), BOX);
    EXPECT_FALSE(controller.created_at().has_value());
}

TEST_F(GraphicControllerTest, ANewFileNameKeepsTheTextItselfNotACopy) {
    // However the figure comes to another file, its text stays the one
    // object it was: only the binding changes.
    kelvara_test::ScratchDir scratch("graphic_controller");
    struct Case {
        const char* what;
        std::function<void(GraphicController&, const std::filesystem::path&)> rebind;
    };
    const std::vector<Case> cases = {
        {"saved to a file",
         [](GraphicController& c, const std::filesystem::path& p) { c.save_to_path(p); }},
        {"written with other documents",
         [](GraphicController& c, const std::filesystem::path& p) {
             c.note_kvr_saved(p, c.to_project());
         }},
        {"bound to a project file",
         [](GraphicController& c, const std::filesystem::path& p) { c.adopt_project_path(p); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.set_source(OTHER_BOX);
        controller.release();
        const char* text = controller.source_text().data();
        const std::filesystem::path file =
            scratch.path() / ("figure" + std::to_string(++n) + ".kvr");
        c.rebind(controller, file);
        EXPECT_EQ(controller.current_path(), OptionalPath(file));
        EXPECT_EQ(controller.source_text(), OTHER_BOX);
        EXPECT_EQ(controller.source_text().data(), text);
        controller.set_source(BOX);
    }
}

TEST_F(GraphicControllerTest, AnyBoundPathIsAProjectFile) {
    controller.adopt_project_path("/tmp/figure.svg");
    EXPECT_EQ(controller.current_format(), "kvr");
}

TEST_F(GraphicControllerTest, LoadingAProjectFillsTheDefaultsAndCompilesAtOnce) {
    controller.set_source(BOX, 3);
    Project project;
    project.kind = "graphic";
    project.source_text = OTHER_BOX;
    project.source_format = "";
    project.tactile_profile = std::nullopt;
    project.cursor_offset = 9;
    project.created_at = kelvara_ide::domain::utc_now();
    paths.clear();
    published.clear();
    controller.load_project(project, std::filesystem::path("/tmp/loaded.kvr"));
    EXPECT_EQ(controller.source_type(), "svg");
    EXPECT_EQ(controller.tactile_profile(), "generic");
    EXPECT_EQ(controller.cursor_offset(), 0);
    EXPECT_EQ(controller.created_at(), project.created_at);
    EXPECT_FALSE(controller.is_dirty());
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(path_of(paths, 0), OptionalPath("/tmp/loaded.kvr"));
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(last_of(published)->source_text, OTHER_BOX);
    EXPECT_FALSE(last_of(published)->is_empty());
}

TEST_F(GraphicControllerTest, LoadingSourceMakesAnUntitledDocument) {
    controller.adopt_project_path("/tmp/shared.kvr");
    controller.set_name(std::string("kept"));
    paths.clear();
    published.clear();
    controller.load_source(OTHER_BOX, "svg");
    EXPECT_FALSE(controller.current_path().has_value());
    EXPECT_EQ(controller.current_format(), "none");
    EXPECT_FALSE(controller.is_dirty());
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(path_of(paths, 0), OptionalPath());
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(controller.name(), std::optional<std::string>("kept"));
}

TEST_F(GraphicControllerTest, DirtyChangedFiresOnlyOnRealFlips) {
    controller.set_source(BOX);
    controller.set_source(BOX + " ");
    controller.set_tactile_profile("letter");
    controller.mark_saved();
    controller.mark_saved();
    controller.release();
    ASSERT_EQ(dirty.count(), 2);
    EXPECT_TRUE(dirty.at(0).at(0).toBool());
    EXPECT_FALSE(dirty.at(1).at(0).toBool());
}

TEST_F(GraphicControllerTest, ReleaseCancelsThePendingCompileAndMayRepeat) {
    controller.set_source(BOX);
    controller.release();
    controller.release();
    EXPECT_FALSE(controller.is_compile_pending()) << "no timer armed: no compile can come";
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 0);
}

// A picture named by an image source is read beside the figure's file or in
// its media/ folder, never outside it and never for an untitled figure.
TEST_F(Fixture, APicturePathIsReadOnlyInsideTheFiguresFolder) {
    kelvara_test::ScratchDir dir("kelvara_picture");
    fs::create_directories(dir.path() / "doc" / "media");
    // A small PNG made by the engine's own encoder.
    const std::string png = kelvara::renderer::raster_to_png(kelvara::ir::TactileRaster(
        kelvara::core::Json(4), kelvara::core::Json(4), kelvara::core::Json(100),
        kelvara::core::Json(1.0), kelvara::core::Json(1.0), std::vector<std::uint8_t>(16, 255)));
    for (const fs::path& where : {dir.path() / "doc" / "media" / "inside.png",
                                  dir.path() / "doc" / "beside.png", dir.path() / "outside.png"}) {
        std::ofstream(where, std::ios::binary) << png;
    }
    const auto drawn = [&](const std::string& name) {
        published.clear();
        controller.set_source_type("image");
        controller.set_source(R"({"path": ")" + name + R"("})");
        controller.recompile_now();
        const GraphicSnapshotPtr snap = last_of(published);
        return snap != nullptr && !has_code(*snap, kelvara_ide::domain::GRAPHICS_SOFT_FAIL);
    };
    EXPECT_FALSE(drawn((dir.path() / "outside.png").string())) << "untitled: nothing is read";
    controller.adopt_project_path(dir.path() / "doc" / "figure.kvr");
    EXPECT_TRUE(drawn("inside.png"));
    EXPECT_TRUE(drawn("media/inside.png"));
    EXPECT_TRUE(drawn("beside.png"));
    EXPECT_FALSE(drawn("../outside.png"));
    EXPECT_FALSE(drawn((dir.path() / "outside.png").string()));
    EXPECT_FALSE(drawn("media/../../outside.png"));
}

}  // namespace
