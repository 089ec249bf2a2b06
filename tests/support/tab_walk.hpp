#pragma once
// The widgets Tab visits in a shown dialog, starting from the widget that
// holds the focus when it is shown, as a keyboard user meets them.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <vector>

namespace kelvara_test {

struct TabWalk {
    // False when the window could not be made active (no focus then).
    bool activated = false;
    // The focus widget first, then one entry per Tab press.
    std::vector<QWidget*> visited;
};

inline TabWalk tab_walk(QWidget& window, int presses) {
    TabWalk walk;
    window.show();
    QApplication::setActiveWindow(&window);
    walk.activated = QTest::qWaitForWindowActive(&window, 2000);
    if (!walk.activated) return walk;
    walk.visited.push_back(QApplication::focusWidget());
    for (int i = 0; i < presses; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (at == nullptr) break;
        QTest::keyClick(at, Qt::Key_Tab);
        walk.visited.push_back(QApplication::focusWidget());
    }
    return walk;
}

}  // namespace kelvara_test
