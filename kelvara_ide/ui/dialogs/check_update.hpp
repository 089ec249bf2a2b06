#pragma once
// The one dialog that carries an update from the check's answer through the
// download to its outcome. It checks, downloads and applies nothing itself:
// the update flow hands it the manifest and the running version, listens to
// its four signals and moves it on with its transition methods.
//
// States, one shown at a time in one vertical layout:
//   no check | check failed | up to date (1) | update available (2)   first states
//   downloading (3) -> restart required (4) | data applied (5)
// Every text sits in a read-only label that is a stop in the Tab chain, so a
// screen reader reaches it with Tab; the download's progress is one bar over
// the whole plan (one rising sweep, not one per file). Each transition is
// spoken once through the announcement helper with the dialog as its source.
//
// Every close the user starts goes through reject(): Close, Later, Cancel,
// Restart later, Escape and the frame's close control. Update now and
// Restart now leave the dialog open for the flow to move on.
//
// GUI thread only; no thread, no timer, no file.
#include <QDialog>
#include <QString>
#include <cstdint>

#include "kelvara_ide/updates/records.hpp"

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

// One progress report: the file now downloading (0-based within the plan)
// and bytes over the whole plan (overall_total 0: the plan gives no sizes).
struct UpdateProgress {
    std::int64_t file_index = 0;
    std::int64_t total_files = 0;
    QString file_name = {};
    std::int64_t overall_done = 0;
    std::int64_t overall_total = 0;
};

struct RestartRequiredCounts {
    // Files already replaced in place (taken, not shown).
    std::int64_t data_count = 0;
    // Program files staged for the updater plus the release's deletions.
    std::int64_t binary_count = 0;
};

class CheckUpdateDialog : public QDialog {
    Q_OBJECT

  public:
    enum class State {
        check_unavailable,
        check_failed,
        up_to_date,
        available,
        downloading,
        restart_required,
        data_applied
    };

    // Builds the first state before returning; does not show the dialog.
    CheckUpdateDialog(updates::UpdateManifest manifest, QString current_version,
                      QWidget* parent = nullptr);

    // The entry point callers use.
    static CheckUpdateDialog* for_manifest(QWidget* parent, const updates::UpdateManifest& manifest,
                                           const QString& current_version);

    void show_downloading();
    // Only in the downloading state; otherwise nothing changes.
    void update_progress(const UpdateProgress& progress);
    void show_restart_required(const RestartRequiredCounts& counts);
    void show_data_applied(std::int64_t file_count);

    // In the downloading state emits cancel_requested first; then closes the
    // dialog as rejected.
    void reject() override;

    State state() const noexcept { return state_; }
    bool downloading() const noexcept { return downloading_; }
    bool state_initial() const noexcept { return state_initial_; }

    // The current state's widgets; null where the state has none.
    QLabel* body_label() const { return body_label_; }
    QLabel* latest_version_label() const { return latest_label_; }
    QLabel* current_file_label() const { return current_file_label_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    QPushButton* close_button() const { return close_button_; }
    QPushButton* done_close_button() const { return done_close_button_; }
    QPushButton* later_button() const { return later_button_; }
    QPushButton* update_now_button() const { return update_now_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* restart_later_button() const { return restart_later_button_; }
    QPushButton* restart_now_button() const { return restart_now_button_; }

    // The bar's scale: bytes per bar unit (1 unless the plan's total exceeds
    // the bar's signed 32-bit range).
    std::int64_t bar_divisor() const noexcept { return bar_divisor_; }

  Q_SIGNALS:
    void update_requested();
    void cancel_requested();
    void restart_now_requested();
    void restart_later_requested();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build_ui();
    void build_check_unavailable();
    void build_check_failed();
    void build_up_to_date();
    void build_available();
    void build_downloading();
    void build_restart_required(const RestartRequiredCounts& counts);
    void build_data_applied(std::int64_t file_count);
    void clear_layout();

    QLabel* add_label(const QString& text, bool word_wrap);
    QDialogButtonBox* add_button_box();
    void speak(const QString& text);

    updates::UpdateManifest manifest_;
    QString current_version_;
    State state_ = State::up_to_date;
    bool downloading_ = false;
    bool state_initial_ = true;
    std::int64_t bar_divisor_ = 1;

    // The current state's widgets, cleared with the layout (the widgets
    // themselves go on the return to the event loop).

    QLabel* body_label_ = nullptr;
    QLabel* latest_label_ = nullptr;
    QLabel* current_file_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* done_close_button_ = nullptr;
    QPushButton* update_now_button_ = nullptr;
    QPushButton* later_button_ = nullptr;
    QPushButton* restart_now_button_ = nullptr;
    QPushButton* restart_later_button_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
