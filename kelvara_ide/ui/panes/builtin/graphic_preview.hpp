#pragma once
// The tactile preview pane (pane id "graphic_preview"): the figure of a
// graphic tab as Unicode braille, one character per cell of two by four
// dots, read-only. It is how a braille reader explores the figure: the caret
// moves over the cells and the pane reports the element under it; an element
// chosen elsewhere is highlighted as the cells it raised.
//
// Cells and elements meet through the raster's provenance (which pixels each
// element raised) and the preview's grid: pixel (x, y) of a w x h raster
// falls on dot column floor(x * columns / w) and dot row floor(y * rows / h),
// and dot (c, r) on cell (c / 2, r / 4). Where elements overlap in a cell,
// the one drawn last (the highest id) is the one under the caret; a group
// is highlighted as everything drawn inside it.
//
// Keyboard: arrows and the usual caret keys move over the cells; Tab never
// leaves the pane. GUI thread only.
#include <QPlainTextEdit>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

class QKeyEvent;

namespace kelvara_ide::ui::panes::builtin {

// The preview width the graphic controller compiles with.
inline constexpr std::int64_t GRAPHIC_PREVIEW_CELLS = 40;

// (row, column) of a preview cell.
using PreviewCell = std::pair<std::int64_t, std::int64_t>;

class GraphicPreviewPane : public FocusTrapMixin<QPlainTextEdit>,
                           public GraphicBusHook,
                           public RetranslateHook {
    Q_OBJECT

  public:
    explicit GraphicPreviewPane(QWidget* parent = nullptr);

    void attach_graphic_bus(controllers::GraphicBus& bus) override;
    // Shows the snapshot's preview and learns its cells; an empty snapshot
    // empties the pane.
    void on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot);
    // Highlights the element's cells, or removes the highlight for absent
    // (and for an id that raised nothing).
    void highlight_element(const std::optional<std::string>& gid);
    void retranslate() override;

    // The cells an element raised, from the last snapshot; for a container
    // (a group, the root) those of everything inside it.
    std::set<PreviewCell> cells_of(const std::string& gid) const;
    // The element under a cell, or absent.
    std::optional<std::string> element_at(PreviewCell cell) const;

  Q_SIGNALS:
    // The element under the caret, when the user moves it in the focused
    // pane.
    void element_at_cursor(const std::optional<std::string>& gid);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void on_cursor_moved();
    // Adds every element's cells to those of the elements around it.
    void gather_into_containers(const kelvara::core::Element& root);

    std::map<std::string, std::set<PreviewCell>> cells_;
    std::map<PreviewCell, std::string> topmost_;
    bool applying_snapshot_ = false;
};

// Registers the pane on pane_registry(): id "graphic_preview", label key
// "pane.graphic_preview.label", top region, order 20, graphic documents only.
void register_graphic_preview_pane();

}  // namespace kelvara_ide::ui::panes::builtin
