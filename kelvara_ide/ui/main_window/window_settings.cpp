// Profiles, preferences, the personal dictionary and settings changes.
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QScopeGuard>
#include <QVariant>
#include <exception>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/llm/secret.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/settings.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

// The settings dialog's view of the per-user key store: only whether a key
// is stored, and saving or deleting it.
class KeyStoreAccess final : public dialogs::SettingsDialog::KeyStore {
  public:
    bool has_key() const override { return store_.has_key(); }
    bool save_key(const std::string& api_key) override { return store_.save_key(api_key); }
    bool delete_key() override { return store_.delete_key(); }

  private:
    llm::LLMSecretStore store_;
};

}  // namespace

// ---- profile switching ------------------------------------------------------------------------

void MainWindow::on_profile_combo_changed(int index) {
    QComboBox* combo = actions_.profile_combo;
    if (combo == nullptr) return;
    const QVariant data = combo->itemData(index);
    if (!data.isValid() || data.typeId() != QMetaType::QString) return;
    on_profile_changed(data.toString().toStdString());
}

void MainWindow::on_profile_changed(const std::string& name) {
    if (name.empty() || name == pipeline()->profile()) return;
    DocumentSession& session = require_doc();
    const std::string previous = pipeline()->profile();
    try {
        session.controller().set_profile(name);
    } catch (const std::exception& error) {
        dialogs::critical(
            this, qtr("toolbar.profile.error_title"),
            qtr("toolbar.profile.error_body", {{"name", name}, {"exc", error.what()}}));
        set_combo_profile_silently(actions_.profile_combo, previous);
        show_active_profile();
        report_status(qtr("status.profile_load_failed", {{"name", name}}), {.assertive = true});
        return;
    }
    update_preferences(preferences_.with_default_profile(name), {});
    session.wait_for_compile_after_change();
    report_status(qtr("status.profile_changed", {{"name", name}}));
    // The surface the user did not use now agrees with the one they did.
    set_combo_profile_silently(actions_.profile_combo, name);
    if (active_doc() != nullptr) {
        sync_profile_menu_to_pipeline(actions_.profile_menu, pipeline()->profile());
    }
}

void MainWindow::show_active_profile() {
    if (active_doc() == nullptr) return;
    set_combo_profile_silently(actions_.profile_combo, pipeline()->profile());
    sync_profile_menu_to_pipeline(actions_.profile_menu, pipeline()->profile());
}

// ---- preferences ------------------------------------------------------------------------------

void MainWindow::update_preferences(const domain::Preferences& prefs,
                                    const UpdatePreferencesOptions& options) {
    preferences_ = prefs;
    // Through the writer, which may still hold an earlier record, and
    // waited for: the file must never go back to that record afterwards.
    preferences_writer_.save(preferences_, preferences_path_,
                             {.merge_recent_files = options.merge_recent_files});
    preferences_writer_.flush();
    rebuild_recent_menu();
}

void MainWindow::update_preferences_in_background(const domain::Preferences& prefs,
                                                  std::function<void()> written) {
    preferences_ = prefs;
    preferences_writer_.save(preferences_, preferences_path_, {},
                             [context = &preferences_context_, written = std::move(written)](bool) {
                                 QMetaObject::invokeMethod(context, written, Qt::QueuedConnection);
                             });
    rebuild_recent_menu();
}

void MainWindow::on_clear_recents() {
    domain::Preferences cleared = preferences_;
    cleared.recent_files.clear();
    // The file gets the empty list, not the entries it held before.
    update_preferences(cleared, {.merge_recent_files = false});
}

// ---- the personal dictionary --------------------------------------------------------------------

void MainWindow::init_user_dict_flow(const std::optional<std::filesystem::path>& path) {
    user_dict_flow_ = std::make_shared<UserDictFlow>(*this, path);
}

kelvara::pipeline::PinyinDict MainWindow::user_pinyin_snapshot() const {
    return user_dict_flow_ ? user_dict_flow_->pinyin_snapshot() : kelvara::pipeline::PinyinDict{};
}

