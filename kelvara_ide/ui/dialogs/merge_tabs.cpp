#include "kelvara_ide/ui/dialogs/merge_tabs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using main_window::DocumentSession;

constexpr int DIALOG_WIDTH = 480;
constexpr int DIALOG_HEIGHT = 380;

}  // namespace

MergeTabsDialog::MergeTabsDialog(MergeTabsDialogOptions options, QWidget* parent)
    : QDialog(parent) {
    setObjectName("MergeTabsDialog");
    setWindowTitle(i18n::qtr("dialog.merge_tabs.title"));
    setAccessibleName(i18n::qtr("dialog.merge_tabs.title"));
    setModal(true);
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    if (options.sessions.size() != options.titles.size()) {
        throw kelvara::core::ValueError("MergeTabsDialog: sessions / titles length mismatch");
    }
    sessions_ = std::move(options.sessions);
    profile_of_ = std::move(options.profile_of);
    titles_ = std::move(options.titles);
    const bool active_listed =
        std::find(sessions_.begin(), sessions_.end(), options.active) != sessions_.end();
    target_ = active_listed && options.active != nullptr
                  ? options.active
                  : (sessions_.empty() ? nullptr : sessions_.front());
    close_sources_ = options.default_close_sources;
    build_ui(options.default_close_sources);
    populate_target_combo();
    refresh_source_list();
    refresh_profile_warning();
}

MergeTabsDialog::~MergeTabsDialog() = default;

