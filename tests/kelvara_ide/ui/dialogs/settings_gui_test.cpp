#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/settings.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/greyed.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::domain::Preferences;
using kelvara_ide::ui::dialogs::SettingsDialog;

std::vector<std::string> two_profiles() { return {"cn_current", "cn_ncb"}; }

// Every value valid and away from its default, so that a field the form
// drops or resets shows.
Preferences sample() {
    return Preferences{}
        .with_language("en_US")
        .with_theme("dark")
        .with_follow_system_theme(false)
        .with_default_profile("cn_current")
        .with_autosave_interval(30)
        .with_storage_dir("  /somewhere/projects ")
        .with_braille_line_width(32)
        .with_braille_page_height(25)
        .with_braille_paragraph_indent(4)
        .with_braille_show_page_numbers(true)
        .with_braille_show_page_break_marker(false)
        .with_braille_page_number_position("bottom-left")
        .with_braille_music_scheme("bar_over_bar")
        .with_auto_check_updates(false)
        .with_last_check_at(1234)
        .with_zh_analyzer("char")
        .with_zh_tone_marking("none")
        .with_llm_enabled(true)
        .with_llm_base_url("http://127.0.0.1:9/v1")
        .with_llm_model("m1")
        .with_llm_timeout_sec(45)
        .with_llm_temperature(0.7)
        .with_recent_file("/tmp/a.md");
}

// A key store that remembers its key in memory and fails when told to.
class FakeStore : public SettingsDialog::KeyStore {
  public:
    bool has_key() const override { return !key.empty(); }
    bool save_key(const std::string& api_key) override {
        ++saves;
        if (fail_save) return false;
        key = api_key;
        return true;
    }
    bool delete_key() override {
        ++deletes;
        if (fail_delete) return false;
        key.clear();
        return true;
    }
    std::string key;
    bool fail_save = false;
    bool fail_delete = false;
    int saves = 0;
    int deletes = 0;
};

struct Fixture {
    explicit Fixture(Preferences prefs = sample(),
                     std::shared_ptr<SettingsDialog::KeyStore> store = nullptr,
                     std::map<std::string, bool> tone = {{"cn_current", true}, {"cn_ncb", true}})
        : tone_answers(std::move(tone)),
          dialog({.preferences = std::move(prefs),
                  .profile_lister = [this] { return profiles; },
                  .secret_store = std::move(store),
                  .tone_marking_probe =
                      [this](const std::string& name) {
                          ++tone_questions[name];
                          const auto found = tone_answers.find(name);
                          return found != tone_answers.end() && found->second;
                      }}) {
        dialog.set_apply_callback([this](const Preferences& prefs) { applied.push_back(prefs); });
    }
    std::vector<std::string> profiles = two_profiles();
    std::map<std::string, bool> tone_answers;
    std::map<std::string, int> tone_questions;
    std::vector<Preferences> applied;
    SettingsDialog dialog;
};

void select(QComboBox* combo, const char* id) {
    const int index = combo->findData(QString::fromUtf8(id));
    ASSERT_GE(index, 0) << id;
    combo->setCurrentIndex(index);
}

void type_key(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(edit, text);
    }
}

// Lets a posted language change and the deferred deletions run.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        kelvara_test::flush_deferred_deletes();
    }
}

class SettingsDialogTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale english{"en_US"};
};

// ---- the frame ------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, FourTabsAndTheButtonsCarryTheStudiosTexts) {
    Fixture f;
    EXPECT_EQ(f.dialog.windowTitle(), "Settings");
    QTabWidget* tabs = f.dialog.tab_widget();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "&Basics");
    EXPECT_EQ(tabs->tabText(1), "Braille &layout");
    EXPECT_EQ(tabs->tabText(2), "&Updates");
    EXPECT_EQ(tabs->tabText(3), "AI &proofreading");
    EXPECT_EQ(f.dialog.ok_button()->text(), "&OK");
    EXPECT_EQ(f.dialog.cancel_button()->text(), "&Cancel");
    EXPECT_EQ(f.dialog.apply_button()->text(), "&Apply");
    EXPECT_TRUE(f.dialog.isModal());
}

