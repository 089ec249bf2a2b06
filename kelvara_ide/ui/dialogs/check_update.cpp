#include "kelvara_ide/ui/dialogs/check_update.hpp"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::dialogs {
namespace {

Q_LOGGING_CATEGORY(check_update_log, "kelvara_ide.ui.dialogs.check_update", QtInfoMsg)

using i18n::qtr;

constexpr std::int64_t BAR_MAX = std::numeric_limits<int>::max();

// Bytes per bar unit so that `total` fits the bar's signed 32-bit range.
std::int64_t divisor_for(std::int64_t total) { return total > BAR_MAX ? total / BAR_MAX + 1 : 1; }

}  // namespace

CheckUpdateDialog::CheckUpdateDialog(updates::UpdateManifest manifest, QString current_version,
                                     QWidget* parent)
    : QDialog(parent),
      manifest_(std::move(manifest)),
      current_version_(std::move(current_version)) {
    build_ui();
}

CheckUpdateDialog* CheckUpdateDialog::for_manifest(QWidget* parent,
                                                   const updates::UpdateManifest& manifest,
                                                   const QString& current_version) {
    return new CheckUpdateDialog(manifest, current_version, parent);
}

// ---- states ---------------------------------------------------------------------------------

void CheckUpdateDialog::build_ui() {
    if (manifest_.check_unavailable) {
        build_check_unavailable();
    } else if (manifest_.check_failed) {
        build_check_failed();
    } else if (manifest_.available && manifest_.latest_version.has_value() &&
               !manifest_.latest_version->empty()) {
        build_available();
    } else {
        build_up_to_date();
    }
}

// A build that has no release channel to ask says so, rather than claiming
// that the running version is the latest.
void CheckUpdateDialog::build_check_unavailable() {
    state_ = State::check_unavailable;
    setWindowTitle(qtr("dialog.check_updates.unavailable_title"));
    new QVBoxLayout(this);
    body_label_ = add_label(qtr("dialog.check_updates.unavailable_body"), true);
    QDialogButtonBox* box = add_button_box();
    close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close_button_->setDefault(true);
}

void CheckUpdateDialog::build_check_failed() {
    state_ = State::check_failed;
    setWindowTitle(qtr("dialog.check_updates.failed_title"));
    new QVBoxLayout(this);
    body_label_ = add_label(qtr("dialog.check_updates.failed_body"), true);
    QDialogButtonBox* box = add_button_box();
    close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close_button_->setDefault(true);
}

void CheckUpdateDialog::build_up_to_date() {
    state_ = State::up_to_date;
    setWindowTitle(qtr("dialog.check_updates.no_update_title"));
    new QVBoxLayout(this);
    body_label_ = add_label(
        qtr("dialog.check_updates.no_update_body", {{"version", current_version_.toStdString()}}),
        false);
    QDialogButtonBox* box = add_button_box();
    close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close_button_->setDefault(true);
}

void CheckUpdateDialog::build_available() {
    state_ = State::available;
    setWindowTitle(qtr("dialog.check_updates.available_title"));
    new QVBoxLayout(this);
    body_label_ = add_label(qtr("dialog.check_updates.current_version_label",
                                {{"version", current_version_.toStdString()}}),
                            false);
    latest_label_ = add_label(qtr("dialog.check_updates.latest_version_label",
                                  {{"version", manifest_.latest_version.value_or("")}}),
                              false);
    QDialogButtonBox* box = add_button_box();
    later_button_ = box->addButton(qtr("dialog.button.update_later"), QDialogButtonBox::RejectRole);
    update_now_button_ =
        box->addButton(qtr("dialog.button.update_now"), QDialogButtonBox::ActionRole);
    update_now_button_->setDefault(true);
    connect(update_now_button_, &QPushButton::clicked, this, [this] { Q_EMIT update_requested(); });
}

void CheckUpdateDialog::build_downloading() {
    state_ = State::downloading;
    setWindowTitle(qtr("dialog.check_updates.downloading_title"));
    new QVBoxLayout(this);
    current_file_label_ = add_label(
        qtr("dialog.check_updates.downloading_label", {{"file", ""}, {"index", 0}, {"total", 0}}),
        false);
    progress_bar_ = new QProgressBar(this);
    progress_bar_->setRange(0, 0);
    progress_bar_->setAccessibleName(qtr("dialog.check_updates.progress_accessible_name"));
    layout()->addWidget(progress_bar_);
    bar_divisor_ = 1;
    QDialogButtonBox* box = add_button_box();
    cancel_button_ = box->addButton(qtr("dialog.button.cancel"), QDialogButtonBox::RejectRole);
    cancel_button_->setAutoDefault(false);
    cancel_button_->setDefault(false);
}

