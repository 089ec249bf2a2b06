// The model manager against a file server the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItem>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara_ide/ui/dialogs/model_manager.hpp"
#include "support/accessibility_capture.hpp"
#include "support/local_http_server.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = kelvara_ide::core::models;
namespace engine_models = kelvara::core::models;
using kelvara_ide::ui::dialogs::ModelManagerDialog;
using kelvara_test::LocalHttpServer;
using kelvara_test::PlannedHttpReply;

constexpr const char* DEMO = "demo_model";

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> residue(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) found.push_back(name);
    }
    return found;
}

// Runs the event loop until `done` holds or `limit` passes.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

class ModelManagerTest : public ::testing::Test {
  protected:
    ModelManagerTest() {
        engine_models::set_packaged_application(true);
        engine_models::set_program_folder_override(scratch_.path());
        engine_models::register_asset(engine_models::ModelAsset(
            DEMO, "model.demo_model.display_name",
            [] { return engine_models::get_model_dir(DEMO) / "current"; }));
    }
    ~ModelManagerTest() override {
        engine_models::set_program_folder_override(std::nullopt);
        engine_models::set_packaged_application(false);
    }

    fs::path demo_dir() const { return scratch_.path() / "models" / DEMO / "current"; }

    models::Registry registry(const std::string& bytes, const std::string& url) const {
        return models::Registry{.version = 1,
                                .sources = {.primary = "main"},
                                .models = {{DEMO,
                                            {.name = DEMO,
                                             .size_bytes = static_cast<std::int64_t>(bytes.size()),
                                             .sha256 = kelvara::core::sha256_hex(bytes),
                                             .urls = {{"main", url}}}},
                                           {"catalogue_only",
                                            {.name = "catalogue_only",
                                             .size_bytes = 1572864,
                                             .sha256 = std::string(64, 'a'),
                                             .urls = {{"main", "http://127.0.0.1:9/x.bin"}}}}}};
    }

    // The enabled state of Download, Open folder and Delete for a row.
    std::vector<bool> menu_state(ModelManagerDialog& dialog, const std::string& name) {
        QMenu* menu = dialog.build_context_menu(dialog.find_item(name));
        std::vector<bool> out;
        if (menu == nullptr) return out;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) out.push_back(action->isEnabled());
        }
        delete menu;
        return out;
    }

    kelvara_test::ScopedLocale english_{"en_US"};
    kelvara_test::ScratchDir scratch_{"model_manager"};
};

TEST_F(ModelManagerTest, RowsPairAssetsWithTheCatalogueAndSpeakAsOneText) {
    write_file(demo_dir() / "weights.bin", "w");
    ModelManagerDialog dialog(nullptr, registry("x", "http://127.0.0.1:9/m.bin"));
    auto* tree = dialog.tree();
    ASSERT_GE(tree->topLevelItemCount(), 3);
    // Asset rows by name first, then the catalogue's own.
    EXPECT_EQ(tree->topLevelItem(0)->data(0, ModelManagerDialog::NAME_ROLE).toString(), DEMO);
    EXPECT_EQ(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), "catalogue_only");
    QTreeWidgetItem* demo = dialog.find_item(DEMO);
    EXPECT_EQ(demo->text(0), DEMO);  // no translation for its display key
    EXPECT_EQ(demo->text(1), "0.0 MB");
    EXPECT_EQ(demo->text(2), "Installed");
    EXPECT_EQ(demo->data(0, Qt::AccessibleTextRole).toString(),
              "Model demo_model, Size 0.0 MB, Status Installed");
    QTreeWidgetItem* hanlp = dialog.find_item("hanlp_mtl_electra_small_zh");
    ASSERT_NE(hanlp, nullptr);
    EXPECT_EQ(hanlp->text(0), "HanLP Chinese tokenizer (MTL Electra Small)");
    EXPECT_EQ(hanlp->text(1), "unknown");
    EXPECT_EQ(dialog.find_item("catalogue_only")->text(1), "1.5 MB");
    EXPECT_EQ(dialog.find_item("catalogue_only")->text(2), "Not installed");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // A model without a verified source is named plainly.
    EXPECT_FALSE(dialog.source_note()->isHidden());
    EXPECT_TRUE(dialog.source_note()->text().contains("HanLP Chinese tokenizer"))
        << dialog.source_note()->text().toStdString();
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

