#pragma once
// The picker behind File -> Merge tabs: the target tab (its text leads),
// the tabs to fold in, ticked and in merge order, and whether the source
// tabs close afterwards. A warning shows while the picked tabs use
// different braille profiles, since the merge recompiles everything under
// the target's profile.
//
// The dialog merges nothing and changes no session; the caller reads
// target_session, source_sessions and close_sources after an accepted run.
// Rows are bound to their sessions by position in the pinned list, never by
// title, so equal titles and reordering cannot confuse them. Every session
// given must be a braille session. GUI thread only.
#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kelvara_ide::ui::main_window {
class DocumentSession;
}  // namespace kelvara_ide::ui::main_window

namespace kelvara_ide::ui::dialogs {

struct MergeTabsDialogOptions {
    // Every candidate, in tab order.
    std::vector<main_window::DocumentSession*> sessions;
    // Preselected as the target when it is one of `sessions`.
    main_window::DocumentSession* active = nullptr;
    // Display titles, parallel to `sessions`.
    std::vector<QString> titles;
    bool default_close_sources = true;
    // The profile a session's document requests, for the warning shown while
    // the merge involves more than one. The window supplies it, so the dialog
    // needs nothing of the window; without it no warning is shown.
    std::function<std::string(const main_window::DocumentSession&)> profile_of = {};
};

class MergeTabsDialog : public QDialog {
    Q_OBJECT

  public:
    // ValueError "MergeTabsDialog: sessions / titles length mismatch" when
    // the two lists differ in length.
    explicit MergeTabsDialog(MergeTabsDialogOptions options, QWidget* parent = nullptr);
    ~MergeTabsDialog() override;
    MergeTabsDialog(const MergeTabsDialog&) = delete;
    MergeTabsDialog& operator=(const MergeTabsDialog&) = delete;

    // The current target (null only without sessions).
    main_window::DocumentSession* target_session() const { return target_; }
    // The ticked sources in list order; empty unless accepted.
    std::vector<main_window::DocumentSession*> source_sessions() const { return sources_; }
    // The box's state when accepted, else the default.
    bool close_sources() const { return close_sources_; }

    QComboBox* target_combo() const { return target_combo_; }
    QListWidget* source_list() const { return source_list_; }
    QPushButton* up_button() const { return up_button_; }
    QPushButton* down_button() const { return down_button_; }
    QLabel* profile_warning() const { return profile_warning_; }
    QCheckBox* close_sources_check() const { return close_sources_check_; }
    QPushButton* ok_button() const { return ok_button_; }

  private:
    void build_ui(bool default_close_sources);
    void populate_target_combo();
    void refresh_source_list();
    void refresh_profile_warning();
    void refresh_ok_enabled();
    std::vector<main_window::DocumentSession*> involved_sessions() const;
    void on_target_changed(int index);
    void on_source_item_changed(QListWidgetItem* item);
    void on_move_up();
    void on_move_down();
    void on_accept();
    void move_current(int delta);

    std::vector<main_window::DocumentSession*> sessions_;
    std::function<std::string(const main_window::DocumentSession&)> profile_of_;
    std::vector<QString> titles_;
    main_window::DocumentSession* target_ = nullptr;
    std::vector<main_window::DocumentSession*> sources_;
    bool close_sources_ = true;
    QLabel* target_label_ = nullptr;
    QComboBox* target_combo_ = nullptr;
    QLabel* sources_label_ = nullptr;
    QListWidget* source_list_ = nullptr;
    QPushButton* up_button_ = nullptr;
    QPushButton* down_button_ = nullptr;
    QLabel* profile_warning_ = nullptr;
    bool profile_warning_visible_ = false;
    bool announce_ready_ = false;
    QCheckBox* close_sources_check_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QMetaObject::Connection item_changed_;
};

}  // namespace kelvara_ide::ui::dialogs
