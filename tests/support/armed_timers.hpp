#pragma once
// Whether an object still has a timer of its own counting down. A debounce
// that is not armed cannot fire, so a test can tell that nothing more will
// come without waiting for the window to pass.
#include <QObject>
#include <QTimer>

namespace kelvara_test {

inline bool has_armed_timer(const QObject& owner) {
    const auto timers = owner.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    for (const QTimer* timer : timers) {
        if (timer->isActive()) return true;
    }
    return false;
}

// The armed single-shot timer of `interval_ms` among the object's children
// and theirs, or null: a debounce, read off its own timer, so that a test
// can see how far it has run down and that an edit restarted it.
inline const QTimer* armed_debounce(const QObject& owner, int interval_ms) {
    for (const QTimer* timer : owner.findChildren<QTimer*>()) {
        if (timer->isActive() && timer->isSingleShot() && timer->interval() == interval_ms)
            return timer;
    }
    return nullptr;
}

}  // namespace kelvara_test