TEST_F(SettingsDialogTest, AnUnchangedFormAppliesTheRecordItWasGiven) {
    Fixture f;
    f.dialog.apply_button()->click();
    f.dialog.apply_button()->click();
    ASSERT_EQ(f.applied.size(), 2U);
    EXPECT_EQ(f.applied[0], sample());
    EXPECT_EQ(f.applied[1], f.applied[0]);
    EXPECT_EQ(f.dialog.result_preferences(), sample());
}

TEST_F(SettingsDialogTest, EveryEditedFieldReachesTheSnapshot) {
    Fixture f(Preferences{});
    SettingsDialog& d = f.dialog;
    select(d.language_combo(), "en_US");
    d.follow_system_theme_check()->setChecked(false);
    select(d.theme_combo(), "high_contrast");
    select(d.profile_combo(), "cn_current");
    select(d.zh_analyzer_combo(), "char");
    select(d.pinyin_resolver_combo(), "null");
    select(d.zh_tone_marking_combo(), "none");
    d.autosave_spin()->setValue(65);
    d.storage_edit()->setText(" ~/p ");
    d.braille_line_width_spin()->setValue(30);
    d.braille_page_height_spin()->setValue(20);
    d.braille_paragraph_indent_spin()->setValue(3);
    d.braille_show_page_numbers_check()->setChecked(true);
    d.braille_show_marker_check()->setChecked(false);
    select(d.braille_page_number_position_combo(), "bottom-right");
    select(d.braille_music_scheme_combo(), "bar_over_bar");
    d.auto_check_updates_check()->setChecked(false);
    d.llm_enabled_check()->setChecked(true);
    d.llm_base_url_edit()->setText("  http://localhost:1/v1 ");
    d.llm_model_edit()->setText(" m ");
    d.llm_timeout_spin()->setValue(120);
    d.llm_temperature_spin()->setValue(1.3);
    d.apply();
    ASSERT_EQ(f.applied.size(), 1U);
    const Preferences& got = f.applied[0];
    EXPECT_EQ(got.language, "en_US");
    EXPECT_FALSE(got.follow_system_theme);
    EXPECT_EQ(got.theme, "high_contrast");
    EXPECT_EQ(got.default_profile, "cn_current");
    EXPECT_EQ(got.zh_analyzer, "char");
    EXPECT_EQ(got.pinyin_resolver, "null");
    EXPECT_EQ(got.zh_tone_marking, "none");
    EXPECT_EQ(got.autosave_interval_sec, 65);
    EXPECT_EQ(got.storage_dir, " ~/p ");  // stored as typed
    EXPECT_EQ(got.braille_line_width, 30);
    EXPECT_EQ(got.braille_page_height, 20);
    EXPECT_EQ(got.braille_paragraph_indent, 3);
    EXPECT_TRUE(got.braille_show_page_numbers);
    EXPECT_FALSE(got.braille_show_page_break_marker);
    EXPECT_EQ(got.braille_page_number_position, "bottom-right");
    EXPECT_EQ(got.braille_music_scheme, "bar_over_bar");
    EXPECT_FALSE(got.auto_check_updates);
    EXPECT_TRUE(got.llm_enabled);
    EXPECT_EQ(got.llm_base_url, "http://localhost:1/v1");  // trimmed
    EXPECT_EQ(got.llm_model, "m");
    EXPECT_EQ(got.llm_timeout_sec, 120);
    EXPECT_DOUBLE_EQ(got.llm_temperature, 1.3);
}

