#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/llm/secret.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/dialogs/model_manager.hpp"
#include "kelvara_ide/ui/dialogs/settings.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "open_wait.hpp"
#include "support/scoped_env.hpp"
#include "support/studio_scopes.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace fs = std::filesystem;
using kelvara_ide::domain::load_preferences;
using kelvara_ide::domain::Preferences;
using kelvara_ide::ui::dialogs::SettingsDialog;
using kelvara_test::FlowWindowTest;
using kelvara_test::spin_until;

class SettingsWindowTest : public FlowWindowTest {
  protected:
    // Runs Tools -> Settings; `edit` changes the form, then Apply is pressed
    // (and OK when `ok` is set).
    void apply_settings(const std::function<void(SettingsDialog&)>& edit, bool ok = false) {
        answer_dialogs([&](QDialog& dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(&dialog);
            if (settings == nullptr) return 0;
            EXPECT_EQ(window().active_settings_dialog(), settings);
            edit(*settings);
            settings->apply();
            if (ok) settings->on_ok();
            return settings->result();
        });
        kelvara_test::invoke_settings(window());
        EXPECT_EQ(window().active_settings_dialog(), nullptr);
    }

    void settle() {
        ASSERT_TRUE(spin_until([&] {
            for (mw::DocumentSession* tab : all()) {
                if (tab->is_braille() && tab->controller().is_busy()) return false;
            }
            return true;
        }));
    }
};

TEST_F(SettingsWindowTest, ToneMarkingRebuildsEveryBrailleTabWithoutDirtyingIt) {
    auto& w = make_window();
    kelvara_test::open_and_wait(w, write("a.md", "中文"));
    kelvara_test::open_and_wait(w, write("b.md", "重庆"));
    settle();
    std::vector<const kelvara::pipeline::Pipeline*> before;
    for (auto* tab : all()) before.push_back(tab->controller().pipeline().get());

    apply_settings([](SettingsDialog& dialog) {
        dialog.zh_tone_marking_combo()->setCurrentIndex(
            dialog.zh_tone_marking_combo()->findData("none"));
    });
    settle();
    for (std::size_t i = 0; i < all().size(); ++i) {
        auto* tab = all()[i];
        EXPECT_NE(tab->controller().pipeline().get(), before[i]) << i;
        EXPECT_FALSE(tab->is_dirty()) << i;
        ASSERT_NE(tab->controller().last_snapshot(), nullptr);
    }
    EXPECT_EQ(w.preferences().zh_tone_marking, "none");
    EXPECT_EQ(load_preferences(prefs_path()).zh_tone_marking, "none");
    EXPECT_EQ(w.profile_feature_overrides(), (kelvara::core::Json{{"zh.tone", false}}));
}

TEST_F(SettingsWindowTest, TheTokenizerReachesEveryBrailleTabButNoFigureTab) {
    Preferences prefs;
    prefs.zh_analyzer = "auto";
    auto& w = make_window(prefs);
    kelvara_test::open_and_wait(w, write("a.md", "中文"));
    w.new_graphic_tab();
    w.tabs().activate(*all()[0]);
    settle();
    apply_settings([](SettingsDialog& dialog) {
        const int index = dialog.zh_analyzer_combo()->findData("char");
        ASSERT_GE(index, 0);
        dialog.zh_analyzer_combo()->setCurrentIndex(index);
    });
    settle();
    EXPECT_EQ(w.preferences().zh_analyzer, "char");
    for (auto* tab : all()) {
        if (!tab->is_braille()) continue;
        EXPECT_EQ(tab->controller().pipeline()->analyzer(), "char");
        EXPECT_FALSE(tab->is_dirty());
    }
}

TEST_F(SettingsWindowTest, OkAfterApplyAppliesTheSameRecordAgainAndChangesNothingMore) {
    auto& w = make_window();
    kelvara_test::open_and_wait(w, write("a.md", "中文"));
    settle();
    std::vector<const kelvara::pipeline::Pipeline*> pipelines;
    int applies = 0;
    answer_dialogs([&](QDialog& dialog) {
        auto* settings = qobject_cast<SettingsDialog*>(&dialog);
        if (settings == nullptr) return 0;
        settings->zh_tone_marking_combo()->setCurrentIndex(
            settings->zh_tone_marking_combo()->findData("none"));
        settings->apply();
        ++applies;
        pipelines.push_back(all()[0]->controller().pipeline().get());
        settings->on_ok();
        ++applies;
        pipelines.push_back(all()[0]->controller().pipeline().get());
        return settings->result();
    });
    kelvara_test::invoke_settings(w);
    ASSERT_EQ(applies, 2);
    EXPECT_EQ(pipelines[0], pipelines[1]);
    EXPECT_EQ(w.preferences().zh_tone_marking, "none");
}

