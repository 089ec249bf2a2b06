#pragma once
// The settings dialog: a form over a copy of the window's preferences. It
// never changes the window itself; Apply hands the collected record to the
// callback the window registered, OK applies the same way and closes,
// Cancel closes and calls nothing (whatever an earlier Apply changed stays).
//
// The form covers the settings the window applies live: interface
// language, default profile, autosave interval, theme and following the
// system scheme, the Chinese tokenizer, pinyin source and tone marking, and
// the seven braille layout fields. Fields it does not show travel through
// unchanged.
//
// GUI thread only.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kelvara_ide::ui::dialogs {

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    using ProfileLister = std::function<std::vector<std::string>()>;
    using ApplyCallback = std::function<void(const domain::Preferences&)>;
    using CheckUpdatesCallback = std::function<void()>;

    // `profile_lister` fills the default-profile choice (called once here).
    SettingsDialog(domain::Preferences preferences, const ProfileLister& profile_lister,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    void set_apply_callback(ApplyCallback callback);
    void set_check_updates_callback(CheckUpdatesCallback callback);

    // The dialog's copy of the preferences with the form's values.
    domain::Preferences collected_preferences() const;
    // Shows a newer update-check time (an update check ended meanwhile).
    void set_last_check_at(std::int64_t epoch_seconds);

    // What the buttons do (reachable for tests and keyboard paths).
    void apply();
    void accept() override;

    QComboBox* language_combo() const { return language_; }
    QComboBox* profile_combo() const { return profile_; }
    QSpinBox* autosave_spin() const { return autosave_; }
    QComboBox* theme_combo() const { return theme_; }
    QCheckBox* follow_system_check() const { return follow_system_; }
    QComboBox* tone_marking_combo() const { return tone_marking_; }
    QComboBox* analyzer_combo() const { return analyzer_; }
    QComboBox* resolver_combo() const { return resolver_; }
    QCheckBox* show_page_numbers_check() const { return show_page_numbers_; }
    QCheckBox* page_break_marker_check() const { return page_break_marker_; }
    QComboBox* page_number_position_combo() const { return page_number_position_; }
    QComboBox* music_scheme_combo() const { return music_scheme_; }
    QSpinBox* line_width_spin() const { return line_width_; }
    QSpinBox* page_height_spin() const { return page_height_; }
    QSpinBox* paragraph_indent_spin() const { return paragraph_indent_; }
    QPushButton* check_now_button() const { return check_now_; }
    QPushButton* apply_button() const { return apply_button_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build();
    void fill_from(const domain::Preferences& prefs);
    void retranslate();

    domain::Preferences preferences_;
    ApplyCallback apply_callback_;
    CheckUpdatesCallback check_updates_callback_;

    QComboBox* language_ = nullptr;
    QComboBox* profile_ = nullptr;
    QSpinBox* autosave_ = nullptr;
    QComboBox* theme_ = nullptr;
    QCheckBox* follow_system_ = nullptr;
    QComboBox* tone_marking_ = nullptr;
    QComboBox* analyzer_ = nullptr;
    QComboBox* resolver_ = nullptr;
    QCheckBox* show_page_numbers_ = nullptr;
    QCheckBox* page_break_marker_ = nullptr;
    QComboBox* page_number_position_ = nullptr;
    QComboBox* music_scheme_ = nullptr;
    // Each id-valued combo and the key prefix of its item texts.
    std::vector<std::pair<QComboBox*, std::string>> id_combos_;
    QSpinBox* line_width_ = nullptr;
    QSpinBox* page_height_ = nullptr;
    QSpinBox* paragraph_indent_ = nullptr;
    QPushButton* check_now_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    // Each caption and the key of its text, for a language switch.
    std::vector<std::pair<QLabel*, std::string>> captions_;
};

}  // namespace kelvara_ide::ui::dialogs
