#pragma once
// The edit history pane (pane id "graphic_history"): the structured element
// edits of a graphic tab, oldest first, one row each with the time of the
// edit (local time, to the second), the element (its tag and id) and the
// changed attributes ("text" for a changed text content, a dash for none).
// It only reads: every snapshot of the tab's graphic bus carries the whole
// history, and a snapshot with the history already shown changes nothing,
// so the current row stays where the user left it.
//
// Keyboard: arrows move between rows; Tab never leaves the pane. GUI thread
// only.
#include <QTreeWidget>
#include <vector>

#include "kelvara_ide/domain/graphic_edit.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

namespace kelvara_ide::ui::panes::builtin {

class GraphicHistoryPane : public FocusTrapMixin<QTreeWidget>,
                           public GraphicBusHook,
                           public RetranslateHook {
    Q_OBJECT

  public:
    explicit GraphicHistoryPane(QWidget* parent = nullptr);

    void attach_graphic_bus(controllers::GraphicBus& bus) override;
    void on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot);
    // Header, names and the rows' texts in the interface language.
    void retranslate() override;

  private:
    void rebuild();

    std::vector<domain::GraphicEdit> shown_;
};

// Registers the pane on pane_registry(): id "graphic_history", label key
// "pane.graphic_history.label", bottom region, order 10, graphic documents
// only.
void register_graphic_history_pane();

}  // namespace kelvara_ide::ui::panes::builtin
