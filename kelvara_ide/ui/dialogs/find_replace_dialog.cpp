#include "kelvara_ide/ui/dialogs/find_replace_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/text_match.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

bool is_text_editor(const QWidget* widget) {
    return qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

FindReplaceDialog::FindReplaceDialog(QWidget* target, bool replace_mode, QWidget* parent)
    : QDialog(parent), target_(target) {
    setModal(false);
    // Closing hides: the window shows the same instance again later.
    setAttribute(Qt::WA_DeleteOnClose, false);
    build_ui();
    set_replace_mode(replace_mode);
}

void FindReplaceDialog::build_ui() {
    find_label_ = new QLabel(qtr("dialog.find_replace.find_label"), this);
    find_field_ = new QLineEdit(this);
    find_field_->setAccessibleName(qtr("dialog.find_replace.find_accessible"));
    find_label_->setBuddy(find_field_);
    replace_label_ = new QLabel(qtr("dialog.find_replace.replace_label"), this);
    replace_field_ = new QLineEdit(this);
    replace_field_->setAccessibleName(qtr("dialog.find_replace.replace_accessible"));
    replace_label_->setBuddy(replace_field_);
    case_check_ = new QCheckBox(qtr("dialog.find_replace.case_sensitive"), this);
    whole_word_check_ = new QCheckBox(qtr("dialog.find_replace.whole_word"), this);
    status_label_ = new QLabel(qtr("dialog.find_replace.status_idle"), this);
    status_label_->setObjectName("FindReplaceStatus");
    status_label_->setWordWrap(true);
    // The flags first: keyboard selection lowers the focus policy.
    widgets::make_readonly_focusable(status_label_);
    widgets::name_status_line(status_label_, qtr("dialog.find_replace.status_accessible"));
    find_prev_btn_ = new QPushButton(qtr("dialog.find_replace.find_prev_btn"), this);
    find_next_btn_ = new QPushButton(qtr("dialog.find_replace.find_next_btn"), this);
    replace_btn_ = new QPushButton(qtr("dialog.find_replace.replace_btn"), this);
    replace_all_btn_ = new QPushButton(qtr("dialog.find_replace.replace_all_btn"), this);
    close_btn_ = new QPushButton(qtr("dialog.find_replace.close_btn"), this);
    connect(find_prev_btn_, &QPushButton::clicked, this, [this] { find_next(true); });
    connect(find_next_btn_, &QPushButton::clicked, this, [this] { find_next(false); });
    connect(replace_btn_, &QPushButton::clicked, this, [this] { replace_one(); });
    connect(replace_all_btn_, &QPushButton::clicked, this, [this] { replace_all(); });
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::close);

    auto* grid = new QGridLayout;
    grid->addWidget(find_label_, 0, 0);
    grid->addWidget(find_field_, 0, 1);
    grid->addWidget(replace_label_, 1, 0);
    grid->addWidget(replace_field_, 1, 1);
    auto* options = new QHBoxLayout;
    options->addWidget(case_check_);
    options->addWidget(whole_word_check_);
    options->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(find_prev_btn_);
    buttons->addWidget(find_next_btn_);
    buttons->addWidget(replace_btn_);
    buttons->addWidget(replace_all_btn_);
    buttons->addStretch(1);
    buttons->addWidget(close_btn_);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(options);
    outer->addWidget(status_label_);
    outer->addLayout(buttons);
}

void FindReplaceDialog::retarget(QWidget* editor) {
    target_ = editor;
    seed_from_selection();
}

void FindReplaceDialog::set_replace_mode(bool replace_mode) {
    replace_mode_ = replace_mode;
    for (QWidget* widget :
         {static_cast<QWidget*>(replace_label_), static_cast<QWidget*>(replace_field_),
          static_cast<QWidget*>(replace_btn_), static_cast<QWidget*>(replace_all_btn_)}) {
        widget->setVisible(replace_mode);
    }
    const QString title =
        qtr(replace_mode ? "dialog.find_replace.title.replace" : "dialog.find_replace.title.find");
    setWindowTitle(title);
    // The screen reader says which mode is open.
    setAccessibleName(title);
}

