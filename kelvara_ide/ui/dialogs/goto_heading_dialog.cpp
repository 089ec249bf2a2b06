#include "kelvara_ide/ui/dialogs/goto_heading_dialog.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {
// Item data: the index of the entry a row shows.
constexpr int ENTRY_ROLE = Qt::UserRole + 1;
}  // namespace

GotoHeadingDialog::GotoHeadingDialog(std::vector<HeadingEntry> entries,
                                     std::function<void(std::size_t)> on_select, QWidget* parent)
    : QDialog(parent), entries_(std::move(entries)), on_select_(std::move(on_select)) {
    setWindowTitle(qtr("dialog.goto_heading.title"));
    setAccessibleName(qtr("dialog.goto_heading.title"));
    filter_ = new QLineEdit(this);
    filter_->setAccessibleName(qtr("dialog.goto_heading.filter_accessible"));
    auto* filter_label = new QLabel(qtr("dialog.goto_heading.filter_label"), this);
    filter_label->setBuddy(filter_);
    list_ = new QListWidget(this);
    list_->setAccessibleName(qtr("dialog.goto_heading.list_accessible"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_label);
    layout->addWidget(filter_);
    layout->addWidget(list_);
    connect(filter_, &QLineEdit::textChanged, this, [this] { refilter(); });
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { pick_row(list_->row(item)); });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { pick_row(list_->row(item)); });
    refilter();
}

void GotoHeadingDialog::refilter() {
    const QString needle = filter_->text().trimmed();
    list_->clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const HeadingEntry& entry = entries_[i];
        const QString text =
            qtr("dialog.goto_heading.entry", {{"level", entry.level}, {"text", entry.text}});
        if (!needle.isEmpty() && !text.contains(needle, Qt::CaseInsensitive)) continue;
        auto* item = new QListWidgetItem(text, list_);
        item->setData(ENTRY_ROLE, static_cast<qulonglong>(i));
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void GotoHeadingDialog::pick_row(int row) {
    QListWidgetItem* item = list_->item(row);
    if (item == nullptr) return;
    const auto index = static_cast<std::size_t>(item->data(ENTRY_ROLE).toULongLong());
    if (on_select_) on_select_(entries_[index].token);
    accept();
}

void GotoHeadingDialog::keyPressEvent(QKeyEvent* event) {
    // Enter in the filter field picks the current row.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pick_row(list_->currentRow());
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kelvara_ide::ui::dialogs
