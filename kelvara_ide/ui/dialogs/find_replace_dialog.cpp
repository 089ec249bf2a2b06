#include "kelvara_ide/ui/dialogs/find_replace_dialog.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

QTextDocument* document_of(QWidget* editor) {
    if (auto* rich = qobject_cast<QTextEdit*>(editor)) return rich->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) return plain->document();
    return nullptr;
}

QTextCursor cursor_of(QWidget* editor) {
    if (auto* rich = qobject_cast<QTextEdit*>(editor)) return rich->textCursor();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) return plain->textCursor();
    return {};
}

void set_cursor(QWidget* editor, const QTextCursor& cursor) {
    if (auto* rich = qobject_cast<QTextEdit*>(editor)) rich->setTextCursor(cursor);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) plain->setTextCursor(cursor);
}

bool read_only(QWidget* editor) {
    if (auto* rich = qobject_cast<QTextEdit*>(editor)) return rich->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) return plain->isReadOnly();
    return true;
}

bool selection_matches(const QTextCursor& cursor, const QString& query, Qt::CaseSensitivity cs) {
    return cursor.hasSelection() && QString::compare(cursor.selectedText(), query, cs) == 0;
}

}  // namespace

bool is_text_editor(const QWidget* widget) {
    return qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

FindReplaceDialog::FindReplaceDialog(QWidget* target, bool replace_mode, QWidget* parent)
    : QDialog(parent), target_(target) {
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);
    find_ = new QLineEdit(this);
    find_->setAccessibleName(qtr("dialog.find_replace.find_accessible"));
    replace_ = new QLineEdit(this);
    replace_->setAccessibleName(qtr("dialog.find_replace.replace_accessible"));
    auto* form = new QFormLayout;
    auto* find_label = new QLabel(qtr("dialog.find_replace.find_label"), this);
    find_label->setBuddy(find_);
    replace_label_ = new QLabel(qtr("dialog.find_replace.replace_label"), this);
    replace_label_->setBuddy(replace_);
    form->addRow(find_label, find_);
    form->addRow(replace_label_, replace_);
    case_sensitive_ = new QCheckBox(qtr("dialog.find_replace.case_sensitive"), this);
    whole_word_ = new QCheckBox(qtr("dialog.find_replace.whole_word"), this);
    auto* options = new QHBoxLayout;
    options->addWidget(case_sensitive_);
    options->addWidget(whole_word_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* previous =
        buttons->addButton(qtr("dialog.find_replace.find_prev_btn"), QDialogButtonBox::ActionRole);
    QPushButton* next =
        buttons->addButton(qtr("dialog.find_replace.find_next_btn"), QDialogButtonBox::ActionRole);
    next->setDefault(true);
    replace_button_ =
        buttons->addButton(qtr("dialog.find_replace.replace_btn"), QDialogButtonBox::ActionRole);
    replace_all_button_ = buttons->addButton(qtr("dialog.find_replace.replace_all_btn"),
                                             QDialogButtonBox::ActionRole);
    QPushButton* close =
        buttons->addButton(qtr("dialog.find_replace.close_btn"), QDialogButtonBox::RejectRole);
    connect(previous, &QPushButton::clicked, this, [this] { find_next(true); });
    connect(next, &QPushButton::clicked, this, [this] { find_next(false); });
    connect(replace_button_, &QPushButton::clicked, this, [this] { replace_one(); });
    connect(replace_all_button_, &QPushButton::clicked, this, [this] { replace_all(); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);

    status_ = new QLabel(qtr("dialog.find_replace.status_idle"), this);
    status_->setAccessibleName(qtr("dialog.find_replace.status_accessible"));
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addLayout(options);
    outer->addWidget(status_);
    outer->addWidget(buttons);
    set_replace_mode(replace_mode);
}

void FindReplaceDialog::retarget(QWidget* editor) {
    target_ = editor;
    seed_from_selection();
}

void FindReplaceDialog::set_replace_mode(bool replace_mode) {
    replace_mode_ = replace_mode;
    replace_label_->setVisible(replace_mode);
    replace_->setVisible(replace_mode);
    replace_button_->setVisible(replace_mode);
    replace_all_button_->setVisible(replace_mode);
    const QString title =
        qtr(replace_mode ? "dialog.find_replace.title.replace" : "dialog.find_replace.title.find");
    setWindowTitle(title);
    setAccessibleName(title);
}

void FindReplaceDialog::seed_from_selection() {
    if (target_ == nullptr) return;
    const QTextCursor cursor = cursor_of(target_);
    if (!cursor.hasSelection()) return;
    const QString selected = cursor.selectedText();
    if (selected.contains(QChar(0x2029))) return;
    find_->setText(selected);
    find_->selectAll();
}

void FindReplaceDialog::focus_find_field() {
    find_->setFocus(Qt::OtherFocusReason);
    find_->selectAll();
}

bool FindReplaceDialog::find_next(bool backward) {
    const QString query = find_->text();
    if (query.isEmpty()) {
        status_->setText(qtr("dialog.find_replace.status_empty_query"));
        return false;
    }
    QTextDocument* document = document_of(target_);
    if (document == nullptr) return false;
    QTextDocument::FindFlags flags;
    if (backward) flags |= QTextDocument::FindBackward;
    if (case_sensitive_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
    if (whole_word_->isChecked()) flags |= QTextDocument::FindWholeWords;
    QTextCursor found = document->find(query, cursor_of(target_), flags);
    bool wrapped = false;
    if (found.isNull()) {
        QTextCursor start(document);
        if (backward) start.movePosition(QTextCursor::End);
        found = document->find(query, start, flags);
        wrapped = true;
    }
    if (found.isNull()) {
        status_->setText(qtr("dialog.find_replace.status_not_found", {{"query", query}}));
        return false;
    }
    set_cursor(target_, found);
    status_->setText(
        qtr(wrapped ? "dialog.find_replace.status_wrapped" : "dialog.find_replace.status_found",
            {{"query", query}}));
    return true;
}

bool FindReplaceDialog::replace_one() {
    if (target_ == nullptr) return false;
    if (read_only(target_)) {
        status_->setText(qtr("dialog.find_replace.status_read_only"));
        return false;
    }
    const QString query = find_->text();
    if (query.isEmpty()) {
        status_->setText(qtr("dialog.find_replace.status_empty_query"));
        return false;
    }
    const Qt::CaseSensitivity cs =
        case_sensitive_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QTextCursor cursor = cursor_of(target_);
    if (!selection_matches(cursor, query, cs)) return find_next(false);
    cursor.insertText(replace_->text());
    set_cursor(target_, cursor);
    status_->setText(qtr("dialog.find_replace.status_replaced_one",
                         {{"query", query}, {"repl", replace_->text()}}));
    find_next(false);
    return true;
}

int FindReplaceDialog::replace_all() {
    if (target_ == nullptr) return 0;
    if (read_only(target_)) {
        status_->setText(qtr("dialog.find_replace.status_read_only"));
        return 0;
    }
    const QString query = find_->text();
    QTextDocument* document = document_of(target_);
    if (query.isEmpty() || document == nullptr) {
        status_->setText(qtr("dialog.find_replace.status_empty_query"));
        return 0;
    }
    QTextDocument::FindFlags flags;
    if (case_sensitive_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
    if (whole_word_->isChecked()) flags |= QTextDocument::FindWholeWords;
    int count = 0;
    QTextCursor edit(document);
    // One undo step for the whole replacement.
    edit.beginEditBlock();
    QTextCursor found = document->find(query, 0, flags);
    while (!found.isNull()) {
        found.insertText(replace_->text());
        ++count;
        found = document->find(query, found, flags);
    }
    edit.endEditBlock();
    status_->setText(count > 0
                         ? qtr("dialog.find_replace.status_replaced_all",
                               {{"count", count}, {"query", query}, {"repl", replace_->text()}})
                         : qtr("dialog.find_replace.status_not_found", {{"query", query}}));
    return count;
}

}  // namespace kelvara_ide::ui::dialogs