QTextCursor FindReplaceDialog::target_cursor() const {
    if (auto* rich = qobject_cast<QTextEdit*>(target_.data())) return rich->textCursor();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target_.data())) return plain->textCursor();
    return {};
}

void FindReplaceDialog::set_target_cursor(const QTextCursor& cursor) {
    if (auto* rich = qobject_cast<QTextEdit*>(target_.data())) rich->setTextCursor(cursor);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target_.data())) plain->setTextCursor(cursor);
}

QTextDocument* FindReplaceDialog::target_document() const {
    if (auto* rich = qobject_cast<QTextEdit*>(target_.data())) return rich->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target_.data())) return plain->document();
    return nullptr;
}

bool FindReplaceDialog::target_read_only() const {
    if (auto* rich = qobject_cast<QTextEdit*>(target_.data())) return rich->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target_.data())) return plain->isReadOnly();
    return true;
}

void FindReplaceDialog::seed_from_selection() {
    if (target_ != nullptr) {
        const QTextCursor cursor = target_cursor();
        if (cursor.hasSelection()) {
            const QString selected = cursor.selectedText();
            // Only a selection within one paragraph is taken.
            if (!selected.isEmpty() && !selected.contains(QChar(PARAGRAPH_SEPARATOR))) {
                find_field_->setText(selected);
            }
        }
    }
    find_field_->selectAll();
}

void FindReplaceDialog::focus_find_field() {
    find_field_->setFocus(Qt::OtherFocusReason);
    find_field_->selectAll();
}

QTextDocument::FindFlags FindReplaceDialog::flags(bool backward) const {
    QTextDocument::FindFlags out;
    if (case_check_->isChecked()) out |= QTextDocument::FindCaseSensitively;
    if (whole_word_check_->isChecked()) out |= QTextDocument::FindWholeWords;
    if (backward) out |= QTextDocument::FindBackward;
    return out;
}

bool FindReplaceDialog::target_alive() {
    if (target_ != nullptr) return true;
    close();
    return false;
}

void FindReplaceDialog::set_status(const char* key, int count, bool beep) {
    const QString text = qtr(key, {{"query", find_field_->text().toStdString()},
                                   {"repl", replace_field_->text().toStdString()},
                                   {"count", static_cast<std::int64_t>(count)}});
    widgets::show_status_line(status_label_, text);
    // Heard although the focus sits on a field or a button.
    widgets::announce(text, {.source = this});
    if (beep) QApplication::beep();
}

FindReplaceDialog::SearchStatus FindReplaceDialog::search(bool backward) {
    const QString query = find_field_->text();
    if (query.isEmpty()) return SearchStatus::empty;
    const QTextDocument::FindFlags find_flags = flags(backward);
    const auto find = [&] {
        if (auto* rich = qobject_cast<QTextEdit*>(target_.data())) {
            return rich->find(query, find_flags);
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(target_.data())) {
            return plain->find(query, find_flags);
        }
        return false;
    };
    if (find()) return SearchStatus::found;
    const QTextCursor kept = target_cursor();
    QTextCursor wrap = kept;
    wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    set_target_cursor(wrap);
    if (find()) return SearchStatus::wrapped;
    // The proofreader keeps their place after a miss.
    set_target_cursor(kept);
    return SearchStatus::not_found;
}

void FindReplaceDialog::report_search(SearchStatus status) {
    switch (status) {
        case SearchStatus::empty:
            set_status("dialog.find_replace.status_empty_query", 0, true);
            return;
        case SearchStatus::found:
            set_status("dialog.find_replace.status_found", 0, false);
            return;
        case SearchStatus::wrapped:
            set_status("dialog.find_replace.status_wrapped", 0, false);
            return;
        case SearchStatus::not_found:
            break;
    }
    set_status("dialog.find_replace.status_not_found", 0, true);
}