TEST_F(SettingsDialogTest, CancelKeepsWhatTheLastApplyCommittedAndCallsNothingMore) {
    Fixture f;
    f.dialog.cancel_button()->click();
    EXPECT_EQ(f.dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(f.applied.empty());
    EXPECT_EQ(f.dialog.result_preferences(), sample());

    Fixture g;
    g.dialog.autosave_spin()->setValue(5);
    g.dialog.apply();
    g.dialog.autosave_spin()->setValue(60);
    g.dialog.reject();
    ASSERT_EQ(g.applied.size(), 1U);
    EXPECT_EQ(g.dialog.result_preferences().autosave_interval_sec, 5);
}

TEST_F(SettingsDialogTest, OkAppliesThenClosesEvenWithoutACallback) {
    SettingsDialog dialog({.preferences = sample(), .profile_lister = two_profiles});
    dialog.braille_line_width_spin()->setValue(50);
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.result_preferences().braille_line_width, 50);
    // No check-updates callback: the button does nothing.
    dialog.check_updates_button()->click();
}

TEST_F(SettingsDialogTest, AFailingApplyCallbackKeepsTheDialogOpen) {
    Fixture f;
    f.dialog.set_apply_callback([](const Preferences&) { throw std::runtime_error("disk full"); });
    f.dialog.setResult(-1);
    f.dialog.ok_button()->click();
    EXPECT_EQ(f.dialog.result(), -1);
}

TEST_F(SettingsDialogTest, CheckNowCallsItsCallback) {
    Fixture f;
    int checks = 0;
    f.dialog.set_check_updates_callback([&] { ++checks; });
    f.dialog.check_updates_button()->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(f.applied.empty());
}

// ---- filling from values the form does not offer ----------------------------------------------

TEST_F(SettingsDialogTest, StoredValuesTheListsLackFallBackAsEachFieldSays) {
    Preferences prefs = sample();
    prefs.language = "xx_XX";
    prefs.default_profile = "my_own_profile";
    prefs.zh_analyzer = "thulac";  // registered, not installed here
    prefs.pinyin_resolver = "nope";
    prefs.zh_tone_marking = "some";
    prefs.braille_page_number_position = "middle";
    prefs.braille_music_scheme = "weird";
    prefs.tactile_page_profile = "no_paper";
    Fixture f(prefs);
    SettingsDialog& d = f.dialog;
    EXPECT_EQ(d.language_combo()->currentData().toString(), "en_US");
    EXPECT_EQ(d.language_combo()->currentText(), "English");
    ASSERT_EQ(d.profile_combo()->count(), 3);
    EXPECT_EQ(d.profile_combo()->itemData(0).toString(), "my_own_profile");
    EXPECT_EQ(d.profile_combo()->itemText(0), "my_own_profile");
    EXPECT_EQ(d.profile_combo()->itemData(1).toString(), "cn_current");
    EXPECT_EQ(d.profile_combo()->currentIndex(), 0);
    EXPECT_EQ(d.zh_analyzer_combo()->currentData().toString(), "auto");
    EXPECT_EQ(d.pinyin_resolver_combo()->currentData().toString(), "auto");
    EXPECT_EQ(d.zh_tone_marking_combo()->currentData().toString(), "all");
    EXPECT_EQ(d.braille_page_number_position_combo()->currentData().toString(), "top-right");
    EXPECT_EQ(d.braille_music_scheme_combo()->currentData().toString(), "single_line");
    d.apply();
    const Preferences& got = f.applied.at(0);
    EXPECT_EQ(got.language, "en_US");
    EXPECT_EQ(got.default_profile, "my_own_profile");
    EXPECT_EQ(got.zh_analyzer, "auto");
    EXPECT_EQ(got.zh_tone_marking, "all");
    EXPECT_EQ(got.braille_page_number_position, "top-right");
    EXPECT_EQ(got.tactile_page_profile, "generic");
}

