#include "kelvara_ide/ui/features/editor_host.hpp"

#include <QObject>

namespace kelvara_ide::ui::features {

template <class Host>
Host* find_host(QObject* object) {
    // A cross-cast: the window is a QObject and a host through separate
    // bases.
    return object != nullptr ? dynamic_cast<Host*>(object) : nullptr;
}

template EditorHost* find_host<EditorHost>(QObject* object);
template MusicLocateHost* find_host<MusicLocateHost>(QObject* object);

}  // namespace kelvara_ide::ui::features
