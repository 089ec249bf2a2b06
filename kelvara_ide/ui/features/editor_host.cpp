#include "kelvara_ide/ui/features/editor_host.hpp"

#include <QObject>

namespace kelvara_ide::ui::features {

template <class Host>
Host* find_host(QObject* object) {
    for (QObject* at = object; at != nullptr; at = at->parent()) {
        // A cross-cast: the window is a QObject and a host through separate
        // bases.
        if (auto* host = dynamic_cast<Host*>(at)) return host;
    }
    return nullptr;
}

template EditorHost* find_host<EditorHost>(QObject* object);
template MusicLocateHost* find_host<MusicLocateHost>(QObject* object);

}  // namespace kelvara_ide::ui::features
