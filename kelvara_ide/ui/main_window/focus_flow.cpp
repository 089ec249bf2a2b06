#include "kelvara_ide/ui/main_window/focus_flow.hpp"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(focus_flow_log, "kelvara_ide.ui.main_window.focus_flow")

QWidget* pane_for_id(const WindowContext& ctx, const std::string& id) {
    const PaneMap& panes = ctx.active_panes();
    const auto found = panes.find(id);
    return found != panes.end() ? found->second : nullptr;
}

}  // namespace

FocusFlow::FocusFlow(WindowContext& ctx) : ctx_(ctx) {}

void FocusFlow::focus_pane_slot(int index) {
    const std::vector<std::string> ids = ctx_.active_focus_pane_ids();
    if (index < 0 || static_cast<std::size_t>(index) >= ids.size()) return;
    focus_pane(ids[static_cast<std::size_t>(index)]);
}

void FocusFlow::focus_pane(const std::string& pane_id) {
    if (QWidget* pane = pane_for_id(ctx_, pane_id)) pane->setFocus(Qt::ShortcutFocusReason);
}

void FocusFlow::focus_next_region() { cycle_region(); }

void FocusFlow::focus_prev_region() { cycle_region(); }

std::optional<std::string> FocusFlow::find_focused_pane_id(const QWidget* focused) const {
    if (focused == nullptr) return std::nullopt;
    const LabeledPaneMap& wrappers = ctx_.active_labeled_panes();
    for (const auto& [id, content] : ctx_.active_panes()) {
        if (content == focused) return id;
        const auto wrapper = wrappers.find(id);
        if (wrapper != wrappers.end() && wrapper->second != nullptr &&
            wrapper->second->isAncestorOf(focused)) {
            return id;
        }
    }
    return std::nullopt;
}

void FocusFlow::cycle_region() {
    if (std::optional<std::string> pane = find_focused_pane_id(QApplication::focusWidget())) {
        last_focused_pane_id_ = std::move(pane);
        if (QComboBox* combo = ctx_.profile_combo()) combo->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    const std::vector<std::string> ids = ctx_.active_focus_pane_ids();
    const std::string default_id = ids.empty() ? std::string() : ids.front();
    const std::string target_id = last_focused_pane_id_ && !last_focused_pane_id_->empty()
                                      ? *last_focused_pane_id_
                                      : default_id;
    QWidget* target = target_id.empty() ? nullptr : pane_for_id(ctx_, target_id);
    // A remembered pane of another kind of tab gives way to this tab's first.
    if (target == nullptr && !default_id.empty()) target = pane_for_id(ctx_, default_id);
    if (target != nullptr) target->setFocus(Qt::ShortcutFocusReason);
}

void FocusFlow::schedule_initial_focus_if_needed() {
    if (initial_focus_applied_) return;
    // Set before the tick: a second show meanwhile schedules nothing more,
    // and later re-shows never move focus the user has placed since.
    initial_focus_applied_ = true;
    QTimer::singleShot(0, ctx_.dialog_parent(), [this] { apply_initial_focus(); });
}

void FocusFlow::apply_initial_focus() {
    const PaneMap& panes = ctx_.active_panes();
    const std::vector<std::string> ids = ctx_.active_focus_pane_ids();
    QWidget* target = nullptr;
    if (!ids.empty()) target = pane_for_id(ctx_, ids.front());
    if (target == nullptr && !panes.empty()) target = panes.begin()->second;
    if (target != nullptr) target->setFocus(Qt::OtherFocusReason);
}

F6EventFilter::F6EventFilter(QWidget& window, std::function<void()> next,
                             std::function<void()> previous)
    : QObject(nullptr), window_(&window), next_(std::move(next)), previous_(std::move(previous)) {}

bool F6EventFilter::eventFilter(QObject* /*watched*/, QEvent* event) {
    // Every event of the application passes here: the type test comes first.
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = dynamic_cast<QKeyEvent*>(event);
    if (key == nullptr || key->key() != Qt::Key_F6) return false;
    if (window_ == nullptr || !window_->isActiveWindow()) return false;
    const Qt::KeyboardModifiers mods = key->modifiers();
    const std::function<void()>* slot = nullptr;
    if (mods == Qt::NoModifier) slot = &next_;
    if (mods == Qt::ShiftModifier) slot = &previous_;
    if (slot == nullptr || !*slot) return false;
    try {
        (*slot)();
    } catch (const std::exception& error) {
        // A key press never unwinds into the toolkit.
        qCWarning(focus_flow_log) << "F6 failed:" << error.what();
    }
    key->accept();
    return true;
}

}  // namespace kelvara_ide::ui::main_window
