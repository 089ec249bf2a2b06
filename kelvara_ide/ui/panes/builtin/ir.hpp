#pragma once
// The IR pane (pane id "ir"): the compiled document's intermediate
// representation as a tree, in the top region of a braille tab.
//
// Rows come from the tree rows of each translation snapshot. Top-level rows
// are shallow; a row's children are built when it is first expanded (or when
// a restore or a music search needs them), so huge documents and scores cost
// only the rows that are opened. A republish carrying the very rows already
// shown leaves the widget alone; in a tree of thousands of rows, one that
// changes a few blocks' rows replaces only those rows; any other republish
// rebuilds it, carrying
// the current row (by leaf index) and the expanded rows (by root leaf index
// and child path) across, with the widget's signals blocked so that a rebuild
// never publishes a selection. A row keeps its node and makes its label only
// when shown; a tree of tens of thousands of rows is built a slice of rows per
// turn of the event loop, the first slice (the rows on screen) at once.
//
// The pane is the source of the three-way highlight: every change of the
// current row goes out on the tab's selection bus; it never listens to that
// bus. Activation, Delete and context menus hand the row's node to whoever
// listens (the proofreading flows), which act and report to the user.
//
// Keyboard: arrows, Home, End and Page keys move the current row (and
// publish it); Right and Left expand and collapse; Space toggles a row into
// the multi-row selection; Esc clears that selection; Enter activates;
// Delete asks for the current row's deletion; the Menu key and Shift+F10
// open the row's context menu (without a row to act on, the pane says so);
// Tab never leaves the pane.
//
// GUI thread only.
#include <QPoint>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