void MergeTabsDialog::build_ui(bool default_close_sources) {
    auto* layout = new QVBoxLayout(this);
    target_label_ = new QLabel(i18n::qtr("dialog.merge_tabs.target_label"), this);
    target_combo_ = new QComboBox(this);
    target_combo_->setAccessibleName(i18n::qtr("dialog.merge_tabs.target_accessible"));
    target_label_->setBuddy(target_combo_);
    sources_label_ = new QLabel(i18n::qtr("dialog.merge_tabs.sources_label"), this);
    source_list_ = new QListWidget(this);
    source_list_->setAccessibleName(i18n::qtr("dialog.merge_tabs.sources_accessible"));
    source_list_->setAccessibleDescription(i18n::qtr("dialog.merge_tabs.sources_description"));
    sources_label_->setBuddy(source_list_);
    widgets::speak_ticks(source_list_);
    up_button_ = new QPushButton(i18n::qtr("dialog.merge_tabs.move_up"), this);
    down_button_ = new QPushButton(i18n::qtr("dialog.merge_tabs.move_down"), this);

    layout->addWidget(target_label_);
    layout->addWidget(target_combo_);
    layout->addWidget(sources_label_);
    auto* row = new QHBoxLayout;
    row->addWidget(source_list_, 1);
    auto* column = new QVBoxLayout;
    column->addWidget(up_button_);
    column->addWidget(down_button_);
    column->addStretch(1);
    row->addLayout(column);
    layout->addLayout(row);

    profile_warning_ = new QLabel(this);
    profile_warning_->setObjectName("MergeProfileMismatchWarning");
    profile_warning_->setWordWrap(true);
    profile_warning_->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                              Qt::TextSelectableByMouse);
    profile_warning_->setFocusPolicy(Qt::StrongFocus);
    profile_warning_->hide();
    layout->addWidget(profile_warning_);

    close_sources_check_ = new QCheckBox(i18n::qtr("dialog.merge_tabs.close_sources"), this);
    close_sources_check_->setAccessibleDescription(
        i18n::qtr("dialog.merge_tabs.close_sources_description"));
    close_sources_check_->setChecked(default_close_sources);
    layout->addWidget(close_sources_check_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button_ = buttons->button(QDialogButtonBox::Ok);
    cancel_button_ = buttons->button(QDialogButtonBox::Cancel);
    ok_button_->setText(i18n::qtr("dialog.merge_tabs.confirm"));
    cancel_button_->setText(i18n::qtr("dialog.button.cancel"));
    layout->addWidget(buttons);

    connect(target_combo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_target_changed(index); });
    connect(up_button_, &QPushButton::clicked, this, [this] { on_move_up(); });
    connect(down_button_, &QPushButton::clicked, this, [this] { on_move_down(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { on_accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void MergeTabsDialog::populate_target_combo() {
    const QSignalBlocker blocker(target_combo_);
    target_combo_->clear();
    for (const QString& title : titles_) target_combo_->addItem(title);
    if (target_ != nullptr) {
        const auto at = std::find(sessions_.begin(), sessions_.end(), target_);
        target_combo_->setCurrentIndex(static_cast<int>(at - sessions_.begin()));
    }
}

void MergeTabsDialog::refresh_source_list() {
    {
        const QSignalBlocker blocker(source_list_);
        source_list_->clear();
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            if (sessions_[i] == target_) continue;
            auto* item = new QListWidgetItem(titles_[i]);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
            // The pinned position binds the row to its session.
            item->setData(Qt::UserRole, static_cast<int>(i));
            source_list_->addItem(item);
        }
    }
    // Set so that the list names this row, with its tick, when Tab reaches
    // it: the reader heard the list and its count and nothing of the row
    // that Space then ticks.
    if (source_list_->count() > 0) {
        widgets::set_current_quietly(source_list_, source_list_->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect);
    }
    refresh_profile_warning();
    refresh_ok_enabled();
    item_changed_ = connect(source_list_, &QListWidget::itemChanged, this,
                            [this](QListWidgetItem* item) { on_source_item_changed(item); });
    announce_ready_ = true;
}

std::vector<DocumentSession*> MergeTabsDialog::involved_sessions() const {
    std::vector<DocumentSession*> out;
    if (target_ == nullptr) return out;
    out.push_back(target_);
    for (int row = 0; row < source_list_->count(); ++row) {
        const QListWidgetItem* item = source_list_->item(row);
        if (item->checkState() != Qt::Checked) continue;
        const int pinned = item->data(Qt::UserRole).toInt();
        if (pinned >= 0 && pinned < static_cast<int>(sessions_.size())) {
            out.push_back(sessions_[static_cast<std::size_t>(pinned)]);
        }
    }
    return out;
}

void MergeTabsDialog::refresh_profile_warning() {
    // Fewer than two tabs never mismatch; more do when they request more
    // than one profile.
    const std::vector<DocumentSession*> involved = involved_sessions();
    std::set<std::string> profiles;
    if (profile_of_) {
        for (const DocumentSession* session : involved) profiles.insert(profile_of_(*session));
    }
    if (involved.size() >= 2 && profiles.size() > 1) {
        const QString text = i18n::qtr("dialog.merge_tabs.profile_mismatch_warning",
                                       {{"profile", profile_of_(*target_)}});
        profile_warning_->setText(text);
        profile_warning_->show();
        if (!profile_warning_visible_ && announce_ready_) {
            widgets::announce(text, {.source = this, .assertive = true});
        }
        profile_warning_visible_ = true;
    } else {
        profile_warning_->hide();
        profile_warning_visible_ = false;
    }
}

void MergeTabsDialog::refresh_ok_enabled() {
    bool any_ticked = false;
    for (int row = 0; row < source_list_->count(); ++row) {
        if (source_list_->item(row)->checkState() == Qt::Checked) any_ticked = true;
    }
    ok_button_->setEnabled(any_ticked && target_ != nullptr);
}

void MergeTabsDialog::on_target_changed(int index) {
    if (index < 0 || index >= static_cast<int>(sessions_.size())) return;
    DocumentSession* chosen = sessions_[static_cast<std::size_t>(index)];
    if (chosen == target_) return;
    disconnect(item_changed_);
    target_ = chosen;
    refresh_source_list();
}

void MergeTabsDialog::on_source_item_changed(QListWidgetItem* /*item*/) {
    refresh_profile_warning();
    refresh_ok_enabled();
}

void MergeTabsDialog::move_current(int delta) {
    const int row = source_list_->currentRow();
    const int to = row + delta;
    if (row < 0 || to < 0 || to >= source_list_->count()) return;
    const QSignalBlocker blocker(source_list_);
    QListWidgetItem* item = source_list_->takeItem(row);
    source_list_->insertItem(to, item);
    source_list_->setCurrentRow(to);
}

void MergeTabsDialog::on_move_up() { move_current(-1); }

void MergeTabsDialog::on_move_down() { move_current(1); }

void MergeTabsDialog::on_accept() {
    if (target_ == nullptr) {
        reject();
        return;
    }
    std::vector<DocumentSession*> kept;
    for (int row = 0; row < source_list_->count(); ++row) {
        const QListWidgetItem* item = source_list_->item(row);
        if (item->checkState() != Qt::Checked) continue;
        const int pinned = item->data(Qt::UserRole).toInt();
        if (pinned < 0 || pinned >= static_cast<int>(sessions_.size())) continue;
        DocumentSession* session = sessions_[static_cast<std::size_t>(pinned)];
        if (session != target_) kept.push_back(session);
    }
    if (kept.empty()) {
        reject();
        return;
    }
    sources_ = std::move(kept);
    close_sources_ = close_sources_check_->isChecked();
    accept();
}

}  // namespace kelvara_ide::ui::dialogs