bool FindReplaceDialog::current_selection_matches(const QString& query) const {
    const QTextCursor cursor = target_cursor();
    if (!cursor.hasSelection()) return false;
    const QString selected = cursor.selectedText();
    const bool case_sensitive = case_check_->isChecked();
    if (case_sensitive ? selected != query
                       : widgets::case_folded(selected) != widgets::case_folded(query)) {
        return false;
    }
    if (!whole_word_check_->isChecked()) return true;
    // A selection made before Whole word was ticked may be part of a word.
    QTextDocument* document = target_document();
    if (document == nullptr) return false;
    QTextDocument::FindFlags word_flags = QTextDocument::FindWholeWords;
    if (case_sensitive) word_flags |= QTextDocument::FindCaseSensitively;
    const QTextCursor found = document->find(query, cursor.selectionStart(), word_flags);
    return !found.isNull() && found.selectionStart() == cursor.selectionStart() &&
           found.selectionEnd() == cursor.selectionEnd();
}

bool FindReplaceDialog::find_next(bool backward) {
    if (!target_alive()) return false;
    const SearchStatus status = search(backward);
    report_search(status);
    return status == SearchStatus::found || status == SearchStatus::wrapped;
}

bool FindReplaceDialog::replace_one() {
    if (!target_alive()) return false;
    if (target_read_only()) {
        set_status("dialog.find_replace.status_read_only", 0, true);
        return false;
    }
    const QString query = find_field_->text();
    if (query.isEmpty()) {
        set_status("dialog.find_replace.status_empty_query", 0, true);
        return false;
    }
    if (!current_selection_matches(query)) {
        // The first Replace selects the next match; the second replaces it.
        report_search(search(false));
        return false;
    }
    QTextCursor cursor = target_cursor();
    cursor.insertText(replace_field_->text());
    set_target_cursor(cursor);
    switch (search(false)) {
        case SearchStatus::wrapped:
            set_status("dialog.find_replace.status_replaced_wrapped", 0, false);
            break;
        case SearchStatus::not_found:
            set_status("dialog.find_replace.status_replaced_last", 0, false);
            break;
        default:
            set_status("dialog.find_replace.status_replaced_one", 0, false);
            break;
    }
    return true;
}

int FindReplaceDialog::replace_all() {
    if (!target_alive()) return 0;
    if (target_read_only()) {
        set_status("dialog.find_replace.status_read_only", 0, true);
        return 0;
    }
    const QString query = find_field_->text();
    QTextDocument* document = target_document();
    if (query.isEmpty() || document == nullptr) {
        set_status("dialog.find_replace.status_empty_query", 0, true);
        return 0;
    }
    const QString replacement = replace_field_->text();
    const QTextDocument::FindFlags forward = flags(false);
    int count = 0;
    // One edit block: the whole sweep is one undo step. The editor's own
    // caret is not used, so the view does not jump from match to match.
    QTextCursor block = target_cursor();
    block.beginEditBlock();
    struct EndBlock {
        QTextCursor& cursor;
        ~EndBlock() { cursor.endEditBlock(); }
    } end_block{block};
    QTextCursor sweep(document);
    sweep.movePosition(QTextCursor::Start);
    for (;;) {
        QTextCursor found = document->find(query, sweep, forward);
        if (found.isNull()) break;
        found.insertText(replacement);
        ++count;
        // Resumes after the inserted text, which is never matched again.
        sweep = found;
    }
    if (count == 0) {
        set_status("dialog.find_replace.status_not_found", 0, true);
    } else {
        set_status("dialog.find_replace.status_replaced_all", count, false);
    }
    return count;
}

void FindReplaceDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers().testFlag(Qt::ShiftModifier)) {
            find_next(true);
        } else if (replace_mode_ && focusWidget() == replace_field_) {
            replace_one();
        } else {
            find_next(false);
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kelvara_ide::ui::dialogs
