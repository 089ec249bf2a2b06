#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <stdexcept>
#include <vector>

#include "kelvara_ide/ui/dialogs/settings_dialog.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"
namespace {

using kelvara_ide::domain::Preferences;
using kelvara_ide::ui::dialogs::SettingsDialog;

std::vector<std::string> two_profiles() { return {"cn_current", "cn_ncb"}; }

Preferences sample() {
    Preferences prefs;
    prefs.default_profile = "cn_ncb";
    prefs.autosave_interval_sec = 30;
    prefs.zh_tone_marking = "all";
    prefs.braille_line_width = 32;
    prefs.recent_files = {"/tmp/a.md"};
    prefs.last_check_at = 1234;
    return prefs;
}

TEST(SettingsDialog, FormStartsFromTheRecordAndUnchangedFormGivesItBack) {
    SettingsDialog dialog(sample(), two_profiles);
    EXPECT_EQ(dialog.profile_combo()->currentData().toString(), "cn_ncb");
    EXPECT_EQ(dialog.autosave_spin()->value(), 30);
    EXPECT_EQ(dialog.line_width_spin()->value(), 32);
    EXPECT_EQ(dialog.collected_preferences(), sample());
}

TEST(SettingsDialog, ApplyHandsOverTheEditedRecordAndOkAppliesOnceMore) {
    SettingsDialog dialog(sample(), two_profiles);
    std::vector<Preferences> applied;
    dialog.set_apply_callback([&](const Preferences& prefs) { applied.push_back(prefs); });
    dialog.tone_marking_combo()->setCurrentIndex(dialog.tone_marking_combo()->findData("none"));
    dialog.autosave_spin()->setValue(0);
    dialog.apply_button()->click();
    ASSERT_EQ(applied.size(), 1U);
    EXPECT_EQ(applied[0].zh_tone_marking, "none");
    EXPECT_EQ(applied[0].autosave_interval_sec, 0);
    // Fields the form does not show ride along.
    EXPECT_EQ(applied[0].recent_files, sample().recent_files);
    EXPECT_EQ(applied[0].last_check_at, 1234);

    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(applied.size(), 2U);
    EXPECT_EQ(applied[1], applied[0]);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(SettingsDialog, CancelCallsNothingAndCheckNowCallsItsCallback) {
    SettingsDialog dialog(sample(), two_profiles);
    int applied = 0;
    int checks = 0;
    dialog.set_apply_callback([&](const Preferences&) { ++applied; });
    dialog.set_check_updates_callback([&] { ++checks; });
    dialog.check_now_button()->click();
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(SettingsDialog, AFailingApplyKeepsTheDialogOpen) {
    SettingsDialog dialog(sample(), two_profiles);
    dialog.set_apply_callback([](const Preferences&) { throw std::runtime_error("disk full"); });
    dialog.setResult(-1);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), -1);
}

TEST(SettingsDialog, AnUnknownStoredValueIsShownAndKept) {
    Preferences prefs = sample();
    prefs.default_profile = "my_own_profile";
    SettingsDialog dialog(prefs, two_profiles);
    EXPECT_EQ(dialog.collected_preferences().default_profile, "my_own_profile");
}

TEST(SettingsDialog, EveryFieldHasANameForScreenReaders) {
    kelvara_test::ScopedLocale english("en_US");
    SettingsDialog dialog(sample(), two_profiles);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

}  // namespace
