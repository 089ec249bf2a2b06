#pragma once
// The bus that carries a braille tab's snapshots to its panes.
//
// The tab's compile road publishes each snapshot (compile/compile_road.hpp)
// and the controller hands it on here; each pane takes the fields it needs.
// The bus hands the same object to every subscriber, never a copy.
//
// The bus keeps no state; `clear` publishes the all-defaults snapshot, which
// tells every subscriber to wipe what it shows. GUI thread only.
#include <QObject>

#include "kelvara_ide/ui/compile/compile_road.hpp"

namespace kelvara_ide::ui::controllers {

class TranslationBus : public QObject {
    Q_OBJECT

  public:
    explicit TranslationBus(QObject* parent = nullptr);

    // Emits translation_changed with `snap`: no check, no copy, nothing kept.
    void publish(compile::SnapshotPtr snap);
    // Publishes a new all-defaults snapshot.
    void clear();

  Q_SIGNALS:
    void translation_changed(const kelvara_ide::ui::compile::SnapshotPtr& snap);
};

}  // namespace kelvara_ide::ui::controllers
