#pragma once
// MainWindow: the studio's one top-level window. Its central widget holds one
// tab per open document session (braille or graphic); around it sit the menu
// bar, the toolbar and the status bar. The window is also the WindowContext
// every flow is built with: the flows reach tabs, preferences and the status
// bar only through that interface.
//
// Construction always ends with exactly one untitled braille tab, active and
// fully wired. Per-tab signals reach the window in two layers: title
// connections made once per session for its whole life, and active
// connections made when a tab becomes active, held by the tab, and taken
// away when it stops being active. Every connection is made at most once (Qt's unique
// connection), so wiring a tab again changes nothing. A tab's panes hear
// their own tab's buses and hand their edits to their own controller, wired
// by the tab's session when it is built; the window never rewires them, and
// commands meant for the active tab's panes go through its session.
//
// Every wait the user sits through (a file load, a compile) runs a nested
// event loop on the GUI thread. While one runs, tab closes are refused and a
// window close ends the wait instead of tearing the tabs down under it. An
// open is the exception: it returns once the compile has started and ends
// (focus, status, the recent list) when that compile does, announced by
// open_finished.
//
// The class is split over several files by concern: window.cpp (building,
// tabs, wiring, status, waits, events, accessors), window_files.cpp (opening
// files and project bundles), window_merge.cpp (merging tabs) and
// window_settings.cpp (profiles, preferences, the personal dictionary and
// settings changes).
//
// GUI thread only. No exception leaves a slot: failures of a user gesture are
// logged.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/preferences_writer.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/features/editor_host.hpp"
#include "kelvara_ide/ui/main_window/blocking_waits.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/inline_figure_flow.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "kelvara_ide/ui/main_window/tab_manager.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

class QCloseEvent;
class QComboBox;
class QEvent;
class QLabel;
class QMenu;
class QShowEvent;
class QTabWidget;
class QTimer;

namespace kelvara::core {
struct Warning;
}  // namespace kelvara::core

namespace kelvara::pipeline {
class Pipeline;
}  // namespace kelvara::pipeline

namespace kelvara_ide::domain::project {
struct Project;
}  // namespace kelvara_ide::domain::project

namespace kelvara_ide::domain::recovery {
struct RecoveryRecord;
}  // namespace kelvara_ide::domain::recovery

namespace kelvara_ide::ui::mapping {
struct IrTreeNode;
}  // namespace kelvara_ide::ui::mapping

namespace kelvara_ide::ui::dialogs {
class FindReplaceDialog;
}  // namespace kelvara_ide::ui::dialogs