TEST_F(SettingsWindowTest, ALanguageAndAThemeChangeTakeEffect) {
    kelvara_test::ScopedThemes themes;
    Preferences prefs;
    prefs.language = "en_US";
    prefs.follow_system_theme = false;
    prefs.theme = "light";
    make_window(prefs);
    apply_settings([](SettingsDialog& dialog) {
        dialog.language_combo()->setCurrentIndex(dialog.language_combo()->findData("zh_CN"));
        dialog.theme_combo()->setCurrentIndex(dialog.theme_combo()->findData("dark"));
    });
    EXPECT_EQ(kelvara_ide::i18n::current_locale(), "zh_CN");
    EXPECT_EQ(kelvara_ide::resources::theme_registry().active_id(),
              std::optional<std::string>("dark"));
    EXPECT_EQ(load_preferences(prefs_path()).language, "zh_CN");
    kelvara_ide::i18n::set_locale("en_US");
}

TEST_F(SettingsWindowTest, OnlyTheAutosaveIntervalRestartsTheTimerAndNothingElse) {
    Preferences prefs;
    prefs.autosave_interval_sec = 30;
    auto& w = make_window(prefs);
    const auto* pipeline = all()[0]->controller().pipeline().get();
    QSignalSpy layout(&w.layout_state(), &kelvara_ide::ui::features::LayoutState::changed);

    apply_settings([](SettingsDialog& dialog) { dialog.autosave_spin()->setValue(45); });
    EXPECT_TRUE(w.autosave_timer()->isActive());
    EXPECT_EQ(w.autosave_timer()->interval(), 45000);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(all()[0]->controller().pipeline().get(), pipeline);

    apply_settings([](SettingsDialog& dialog) { dialog.autosave_spin()->setValue(0); });
    EXPECT_FALSE(w.autosave_timer()->isActive());
}

TEST_F(SettingsWindowTest, LayoutFieldsRerenderWithoutRecompileAndDirtyOnlyProjectTabs) {
    auto& w = make_window();
    kelvara_test::open_and_wait(w, write("plain.md", "# Title\n\nsome words to lay out"));
    const fs::path project = scratch_.path() / "doc.kvr";
    kelvara_ide::domain::project::save_project(braille_doc("# Project\n\nwords"), project);
    kelvara_test::open_and_wait(w, project);
    settle();
    ASSERT_EQ(all().size(), 2U);
    ASSERT_FALSE(all()[0]->is_dirty());
    ASSERT_FALSE(all()[1]->is_dirty());
    std::vector<const kelvara::pipeline::Pipeline*> pipelines;
    for (auto* tab : all()) pipelines.push_back(tab->controller().pipeline().get());
    QSignalSpy compiles(&all()[0]->controller(),
                        &kelvara_ide::ui::controllers::ProjectController::compile_started);

    apply_settings([](SettingsDialog& dialog) { dialog.braille_line_width_spin()->setValue(20); });
    settle();
    EXPECT_EQ(w.layout_state().line_width(), 20);
    EXPECT_EQ(compiles.count(), 0);
    EXPECT_EQ(all()[0]->controller().pipeline().get(), pipelines[0]);
    EXPECT_FALSE(all()[0]->is_dirty());
    EXPECT_TRUE(all()[1]->is_dirty());
    EXPECT_EQ(all()[0]->controller().pane_layout().line_width, 20);
}

TEST_F(SettingsWindowTest, AnUpdateCheckDuringTheDialogKeepsItsTime) {
    auto& w = make_window();
    apply_settings([&](SettingsDialog& dialog) {
        // The update flow records a check while the dialog is open, as it
        // does, without waiting for the disk.
        w.update_preferences_beside(w.preferences().with_last_check_at(777));
        dialog.autosave_spin()->setValue(20);
    });
    EXPECT_EQ(w.preferences().last_check_at, 777);
    EXPECT_EQ(load_preferences(prefs_path()).last_check_at, 777);
}

