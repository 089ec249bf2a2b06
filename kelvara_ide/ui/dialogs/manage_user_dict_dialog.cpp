#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

Q_LOGGING_CATEGORY(dict_dialog_log, "kelvara_ide.ui.dialogs.user_dict")

using domain::user_dict::DictEntry;

std::string joined(const std::vector<std::string>& pieces, const char* between) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += between;
        out += piece;
    }
    return out;
}

QString row_text(const std::string& surface, const DictEntry& entry) {
    std::string detail;
    if (!entry.reading().empty()) {
        detail = i18n::tr("dialog.user_dict.row_reading", {{"reading", entry.reading()}});
    }
    if (!entry.segments().empty()) {
        if (!detail.empty()) detail += "; ";
        detail += i18n::tr("dialog.user_dict.row_segments",
                           {{"segments", joined(entry.segments(), " / ")}});
    }
    return i18n::qtr("dialog.user_dict.row", {{"surface", surface}, {"detail", detail}});
}

std::vector<std::string> split_pieces(const QString& text) {
    std::vector<std::string> out;
    for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        out.push_back(piece.toStdString());
    }
    return out;
}

// Button work runs inside a toolkit slot, which an exception must not leave.
constexpr widgets::SlotGuard guarded{dict_dialog_log};

}  // namespace

ManageUserDictDialog::ManageUserDictDialog(ManageUserDictOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName("ManageUserDictDialog");
    setWindowTitle(i18n::qtr("dialog.user_dict.title"));
    caption_ = new QLabel(i18n::qtr("dialog.user_dict.list_label"), this);
    list_ = new QListWidget(this);
    list_->setAccessibleName(i18n::qtr("dialog.user_dict.list_label"));
    caption_->setBuddy(list_);
    edit_ = new QPushButton(i18n::qtr("dialog.user_dict.edit"), this);
    remove_ = new QPushButton(i18n::qtr("dialog.user_dict.remove"), this);
    close_ = new QPushButton(i18n::qtr("dialog.button.close"), this);
    connect(edit_, &QPushButton::clicked, this,
            [this] { guarded("dictionary edit", [this] { edit_selected(); }); });
    connect(remove_, &QPushButton::clicked, this,
            [this] { guarded("dictionary edit", [this] { remove_selected(); }); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // From the list itself: Enter (or a double click) edits the row, Delete
    // removes it.
    connect(list_, &QListWidget::activated, this,
            [this] { guarded("dictionary edit", [this] { edit_selected(); }); });
    list_->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(edit_);
    buttons->addWidget(remove_);
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption_);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    refill();
}

ManageUserDictDialog::~ManageUserDictDialog() = default;

bool ManageUserDictDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            guarded("dictionary edit", [this] { remove_selected(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ManageUserDictDialog::refill() {
    const int current = list_->currentRow();
    list_->clear();
    if (options_.entries.empty()) {
        list_->addItem(i18n::qtr("dialog.user_dict.empty"));
        list_->item(0)->setFlags(Qt::NoItemFlags);
    }
    for (const auto& [surface, entry] : options_.entries) list_->addItem(row_text(surface, entry));
    const bool any = !options_.entries.empty();
    edit_->setEnabled(any);
    remove_->setEnabled(any);
    if (any) list_->setCurrentRow(std::min(std::max(current, 0), list_->count() - 1));
}

void ManageUserDictDialog::remove_selected() {
    const int row = list_->currentRow();
    if (options_.entries.empty() || row < 0 || row >= static_cast<int>(options_.entries.size())) {
        return;
    }
    const std::string surface = options_.entries[static_cast<std::size_t>(row)].first;
    const bool removed = options_.on_remove && options_.on_remove(surface);
    if (removed) options_.entries.erase(options_.entries.begin() + row);
    refill();
    // Focus stays in the dialog when the last row goes and the buttons that
    // act on rows grey out.
    if (!remove_->isEnabled()) list_->setFocus();
    widgets::announce(i18n::qtr(removed ? "dialog.user_dict.removed" : "dialog.user_dict.unchanged",
                                {{"surface", surface}}),
                      {.source = this});
}

void ManageUserDictDialog::edit_row(int row, const std::string& reading,
                                    const std::vector<std::string>& pieces) {
    if (row < 0 || row >= static_cast<int>(options_.entries.size())) return;
    auto& [surface, entry] = options_.entries[static_cast<std::size_t>(row)];
    const std::string word = surface;
    bool taken = false;
    bool refused = false;
    // Each half is sent only when it changed: every accepted change
    // recompiles every open document.
    if (reading != entry.reading()) {
        if (options_.on_set_reading && options_.on_set_reading(surface, reading)) {
            entry = entry.with_reading(reading);
            taken = true;
        } else {
            refused = true;
        }
    }
    if (pieces != entry.segments()) {
        if (options_.on_set_segments && options_.on_set_segments(surface, pieces)) {
            entry = entry.with_segments(pieces);
            taken = true;
        } else {
            refused = true;
        }
    }
    refill();
    if (taken || refused) {
        widgets::announce(
            i18n::qtr(refused ? "dialog.user_dict.unchanged" : "dialog.user_dict.updated",
                      {{"surface", word}}),
            {.source = this});
    }
}

void ManageUserDictDialog::edit_selected() {
    const int row = list_->currentRow();
    if (options_.entries.empty() || row < 0 || row >= static_cast<int>(options_.entries.size())) {
        return;
    }
    const auto& [surface, entry] = options_.entries[static_cast<std::size_t>(row)];
    const QString title = i18n::qtr("dialog.user_dict_entry.title");
    const auto [reading, reading_ok] =
        get_text(this, title, i18n::qtr("dialog.user_dict_entry.reading_label"),
                 QString::fromStdString(entry.reading()));
    if (!reading_ok) return;
    const auto [pieces, pieces_ok] =
        get_text(this, title, i18n::qtr("dialog.user_dict_entry.segments_label"),
                 QString::fromStdString(joined(entry.segments(), " ")));
    if (!pieces_ok) return;
    edit_row(row, reading.trimmed().toStdString(), split_pieces(pieces));
}

}  // namespace kelvara_ide::ui::dialogs
