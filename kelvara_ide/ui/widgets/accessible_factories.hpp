#pragma once

#include <QAccessible>

namespace kelvara_ide::ui::widgets {

// Puts `Factories` in Qt's accessibility list once per process, however often
// the caller asks: each must be in place before the first interface it serves
// is made, since Qt caches that interface for the object's life.
template <QAccessible::InterfaceFactory... Factories>
void install_accessible_factories_once() {
    static const bool installed = [] {
        (QAccessible::installFactory(Factories), ...);
        return true;
    }();
    (void)installed;
}

}  // namespace kelvara_ide::ui::widgets
