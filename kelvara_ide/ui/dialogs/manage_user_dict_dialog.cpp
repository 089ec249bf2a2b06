#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"

#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/user_dict_entry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

Q_LOGGING_CATEGORY(dict_dialog_log, "kelvara_ide.ui.dialogs.user_dict")

using domain::user_dict::DictEntry;

constexpr int DIALOG_WIDTH = 480;
constexpr int DIALOG_HEIGHT = 400;
// Between the halves of a row, in every language.
constexpr const char* DETAIL_SEPARATOR = "\xef\xbc\x9b";  // U+FF1B

// Only the pinned halves are named, so moving through the list never makes
// the screen reader read out an absence.
QString row_text(const std::string& surface, const std::string& reading,
                 const std::vector<std::string>& segments) {
    std::string detail;
    if (!reading.empty()) detail = i18n::tr("dialog.user_dict.row_reading", {{"reading", reading}});
    if (!segments.empty()) {
        if (!detail.empty()) detail += DETAIL_SEPARATOR;
        detail += i18n::tr("dialog.user_dict.row_segments",
                           {{"segments", format_segments(segments).toStdString()}});
    }
    return i18n::qtr("dialog.user_dict.row", {{"surface", surface}, {"detail", detail}});
}

QStringList to_list(const std::vector<std::string>& pieces) {
    QStringList out;
    for (const std::string& piece : pieces) out << QString::fromStdString(piece);
    return out;
}

std::vector<std::string> from_list(const QVariant& value) {
    std::vector<std::string> out;
    for (const QString& piece : value.toStringList()) out.push_back(piece.toStdString());
    return out;
}

// Button work runs inside a toolkit slot, which an exception must not leave.
constexpr widgets::SlotGuard guarded{dict_dialog_log};

}  // namespace

ManageUserDictDialog::ManageUserDictDialog(ManageUserDictOptions options, QWidget* parent)
    : QDialog(parent),
      on_remove_(std::move(options.on_remove)),
      on_set_reading_(std::move(options.on_set_reading)),
      on_set_segments_(std::move(options.on_set_segments)) {
    setObjectName("ManageUserDictDialog");
    setWindowTitle(i18n::qtr("dialog.user_dict.title"));
    setAccessibleName(i18n::qtr("dialog.user_dict.title"));
    setModal(true);
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    list_ = new QListWidget(this);
    list_->setObjectName("UserDictList");
    list_->setAccessibleName(i18n::qtr("dialog.user_dict.list_label"));
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this] { guarded("dictionary edit", [this] { on_edit_clicked(); }); });
    // Enter edits the row and Delete removes it, from the list itself.
    list_->installEventFilter(this);
    for (const auto& [surface, entry] : options.entries) {
        add_row(surface, entry.reading(), entry.segments());
    }

    empty_label_ = new QLabel(i18n::qtr("dialog.user_dict.empty"), this);
    empty_label_->setObjectName("UserDictEmpty");
    empty_label_->setWordWrap(true);
    widgets::make_readonly_focusable(empty_label_);
    empty_label_->setVisible(list_->count() == 0);

    auto* buttons = new QDialogButtonBox(this);
    edit_button_ = new QPushButton(i18n::qtr("dialog.user_dict.edit"), this);
    edit_button_->setObjectName("UserDictEdit");
    remove_button_ = new QPushButton(i18n::qtr("dialog.user_dict.remove"), this);
    remove_button_->setObjectName("UserDictRemove");
    close_button_ = new QPushButton(i18n::qtr("dialog.button.close"), this);
    close_button_->setObjectName("UserDictClose");
    buttons->addButton(edit_button_, QDialogButtonBox::ActionRole);
    buttons->addButton(remove_button_, QDialogButtonBox::ActionRole);
    buttons->addButton(close_button_, QDialogButtonBox::AcceptRole);
    close_button_->setDefault(true);
    connect(edit_button_, &QPushButton::clicked, this,
            [this] { guarded("dictionary edit", [this] { on_edit_clicked(); }); });
    connect(remove_button_, &QPushButton::clicked, this,
            [this] { guarded("dictionary edit", [this] { remove_selected(); }); });
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(empty_label_);
    layout->addWidget(buttons);

    setTabOrder(list_, edit_button_);
    setTabOrder(edit_button_, remove_button_);
    setTabOrder(remove_button_, close_button_);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { sync_buttons_enabled(); });
    // Set so that the list names the first entry once the focus is there:
    // set before, it was left unsaid and Down went on to the second.
    if (list_->count() > 0) {
        widgets::set_current_quietly(list_, list_->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect);
    }
    sync_buttons_enabled();
    list_->setFocus(Qt::OtherFocusReason);
}

ManageUserDictDialog::~ManageUserDictDialog() = default;

