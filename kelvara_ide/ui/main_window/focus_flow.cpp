#include "kelvara_ide/ui/main_window/focus_flow.hpp"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

// The widget that stands for the pane when it takes focus: its labelled
// wrapper forwards to the content.
void focus_widget(QWidget* widget, Qt::FocusReason reason) {
    if (widget == nullptr) return;
    if (auto* labeled = qobject_cast<widgets::LabeledPane*>(widget)) {
        labeled->setFocus(reason);
        return;
    }
    widget->setFocus(reason);
}

QWidget* pane_for_id(const WindowContext& ctx, const std::string& id) {
    const auto& panes = ctx.active_panes();
    const auto found = panes.find(id);
    return found != panes.end() ? found->second : nullptr;
}

}  // namespace

FocusFlow::FocusFlow(WindowContext& ctx) : ctx_(ctx) {}

void FocusFlow::schedule_initial_focus_if_needed() {
    if (initial_focus_scheduled_) return;
    initial_focus_scheduled_ = true;
    QWidget* window = ctx_.dialog_parent();
    QTimer::singleShot(0, window, [this] { apply_initial_focus(); });
}

void FocusFlow::apply_initial_focus() {
    for (const std::string& id : ctx_.active_focus_pane_ids()) {
        if (QWidget* pane = pane_for_id(ctx_, id)) {
            focus_widget(pane, Qt::OtherFocusReason);
            return;
        }
    }
    const auto& panes = ctx_.active_panes();
    if (!panes.empty()) focus_widget(panes.begin()->second, Qt::OtherFocusReason);
}

void FocusFlow::focus_pane_at(std::size_t position) {
    const std::vector<std::string> ids = ctx_.active_focus_pane_ids();
    if (position >= ids.size()) return;
    focus_widget(pane_for_id(ctx_, ids[position]), Qt::ShortcutFocusReason);
}

F6EventFilter::F6EventFilter(QMainWindow& window, WindowContext& ctx)
    : QObject(nullptr), window_(&window), ctx_(ctx) {}

QWidget* F6EventFilter::pane_holding(QWidget* widget) const {
    if (widget == nullptr) return nullptr;
    for (const auto& [id, pane] : ctx_.active_panes()) {
        if (pane != nullptr && (pane == widget || pane->isAncestorOf(widget))) return pane;
    }
    return nullptr;
}

bool F6EventFilter::toggle_region() {
    QWidget* focused = QApplication::focusWidget();
    auto* toolbar = window_->findChild<QToolBar*>();
    const bool in_toolbar = toolbar != nullptr && focused != nullptr &&
                            (toolbar == focused || toolbar->isAncestorOf(focused));
    if (QWidget* pane = pane_holding(focused)) last_pane_ = pane;
    if (!in_toolbar && toolbar != nullptr) {
        // Into the toolbar: its first control that takes focus.
        for (QWidget* child : toolbar->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus && child->isEnabled() &&
                child->isVisibleTo(window_)) {
                child->setFocus(Qt::ShortcutFocusReason);
                return true;
            }
        }
    }
    QWidget* target = pane_holding(last_pane_);
    if (target == nullptr) {
        for (const std::string& id : ctx_.active_focus_pane_ids()) {
            if ((target = pane_for_id(ctx_, id)) != nullptr) break;
        }
    }
    if (target == nullptr) return false;
    focus_widget(target, Qt::ShortcutFocusReason);
    return true;
}

bool F6EventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || window_ == nullptr) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F6) return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window_.data()) return false;
    try {
        return toggle_region();
    } catch (...) {
        // A key press never unwinds into the toolkit.
        return false;
    }
}

}  // namespace kelvara_ide::ui::main_window