namespace kelvara_ide::ui::main_window {

class CaseFlow;
class EditDispatch;
class ExportFlow;
class F6EventFilter;
class FocusFlow;
class LayoutFlow;
class NavFlow;
class OverrideFlow;
class RecoveryFlow;
class SaveFlow;
struct DocumentSessionOptions;
class UpdateFlow;

// The three files the window reads; absent means each loader's default.
struct MainWindowOptions {
    std::optional<std::filesystem::path> preferences_path = std::nullopt;
    std::optional<std::filesystem::path> identity_path = std::nullopt;
    std::optional<std::filesystem::path> user_dict_path = std::nullopt;
    // The folder of the recovery copies; absent: the one beside the
    // settings file (domain::recovery::recovery_dir_for).
    std::optional<std::filesystem::path> recovery_dir = std::nullopt;
};

struct OpenFileOptions {
    // Record the file in the recent list after a successful open.
    bool push_recent = true;
    // Ask about unsaved changes before a file is loaded into the active tab.
    bool confirm_discard = true;
};

struct NewTabOptions {
    bool activate = true;
};

struct UpdatePreferencesOptions {
    // Keep the recent files another window added to the file on disk.
    bool merge_recent_files = true;
};

// What one off-thread read ended with: exactly one of the two.
struct SourceLoadResult {
    std::optional<input::SourceDocument> document;
    std::exception_ptr error;
};

// Tests reach the window's internals through a probe they define.
struct MainWindowProbe;

// The rest of a bundle being opened (window_files.cpp).
struct BundleTabsDue;

class MainWindow : public QMainWindow,
                   public WindowContext,
                   public UserDictHost,
                   public features::EditorHost,
                   public features::MusicLocateHost {
    Q_OBJECT

  public:
    static constexpr int DEFAULT_WIDTH = 1200;
    static constexpr int DEFAULT_HEIGHT = 800;
    // The longest a file load may take before the open fails.
    static constexpr int LOAD_TIMEOUT_MS = 90000;
    // How long a load thread is given to stop after its load.
    static constexpr int LOAD_THREAD_QUIT_WAIT_MS = 2000;
    // How long one slice of a bundle's tabs holds the window's thread, well
    // under the 50 ms after which a stall is felt and heard.
    static constexpr double BUNDLE_SLICE_MS = 25;
    // The answers of the save flow's question before a text save drops the
    // document's overrides, repeated with the same values.
    static constexpr std::string_view OVERRIDES_LOST_SAVE_TEXT = "save_text";
    static constexpr std::string_view OVERRIDES_LOST_SAVE_AS = "save_as";
    static constexpr std::string_view OVERRIDES_LOST_CANCEL = "cancel";

    explicit MainWindow(QWidget* parent = nullptr, const MainWindowOptions& options = {});
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // ---- WindowContext: documents and tabs ----------------------------------------
    controllers::ProjectController& controller() const override;
    features::LayoutState& layout_state() const override;
    std::vector<DocumentSession*> sessions() const override;
    std::vector<DocumentSession*> all_tabs() const override;
    DocumentSession* active_session() const override;

    // ---- WindowContext: panes and focus ---------------------------------------------
    PaneMap panes() const override;
    LabeledPaneMap labeled_panes() const override;
    const PaneMap& active_panes() const override;
    const LabeledPaneMap& active_labeled_panes() const override;
    std::vector<std::string> active_focus_pane_ids() const override;
    QUndoStack& undo_stack() const override;

    // ---- WindowContext: status and dialogs --------------------------------------------
    QStatusBar* statusBar() const override { return QMainWindow::statusBar(); }
    void report_status(const QString& message, const ReportStatusOptions& options = {}) override;
    QWidget* dialog_parent() const override;
    // Returns once the personal dictionary's saves asked for so far have
    // ended (each failure reported); closing the window does it too.
    void wait_for_user_dict_saves();

    // ---- WindowContext: preferences, restart and update ------------------------------
    domain::Preferences preferences() const override { return preferences_; }
    dialogs::SettingsDialog* active_settings_dialog() const override;
    QAction* restart_apply_action() const override;
    void update_preferences(const domain::Preferences& prefs) override;
    void update_preferences_beside(const domain::Preferences& prefs) override;
    bool confirm_close_all_tabs() override;

    // ---- WindowContext: saving, tabs and overrides ------------------------------------
    QTimer* autosave_timer() const override { return autosave_timer_; }
    QLabel* dirty_indicator() const override { return dirty_indicator_; }
    void write_kvr_bundle(DocumentSession& session, const std::filesystem::path& path) override;
    std::string tab_title_for(const DocumentSession& session) const override;
    std::optional<domain::Override> copy_override_to_session(
        const domain::Override& source_override, DocumentSession& target_session) override;

    // ---- WindowContext: beyond the core surface ---------------------------------------
    bool merging() const override { return merging_; }
    bool in_blocking_wait() const override { return blocking_waits_.active(); }
    void wire_case_signals(DocumentSession* session, const PaneMap& panes) override;
    QComboBox* profile_combo() const override;
    QComboBox* page_number_position_combo() const override;

    // ---- forwarding slots of the flows (window_flows.cpp) ----------------------------------
    // Menu entries, toolbar controls, shortcuts, the F6 filter and palette
    // commands reach the flows only through these.
    void on_close_file_triggered();
    void export_tactile_pages(DocumentSession& session);
    void on_export_tactile_pages_triggered();
    void focus_pane(const std::string& pane_id);
    void focus_pane_slot(int index);
    void focus_next_region();
    void focus_prev_region();
    const std::optional<std::string>& last_focused_pane_id() const;
    void set_last_focused_pane_id(std::optional<std::string> pane_id);
    void goto_heading(bool forward);
    void open_goto_heading();
    void on_toolbar_line_width_changed(int value);
    void on_toolbar_page_height_changed(int value);
    void on_toolbar_paragraph_indent_changed(int value);
    void on_toolbar_show_page_numbers_toggled(bool checked);
    void on_toolbar_page_number_position_changed(int index);
    void on_page_number_position_selected(const std::string& position);
    void on_toggle_page_numbers(bool checked);
    void on_toggle_page_break_marker(bool checked);
    // Switches the active braille tab to the profile `name` (nothing when it
    // is empty or already in use); a profile that cannot load is reported.
    void on_profile_changed(const std::string& name);
    void on_line_width_requested();
    void on_page_height_requested();
    void on_paragraph_indent_requested();
    void dispatch_clipboard_action(const std::string& method);
    void dispatch_undo();
    void dispatch_redo();
    void dispatch_find();
    void dispatch_replace();
    dialogs::FindReplaceDialog* find_replace_dialog() const;
    // The export flow, for the start-up code that hands it a page composer.
    ExportFlow& export_flow() const { return *export_flow_; }

    // ---- tabs ---------------------------------------------------------------------------
    // A new untitled braille tab on `profile`, else the active braille tab's
    // profile, else the preferences' default profile.
    DocumentSession* new_tab(const std::optional<std::string>& profile = std::nullopt,
                             const NewTabOptions& options = {});
    // A new graphic tab; loading its content is the caller's task.
    DocumentSession* new_graphic_tab(const NewTabOptions& options = {});
    // Every open tab's session, braille and graphic, in tab order (the live
    // list).
    const std::vector<DocumentSession*>& all_sessions() const;
    // The active session of any kind; null while no tab is active.
    DocumentSession* current_session() const;
    // The active session when it is a braille one, else null.
    DocumentSession* active_doc() const;
    // The active braille session; AssertionFailure otherwise.
    DocumentSession& require_doc() const;
    // The active session when it is a graphic one, else null.
    DocumentSession* active_graphic() const;

    // ---- braille-only accessors of the active tab (AssertionFailure otherwise) -------
    const std::shared_ptr<const kelvara::pipeline::Pipeline>& pipeline() const;
    // EditorHost: the active braille tab's pipeline, null without one.
    std::shared_ptr<const kelvara::pipeline::Pipeline> editor_pipeline() const override;
    // EditorHost: the window's settings.
    std::optional<domain::Preferences> editor_preferences() const override { return preferences_; }

    // ---- opening files (window_files.cpp) ------------------------------------------------
    // The one road from a file on disk to an open document; reports its own
    // failures and lets none escape. Returns without waiting for the
    // document's compile: the open ends when it does (open_finished).
    void open_file(const std::filesystem::path& path, const OpenFileOptions& options = {});
    // Opens still waiting for their document's compile to end.
    std::size_t opens_in_progress() const noexcept { return opens_in_progress_; }

    // ---- widgets and state the flows, the menus and the tests read ------------------------
    QTabWidget* tab_widget() const { return tab_widget_; }
    TabManager<DocumentSession>& tabs() const { return *tabs_; }
    const WindowActions& window_actions() const { return actions_; }
    const QString& last_ready_text() const { return last_ready_text_; }
    void set_last_ready_text(const QString& text) { last_ready_text_ = text; }
    // The profile feature overrides of `prefs` (the window's own when absent):
    // {"zh.tone": false} for the tone marking "none", true otherwise.
    kelvara::core::Json profile_feature_overrides(
        const std::optional<domain::Preferences>& prefs = std::nullopt) const;
    // Retitles every tab, with " *" for unsaved changes.
    void refresh_tab_titles();
    // refresh_tab_titles also inside a batch of new tabs (which waits for
    // its end otherwise): the batch's owner titles its tabs with it.
    void retitle_all_tabs();

    // ---- command slots (window_slots.cpp) ---------------------------------------------------
    void schedule_initial_focus_if_needed();
    void apply_initial_focus();
    void apply_autosave_pref();
    // Autosaves the project tabs, then writes the recovery copies.
    void maybe_autosave();
    // The start's offer to restore the work a run that did not end cleanly
    // left (window_recovery.cpp); start-up calls it once the window shows.
    void offer_recovery();
    RecoveryFlow& recovery_flow() const { return *recovery_flow_; }
    // The window title for the active braille tab's file with `dirty`.
    void refresh_window_title(bool dirty);
    // The overrides pane's requests, for code that holds the window.
    void on_override_remove_requested(const std::string& override_id);
    void on_override_copy_to_other_doc_requested(const std::string& override_id);
    // The override flow's IR row menu (built, not shown), measure jump and
    // warning jump, for callers that hold only the window.
    QMenu* build_ir_context_menu(const mapping::IrTreeNode& node);
    bool locate_music_measure(const std::string& part_id,
                              const std::string& measure_number) override;
    void on_warning_activated(const kelvara::core::Warning& warning);

    // ---- inline figures (window_figures.cpp) -----------------------------------------------
    // File -> Insert inline figure: a starter figure at the caret of the
    // active Markdown braille document, then opened in a linked tab.
    void insert_inline_figure();
    // Turns the picture placeholder at the caret (or the document's only
    // one) into an image figure, then opens it in a linked tab.
    void convert_image_to_figure();
    // Opens a figure block of the active braille document in a new linked
    // graphic tab; a block without a span or with a blank body opens nothing.
    void open_inline_figure_editor(const kelvara::ir::BlockPtr& block);

    // ---- graphic tab presentation and save routing (window_figures.cpp) --------------------
    // File -> Save and Save As: a graphic tab writes its figure back (no file
    // dialog; figure_save.hpp), a braille tab goes to the save flow.
    void on_save_triggered();
    void on_save_as_triggered();
    // The unsaved-changes question for the active tab, by its kind; true when
    // the caller may go on.
    bool confirm_discard_if_dirty();
    // Window title and dirty mark from the active tab, whatever its kind.
    void refresh_active_tab_presentation();
    // The connections that follow the tab in front: a braille tab's compile
    // status, dirty mark and path, a graphic tab's title; each held by the
    // tab, which cuts them when it leaves the front or closes.
    void wire_front_signals(DocumentSession& session);
    void on_active_graphic_changed();

  Q_SIGNALS:
    // An open_file call has ended: its document compiled and shown, focus in
    // its source and its status reported, or its failure reported, or its
    // tab closed meanwhile. Emitted once per call, possibly before the call
    // returns.
    void open_finished(const QString& path);

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    friend struct MainWindowProbe;

    // ---- construction -----------------------------------------------------------------------
    void build_ui(DocumentSession& initial_session);
    // Builds a braille session the way every braille tab is built: the
    // window's layout state, the preferences' frontend options, fresh copies
    // of the personal dictionary, the window's identity.
    // With `pipeline` (built by session_pipeline from braille_session_options
    // for `profile`) the session compiles with it instead of building one.
    std::unique_ptr<DocumentSession> make_braille_session(
        const std::string& profile,
        std::shared_ptr<kelvara::pipeline::Pipeline> pipeline = nullptr);
    // The options make_braille_session builds a session with.
    DocumentSessionOptions braille_session_options();
    // Adopts `built`, wires its title and adds its tab (new_tab's last steps).
    DocumentSession* add_braille_tab(std::unique_ptr<DocumentSession> built,
                                     const NewTabOptions& options);
    MenuHandlers menu_handlers();
    // Rebuilds File -> Recent from the window's preferences.
    void rebuild_recent_menu();

    // ---- tabs and the active document -------------------------------------------------------
    void on_tab_moved(int from_index, int to_index);
    void react_to_active_change(DocumentSession* previous, DocumentSession* current);
    void on_tab_close_requested(int index);
    void close_tab_at(int index);
    // A tab a merge closed, kept so that undoing the merge brings it back
    // (defined with the merge).
    struct ClosedTab;
    static ClosedTab closed_tab_of(const controllers::ProjectController& controller);
    void reopen_merged_tabs(std::vector<ClosedTab>& closed);
    void close_merged_tabs_again(std::vector<ClosedTab>& closed);
    void on_new_triggered();
    void sync_actions_for_active_tab();
    void on_close_tab_triggered();
    // Puts the keyboard focus in the tab now shown, where it was last in that
    // tab, else in its first pane.
    void focus_into_shown_tab();
    void on_next_tab_triggered();
    void on_prev_tab_triggered();
    // Says the name of the document a tab command, a close or a pick with the
    // pointer switched to, when it did.
    void say_document_after_switch(const DocumentSession* before);
    // Takes ownership of a session that has just become a tab.
    DocumentSession* adopt_session(std::unique_ptr<DocumentSession> session);
    // Forgets sessions whose tabs have closed (they are already shut down).
    void release_closed_sessions();

    // ---- session wiring and status ----------------------------------------------------------
    void wire_tab_title_signals(DocumentSession& session);
    // The title connections' slot: refresh_tab_titles, failures logged.
    void on_tab_title_signal();
    void on_dirty_changed(bool dirty);
    void on_path_changed(const OptionalPath& path);
    // A braille tab opened a project whose pictures `names` were kept unread.
    void on_assets_held(const std::vector<std::string>& names);
    void on_command_palette_triggered();
    void on_model_manager_triggered();

    // ---- off-thread loading and the active compile ------------------------------------------
    // One read in flight: its thread, its worker, its deadline and what
    // follows it. Defined with the window's loading code.
    class SourceLoad;
    // Called once per read on the GUI thread: with its result (the document,
    // the adapter's error or a time-out), or with nothing when the read was
    // dropped because its tab or the window closed.
    using SourceLoadDone = std::function<void(std::optional<SourceLoadResult>)>;
    // Starts reading `path` on a thread of its own and returns at once.
    // `target` is the tab the read is for (null for none): closing it drops
    // the read.
    void start_source_load(const std::filesystem::path& path, const DocumentSession* target,
                           SourceLoadDone done);
    // Ends `load`: its thread stops (`answered`: the worker has answered) or
    // goes to the reaper, then `done` runs. Nothing for a load already ended.
    void end_source_load(SourceLoad* load, std::optional<SourceLoadResult> result, bool answered);
    // Drops every read for `target`, or every read when it is null.
    void drop_source_loads(const DocumentSession* target);
    // Whether a read in flight is for `session`.
    bool reading_into(const DocumentSession& session) const;
    // The part of an open after its read: waits for the compile, then moves
    // focus, reports "Loaded" and the problems and updates the recent list;
    // `finish` ends the open.
    struct OpenLanding {
        // The profile the text's script chose, named in the report.
        std::optional<std::string> chosen_profile;
        // Whether the source pane had the keyboard when it was filled.
        bool focused_at_fill = false;
    };
    void continue_open_after_read(DocumentSession& opened, const std::filesystem::path& path,
                                  std::vector<kelvara::core::Warning> problems, bool push_recent,
                                  const std::function<void()>& finish, const OpenLanding& landing);
    void on_compile_started();
    void on_compile_finished();

    // ---- window events and shutdown ---------------------------------------------------------
    bool confirm_close_all_tabs_impl();
    void stop_update_threads();
    void on_export_triggered();

    // ---- update and case hooks --------------------------------------------------------------
    void on_check_updates_triggered();
    void on_restart_triggered();
    void on_restart_apply_triggered();
    void refresh_restart_apply_visibility();
    void maybe_warn_failed_update();
    void maybe_start_auto_update_check();

    // ---- opening files and bundles (window_files.cpp) -------------------------------------
    void on_open_triggered();
    bool session_is_pristine_untitled(DocumentSession& session) const;
    // Loads every document of a bundle into its tab and makes the first one
    // current; that tab, or null when nothing was opened (declined, failed
    // and reported). Its compile is not waited for: land_on_opened_bundle
    // follows it.
    // The documents after the first get their tabs in slices from the event
    // loop, so the window paints and speaks between them; `tabs_done` is
    // told once every tab is there (true) or the open was undone (false).
    DocumentSession* open_kvr_bundle(const std::filesystem::path& path, bool push_recent,
                                     bool confirm_discard,
                                     const std::function<void(bool)>& tabs_done);
    // Adds the next tabs of the bundle being opened, for about
    // `budget_ms` (at least one tab; a negative budget adds them all).
    void add_bundle_tabs_slice(double budget_ms);
    // Adds every tab still due from a bundle being opened, at once: a tab
    // made or a flow reaching for every tab meanwhile finds the bundle whole
    // and its documents together in their order.
    void complete_bundle_tabs();
    // The tab for one document of a bundle and whether it was created; null
    // with false when the discard question was declined.
    // A created tab compiles with `pipeline`, built beforehand for the
    // document's profile.
    std::pair<DocumentSession*, bool> tab_for_bundle_document(
        const domain::project::Project& project, bool reuse_blank, bool confirm_discard,
        const std::function<std::shared_ptr<kelvara::pipeline::Pipeline>()>& pipeline);
    // Tells, at once and aloud, what reading an opened file passed over.
    void report_open_problems(const std::filesystem::path& path,
                              const std::vector<kelvara::core::Warning>& problems);
    // After the first tab's compile: focus in its source, the status told.
    void land_on_opened_bundle(DocumentSession* first_session, const std::filesystem::path& path);
    void abandon_spawned_tabs(const std::vector<DocumentSession*>& spawned,
                              DocumentSession* restore);
    void report_open_failure(const std::filesystem::path& path, const std::exception_ptr& error);
    // True (after telling the user) for a standalone figure file.
    bool decline_graphic_file(const std::filesystem::path& path);
    void notify_graphic_retired();

    // ---- recovery copies (window_recovery.cpp) ----------------------------------------------
    // The recovery flow over `folder` with the window's hooks.
    std::unique_ptr<RecoveryFlow> make_recovery_flow(const std::filesystem::path& folder);
    // A tab for a recovered document: the pristine untitled tab when there
    // is one, else a new one; the document restored dirty and bound to its
    // own file.
    DocumentSession* open_recovered(const domain::project::Project& project,
                                    const domain::recovery::RecoveryRecord& record);

    // ---- merging tabs (window_merge.cpp) ----------------------------------------------------
    void on_merge_tabs_triggered();

    // ---- profiles, preferences and the personal dictionary (window_settings.cpp) -------------
    void on_profile_combo_changed(int index);
    void update_preferences(const domain::Preferences& prefs,
                            const UpdatePreferencesOptions& options);
    // The same without waiting for the disk: `written` runs on this thread
    // once the file holds `prefs` (never when the window goes first; the
    // window's end still writes them).
    void update_preferences_in_background(const domain::Preferences& prefs,
                                          std::function<void()> written);
    void on_clear_recents();
    DictEditResult add_to_user_pinyin_dict(const std::string& surface,
                                           const std::string& reading) override;
    DictEditResult add_to_user_seg_dict(const std::string& surface,
                                        const std::vector<std::string>& pieces) override;
    DictEditResult remove_from_user_dict(const std::string& surface);
    std::vector<std::pair<std::string, domain::user_dict::DictEntry>> user_dict_entries() const;
    void on_manage_user_dict_triggered();
    // The personal dictionary, loaded from `path` (the default when absent),
    // and the fresh copies every new braille session gets.
    void init_user_dict_flow(const std::optional<std::filesystem::path>& path);
    kelvara::pipeline::PinyinDict user_pinyin_snapshot() const;
    kelvara::pipeline::SegDict user_seg_snapshot() const;

    // ---- settings changes (window_settings.cpp) ------------------------------------------
    void on_settings_triggered();
    void apply_settings_change(domain::Preferences prefs);
    void on_system_color_scheme_changed();

    // ---- fields, in the order construction sets them -------------------------------------
    std::optional<std::filesystem::path> preferences_path_;
    std::optional<std::filesystem::path> identity_path_;
    domain::Preferences preferences_;
    domain::Identity identity_;
    // A Qt child of the window.
    features::LayoutState* layout_state_ = nullptr;
    // Set only while the settings dialog runs.
    dialogs::SettingsDialog* active_settings_dialog_ = nullptr;
    bool merging_ = false;
    // The tabs' compile waits running now; a Qt child of the window, so the
    // waits' loops are the window's children too.
    BlockingWaits blocking_waits_{this};
    std::size_t opens_in_progress_ = 0;
    // The bundle whose later tabs are still being added, if any, and whether
    // a slice of them is being added now.
    std::shared_ptr<BundleTabsDue> bundle_tabs_due_;
    bool adding_bundle_tabs_ = false;
    // The reads in flight, oldest first; each is a Qt child of the window.
    std::vector<SourceLoad*> source_loads_;
    // LOAD_TIMEOUT_MS; tests shorten it.
    int load_timeout_ms_ = LOAD_TIMEOUT_MS;

    std::unique_ptr<ExportFlow> export_flow_;
    std::unique_ptr<UpdateFlow> update_flow_;
    std::unique_ptr<CaseFlow> case_flow_;
    std::unique_ptr<LayoutFlow> layout_flow_;
    std::unique_ptr<EditDispatch> edit_dispatch_;
    std::unique_ptr<FocusFlow> focus_flow_;
    std::unique_ptr<NavFlow> nav_flow_;
    std::unique_ptr<SaveFlow> save_flow_;
    std::unique_ptr<OverrideFlow> override_flow_;
    std::unique_ptr<RecoveryFlow> recovery_flow_;

    QTabWidget* tab_widget_ = nullptr;
    std::unique_ptr<TabManager<DocumentSession>> tabs_;
    // The sessions of the open tabs, owned here; a closed tab's session is
    // shut down by the tab manager and released once no wait is on the stack.
    std::vector<std::unique_ptr<DocumentSession>> owned_sessions_;
    WindowActions actions_;
    QLabel* dirty_indicator_ = nullptr;
    QString last_ready_text_;
    QTimer* autosave_timer_ = nullptr;
    bool color_scheme_connected_ = false;
    // Outcomes of closed dialogs waiting for the window to be active again
    // (report_status with after_dialog), and the bound on that wait.
    struct PendingReport {
        QString message;
        bool assertive = false;
    };
    std::vector<PendingReport> pending_reports_;
    QTimer* pending_report_timer_ = nullptr;
    void deliver_pending_reports();
    std::unique_ptr<F6EventFilter> f6_filter_;
    // Set once a close has shut every tab down.
    bool sessions_shut_down_ = false;
    // An empty map for the any-kind pane accessors while no tab is active.
    const PaneMap no_panes_{};
    const LabeledPaneMap no_labeled_panes_{};

    // files, bundles, merge and settings
    // Shared, so that the window's other files need not see the flow's type
    // to destroy it.
    std::shared_ptr<class UserDictFlow> user_dict_flow_;
    // Shows the active braille tab's profile in the chooser (without its
    // change signal) and ticks it in the submenu; nothing without one.
    void show_active_profile();

    // inline figures
    // The active braille tab when its parser holds figures; reports and
    // answers null otherwise (silently when no braille tab is active).
    DocumentSession* figure_document();
    // Stores the source with the new fence and opens the figure in it.
    void open_inserted_figure(DocumentSession& doc, const FenceInsertion& inserted);

    // Where the settings file is written, and the context its completions
    // come back through: the writer goes first (it flushes and stops its
    // thread), so no completion is queued once the context is gone.
    QObject preferences_context_;
    domain::PreferencesWriter preferences_writer_;
};

}  // namespace kelvara_ide::ui::main_window
