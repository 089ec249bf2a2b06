#pragma once
// Menus and toolbar built on a bare main window whose handlers record what
// ran, in English, over a layout state of the test's choosing.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "support/studio_scopes.hpp"

namespace kelvara_test {

namespace mw = kelvara_ide::ui::main_window;
namespace features = kelvara_ide::ui::features;

inline const std::vector<std::string> TEST_PROFILES = {"cn_current", "cn_ncb", "xx_plain"};

class MenusFixture : public ::testing::Test {
  protected:
    // The layout the menus and the toolbar start from.
    virtual features::BraillePaneLayout initial_layout() const { return {}; }

    void build(const std::string& active_profile = "cn_ncb", bool with_menus = true) {
        layout = std::make_unique<features::LayoutState>(initial_layout());
        record_all();
        if (with_menus) {
            mw::build_menu(window, actions, handlers, *layout, TEST_PROFILES, active_profile);
        }
        mw::build_toolbar(window, actions, handlers, *layout, TEST_PROFILES, active_profile);
        if (with_menus) mw::build_focus_shortcuts(window, actions);
    }

    // Every handler appends its name (and argument) to `ran`; the toolbar
    // layout handlers also write into the layout state, as the window's do.
    void record_all() {
        const auto note = [this](const char* name) {
            return [this, name] { ran.push_back(name); };
        };
        auto& h = handlers;
        h.new_tab = note("new");
        h.insert_inline_figure = note("insert_inline_figure");
        h.convert_image_to_figure = note("convert_image_to_figure");
        h.export_tactile_pages = note("export_tactile_pages");
        h.open = note("open");
        h.save = note("save");
        h.save_as = note("save_as");
        h.close_tab = note("close_tab");
        h.merge_tabs = note("merge_tabs");
        h.export_document = note("export");
        h.next_tab = note("next_tab");
        h.prev_tab = note("prev_tab");
        h.quit = note("quit");
        h.undo = note("undo");
        h.redo = note("redo");
        h.clipboard_action = [this](const std::string& op) { ran.push_back("clipboard:" + op); };
        h.find = note("find");
        h.replace = note("replace");
        h.focus_pane = [this](std::size_t i) { ran.push_back("focus:" + std::to_string(i)); };
        h.focus_next_region = note("next_region");
        h.focus_prev_region = note("prev_region");
        h.prev_heading = note("prev_heading");
        h.next_heading = note("next_heading");
        h.goto_heading = note("goto_heading");
        h.profile_chosen = [this](const std::string& id) { ran.push_back("profile:" + id); };
        h.line_width_requested = note("line_width?");
        h.page_height_requested = note("page_height?");
        h.paragraph_indent_requested = note("paragraph_indent?");
        h.toggle_page_numbers = [this](bool on) {
            ran.push_back(on ? "page_numbers:on" : "page_numbers:off");
        };
        h.toggle_page_break_marker = [this](bool on) {
            ran.push_back(on ? "marker:on" : "marker:off");
        };
        h.page_number_position_chosen = [this](const std::string& v) {
            ran.push_back("corner:" + v);
        };
        h.command_palette = note("command_palette");
        h.model_manager = note("model_manager");
        h.manage_user_dict = note("manage_user_dict");
        h.settings = note("settings");
        h.restart = note("restart");
        h.restart_apply = note("restart_apply");
        h.refresh_restart_apply_visibility = note("refresh_restart_apply");
        h.check_updates = note("check_updates");
        h.profile_combo_changed = [this](int i) { ran.push_back("combo:" + std::to_string(i)); };
        h.toolbar_line_width_changed = [this](int v) {
            ran.push_back("tb_line_width:" + std::to_string(v));
            layout->set_line_width(v);
        };
        h.toolbar_page_height_changed = [this](int v) {
            ran.push_back("tb_page_height:" + std::to_string(v));
            layout->set_page_height(v);
        };
        h.toolbar_paragraph_indent_changed = [this](int v) {
            ran.push_back("tb_indent:" + std::to_string(v));
            layout->set_paragraph_indent(v);
        };
        h.toolbar_show_page_numbers_toggled = [this](bool on) {
            ran.push_back(on ? "tb_page_numbers:on" : "tb_page_numbers:off");
            layout->set_show_page_numbers(on);
        };
        h.toolbar_page_number_position_changed = [this](int i) {
            ran.push_back("tb_corner:" + std::to_string(i));
            const QVariant data = actions.page_number_position_combo->itemData(i);
            layout->set_page_number_position(data.toString().toStdString());
        };
        h.open_recent = [this](const std::filesystem::path& p) {
            ran.push_back("open_recent:" + p.string());
        };
        h.clear_recents = note("clear_recents");
    }

    // The check state of each Tools -> page-number corner, in menu order.
    std::vector<bool> corner_checks() const {
        std::vector<bool> out;
        for (const auto& [id, action] : actions.page_number_position_actions) {
            out.push_back(action->isChecked());
        }
        return out;
    }

    ScopedLocale locale{"en_US"};
    QMainWindow window;
    std::unique_ptr<features::LayoutState> layout;
    mw::WindowActions actions;
    mw::MenuHandlers handlers;
    std::vector<std::string> ran;
};

}  // namespace kelvara_test
