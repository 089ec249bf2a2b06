// Profiles, preferences, the personal dictionary and settings changes.
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

void MainWindow::on_profile_combo_changed(int /*index*/) {}

void MainWindow::on_profile_changed(const std::string& /*name*/) {}

void MainWindow::update_preferences(const domain::Preferences& prefs,
                                    const UpdatePreferencesOptions& /*options*/) {
    preferences_ = prefs;
}

void MainWindow::on_clear_recents() {}

bool MainWindow::add_to_user_pinyin_dict(const std::string& /*surface*/,
                                         const std::string& /*reading*/) {
    return false;
}

bool MainWindow::add_to_user_seg_dict(const std::string& /*surface*/,
                                      const std::vector<std::string>& /*pieces*/) {
    return false;
}

bool MainWindow::remove_from_user_dict(const std::string& /*surface*/) { return false; }

std::vector<std::pair<std::string, domain::user_dict::DictEntry>> MainWindow::user_dict_entries()
    const {
    return {};
}

void MainWindow::on_manage_user_dict_triggered() {}

void MainWindow::init_user_dict_flow(const std::optional<std::filesystem::path>& /*path*/) {}

kelvara::pipeline::PinyinDict MainWindow::user_pinyin_snapshot() const { return {}; }

kelvara::pipeline::SegDict MainWindow::user_seg_snapshot() const { return {}; }

void MainWindow::on_settings_triggered() {}

void MainWindow::apply_settings_change(domain::Preferences /*prefs*/) {}

void MainWindow::on_system_color_scheme_changed() {}

}  // namespace kelvara_ide::ui::main_window
