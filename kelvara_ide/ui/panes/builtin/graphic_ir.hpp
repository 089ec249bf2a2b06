#pragma once
// The element tree pane (pane id "graphic_ir"): the normalized SVG element
// tree of a graphic tab, one row per element, showing its tag and id and its
// attributes. Each row keeps its element's "data-bk-gid" id.
//
// Moving the current row reports the element (element_highlighted), which
// the tab's session passes to the source and preview panes; select_element
// moves the current row from outside without reporting it back.
//
// A structured edit (apply_element_edit, called by the element editors)
// changes one element of the shown tree and leaves as two signals: the whole
// tree written back as SVG text (source_edited) and the edit itself
// (element_edited: id, tag and the names of what changed), which the
// controller keeps in the figure's history. The written text carries no
// element ids: they are given again by the next compile.
//
// Keyboard: arrows, Home, End and Page keys move the current row, Right and
// Left expand and collapse; F2 edits the current row's attributes and text
// in place (Enter commits, Esc cancels; text that cannot be read puts the
// row back as it was); Tab never leaves the pane. GUI thread only.
#include <QTreeWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/ir/serde.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

class QKeyEvent;

namespace kelvara_ide::ui::panes::builtin {

// One structured edit of an element: attributes to set (a value) or to
// remove (absent), and optionally its new text content.
struct ElementEdit {
    std::map<std::string, std::optional<std::string>> attributes{};
    std::optional<std::string> text = std::nullopt;
};

// The attribute column's text read back: name="value" (or 'value') pairs
// apart by white space, then optionally the element's text in curly quotes
// (U+201C ... U+201D) at the end. Absent when it is not of that form or
// names an attribute twice.
struct ParsedAttributes {
    std::vector<std::pair<std::string, std::string>> attributes{};
    std::optional<std::string> text = std::nullopt;
};
std::optional<ParsedAttributes> parse_attributes_label(const QString& label);

// `tree` written back as SVG text: without element ids, with the SVG
// namespace declared on the root and XLink attributes under "xlink".
std::string svg_text_of(const kelvara::core::Element& tree);

class GraphicIrPane : public FocusTrapMixin<QTreeWidget>,
                      public GraphicBusHook,
                      public RetranslateHook {
    Q_OBJECT

  public:
    // The item-data role under which a row keeps its element id (column 0).
    static constexpr int GID_ROLE = Qt::UserRole;

    explicit GraphicIrPane(QWidget* parent = nullptr);

    void attach_graphic_bus(controllers::GraphicBus& bus) override;
    // Shows the snapshot's tree, keeping the current row (by id) and the
    // expanded rows; a snapshot without a tree empties the pane. The tree
    // already shown changes nothing.
    void on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot);
    // Moves the current row to the element; nothing when the id is unknown
    // or already current. Reports nothing.
    void select_element(const std::string& gid);
    void retranslate() override;

    // Applies `edit` to the element `gid` of the shown tree; false, with
    // nothing emitted, when no tree is shown or the id is unknown. Only the
    // attributes whose value really changes (and "text" for a changed text)
    // are named in element_edited.
    bool apply_element_edit(const std::string& gid, const ElementEdit& edit);

    // The id of the current row, or absent.
    std::optional<std::string> current_element() const;

  Q_SIGNALS:
    void source_edited(const std::string& text);
    void element_edited(const std::string& gid, const std::string& tag,
                        const std::vector<std::string>& changed);
    // The element of the row under the cursor, or absent.
    void element_highlighted(const std::optional<std::string>& gid);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Turns the edited attribute column of `row` into a structured edit.
    void commit_row_edit(QTreeWidgetItem* row);
    void rebuild();
    QTreeWidgetItem* item_for(const std::string& gid) const;

    kelvara::ir::serde::XmlTree tree_;
    bool quiet_ = false;
};

// Registers the pane on pane_registry(): id "graphic_ir", label key
// "pane.graphic_ir.label", top region, order 10, graphic documents only.
void register_graphic_ir_pane();

}  // namespace kelvara_ide::ui::panes::builtin
