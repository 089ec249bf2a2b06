#include "kelvara_ide/ui/dialogs/override_history_dialog.hpp"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <utility>

#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

constexpr const char* COLUMN_KEYS[] = {
    "dialog.override_history.col.status", "dialog.override_history.col.payload",
    "dialog.override_history.col.modified_at", "dialog.override_history.col.author"};

std::string status_label(domain::OverrideStatus status) {
    const std::string key = "override.status." + std::string(domain::to_string(status));
    const std::string label = i18n::tr(key);
    return label == key ? std::string(domain::to_string(status)) : label;
}

std::string whole_seconds(const std::optional<domain::DateTime>& time) {
    if (!time) return {};
    domain::DateTime whole = *time;
    whole.microsecond = 0;
    return domain::to_iso(whole);
}

}  // namespace

OverrideHistoryDialog::OverrideHistoryDialog(std::vector<domain::Override> chain,
                                             const std::string& focused_id, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qtr("dialog.override_history.title"));
    setAccessibleName(qtr("dialog.override_history.title"));
    versions_ = new QTreeWidget(this);
    versions_->setAccessibleName(qtr("dialog.override_history.title"));
    versions_->setRootIsDecorated(false);
    versions_->setAlternatingRowColors(true);
    versions_->setUniformRowHeights(true);
    QStringList headers;
    for (const char* key : COLUMN_KEYS) headers << qtr(key);
    versions_->setHeaderLabels(headers);

    QTreeWidgetItem* focused = nullptr;
    for (const domain::Override& version : chain) {
        const std::string cells[] = {
            status_label(version.status),
            version.payload.is_null() ? std::string() : version.payload.dump(),
            whole_seconds(version.modified_at),
            version.author ? version.author->display_name : std::string()};
        QStringList texts;
        for (const std::string& cell : cells) texts << QString::fromStdString(cell);
        auto* row = widgets::new_spoken_row(headers, texts, versions_);
        row->setData(0, ID_ROLE, QString::fromStdString(version.override_id));
        if (version.override_id == focused_id) focused = row;
    }
    if (focused == nullptr) focused = versions_->topLevelItem(0);
    if (focused != nullptr) versions_->setCurrentItem(focused);

    auto* buttons = new QDialogButtonBox(this);
    restore_ = buttons->addButton(qtr("pane.overrides.menu.restore"), QDialogButtonBox::ActionRole);
    restore_->setAccessibleName(qtr("pane.overrides.menu.restore").remove(QLatin1Char('&')));
    QPushButton* close =
        buttons->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(qtr("dialog.button.close").remove(QLatin1Char('&')));
    connect(restore_, &QPushButton::clicked, this, [this] { restore_current(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(versions_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        versions_->setCurrentItem(item);
        restore_current();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(versions_);
    layout->addWidget(buttons);
    versions_->setFocus();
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
