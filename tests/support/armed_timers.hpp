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

}  // namespace kelvara_test
