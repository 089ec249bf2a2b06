#include "kelvara_ide/ui/dialogs/command_palette.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

Q_LOGGING_CATEGORY(palette_log, "kelvara_ide.ui.dialogs.command_palette")

using i18n::qtr;

// Title, the separator, category: the one text a row shows.
QString row_text(const core::CommandEntry& command) {
    return QString::fromStdString(command.title()) + QStringLiteral("  \u2014  ") +
           QString::fromStdString(command.category());
}

bool selectable(const QListWidgetItem* item) {
    return item != nullptr && (item->flags() & Qt::ItemIsSelectable) &&
           (item->flags() & Qt::ItemIsEnabled);
}

// A row as it is spoken: a greyed one says that it cannot run now.
QString spoken_row(const QListWidgetItem& item) {
    if (selectable(&item)) return item.text();
    return qtr("dialog.command_palette.unavailable_row", {{"command", item.text()}});
}

}  // namespace

CommandPaletteDialog::CommandPaletteDialog(QWidget* window)
    : QDialog(window),
      window_(window),
      search_(new QLineEdit(this)),
      list_(new QListWidget(this)),
      count_pause_(new QTimer(this)) {
    search_->setObjectName(QStringLiteral("CommandPaletteSearch"));
    list_->setObjectName(QStringLiteral("CommandPaletteList"));
    setWindowTitle(qtr("dialog.command_palette.title"));
    setModal(true);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    search_->setPlaceholderText(qtr("dialog.command_palette.search_placeholder"));
    search_->setAccessibleName(qtr("dialog.command_palette.search_accessible"));
    layout->addWidget(search_);
    list_->setAccessibleName(qtr("dialog.command_palette.list_accessible"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_, 1);
    populate(QString());
    connect(search_, &QLineEdit::textChanged, this, &CommandPaletteDialog::on_search_changed);
    connect(list_, &QListWidget::itemActivated, this, &CommandPaletteDialog::on_item_activated);
    count_pause_->setSingleShot(true);
    count_pause_->setInterval(COUNT_PAUSE_MS);
    connect(count_pause_, &QTimer::timeout, this, &CommandPaletteDialog::announce_count);
    search_->setFocus(Qt::OtherFocusReason);
}

bool CommandPaletteDialog::is_enabled(const core::CommandEntry& command) const {
    if (!command.is_enabled) return true;
    try {
        return command.is_enabled(window_);
    } catch (...) {
        // A test that cannot answer counts as "not now"; the row stays
        // listed, greyed, and the palette keeps working.
        return false;
    }
}

// Fills `item` as the row of `command`.
void CommandPaletteDialog::fill_row(QListWidgetItem& item,
                                    const core::CommandEntry& command) const {
    item.setText(row_text(command));
    item.setData(ROLE_COMMAND_ID, QString::fromStdString(command.command_id));
    // The shortcut that runs the same command from the menus, for a screen
    // reader's description and a pointer's tooltip; the row's own text stays
    // title and category.
    std::string keys;
    if (command.shortcut) {
        try {
            keys = command.shortcut(window_);
        } catch (...) {
            keys.clear();
        }
    }
    item.setToolTip(QString::fromStdString(keys));
    item.setData(Qt::AccessibleDescriptionRole,
                 keys.empty() ? QVariant() : QVariant(QString::fromStdString(keys)));
    constexpr Qt::ItemFlags runnable = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (is_enabled(command)) {
        item.setFlags(item.flags() | runnable);
        item.setData(Qt::AccessibleTextRole, QVariant());
    } else {
        item.setFlags(item.flags() & ~runnable);
        // The screen reader does not say that a list row is greyed, so the
        // row's spoken text does: it is said once, as unavailable, with no
        // notice repeating it.
        item.setData(Qt::AccessibleTextRole, spoken_row(item));
    }
}

// The rows are refilled in place rather than made anew: the screen reader
// holds the row Up or Down last reached, and a row made anew left it on a
// destroyed one, so the next row it read came with the dialog's name and the
// list's again. That row is kept (with new text) at the row made current,
// which Up and Down then leave, so the next move is read as a move inside the
// list. The current row is set without a focus event: typing stays quiet.
void CommandPaletteDialog::populate(const QString& query) {
    const std::vector<core::CommandEntry> found =
        core::command_registry().search(query.toStdString());
    const int count = static_cast<int>(found.size());
    int first = -1;
    for (int row = 0; row < count && first < 0; ++row) {
        if (is_enabled(found[static_cast<std::size_t>(row)])) first = row;
    }
    // With no row current, Down reaches row 0 and Up the row before the
    // last: the last row is the one neither reaches.
    const int keep_at = first >= 0 ? first : count - 1;
    int kept = heard_ != nullptr ? list_->row(heard_) : -1;
    if (kept < 0 || keep_at < 0) {
        kept = -1;
        heard_ = nullptr;
    }
    heard_refilled_ = kept >= 0;
    if (kept >= 0) {
        // Rows taken away before the kept one, or new ones put before it, so
        // that it lands at keep_at; the rest are added or taken at the end.
        for (; kept > keep_at; --kept) delete list_->takeItem(kept - 1);
        for (; kept < keep_at; ++kept) list_->insertItem(0, new QListWidgetItem());
    }
    while (list_->count() > count) delete list_->takeItem(list_->count() - 1);
    while (list_->count() < count) list_->addItem(new QListWidgetItem());
    for (int row = 0; row < count; ++row) {
        fill_row(*list_->item(row), found[static_cast<std::size_t>(row)]);
    }
    if (first >= 0) {
        widgets::set_current_quietly(list_, list_->model()->index(first, 0),
                                     QItemSelectionModel::ClearAndSelect);
    } else {
        widgets::set_current_quietly(list_, QModelIndex(), QItemSelectionModel::Clear);
    }
}

void CommandPaletteDialog::on_search_changed(const QString& text) {
    populate(text);
    // Spoken once the typing pauses: a count per keystroke queued one
    // stale count behind another.
    count_pause_->start();
}

void CommandPaletteDialog::announce_count() {
    const int count = list_->count();
    QString message;
    if (count == 0) {
        message = qtr("dialog.command_palette.no_match");
    } else if (list_->currentItem() == nullptr || !selectable(list_->currentItem())) {
        // Every row is greyed: the count alone would name none of them.
        QStringList names;
        for (int row = 0; row < count; ++row) names << list_->item(row)->text();
        message = qtr(count == 1 ? "dialog.command_palette.all_unavailable_one"
                                 : "dialog.command_palette.all_unavailable",
                      {{"count", count}, {"commands", names.join(QStringLiteral("; "))}});
    } else {
        message = qtr(count == 1 ? "dialog.command_palette.result_count_one"
                                 : "dialog.command_palette.result_count",
                      {{"count", count}});
    }
    widgets::announce(message, {.source = this});
}

void CommandPaletteDialog::move_to_row(int row) {
    QListWidgetItem* item = list_->item(row);
    const bool held = item != nullptr && item == heard_ && heard_refilled_;
    heard_ = item;
    heard_refilled_ = false;
    const bool runnable = selectable(item);
    if (held) {
        // The screen reader reads no move onto the row object it holds, and
        // that row, kept from before the query, now shows another command:
        // the row becomes current silently and the list is reported as
        // focused, which the reader reads with its current row. (A focus
        // event for the row as well would be the later one, and the reader
        // would drop the list's.)
        widgets::set_current_quietly(
            list_, list_->model()->index(row, 0),
            runnable ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear);
        widgets::report_view_focus(list_);
        return;
    }
    if (runnable) {
        list_->setCurrentRow(row);
        return;
    }
    // The view refuses a greyed row as current; the selection model takes
    // it, so that Return finds it and refuses to run it.
    list_->selectionModel()->setCurrentIndex(list_->model()->index(row, 0),
                                             QItemSelectionModel::Clear);
}

void CommandPaletteDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int count = list_->count();
        if (count > 0) {
            const int step = key == Qt::Key_Down ? 1 : -1;
            // Greyed rows are stops too, spoken as unavailable: skipping
            // them left a screen reader user no way to learn they exist.
            const int row = ((list_->currentRow() + step) % count + count) % count;
            move_to_row(row);
        }
        event->accept();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (QListWidgetItem* item = list_->currentItem()) on_item_activated(item);
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CommandPaletteDialog::on_item_activated(QListWidgetItem* item) {
    if (item == nullptr) return;
    const QVariant id = item->data(ROLE_COMMAND_ID);
    if (id.typeId() != QMetaType::QString) return;
    execute(id.toString().toStdString());
}

void CommandPaletteDialog::execute(const std::string& command_id) {
    const std::optional<core::CommandEntry> command = core::command_registry().get(command_id);
    if (!command) return;
    // Asked again now: the row's flags may be older than the state.
    if (!is_enabled(*command)) return;
    if (executed_) return;
    executed_ = true;
    accept();
    try {
        if (command->callback) command->callback(window_);
    } catch (const std::exception& error) {
        qCCritical(palette_log).noquote()
            << QStringLiteral("Command %1 raised during execution: %2")
                   .arg(QString::fromStdString(command_id), QString::fromUtf8(error.what()));
    } catch (...) {
        qCCritical(palette_log).noquote() << QStringLiteral("Command %1 raised during execution")
                                                 .arg(QString::fromStdString(command_id));
    }
}

CommandPaletteDialog* open_command_palette(QWidget* window) {
    auto* palette = new CommandPaletteDialog(window);
    palette->show();
    return palette;
}

}  // namespace kelvara_ide::ui::dialogs