void ManageUserDictDialog::add_row(const std::string& surface, const std::string& reading,
                                   const std::vector<std::string>& segments) {
    auto* item = new QListWidgetItem(row_text(surface, reading, segments), list_);
    item->setData(SURFACE_ROLE, QString::fromStdString(surface));
    item->setData(READING_ROLE, QString::fromStdString(reading));
    item->setData(SEGMENTS_ROLE, to_list(segments));
}

std::vector<std::pair<std::string, DictEntry>> ManageUserDictDialog::rows() const {
    std::vector<std::pair<std::string, DictEntry>> out;
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        out.emplace_back(item->data(SURFACE_ROLE).toString().toStdString(),
                         DictEntry(item->data(READING_ROLE).toString().toStdString(),
                                   from_list(item->data(SEGMENTS_ROLE))));
    }
    return out;
}

std::vector<std::string> ManageUserDictDialog::surfaces() const {
    std::vector<std::string> out;
    for (int row = 0; row < list_->count(); ++row) {
        out.push_back(list_->item(row)->data(SURFACE_ROLE).toString().toStdString());
    }
    return out;
}

QListWidgetItem* ManageUserDictDialog::row_for(const std::string& surface) const {
    const QString wanted = QString::fromStdString(surface);
    for (int row = 0; row < list_->count(); ++row) {
        if (list_->item(row)->data(SURFACE_ROLE).toString() == wanted) return list_->item(row);
    }
    return nullptr;
}

void ManageUserDictDialog::sync_buttons_enabled() {
    const bool any = list_->currentRow() >= 0;
    edit_button_->setEnabled(any);
    remove_button_->setEnabled(any);
}

bool ManageUserDictDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Delete) {
                guarded("dictionary edit", [this] { remove_selected(); });
                return true;
            }
            // Taken here, so Enter on a row edits it instead of pressing the
            // default button.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                guarded("dictionary edit", [this] { on_edit_clicked(); });
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ManageUserDictDialog::remove_selected() {
    QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    const std::string surface = item->data(SURFACE_ROLE).toString().toStdString();
    const bool removed = on_remove_ && on_remove_(surface);
    if (removed) {
        delete list_->takeItem(list_->row(item));
        empty_label_->setVisible(list_->count() == 0);
        sync_buttons_enabled();
        // The row buttons grey out with the last row: focus stays in the
        // dialog, on the list.
        if (list_->count() == 0) list_->setFocus(Qt::OtherFocusReason);
    }
    widgets::announce(i18n::qtr(removed ? "dialog.user_dict.removed" : "dialog.user_dict.unchanged",
                                {{"surface", surface}}),
                      {.source = this});
}

void ManageUserDictDialog::apply_edit(QListWidgetItem* item, const std::string& reading,
                                      const std::vector<std::string>& segments) {
    if (item == nullptr) return;
    const std::string surface = item->data(SURFACE_ROLE).toString().toStdString();
    const std::string old_reading = item->data(READING_ROLE).toString().toStdString();
    const std::vector<std::string> old_segments = from_list(item->data(SEGMENTS_ROLE));
    std::string kept_reading = old_reading;
    std::vector<std::string> kept_segments = old_segments;
    bool taken = false;
    bool refused = false;
    // Each half is sent only when it changed: every accepted change saves
    // the dictionary and recompiles every open tab.
    if (reading != old_reading) {
        if (on_set_reading_ && on_set_reading_(surface, reading)) {
            kept_reading = reading;
            taken = true;
        } else {
            refused = true;
        }
    }
    if (segments != old_segments) {
        if (on_set_segments_ && on_set_segments_(surface, segments)) {
            kept_segments = segments;
            taken = true;
        } else {
            refused = true;
        }
    }
    item->setData(READING_ROLE, QString::fromStdString(kept_reading));
    item->setData(SEGMENTS_ROLE, to_list(kept_segments));
    item->setText(row_text(surface, kept_reading, kept_segments));
    if (taken || refused) {
        widgets::announce(
            i18n::qtr(refused ? "dialog.user_dict.unchanged" : "dialog.user_dict.updated",
                      {{"surface", surface}}),
            {.source = this});
    }
}

void ManageUserDictDialog::edit_row(int row, const std::string& reading,
                                    const std::vector<std::string>& segments) {
    apply_edit(list_->item(row), reading, segments);
}

void ManageUserDictDialog::on_edit_clicked() {
    QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    auto* editor = new UserDictEntryDialog(item->data(SURFACE_ROLE).toString().toStdString(),
                                           item->data(READING_ROLE).toString().toStdString(),
                                           from_list(item->data(SEGMENTS_ROLE)), this);
    if (run_modal(editor) != QDialog::Accepted) return;
    // run_modal deletes the editor only on the return to the event loop.
    apply_edit(item, editor->result_reading(), editor->result_segments());
}

}  // namespace kelvara_ide::ui::dialogs
