#include "kelvara_ide/ui/dialogs/override_history.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <utility>

#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/override_change.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
constexpr int STATUS_COLUMN = 2;

constexpr const char* COLUMN_KEYS[] = {
    "dialog.override_history.col.author", "dialog.override_history.col.modified_at",
    "dialog.override_history.col.status", "dialog.override_history.col.payload"};

bool restorable(const QTreeWidgetItem* row) {
    return row != nullptr &&
           row->data(STATUS_COLUMN, OverrideHistoryDialog::STATUS_ROLE).toString() !=
               QLatin1String("active");
}

}  // namespace

std::string format_history_time(const std::optional<domain::DateTime>& time) {
    if (!time) return "\u2014";
    domain::DateTime whole = *time;
    whole.microsecond = 0;
    return domain::to_iso(whole);
}

std::string format_history_status(std::string_view status) {
    const std::string key = "override.status." + std::string(status);
    const std::string label = i18n::tr(key);
    return label == key ? std::string(status) : label;
}

std::string format_history_payload(const domain::Override& version) {
    return change_in_words(version.kind, version.payload, version.surface);
}

OverrideHistoryDialog::OverrideHistoryDialog(std::vector<domain::Override> chain,
                                             const std::string& focused_id, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qtr("dialog.override_history.title"));
    setAccessibleName(qtr("dialog.override_history.title"));
    setModal(true);
    resize(WIDTH, HEIGHT);
    auto* layout = new QVBoxLayout(this);

    versions_ = new QTreeWidget(this);
    versions_->setAccessibleName(qtr("dialog.override_history.title"));
    versions_->setRootIsDecorated(false);
    versions_->setAlternatingRowColors(true);
    versions_->setUniformRowHeights(true);
    versions_->setSelectionMode(QAbstractItemView::SingleSelection);
    versions_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QStringList headers;
    for (const char* key : COLUMN_KEYS) headers << qtr(key);
    versions_->setHeaderLabels(headers);
    layout->addWidget(versions_);

    QTreeWidgetItem* focused = nullptr;
    for (const domain::Override& version : chain) {
        const std::string status(domain::to_string(version.status));
        const std::string cells[] = {
            version.author ? version.author->display_name : std::string("?"),
            format_history_time(version.modified_at), format_history_status(status),
            format_history_payload(version)};
        QStringList texts;
        for (const std::string& cell : cells) texts << QString::fromStdString(cell);
        auto* row = widgets::new_spoken_row(headers, texts, versions_);
        row->setData(0, ID_ROLE, QString::fromStdString(version.override_id));
        row->setData(STATUS_COLUMN, STATUS_ROLE, QString::fromStdString(status));
        if (!focused_id.empty() && version.override_id == focused_id) focused = row;
    }

    auto* button_row = new QHBoxLayout();
    restore_ = new QPushButton(qtr("pane.overrides.menu.restore"), this);
    restore_->setAccessibleName(qtr("pane.overrides.menu.restore").remove(QLatin1Char('&')));
    button_row->addWidget(restore_);
    button_row->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setText(qtr("dialog.button.close"));
    close->setAccessibleName(qtr("dialog.button.close").remove(QLatin1Char('&')));
    button_row->addWidget(buttons);
    layout->addLayout(button_row);
    connect(restore_, &QPushButton::clicked, this, [this] { restore_current(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter and a double click are the keyboard and mouse paths to the
    // same action, with the same rule.
    connect(versions_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        versions_->setCurrentItem(item);
        if (restorable(item)) restore_current();
    });

    connect(
        versions_, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) { refresh_restore_button(current); });
    // The version landed on is named once the list has the focus, as an
    // arrow key's move names it: the toolkit alone said only "tree", and a
    // chain of one version has no row to move to.
    QTreeWidgetItem* first = focused != nullptr ? focused : versions_->topLevelItem(0);
    if (first != nullptr) {
        widgets::set_current_quietly(
            versions_, versions_->model()->index(versions_->indexOfTopLevelItem(first), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    refresh_restore_button(versions_->currentItem());
    versions_->setFocus(Qt::PopupFocusReason);
}

void OverrideHistoryDialog::refresh_restore_button(const QTreeWidgetItem* current) {
    // Every version but the one in force can be restored.
    restore_->setEnabled(restorable(current));
}

void OverrideHistoryDialog::restore_current() {
    const QTreeWidgetItem* row = versions_->currentItem();
    if (row == nullptr) return;
    const QVariant id = row->data(0, ID_ROLE);
    if (id.metaType() != QMetaType::fromType<QString>()) return;
    Q_EMIT restore_requested(id.toString().toStdString());
    accept();
}

}  // namespace kelvara_ide::ui::dialogs