TEST_F(SettingsDialogTest, ItemsShowTranslatedTextsAndUnknownIdsAsThemselves) {
    Fixture f;
    SettingsDialog& d = f.dialog;
    EXPECT_EQ(d.theme_combo()->itemText(2), "High contrast");
    EXPECT_EQ(d.zh_tone_marking_combo()->itemText(0), "Mark every tone");
    EXPECT_EQ(d.braille_page_number_position_combo()->itemText(3), "Bottom left");
    EXPECT_EQ(d.braille_music_scheme_combo()->itemText(0), "Single-line (melody / single part)");
    // The profile chooser drops the menu's mnemonic mark.
    EXPECT_EQ(d.profile_combo()->itemText(0), "Current Chinese braille (cn_current)");
    const int generic = d.tactile_page_profile_combo()->findData("generic");
    ASSERT_GE(generic, 0);
    EXPECT_EQ(d.tactile_page_profile_combo()->itemText(generic), "A4 (generic)");
    EXPECT_EQ(d.zh_analyzer_combo()->itemText(d.zh_analyzer_combo()->findData("char")),
              "Per-character");
}

TEST_F(SettingsDialogTest, RangesAndStepsAreThoseOfTheRecord) {
    Fixture f;
    SettingsDialog& d = f.dialog;
    struct Case {
        QSpinBox* spin;
        int min, max, step;
    };
    for (const Case& c :
         {Case{d.autosave_spin(), 0, 300, 5}, Case{d.braille_line_width_spin(), 8, 200, 1},
          Case{d.braille_page_height_spin(), 0, 200, 1},
          Case{d.braille_paragraph_indent_spin(), 0, 20, 1},
          Case{d.llm_timeout_spin(), 5, 600, 5}}) {
        EXPECT_EQ(c.spin->minimum(), c.min);
        EXPECT_EQ(c.spin->maximum(), c.max);
        EXPECT_EQ(c.spin->singleStep(), c.step);
    }
    EXPECT_DOUBLE_EQ(d.llm_temperature_spin()->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(d.llm_temperature_spin()->maximum(), 2.0);
    EXPECT_DOUBLE_EQ(d.llm_temperature_spin()->singleStep(), 0.1);
    EXPECT_EQ(d.llm_temperature_spin()->decimals(), 1);
    // A value typed between the steps is kept.
    d.autosave_spin()->setValue(7);
    d.apply();
    EXPECT_EQ(f.applied.at(0).autosave_interval_sec, 7);
}

// ---- the field rules --------------------------------------------------------------------------

TEST_F(SettingsDialogTest, FollowingTheSystemThemeGreysTheChoiceButKeepsIt) {
    Preferences prefs = sample().with_follow_system_theme(true);
    Fixture f(prefs);
    SettingsDialog& d = f.dialog;
    EXPECT_FALSE(d.theme_combo()->isEnabled());
    EXPECT_FALSE(d.field_label("theme")->isEnabled());
    EXPECT_EQ(d.theme_combo()->currentData().toString(), "dark");
    d.apply();
    EXPECT_EQ(f.applied.at(0).theme, "dark");
    d.follow_system_theme_check()->setChecked(false);
    EXPECT_TRUE(d.theme_combo()->isEnabled());
    EXPECT_TRUE(d.field_label("theme")->isEnabled());
    EXPECT_EQ(d.theme_combo()->currentData().toString(), "dark");
}

TEST_F(SettingsDialogTest, ToneMarkingFollowsTheChosenProfileAndAsksOncePerProfile) {
    // The studio's face for combo boxes, as at start.
    kelvara_ide::ui::widgets::report_combo_values();
    Fixture f(sample(), nullptr, {{"cn_current", false}, {"cn_ncb", true}});
    SettingsDialog& d = f.dialog;
    // cn_current defines its own tone marking: the combo is greyed, yet a
    // keyboard user still reaches it and hears why.
    EXPECT_TRUE(kelvara_ide::ui::widgets::is_greyed(d.zh_tone_marking_combo()));
    EXPECT_TRUE(d.zh_tone_marking_combo()->isEnabled());
    EXPECT_NE(d.zh_tone_marking_combo()->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(d.zh_tone_marking_combo()->accessibleDescription(),
              "The selected braille scheme defines its own tone marking, so it cannot be changed "
              "here.");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(d.zh_tone_marking_combo());
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->state().disabled);
    // The user's keys change nothing while it is greyed.
    const QString before = d.zh_tone_marking_combo()->currentData().toString();
    QTest::keyClick(d.zh_tone_marking_combo(), Qt::Key_Down);
    QTest::keyClick(d.zh_tone_marking_combo(), Qt::Key_End);
    EXPECT_EQ(d.zh_tone_marking_combo()->currentData().toString(), before);
    EXPECT_FALSE(d.field_label("zh_tone_marking")->isEnabled());
    EXPECT_FALSE(d.zh_tone_marking_hint()->isHidden());
    EXPECT_EQ(d.zh_tone_marking_hint()->text(),
              "The selected braille scheme defines its own tone marking, so it cannot be changed "
              "here.");
    EXPECT_EQ(d.zh_tone_marking_hint()->focusPolicy(), Qt::StrongFocus);
    // Greyed, it still keeps and gives back its value.
    d.apply();
    EXPECT_EQ(f.applied.at(0).zh_tone_marking, "none");

    select(d.profile_combo(), "cn_ncb");
    EXPECT_FALSE(kelvara_ide::ui::widgets::is_greyed(d.zh_tone_marking_combo()));
    EXPECT_TRUE(d.zh_tone_marking_combo()->accessibleDescription().isEmpty());
    EXPECT_TRUE(d.zh_tone_marking_combo()->isEnabled());
    EXPECT_TRUE(d.field_label("zh_tone_marking")->isEnabled());
    EXPECT_TRUE(d.zh_tone_marking_hint()->isHidden());
    select(d.profile_combo(), "cn_current");
    select(d.profile_combo(), "cn_ncb");
    EXPECT_EQ(f.tone_questions, (std::map<std::string, int>{{"cn_current", 1}, {"cn_ncb", 1}}));
}

TEST_F(SettingsDialogTest, TheLastCheckRowShowsLocalMinutesAndNeverForNoCheck) {
    EXPECT_EQ(SettingsDialog::format_last_check(0), "never");
    EXPECT_EQ(SettingsDialog::format_last_check(-5), "never");
    EXPECT_EQ(SettingsDialog::format_last_check(INT64_MAX), "never");
    const std::time_t when = 1700000000;
    std::tm local{};
    localtime_r(&when, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(SettingsDialog::format_last_check(when), QString::fromLatin1(expected));

    Fixture f;
    EXPECT_EQ(f.dialog.last_check_value()->text(), SettingsDialog::format_last_check(1234));
    f.dialog.update_last_check_display(when);
    EXPECT_EQ(f.dialog.last_check_value()->text(), QString::fromLatin1(expected));
    f.dialog.apply();
    // Only what is shown changed.
    EXPECT_EQ(f.applied.at(0).last_check_at, 1234);
}

TEST_F(SettingsDialogTest, BrowseStartsInTheTypedOrTheConfiguredFolderAndCancelChangesNothing) {
    kelvara_test::ScratchDir scratch("settings_browse");
    const fs::path configured = scratch.path() / "not" / "yet";
    QString started;
    QString answer;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(&dialog);
        if (chooser == nullptr) return int(QDialog::Rejected);
        started = chooser->directory().absolutePath();
        if (answer.isEmpty()) return int(QDialog::Rejected);
        chooser->selectFile(answer);
        return int(QDialog::Accepted);
    });
    Fixture f(sample().with_storage_dir(configured));
    f.dialog.storage_edit()->clear();
    f.dialog.browse_button()->click();
    EXPECT_TRUE(fs::is_directory(configured));
    EXPECT_EQ(started, QString::fromStdString(configured.string()));
    EXPECT_TRUE(f.dialog.storage_edit()->text().isEmpty());

    const QString typed = QString::fromStdString("  " + scratch.path().string() + "  ");
    f.dialog.storage_edit()->setText(typed);
    f.dialog.browse_button()->click();
    EXPECT_EQ(started, QString::fromStdString(scratch.path().string()));
    EXPECT_EQ(f.dialog.storage_edit()->text(), typed);

    answer = QString::fromStdString(configured.string());
    f.dialog.browse_button()->click();
    EXPECT_EQ(f.dialog.storage_edit()->text(), answer);
}