TEST_F(ModelManagerTest, TheMenuOffersWhatTheLiveStateAllows) {
    fs::create_directories(demo_dir());  // empty: an interrupted download
    ModelManagerDialog dialog(nullptr, registry("x", "http://127.0.0.1:9/m.bin"));
    EXPECT_EQ(menu_state(dialog, DEMO), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(menu_state(dialog, "catalogue_only"), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(menu_state(dialog, "hanlp_mtl_electra_small_zh")[0], false);
    write_file(demo_dir() / "w", "w");
    EXPECT_EQ(menu_state(dialog, DEMO), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(dialog.build_context_menu(nullptr), nullptr);
}

TEST_F(ModelManagerTest, ADownloadInstallsWithSpokenProgressAndADeleteRemovesIt) {
    const std::string bytes = random_bytes(3u * 1048576u + 524288u);
    LocalHttpServer server([&](const auto&) { return PlannedHttpReply{.body = bytes}; }, 4);
    ModelManagerDialog dialog(nullptr, registry(bytes, server.base_url() + "/m/model.bin"));
    kelvara_test::AccessibilityCapture capture;
    dialog.on_download_clicked(DEMO);
    EXPECT_TRUE(dialog.is_downloading(DEMO));
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "Downloading…");
    EXPECT_EQ(menu_state(dialog, DEMO)[0], false);
    ASSERT_TRUE(spin_until([&] { return !dialog.is_downloading(DEMO); }));
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "Installed");
    EXPECT_TRUE(fs::exists(demo_dir() / "model.bin"));
    std::vector<QString> spoken;
    for (const auto& event : capture.announcements()) spoken.push_back(event.text);
    ASSERT_GE(spoken.size(), 2U);
    EXPECT_TRUE(spoken.front().startsWith("Downloading demo_model: "));
    EXPECT_EQ(spoken[spoken.size() - 2], "Downloading demo_model: 100% done");
    EXPECT_EQ(spoken.back(), "Downloaded model demo_model");
    EXPECT_TRUE(residue(scratch_.path() / "models" / DEMO).empty());

    capture.clear();
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return int(QMessageBox::Yes); });
    dialog.on_delete_clicked(DEMO);
    EXPECT_FALSE(fs::exists(demo_dir()));
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "Not installed");
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements()[0].text, "Deleted model demo_model");
    EXPECT_FALSE(capture.announcements()[0].assertive);
}

TEST_F(ModelManagerTest, AFailedDownloadIsShownInABoxAndTheRow) {
    const std::string bytes = "expected";
    LocalHttpServer server([](const auto&) { return PlannedHttpReply{.body = "tampered"}; }, 4);
    write_file(demo_dir() / "old.bin", "old");
    ModelManagerDialog dialog(nullptr, registry(bytes, server.base_url() + "/model.bin"));
    QString shown;
    kelvara_test::ScopedPrompt prompt([&](QDialog& box) {
        if (auto* message = qobject_cast<QMessageBox*>(&box)) shown = message->text();
        return int(QMessageBox::Ok);
    });
    dialog.on_download_clicked(DEMO);
    ASSERT_TRUE(spin_until([&] { return !dialog.is_downloading(DEMO); }));
    EXPECT_TRUE(
        shown.startsWith("Failed to download model demo_model:\nall sources failed for model "
                         "'demo_model': main: sha256 mismatch"))
        << shown.toStdString();
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "Download failed");
    EXPECT_TRUE(fs::exists(demo_dir() / "old.bin"));
}