TEST_F(SettingsWindowTest, AnUnknownLanguageIsSavedAndTheInterfaceKeepsItsOwn) {
    auto& w = make_window();
    const std::string before = kelvara_ide::i18n::current_locale();
    apply_settings([](SettingsDialog& dialog) {
        dialog.language_combo()->addItem("xx_XX", "xx_XX");
        dialog.language_combo()->setCurrentIndex(dialog.language_combo()->count() - 1);
    });
    EXPECT_EQ(w.preferences().language, "xx_XX");
    EXPECT_EQ(kelvara_ide::i18n::current_locale(), before);
}

TEST_F(SettingsWindowTest, ApplyingANewLanguageRebuildsTheOpenDialogThroughTheWindow) {
    Preferences prefs;
    prefs.language = "en_US";
    make_window(prefs);
    kelvara_ide::i18n::set_locale("en_US");
    apply_settings([](SettingsDialog& dialog) {
        dialog.tab_widget()->setCurrentIndex(1);
        dialog.language_combo()->setCurrentIndex(dialog.language_combo()->findData("zh_CN"));
        dialog.apply();
        dialog.braille_line_width_spin()->setValue(33);  // typed, not applied
        // The language change reaches the dialog from its window.
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("设置"));
        EXPECT_EQ(dialog.tab_widget()->currentIndex(), 1);
        EXPECT_EQ(dialog.language_combo()->currentData().toString(), "zh_CN");
        dialog.braille_line_width_spin()->setValue(34);
        kelvara_ide::i18n::set_locale("en_US");
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle(), "Settings");
        EXPECT_EQ(dialog.braille_line_width_spin()->value(), 34);
    });
    kelvara_ide::i18n::set_locale("en_US");
}

TEST_F(SettingsWindowTest, ToolsModelManagerOpensTheManager) {
    auto& w = make_window();
    int opened = 0;
    answer_dialogs([&](QDialog& dialog) {
        if (auto* manager = qobject_cast<kelvara_ide::ui::dialogs::ModelManagerDialog*>(&dialog)) {
            ++opened;
            EXPECT_EQ(manager->parentWidget(), &w);
            EXPECT_NE(manager->find_item("hanlp_mtl_electra_small_zh"), nullptr);
        }
        return 0;
    });
    w.window_actions().model_manager_action->trigger();
    EXPECT_EQ(opened, 1);
}

TEST_F(SettingsWindowTest, CheckNowRefreshesTheOpenDialogsLastCheckRow) {
    make_window();
    apply_settings([](SettingsDialog& dialog) {
        ASSERT_EQ(dialog.last_check_value()->text(), "never");
        dialog.check_updates_button()->click();
        // The check answers from its worker; its dialog is answered at once.
        EXPECT_TRUE(spin_until([&] { return dialog.last_check_value()->text() != "never"; }));
    });
    EXPECT_GT(window().preferences().last_check_at, 0);
}

TEST_F(SettingsWindowTest, TheKeyGoesToThePerUserStoreAndNeverIntoThePreferencesFile) {
    const fs::path config = scratch_.path() / "config";
    kelvara_test::ScopedEnv home("XDG_CONFIG_HOME", config.string());
    make_window();
    apply_settings([](SettingsDialog& dialog) {
        EXPECT_EQ(dialog.llm_key_status_value()->text(), "Not set");
        dialog.llm_api_key_edit()->setText("sk-test-123");
        dialog.llm_model_edit()->setText("m");
    });
    EXPECT_EQ(kelvara_ide::llm::LLMSecretStore().load_key(), "sk-test-123");
    std::ifstream in(prefs_path());
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\"llm_model\": \"m\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("sk-test-123"), std::string::npos);
    // The next dialog shows only that a key is stored.
    apply_settings([](SettingsDialog& dialog) {
        EXPECT_TRUE(dialog.llm_api_key_edit()->text().isEmpty());
        EXPECT_EQ(dialog.llm_key_status_value()->text(), "Saved");
    });
}

// ---- profiles -----------------------------------------------------------------------------