// ---- the language-model key -------------------------------------------------------------------

TEST_F(SettingsDialogTest, TheKeyIsShownOnlyAsItsStateAndSavedOnceOnApply) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    store.key = "old-key";
    Fixture f(sample(), store_ptr);
    SettingsDialog& d = f.dialog;
    QLineEdit* key = d.llm_api_key_edit();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(key->placeholderText(), "Saved — leave blank to keep");
    EXPECT_EQ(d.llm_key_status_value()->text(), "Saved");
    EXPECT_EQ(d.llm_key_status_value()->focusPolicy(), Qt::StrongFocus);

    d.apply();  // nothing typed: the stored key stays
    EXPECT_EQ(store.saves, 0);
    EXPECT_EQ(store.key, "old-key");

    type_key(key, " new key ");
    EXPECT_EQ(d.llm_key_status_value()->text(), "New key will be saved on Apply");
    EXPECT_EQ(d.llm_key_status_value()->accessibleDescription(), "New key will be saved on Apply");
    d.apply();
    EXPECT_EQ(store.key, " new key ");  // as typed, spaces and all
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(d.llm_key_status_value()->text(), "Saved");
    d.apply();
    EXPECT_EQ(store.saves, 1);
    for (const Preferences& prefs : f.applied) {
        EXPECT_EQ(prefs.to_dict().dump().find("new key"), std::string::npos);
    }
}