TEST_F(ModelManagerTest, ClosingMidDownloadCancelsWithinMomentsAndLeavesTheOldInstall) {
    const std::string bytes = random_bytes(2048);
    LocalHttpServer server(
        [&](const auto&) {
            return PlannedHttpReply{.body = bytes, .stall_after_headers = std::chrono::seconds(20)};
        },
        4);
    write_file(demo_dir() / "old.bin", "old");
    ModelManagerDialog dialog(nullptr, registry(bytes, server.base_url() + "/model.bin"));
    kelvara_test::AccessibilityCapture capture;
    dialog.on_download_clicked(DEMO);
    ASSERT_TRUE(spin_until([&] { return server.request_count() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    dialog.close_button()->click();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(dialog.is_downloading(DEMO));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.stop_all_downloads();  // a second run does nothing
    kelvara_test::flush_deferred_deletes();
    QApplication::processEvents();
    EXPECT_TRUE(capture.announcements().empty());
    EXPECT_TRUE(residue(scratch_.path() / "models" / DEMO).empty());
    EXPECT_TRUE(fs::exists(demo_dir() / "old.bin"));
}

TEST_F(ModelManagerTest, ProgressIsSpokenOnTheFirstReportThenInStepsOfTenAndAt100) {
    ModelManagerDialog dialog(nullptr, registry("x", "http://127.0.0.1:9/m.bin"));
    kelvara_test::AccessibilityCapture capture;
    const qint64 total = 100 * 1048576LL;
    for (int percent : {0, 5, 9, 10, 19, 20, 100, 100}) {
        dialog.on_download_progress(DEMO, total / 100 * percent, total);
    }
    std::vector<QString> spoken;
    for (const auto& event : capture.announcements()) spoken.push_back(event.text);
    EXPECT_EQ(spoken,
              (std::vector<QString>{
                  "Downloading demo_model: 0% done", "Downloading demo_model: 10% done",
                  "Downloading demo_model: 20% done", "Downloading demo_model: 100% done"}));
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "100.0 / 100.0 MB");
    // Past 2 GiB nothing overflows; without a declared length nothing is spoken.
    capture.clear();
    dialog.on_download_finished(DEMO, QString());
    capture.clear();
    dialog.on_download_progress(DEMO, 3LL * 1024 * 1048576, 6LL * 1024 * 1048576);
    dialog.on_download_progress(DEMO, 12 * 1048576LL, 0);
    EXPECT_EQ(dialog.find_item(DEMO)->text(2), "12.0 / 0.0 MB");
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements()[0].text, "Downloading demo_model: 50% done");
}

TEST_F(ModelManagerTest, AWorkerReportsOnceAndNothingAfterACancel) {
    using kelvara_ide::ui::dialogs::DownloadWorker;
    const std::string bytes = random_bytes(1500000);
    LocalHttpServer server([&](const auto&) { return PlannedHttpReply{.body = bytes}; }, 4);
    const auto entry = registry(bytes, server.base_url() + "/w.bin").models[0].second;
    const auto make = [&](const std::string& url) {
        auto copy = entry;
        copy.urls = {{"main", url}};
        return std::make_unique<DownloadWorker>(DownloadWorker::Args{.model_name = DEMO,
                                                                     .entry = copy,
                                                                     .sources = {.primary = "main"},
                                                                     .dest_dir = demo_dir()});
    };
    struct Seen {
        std::vector<std::pair<qint64, qint64>> progress;
        std::vector<QString> errors;
    };
    const auto run = [](DownloadWorker& worker) {
        Seen seen;
        QObject::connect(&worker, &DownloadWorker::progress,
                         [&](const QString&, qint64 done, qint64 total) {
                             seen.progress.emplace_back(done, total);
                         });
        QObject::connect(&worker, &DownloadWorker::finished,
                         [&](const QString& name, const QString& error) {
                             EXPECT_EQ(name, DEMO);
                             seen.errors.push_back(error);
                         });
        worker.start();  // on this thread: the signals arrive directly
        return seen;
    };
    auto good = make(server.base_url() + "/w.bin");
    const Seen ok = run(*good);
    EXPECT_EQ(ok.errors, std::vector<QString>{QString()});
    ASSERT_FALSE(ok.progress.empty());
    EXPECT_EQ(ok.progress.back(), std::make_pair(qint64(bytes.size()), qint64(bytes.size())));

    auto bad = make("ftp://127.0.0.1/w.bin");
    const Seen failed = run(*bad);
    ASSERT_EQ(failed.errors.size(), 1U);
    EXPECT_TRUE(failed.errors[0].startsWith("all sources failed for model 'demo_model'"));

    auto cancelled = make(server.base_url() + "/w.bin");
    cancelled->cancel();
    const Seen none = run(*cancelled);
    EXPECT_TRUE(none.progress.empty());
    EXPECT_TRUE(none.errors.empty());
    EXPECT_TRUE(residue(scratch_.path() / "models" / DEMO).empty());
}

TEST_F(ModelManagerTest, ADeleteNeverReachesOutsideTheModelsFolder) {
    kelvara_test::ScratchDir elsewhere("model_manager_outside");
    write_file(elsewhere.path() / "precious", "keep");
    const fs::path outside = elsewhere.path();
    engine_models::register_asset(
        engine_models::ModelAsset("stray_model", "x", [outside] { return outside; }));
    ModelManagerDialog dialog(nullptr, registry("x", "http://127.0.0.1:9/m.bin"));
    kelvara_test::AccessibilityCapture capture;
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return int(QMessageBox::Yes); });
    dialog.on_delete_clicked("stray_model");
    EXPECT_TRUE(fs::exists(outside / "precious"));
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_TRUE(capture.announcements()[0].assertive);
    EXPECT_EQ(capture.announcements()[0].text,
              "Couldn't delete model stray_model — the files may be in use (close and retry)");

    // Declined: nothing changes.
    write_file(demo_dir() / "w", "w");
    kelvara_test::ScopedPrompt no([](QDialog&) { return int(QMessageBox::No); });
    dialog.on_delete_clicked(DEMO);
    EXPECT_TRUE(fs::exists(demo_dir() / "w"));
}

}  // namespace