TEST_F(SettingsWindowTest, SwitchingTheProfileRecompilesAndBecomesTheDefault) {
    Preferences prefs;
    prefs.default_profile = "cn_current";
    auto& w = make_window(prefs);
    kelvara_test::open_and_wait(w, write("a.md", "中文"));
    settle();
    QComboBox* combo = w.window_actions().profile_combo;
    ASSERT_NE(combo, nullptr);
    const auto* before = all()[0]->controller().pipeline().get();
    combo->setCurrentIndex(combo->findData(QString("cn_ncb")));
    settle();

    EXPECT_EQ(all()[0]->controller().pipeline()->profile(), "cn_ncb");
    EXPECT_NE(all()[0]->controller().pipeline().get(), before);
    EXPECT_FALSE(all()[0]->is_dirty());  // a Markdown file, not a project
    EXPECT_EQ(status(), "Profile switched: cn_ncb");
    EXPECT_EQ(load_preferences(prefs_path()).default_profile, "cn_ncb");
    EXPECT_EQ(combo->currentData().toString(), "cn_ncb");
    // A new tab made now opens on the new profile.
    EXPECT_EQ(w.new_tab()->controller().pipeline()->profile(), "cn_ncb");

    // Picking the active profile again does nothing at all.
    w.tabs().activate(*all()[0]);
    const auto* current = all()[0]->controller().pipeline().get();
    w.statusBar()->clearMessage();
    const auto written = fs::last_write_time(prefs_path());
    kelvara_test::invoke_profile(w, "cn_ncb");
    EXPECT_EQ(all()[0]->controller().pipeline().get(), current);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(fs::last_write_time(prefs_path()), written);
}

TEST_F(SettingsWindowTest, AProfileThatCannotBeBuiltLeavesEverythingAsItWas) {
    Preferences prefs;
    prefs.default_profile = "cn_current";
    auto& w = make_window(prefs);
    answer_dialogs();
    QComboBox* combo = w.window_actions().profile_combo;
    const auto* pipeline = all()[0]->controller().pipeline().get();
    combo->addItem("broken", QString("no_such_profile"));
    combo->setCurrentIndex(combo->count() - 1);

    ASSERT_EQ(asked_titles_.size(), 1U);
    EXPECT_EQ(asked_titles_[0], "Cannot load profile");
    EXPECT_TRUE(asked_texts_[0].startsWith("Failed to switch to profile no_such_profile:\n\n"))
        << asked_texts_[0].toStdString();
    EXPECT_EQ(status(), "Failed to switch profile: no_such_profile");
    EXPECT_EQ(combo->currentData().toString(), "cn_current");
    EXPECT_EQ(all()[0]->controller().pipeline().get(), pipeline);
    EXPECT_EQ(load_preferences(prefs_path()).default_profile, "cn_current");
    EXPECT_EQ(w.preferences().default_profile, "cn_current");
}

TEST_F(SettingsWindowTest, SwitchingTheProfileOfAProjectTabMarksItUnsaved) {
    Preferences prefs;
    prefs.default_profile = "cn_ncb";
    auto& w = make_window(prefs);
    const fs::path project = scratch_.path() / "doc.kvr";
    kelvara_ide::domain::project::save_project(braille_doc("# P"), project);
    kelvara_test::open_and_wait(w, project);
    settle();
    ASSERT_FALSE(all()[0]->is_dirty());
    QComboBox* combo = w.window_actions().profile_combo;
    // The chooser shows the profile the project brought along.
    EXPECT_EQ(combo->currentData().toString(), "cn_current");
    combo->setCurrentIndex(combo->findData(QString("cn_ncb")));
    EXPECT_TRUE(all()[0]->is_dirty());
}

// ---- recent files and the personal dictionary ---------------------------------------------

TEST_F(SettingsWindowTest, ClearingRecentsEmptiesTheFileEvenWithAnotherWindowsEntries) {
    auto& w = make_window();
    kelvara_test::open_and_wait(w, write("mine.md", "x"));
    // Another window adds an entry to the file meanwhile.
    Preferences other = load_preferences(prefs_path());
    other.recent_files.insert(other.recent_files.begin(), "/elsewhere/theirs.md");
    kelvara_ide::domain::save_preferences(other, prefs_path(), {.merge_recent_files = false});

    w.window_actions().recent_menu->actions().back()->trigger();  // "Clear recent files"
    EXPECT_TRUE(load_preferences(prefs_path()).recent_files.empty());
    EXPECT_TRUE(w.preferences().recent_files.empty());

    const fs::path next = write("next.md", "y");
    kelvara_test::open_and_wait(w, next);
    EXPECT_EQ(load_preferences(prefs_path()).recent_files, std::vector<std::string>{next.string()});
}