TEST_F(SettingsDialogTest, ClearKeyIsPendingUntilApplyAndTypingCancelsIt) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    store.key = "k";
    Fixture f(sample(), store_ptr);
    SettingsDialog& d = f.dialog;
    type_key(d.llm_api_key_edit(), "half");
    kelvara_test::AccessibilityCapture capture;
    d.llm_clear_key_button()->click();
    EXPECT_TRUE(d.llm_api_key_edit()->text().isEmpty());
    EXPECT_EQ(d.llm_key_status_value()->text(), "Will be cleared on Apply");
    // The focus stays on the button, so the new state is spoken, once.
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken[0].text, "Will be cleared on Apply");
    EXPECT_EQ(spoken[0].window(), &d);
    EXPECT_EQ(store.deletes, 0);

    // One character typed and deleted again: nothing pending any more.
    type_key(d.llm_api_key_edit(), "x");
    type_key(d.llm_api_key_edit(), "");
    EXPECT_EQ(d.llm_key_status_value()->text(), "Saved");
    d.apply();
    EXPECT_EQ(store.deletes, 0);
    EXPECT_EQ(store.key, "k");

    d.llm_clear_key_button()->click();
    d.apply();
    EXPECT_EQ(store.deletes, 1);
    EXPECT_TRUE(store.key.empty());
    EXPECT_EQ(d.llm_key_status_value()->text(), "Not set");
    EXPECT_EQ(d.llm_api_key_edit()->placeholderText(), "Paste API key");
    // Clearing when nothing is stored counts as done.
    d.llm_clear_key_button()->click();
    d.apply();
    EXPECT_EQ(d.llm_key_status_value()->text(), "Not set");
}

TEST_F(SettingsDialogTest, AStoreFailureIsShownAndSpokenAssertivelyAndRetriedOnTheNextApply) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    store.fail_save = true;
    Fixture f(sample(), store_ptr);
    SettingsDialog& d = f.dialog;
    kelvara_test::AccessibilityCapture capture;
    type_key(d.llm_api_key_edit(), "secret-123");
    d.apply();
    const QString failed = "Save failed — the key wasn't written (check disk or permissions)";
    EXPECT_EQ(d.llm_key_status_value()->text(), failed);
    EXPECT_EQ(d.llm_key_status_value()->accessibleDescription(), failed);
    EXPECT_EQ(d.llm_api_key_edit()->text(), "secret-123");
    ASSERT_EQ(f.applied.size(), 1U);  // the preferences are applied all the same
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken[0].text, failed);
    EXPECT_TRUE(spoken[0].assertive);
    EXPECT_EQ(spoken[0].window(), &d);
    for (const auto& event : capture.events()) EXPECT_FALSE(event.text.contains("secret"));

    store.fail_save = false;
    d.apply();
    EXPECT_EQ(store.key, "secret-123");
    EXPECT_EQ(store.saves, 2);

    store.fail_delete = true;
    d.llm_clear_key_button()->click();
    d.apply();
    EXPECT_EQ(d.llm_key_status_value()->text(),
              "Clear failed — the key is still on this machine (check permissions)");
    d.apply();
    EXPECT_EQ(store.deletes, 2);  // still pending, tried again
}