kelvara::pipeline::SegDict MainWindow::user_seg_snapshot() const {
    return user_dict_flow_ ? user_dict_flow_->segment_snapshot() : kelvara::pipeline::SegDict{};
}

DictEditResult MainWindow::add_to_user_pinyin_dict(const std::string& surface,
                                                   const std::string& reading) {
    return user_dict_flow_->add_reading(surface, reading);
}

DictEditResult MainWindow::add_to_user_seg_dict(const std::string& surface,
                                                const std::vector<std::string>& pieces) {
    return user_dict_flow_->add_segments(surface, pieces);
}

DictEditResult MainWindow::remove_from_user_dict(const std::string& surface) {
    return user_dict_flow_->remove(surface);
}

std::vector<std::pair<std::string, domain::user_dict::DictEntry>> MainWindow::user_dict_entries()
    const {
    return user_dict_flow_->entries();
}

void MainWindow::on_manage_user_dict_triggered() { user_dict_flow_->open_manager(); }

void MainWindow::wait_for_user_dict_saves() {
    if (user_dict_flow_) user_dict_flow_->wait_for_saves();
}

// ---- settings changes ---------------------------------------------------------------------------

void MainWindow::on_settings_triggered() {
    auto* dialog =
        new dialogs::SettingsDialog({.preferences = preferences_,
                                     .profile_lister = [] { return core::list_profiles(); },
                                     .secret_store = std::make_shared<KeyStoreAccess>(),
                                     .parent = this});
    dialog->set_apply_callback(
        [this](const domain::Preferences& prefs) { apply_settings_change(prefs); });
    dialog->set_check_updates_callback([this] { on_check_updates_triggered(); });
    active_settings_dialog_ = dialog;
    const auto reset = qScopeGuard([this] { active_settings_dialog_ = nullptr; });
    dialogs::run_modal(dialog);
}

void MainWindow::apply_settings_change(domain::Preferences prefs) {
    // An update check may have finished while the dialog was open; the
    // dialog's copy of its time is older then.
    prefs.last_check_at = preferences_.last_check_at;
    const bool language_changed = prefs.language != preferences_.language;
    const bool theme_changed = prefs.theme != preferences_.theme ||
                               prefs.follow_system_theme != preferences_.follow_system_theme;
    const bool analyzer_changed = prefs.zh_analyzer != preferences_.zh_analyzer;
    const bool resolver_changed = prefs.pinyin_resolver != preferences_.pinyin_resolver;
    const bool tone_changed = prefs.zh_tone_marking != preferences_.zh_tone_marking;

    update_preferences(prefs, {});
    apply_autosave_pref();
    layout_state_->sync_from_preferences(preferences_);

    if (analyzer_changed || resolver_changed || tone_changed) {
        const kelvara::core::Json features = profile_feature_overrides(preferences_);
        for (DocumentSession* session : sessions()) {
            session->controller().set_frontend_options({.analyzer = preferences_.zh_analyzer,
                                                        .resolver = preferences_.pinyin_resolver,
                                                        .profile_features = features});
        }
    }
    if (language_changed) {
        try {
            i18n::set_locale(preferences_.language);
        } catch (const kelvara::core::ValueError&) {
            // Saved as chosen; the interface keeps its language.
        }
    }
    if (theme_changed) {
        try {
            resources::set_theme(resources::effective_theme_id(preferences_.follow_system_theme,
                                                               preferences_.theme));
        } catch (const kelvara::core::ValueError&) {
            // Saved as chosen; the interface keeps its theme.
        }
    }
}

void MainWindow::on_system_color_scheme_changed() {
    if (!preferences_.follow_system_theme) return;
    try {
        resources::set_theme(resources::effective_theme_id(true, preferences_.theme));
    } catch (const kelvara::core::ValueError&) {
        // An unregistered theme id: the current theme stays.
    }
}

}  // namespace kelvara_ide::ui::main_window