TEST_F(SettingsWindowTest, DictionaryEditsReachEveryOpenBrailleTab) {
    auto& w = make_window();
    kelvara_test::open_and_wait(w, write("a.md", "重庆"));
    kelvara_test::open_and_wait(w, write("b.md", "重庆市"));
    settle();
    std::vector<const kelvara::pipeline::Pipeline*> before;
    for (auto* tab : all()) before.push_back(tab->controller().pipeline().get());
    const fs::path dict_path = scratch_.path() / "flow_dict.json";
    mw::UserDictFlow flow(w, dict_path);

    // A one-character word is refused: nothing saved, no tab rebuilt.
    EXPECT_FALSE(flow.add_reading("重", "zhong4"));
    EXPECT_FALSE(fs::exists(dict_path));
    for (std::size_t i = 0; i < all().size(); ++i) {
        EXPECT_EQ(all()[i]->controller().pipeline().get(), before[i]) << i;
    }

    EXPECT_TRUE(flow.add_reading(" 重庆 ", " chong2 qing4 "));
    // Saved in the background.
    flow.wait_for_saves();
    EXPECT_TRUE(fs::exists(dict_path));
    for (std::size_t i = 0; i < all().size(); ++i) {
        const auto& pipeline = *all()[i]->controller().pipeline();
        EXPECT_NE(&pipeline, before[i]) << i;
        ASSERT_TRUE(pipeline.user_pinyin_dict().contains("重庆")) << i;
        EXPECT_EQ(pipeline.user_pinyin_dict().at("重庆"), "chong2 qing4");
    }
    // The same reading again saves but rebuilds nothing.
    std::vector<const kelvara::pipeline::Pipeline*> after;
    for (auto* tab : all()) after.push_back(tab->controller().pipeline().get());
    EXPECT_TRUE(flow.add_reading("重庆", "chong2 qing4"));
    for (std::size_t i = 0; i < all().size(); ++i) {
        EXPECT_EQ(all()[i]->controller().pipeline().get(), after[i]) << i;
    }
    // A tab made now starts with what the window's own flow holds; this
    // flow wrote another file, so the window's dictionary is still empty.
    EXPECT_TRUE(flow.remove("重庆"));
    EXPECT_FALSE(flow.remove("重庆"));
    EXPECT_TRUE(all()[0]->controller().pipeline()->user_pinyin_dict().empty());
}

TEST_F(SettingsWindowTest, TheWindowsDictionaryFeedsNewTabsAndItsManagerEditsEveryTab) {
    kelvara_ide::domain::user_dict::UserDict seed;
    ASSERT_TRUE(seed.set_reading("重庆", "chong2 qing4"));
    ASSERT_TRUE(
        kelvara_ide::domain::user_dict::save_user_dict(seed, scratch_.path() / "dict.json"));
    auto& w = make_window();
    w.new_tab();
    for (auto* tab : all()) {
        EXPECT_EQ(tab->controller().pipeline()->user_pinyin_dict().at("重庆"), "chong2 qing4");
    }
    answer_dialogs([](QDialog& dialog) {
        if (auto* manager =
                qobject_cast<kelvara_ide::ui::dialogs::ManageUserDictDialog*>(&dialog)) {
            manager->remove_selected();
        }
        return 0;
    });
    w.window_actions().manage_user_dict_action->trigger();
    for (auto* tab : all()) {
        EXPECT_FALSE(tab->controller().pipeline()->user_pinyin_dict().contains("重庆"));
    }
    EXPECT_FALSE(w.new_tab()->controller().pipeline()->user_pinyin_dict().contains("重庆"));
    // The file is written in the background; the window waits for it on close.
    w.wait_for_user_dict_saves();
    EXPECT_TRUE(kelvara_ide::domain::user_dict::load_user_dict(scratch_.path() / "dict.json")
                    .items()
                    .empty());
}

}  // namespace