TEST_F(SettingsDialogTest, EscapeAfterTypingAKeyWritesNothingAndEmptiesTheField) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    Fixture f(sample(), store_ptr);
    type_key(f.dialog.llm_api_key_edit(), "typed");
    QTest::keyClick(&f.dialog, Qt::Key_Escape);
    EXPECT_EQ(f.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(store.saves, 0);
    EXPECT_TRUE(f.applied.empty());
    EXPECT_TRUE(f.dialog.llm_api_key_edit()->text().isEmpty());
}

TEST_F(SettingsDialogTest, WithoutAStoreTheRowsStayAndApplyWritesNothing) {
    Fixture f;
    EXPECT_EQ(f.dialog.llm_key_status_value()->text(), "Not set");
    type_key(f.dialog.llm_api_key_edit(), "k");
    f.dialog.apply();
    EXPECT_EQ(f.dialog.llm_api_key_edit()->text(), "k");
    EXPECT_EQ(f.dialog.llm_key_status_value()->text(), "New key will be saved on Apply");
    f.dialog.reject();
    EXPECT_TRUE(f.dialog.llm_api_key_edit()->text().isEmpty());
}

// ---- the language rebuild ---------------------------------------------------------------------

TEST_F(SettingsDialogTest, ALanguageSwitchRebuildsInPlaceKeepingUnappliedValuesAndTheKeyState) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    store.fail_save = true;
    Fixture f(sample(), store_ptr);
    SettingsDialog& d = f.dialog;
    d.set_apply_callback([&](const Preferences& prefs) {
        f.applied.push_back(prefs);
        kelvara_ide::i18n::set_locale(prefs.language);
    });
    d.tab_widget()->setCurrentIndex(1);
    type_key(d.llm_api_key_edit(), "typed-key");
    select(d.language_combo(), "zh_CN");
    d.apply();  // the save fails and is reported first
    EXPECT_EQ(d.llm_key_status_value()->text(),
              "Save failed — the key wasn't written (check disk or permissions)");
    // An edited value not yet applied.
    d.braille_line_width_spin()->setValue(77);
    f.profiles.push_back("added_later");
    settle();

    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("设置"));
    EXPECT_EQ(d.tab_widget()->currentIndex(), 1);
    EXPECT_EQ(d.tab_widget()->tabText(1), QString::fromUtf8("盲文排版(&L)"));
    EXPECT_EQ(d.apply_button()->text(),
              QString::fromStdString(kelvara_ide::i18n::tr("dialog.settings.apply_btn")));
    EXPECT_EQ(d.braille_line_width_spin()->value(), 77);
    EXPECT_EQ(d.language_combo()->currentData().toString(), "zh_CN");
    EXPECT_EQ(d.llm_api_key_edit()->text(), "typed-key");
    EXPECT_EQ(d.llm_key_status_value()->text(), QString::fromUtf8("点击应用后保存新密钥"));
    EXPECT_GE(d.profile_combo()->findData("added_later"), 0);
    // Only what Apply committed went out.
    ASSERT_EQ(f.applied.size(), 1U);
    EXPECT_EQ(f.applied[0].braille_line_width, 32);
    EXPECT_EQ(d.result_preferences().language, "zh_CN");
    // The memo outlives the rebuild.
    EXPECT_EQ(f.tone_questions.at("cn_current"), 1);
}