namespace kelvara_ide::ui::panes::builtin {

class IrPane : public FocusTrapMixin<QTreeWidget>,
               public SelectionBusHook,
               public TranslationBusHook,
               public RetranslateHook {
    Q_OBJECT

  public:
    // The item-data role under which a row keeps its IrTreeNode (column 0).
    static constexpr int USER_ROLE = Qt::UserRole;

    using LeavesPtr = std::shared_ptr<const std::vector<mapping::LeafBlock>>;

    // A heading row handed out for the go-to-heading dialog. The row is an
    // opaque token: valid only until the next rebuild of the tree, which the
    // generation records (a stale token is ignored by select_heading).
    struct HeadingRow {
        QTreeWidgetItem* row = nullptr;
        std::int64_t level = 0;
        std::string text;
        std::uint64_t generation = 0;
    };

    explicit IrPane(QWidget* parent = nullptr);
    // Leaves the model's signals first: the tree empties its model as it
    // goes, after this part of the object is gone.
    ~IrPane() override;

    // Replaces the rows with one shallow row per root, or leaves the tree
    // untouched when the roots are the rows already shown in the current
    // interface language. The roots are kept either way.
    void set_tree(std::vector<mapping::IrTreeNode> roots);
    // The leaves of the snapshot the next roots come from; children built
    // later read them (list items and table rows take their own leaf).
    void set_leaves(LeavesPtr leaves);
    // Header, accessible name and description again from the translations,
    // then the rows (rebuilt when the interface language changed).
    void retranslate() override;

    // Heading navigation: next or previous heading among the top-level rows,
    // from the block holding the current row; no wrap-around.
    bool goto_heading(bool forward);
    // Brings in the rows of a fill under way first, as goto_heading and
    // locate_music_anchor do.
    std::vector<HeadingRow> heading_entries();
    void select_heading(const HeadingRow& entry);
    // Expands down to the measure `measure_number` of the part `part_id`
    // (exact string comparison; the first score in document order wins) and
    // makes it current. False, with nothing expanded, when there is none.
    bool locate_music_anchor(const std::string& part_id, const std::string& measure_number);

    // The node a row carries, or absent (no row, or data that is not a node).
    static std::optional<mapping::IrTreeNode> payload_of(const QTreeWidgetItem* item);
    // The nodes of every selected row, in display order (top to bottom).
    std::vector<mapping::IrTreeNode> selected_nodes() const;

    // Every later change of the current row goes out on `bus` (not owned; it
    // lives as long as the tab). The pane publishes there and never listens.
    void attach_bus(controllers::SelectionBus& bus) override;
    // Every snapshot published on `bus` replaces the leaves, then the rows.
    void attach_translation_bus(controllers::TranslationBus& bus) override;

    // Whether only the first top-level rows are built yet: a very long tree
    // comes in a slice of rows at a time, one per turn of the event loop.
    bool filling_rows() const noexcept { return filled_rows_ < roots_->size(); }
    // Builds the rest of the top-level rows now.
    void finish_rows();

    // Only what a test needs to look at.
    const std::vector<mapping::IrTreeNode>& roots() const noexcept { return *roots_; }
    const std::string& built_locale() const noexcept { return built_locale_; }

  Q_SIGNALS:
    // A row carrying a node was activated (double-click, Enter or Return).
    void node_activated(const kelvara_ide::ui::mapping::IrTreeNode& node);
    // A context menu was asked for on a row carrying a node; `global_pos` is
    // where the listener should open its menu.
    void context_menu_requested(const kelvara_ide::ui::mapping::IrTreeNode& node,
                                const QPoint& global_pos);
    // Delete without modifiers on a current row carrying a node.
    void delete_space_requested(const kelvara_ide::ui::mapping::IrTreeNode& node);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // (root leaf index, child path) of an expanded row.
    using ExpansionKey = std::pair<std::optional<std::int64_t>, std::vector<int>>;
    using ExpansionKeys = std::set<ExpansionKey>;

    void apply_texts();
    bool is_displayed_tree(const std::vector<mapping::IrTreeNode>& roots) const;
    std::optional<std::int64_t> current_leaf_index() const;
    ExpansionKeys expanded_keys() const;
    void walk_expanded(const QTreeWidgetItem* row, std::optional<std::int64_t> root_leaf,
                       std::vector<int>& path, ExpansionKeys& keys) const;
    void restore_expanded_under(QTreeWidgetItem* row, std::optional<std::int64_t> root_leaf,
                                std::vector<int>& path, const ExpansionKeys& keys);
    QTreeWidgetItem* find_item_by_leaf(std::int64_t leaf_index) const;
    QTreeWidgetItem* build_item(const mapping::IrTreeNode& node) const;
    void materialize(QTreeWidgetItem* row);
    void rebuild_rows(std::optional<std::int64_t> remembered_leaf, const ExpansionKeys& keys);
    // Builds up to `count` more top-level rows of roots_, expanding those in
    // `keys`.
    void append_rows(std::size_t count, const ExpansionKeys& keys);
    // The next slice of a fill under way.
    void fill_more_rows();
    // Replaces only the top-level rows of roots_ that differ from `shown`
    // (what the widget shows), keeping the rows before and after them; false,
    // changing nothing, when a rebuild is due instead. `known_head`, when
    // given, is how many rows the two share from the start.
    bool replace_changed_rows(const std::vector<mapping::IrTreeNode>& shown,
                              std::optional<std::size_t> known_head = std::nullopt);

    int current_top_level_index() const;
    void select_heading_item(QTreeWidgetItem* row);
    QTreeWidgetItem* locate_music_in(QTreeWidgetItem* row, const std::string& part_id,
                                     const std::string& measure_number);
    QTreeWidgetItem* locate_music_in_children(QTreeWidgetItem* row, const std::string& part_id,
                                              const std::string& measure_number);

    void on_item_expanded(QTreeWidgetItem* item);
    void on_item_activated(QTreeWidgetItem* item, int column);
    void on_current_item_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_translation_changed(const controllers::SnapshotPtr& snap);

    controllers::SelectionBus* bus_ = nullptr;
    LeavesPtr leaves_;
    // Shared, not copied: a snapshot's rows are shown from the snapshot.
    using Roots = std::shared_ptr<const std::vector<mapping::IrTreeNode>>;
    Roots roots_ = std::make_shared<const std::vector<mapping::IrTreeNode>>();
    void show_roots(Roots roots);
    std::string built_locale_;
    // The top-level rows show roots_ as set_tree left them.
    bool rows_show_roots_ = false;
    // The watch on the rows that clears rows_show_roots_, left when the pane goes.
    std::array<QMetaObject::Connection, 4> row_watch_;
    // How many top-level rows of roots_ are built (all but during a fill),
    // and what the rest still has to carry.
    std::size_t filled_rows_ = 0;
    struct PendingRows {
        ExpansionKeys keys;
        std::optional<std::int64_t> current_leaf;
        const QTreeWidgetItem* stand_in = nullptr;
    };
    PendingRows pending_;
    QTimer fill_timer_;
    // Counts rebuilds, so that a heading token from before one is refused.
    std::uint64_t generation_ = 0;
};

// A new IrPane without a parent (the registry's factory).
std::unique_ptr<QWidget> make_ir_pane();

// Adds the pane's entry ("ir", top region, order 10, braille tabs) to the
// pane registry; a second registration is ignored there.
void register_ir_pane();

}  // namespace kelvara_ide::ui::panes::builtin
