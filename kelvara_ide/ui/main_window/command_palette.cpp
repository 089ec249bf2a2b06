#include "kelvara_ide/ui/main_window/command_palette.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <exception>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(palette_log, "kelvara_ide.ui.main_window.command_palette")

using i18n::qtr;

}  // namespace

CommandPaletteDialog::CommandPaletteDialog(QWidget* window)
    : QDialog(window),
      window_(window),
      search_(new QLineEdit(this)),
      list_(new QListWidget(this)),
      count_(new QLabel(this)) {
    setWindowTitle(qtr("dialog.command_palette.title"));
    search_->setPlaceholderText(qtr("dialog.command_palette.search_placeholder"));
    search_->setAccessibleName(qtr("dialog.command_palette.search_accessible"));
    list_->setAccessibleName(qtr("dialog.command_palette.list_accessible"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(search_);
    layout->addWidget(list_);
    layout->addWidget(count_);
    connect(search_, &QLineEdit::textChanged, this, [this] { refill(); });
    connect(search_, &QLineEdit::returnPressed, this,
            [this] { run_row(list_->currentRow() >= 0 ? list_->currentRow() : 0); });
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { run_row(list_->row(item)); });
    refill();
}

void CommandPaletteDialog::refill() {
    listed_ = core::command_registry().search(search_->text().toStdString());
    list_->clear();
    int enabled = 0;
    for (const core::CommandSpec& command : listed_) {
        auto* item = new QListWidgetItem(QString::fromStdString(command.title()), list_);
        const bool on = !command.is_enabled || command.is_enabled(window_);
        if (!on) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        enabled += on ? 1 : 0;
    }
    if (!listed_.empty()) list_->setCurrentRow(0);
    const int count = static_cast<int>(listed_.size());
    const QString summary = count == 0 ? qtr("dialog.command_palette.no_match")
                            : enabled == 0
                                ? qtr("dialog.command_palette.all_unavailable", {{"count", count}})
                                : qtr("dialog.command_palette.result_count", {{"count", count}});
    widgets::set_status_text(count_, summary, this);
}

void CommandPaletteDialog::run_row(int row) {
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    const core::CommandSpec command = listed_[static_cast<std::size_t>(row)];
    if (command.is_enabled && !command.is_enabled(window_)) return;
    accept();
    try {
        if (command.callback) command.callback(window_);
    } catch (const std::exception& error) {
        qCWarning(palette_log) << "command" << QString::fromStdString(command.command_id)
                               << "failed:" << error.what();
    }
}

}  // namespace kelvara_ide::ui::main_window