TEST_F(SettingsDialogTest, APendingDeletionSurvivesALanguageSwitch) {
    auto store_ptr = std::make_shared<FakeStore>();
    FakeStore& store = *store_ptr;
    store.key = "k";
    Fixture f(sample(), store_ptr);
    f.dialog.llm_clear_key_button()->click();
    kelvara_ide::i18n::set_locale("zh_CN");
    settle();
    EXPECT_EQ(
        f.dialog.llm_key_status_value()->text(),
        QString::fromStdString(kelvara_ide::i18n::tr("dialog.settings.llm_key_status_will_clear")));
    kelvara_ide::i18n::set_locale("en_US");
    settle();
    EXPECT_EQ(f.dialog.llm_key_status_value()->text(), "Will be cleared on Apply");
    f.dialog.apply();
    EXPECT_TRUE(store.key.empty());
}

TEST_F(SettingsDialogTest, EveryFocusableWidgetOfEveryTabHasAName) {
    for (const char* locale : {"en_US", "zh_CN"}) {
        kelvara_test::ScopedLocale scoped(locale);
        Fixture f(sample(), std::make_shared<FakeStore>(), {{"cn_current", false}});
        for (int tab = 0; tab < f.dialog.tab_widget()->count(); ++tab) {
            f.dialog.tab_widget()->setCurrentIndex(tab);
            EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(f.dialog), std::vector<std::string>{})
                << locale << " tab " << tab;
        }
        for (const char* id : {"language",
                               "theme",
                               "profile",
                               "zh_analyzer",
                               "pinyin_resolver",
                               "zh_tone_marking",
                               "autosave",
                               "storage_dir",
                               "braille_line_width",
                               "braille_page_height",
                               "braille_paragraph_indent",
                               "braille_page_number_position",
                               "braille_music_scheme",
                               "tactile_page_profile",
                               "last_check",
                               "llm_base_url",
                               "llm_model",
                               "llm_api_key",
                               "llm_key_status",
                               "llm_timeout",
                               "llm_temperature"}) {
            QLabel* label = f.dialog.field_label(id);
            ASSERT_NE(label, nullptr) << id;
            EXPECT_NE(label->buddy(), nullptr) << id;
        }
    }
}

TEST_F(SettingsDialogTest, NoTwoAccessKeysInReachOfAPageClash) {
    // A shared access key acts on neither widget: the toolkit only moves the
    // focus between them, so Alt+C neither cancelled nor cleared the key, and
    // a label's key sharing a tab's letter went now to the tab, now to the
    // field. The tabs are in reach from every page, with the page's buttons
    // and the labels of its fields.
    for (const char* locale : {"en_US", "zh_CN"}) {
        kelvara_test::ScopedLocale scoped(locale);
        Fixture f(sample(), std::make_shared<FakeStore>(), {{"cn_current", false}});
        QTabWidget* tabs = f.dialog.tab_widget();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            std::map<int, QStringList> by_key;
            const auto add = [&](const QString& text) {
                const QKeySequence key = QKeySequence::mnemonic(text);
                if (!key.isEmpty()) by_key[key[0].toCombined()] << text;
            };
            for (int other = 0; other < tabs->count(); ++other) add(tabs->tabText(other));
            for (QAbstractButton* button : f.dialog.findChildren<QAbstractButton*>()) {
                if (button->isVisibleTo(&f.dialog)) add(button->text());
            }
            for (QLabel* label : f.dialog.findChildren<QLabel*>()) {
                if (label->buddy() != nullptr && label->isVisibleTo(&f.dialog)) add(label->text());
            }
            ASSERT_FALSE(by_key.empty()) << locale << " tab " << tab;
            for (const auto& [key, texts] : by_key) {
                EXPECT_EQ(texts.size(), 1)
                    << locale << " tab " << tab << ": " << texts.join(" | ").toStdString();
            }
        }
    }
}

}  // namespace