void CheckUpdateDialog::build_restart_required(const RestartRequiredCounts& counts) {
    state_ = State::restart_required;
    setWindowTitle(qtr("dialog.check_updates.restart_title"));
    new QVBoxLayout(this);
    body_label_ = add_label(
        qtr("dialog.check_updates.restart_body", {{"binary_count", counts.binary_count}}), true);
    QDialogButtonBox* box = add_button_box();
    restart_later_button_ =
        box->addButton(qtr("dialog.button.restart_later"), QDialogButtonBox::RejectRole);
    restart_now_button_ =
        box->addButton(qtr("dialog.button.restart_now"), QDialogButtonBox::AcceptRole);
    restart_now_button_->setDefault(true);
    // Connected after the box's own handling (added above), so the dialog is
    // already closed when the flow hears "later".
    connect(restart_later_button_, &QPushButton::clicked, this,
            [this] { Q_EMIT restart_later_requested(); });
    connect(restart_now_button_, &QPushButton::clicked, this,
            [this] { Q_EMIT restart_now_requested(); });
}

void CheckUpdateDialog::build_data_applied(std::int64_t file_count) {
    state_ = State::data_applied;
    setWindowTitle(qtr("dialog.check_updates.data_applied_title"));
    new QVBoxLayout(this);
    body_label_ =
        add_label(qtr("dialog.check_updates.data_applied_body", {{"count", file_count}}), false);
    QDialogButtonBox* box = add_button_box();
    done_close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    done_close_button_->setDefault(true);
}

QLabel* CheckUpdateDialog::add_label(const QString& text, bool word_wrap) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(word_wrap);
    widgets::make_readonly_focusable(label);
    layout()->addWidget(label);
    return label;
}

QDialogButtonBox* CheckUpdateDialog::add_button_box() {
    // Buttons carry our own texts with a role, never the box's standard
    // buttons: the box would put the toolkit's own English back on every
    // language change.
    auto* box = new QDialogButtonBox(this);
    // Only rejection is wired: Restart now (accept role) must leave the
    // dialog open while the flow starts the updater.
    connect(box, &QDialogButtonBox::rejected, this, &CheckUpdateDialog::reject);
    layout()->addWidget(box);
    return box;
}

void CheckUpdateDialog::clear_layout() {
    widgets::discard_layout(*this);
    progress_bar_ = nullptr;
    current_file_label_ = nullptr;
    cancel_button_ = nullptr;
    close_button_ = nullptr;
    done_close_button_ = nullptr;
    update_now_button_ = nullptr;
    later_button_ = nullptr;
    restart_now_button_ = nullptr;
    restart_later_button_ = nullptr;
    body_label_ = nullptr;
    latest_label_ = nullptr;
}

void CheckUpdateDialog::speak(const QString& text) { widgets::announce(text, {.source = this}); }

// ---- transitions ----------------------------------------------------------------------------

void CheckUpdateDialog::show_downloading() {
    downloading_ = true;
    state_initial_ = false;
    clear_layout();
    build_downloading();
    speak(windowTitle());
}

void CheckUpdateDialog::update_progress(const UpdateProgress& progress) {
    if (progress_bar_ == nullptr || current_file_label_ == nullptr) return;
    if (progress.overall_total > 0) {
        const std::int64_t divisor = divisor_for(progress.overall_total);
        const auto maximum = static_cast<int>(progress.overall_total / divisor);
        if (progress_bar_->maximum() != maximum || bar_divisor_ != divisor) {
            bar_divisor_ = divisor;
            progress_bar_->setRange(0, maximum);
        }
        progress_bar_->setValue(static_cast<int>(progress.overall_done / bar_divisor_));
    } else {
        progress_bar_->setRange(0, 0);
    }
    const QString line =
        qtr("dialog.check_updates.downloading_label", {{"file", progress.file_name.toStdString()},
                                                       {"index", progress.file_index + 1},
                                                       {"total", progress.total_files}});
    current_file_label_->setText(line);
    current_file_label_->setAccessibleDescription(line);
}

void CheckUpdateDialog::show_restart_required(const RestartRequiredCounts& counts) {
    downloading_ = false;
    state_initial_ = false;
    clear_layout();
    build_restart_required(counts);
    speak(windowTitle() + QStringLiteral(". ") + body_label_->text());
}

void CheckUpdateDialog::show_data_applied(std::int64_t file_count) {
    downloading_ = false;
    state_initial_ = false;
    clear_layout();
    build_data_applied(file_count);
    speak(windowTitle() + QStringLiteral(". ") + body_label_->text());
}

void CheckUpdateDialog::reject() {
    if (downloading_) Q_EMIT cancel_requested();
    QDialog::reject();
}

void CheckUpdateDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && state_initial_) {
        widgets::run_guarded(check_update_log, "rebuild the update dialog", [this] {
            clear_layout();
            build_ui();
        });
    }
    QDialog::changeEvent(event);
}

}  // namespace kelvara_ide::ui::dialogs
