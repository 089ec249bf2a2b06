#include "kelvara_ide/ui/main_window/edit_dispatch.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QUndoStack>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/dialogs/find_replace_dialog.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

enum class History { undo, redo };

// The focused text widget's own history step; true when it took one.
bool step_widget_history(QWidget* focused, History which) {
    // A pane that keeps steps outside the widget's history (the source pane
    // while its text fills in) takes them first.
    bool own_step = false;
    if (focused != nullptr && focused->metaObject()->indexOfMethod("step_own_history(bool)") >= 0 &&
        QMetaObject::invokeMethod(focused, "step_own_history", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, own_step),
                                  Q_ARG(bool, which == History::undo)) &&
        own_step) {
        return true;
    }
    QTextDocument* document = nullptr;
    if (auto* rich = qobject_cast<QTextEdit*>(focused)) document = rich->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) document = plain->document();
    if (document != nullptr) {
        const bool available =
            which == History::undo ? document->isUndoAvailable() : document->isRedoAvailable();
        if (!available) return false;
        if (auto* rich = qobject_cast<QTextEdit*>(focused)) {
            which == History::undo ? rich->undo() : rich->redo();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) {
            which == History::undo ? plain->undo() : plain->redo();
        }
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        const bool available =
            which == History::undo ? line->isUndoAvailable() : line->isRedoAvailable();
        if (!available) return false;
        which == History::undo ? line->undo() : line->redo();
        return true;
    }
    return false;
}

// What `step` changes, as the undo or redo report names it: an override
// step by its change, kind (in its document's wording) and word, any other
// by its undo text.
QString spoken_step(const QUndoCommand& step) {
    const auto* change = dynamic_cast<const controllers::OverrideStep*>(&step);
    // A deleted separator has no word of its own; the words either side name it.
    const std::string words = change != nullptr ? domain::spoken_words(change->subject()) : "";
    if (words.empty()) return step.text();
    const char* key = "status.history.override_add";
    switch (change->verb()) {
        case controllers::OverrideVerb::add:
            key = "status.history.override_add";
            break;
        case controllers::OverrideVerb::update:
            key = "status.history.override_update";
            break;
        case controllers::OverrideVerb::remove:
            key = "status.history.override_remove";
            break;
        case controllers::OverrideVerb::restore:
            key = "status.history.override_restore";
            break;
    }
    return qtr(key, {{"kind", override_kind_noun(change->subject().kind, change->text_language())},
                     {"surface", QString::fromStdString(words)}});
}

// A step of the document's history is reported, since its visible effect
// (a row gone or back in a pane) lands where the user's reader is not.
void step_history(WindowContext& ctx, History which) {
    if (step_widget_history(QApplication::focusWidget(), which)) return;
    const bool undo = which == History::undo;
    // A key that does nothing must still be heard: silence leaves the user
    // unsure whether the key was taken.
    const auto say_nothing = [&] {
        ctx.report_status(
            qtr(undo ? "status.history.nothing_to_undo" : "status.history.nothing_to_redo"));
    };
    if (ctx.active_session() == nullptr) return say_nothing();
    QUndoStack& stack = ctx.undo_stack();
    if (undo ? !stack.canUndo() : !stack.canRedo()) return say_nothing();
    const QUndoCommand* step = stack.command(undo ? stack.index() - 1 : stack.index());
    const QString what = step != nullptr ? spoken_step(*step) : QString();
    undo ? stack.undo() : stack.redo();
    if (what.isEmpty()) return;
    ctx.report_status(
        qtr(undo ? "status.history.undid" : "status.history.redid", {{"action", what}}));
}

// True when `object` has an invokable member without arguments named `name`.
bool has_slot(const QObject& object, const std::string& name) {
    const QMetaObject* meta = object.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.parameterCount() == 0 && method.name() == QByteArray::fromStdString(name) &&
            (method.methodType() == QMetaMethod::Slot ||
             method.methodType() == QMetaMethod::Method)) {
            return true;
        }
    }
    return false;
}

}  // namespace

EditDispatch::EditDispatch(WindowContext& ctx) : ctx_(ctx) {}

dialogs::FindReplaceDialog* EditDispatch::find_replace_dialog() const { return dialog_.data(); }

void EditDispatch::dispatch_clipboard_action(const std::string& method) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || !has_slot(*focused, method)) return;
    QMetaObject::invokeMethod(focused, method.c_str(), Qt::DirectConnection);
}

void EditDispatch::dispatch_undo() { step_history(ctx_, History::undo); }

void EditDispatch::dispatch_redo() { step_history(ctx_, History::redo); }

void EditDispatch::dispatch_find() { open_find_replace(false); }

void EditDispatch::dispatch_replace() { open_find_replace(true); }

void EditDispatch::open_find_replace(bool replace_mode) {
    QWidget* focused = QApplication::focusWidget();
    QWidget* editor = dialogs::is_text_editor(focused) ? focused : nullptr;
    if (replace_mode && editor != nullptr) {
        const bool read_only = qobject_cast<QTextEdit*>(editor) != nullptr
                                   ? qobject_cast<QTextEdit*>(editor)->isReadOnly()
                                   : qobject_cast<QPlainTextEdit*>(editor)->isReadOnly();
        if (read_only) {
            ctx_.report_status(qtr("dialog.find_replace.status_read_only"));
            return;
        }
    }
    if (dialog_ == nullptr) {
        if (editor == nullptr) {
            ctx_.report_status(qtr("status.find.no_editor"));
            return;
        }
        dialog_ = new dialogs::FindReplaceDialog(editor, replace_mode, ctx_.dialog_parent());
        dialog_->seed_from_selection();
    } else if (editor != nullptr) {
        dialog_->retarget(editor);
        dialog_->set_replace_mode(replace_mode);
    } else {
        // Focus is in the dialog itself or outside any editor: keep the
        // previous editor while it still exists.
        if (dialog_->target() == nullptr) {
            ctx_.report_status(qtr("status.find.no_editor"));
            return;
        }
        dialog_->set_replace_mode(replace_mode);
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    dialog_->focus_find_field();
}

}  // namespace kelvara_ide::ui::main_window
