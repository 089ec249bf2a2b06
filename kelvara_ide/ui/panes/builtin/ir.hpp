#pragma once
// The IR pane (pane id "ir"): the compiled document's intermediate
// representation as a tree, in the top region of a braille tab.
//
// Rows come from the tree rows of each translation snapshot, through an item
// model that reads them from the snapshot when the view asks (IrTreeModel):
// top-level rows cost nothing until shown, and a row's children are built
// when it is first expanded (or when a restore or a music search needs them),
// so huge documents and scores cost only the rows that are opened. A
// republish carrying the very rows already shown leaves the view alone; in a
// tree of thousands of rows, one that changes a few blocks' rows tells the
// view only of those rows; any other republish rebuilds it, carrying the
// current row (by leaf index) and the expanded rows (by root leaf index and
// child path) across, never publishing a selection while it does.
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
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTreeView>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"
#include "kelvara_ide/ui/panes/builtin/ir_model.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

namespace kelvara_ide::ui::panes::builtin {

class IrPane : public FocusTrapMixin<QTreeView>,
               public SelectionBusHook,
               public TranslationBusHook,
               public RetranslateHook,
               public GlyphWarmHook {
    Q_OBJECT

  public:
    // The item-data role under which a row keeps its IrTreeNode (column 0).
    static constexpr int USER_ROLE = IrTreeModel::NODE_ROLE;

    using LeavesPtr = std::shared_ptr<const std::vector<mapping::LeafBlock>>;

    // A heading row handed out for the go-to-heading dialog. The row is an
    // opaque token: valid only until the next rebuild of the tree, which the
    // generation records (a stale token is ignored by select_heading).
    struct HeadingRow {
        QPersistentModelIndex row;
        std::int64_t level = 0;
        std::string text;
        std::uint64_t generation = 0;
    };

    explicit IrPane(QWidget* parent = nullptr);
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
    // The rows quote the document's text beside ASCII names and numbers.
    std::vector<GlyphWarmRequest> glyphs_to_warm(const QString& document_characters) const override;

    // Heading navigation: next or previous heading among the top-level rows,
    // from the block holding the current row; no wrap-around.
    bool goto_heading(bool forward);
    std::vector<HeadingRow> heading_entries();
    void select_heading(const HeadingRow& entry);
    // Expands down to the measure `measure_number` of the part `part_id`
    // (exact string comparison; the first score in document order wins) and
    // makes it current. False, with nothing expanded, when there is none.
    bool locate_music_anchor(const std::string& part_id, const std::string& measure_number);

    // The node a row carries, or absent (no row, or data that is not a node).
    static std::optional<mapping::IrTreeNode> payload_of(const QModelIndex& index);
    // The nodes of every selected row, in display order (top to bottom).
    std::vector<mapping::IrTreeNode> selected_nodes() const;

    // Every later change of the current row goes out on `bus` (not owned; it
    // lives as long as the tab). The pane publishes there and never listens.
    void attach_bus(controllers::SelectionBus& bus) override;
    // Every snapshot published on `bus` replaces the leaves, then the rows.
    void attach_translation_bus(controllers::TranslationBus& bus) override;

    // Only what a test needs to look at.
    const std::vector<mapping::IrTreeNode>& roots() const noexcept { return *rows_->roots(); }
    const IrTreeModel& rows() const noexcept { return *rows_; }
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
    using Roots = IrTreeModel::Roots;

    void apply_texts();
    std::optional<std::int64_t> current_leaf_index() const;
    ExpansionKeys expanded_keys() const;
    void walk_expanded(const QModelIndex& row, std::optional<std::int64_t> root_leaf,
                       std::vector<int>& path, ExpansionKeys& keys) const;
    void restore_expanded_under(const QModelIndex& row, std::optional<std::int64_t> root_leaf,
                                std::vector<int>& path, const ExpansionKeys& keys);
    QModelIndex find_row_by_leaf(std::int64_t leaf_index) const;
    // `path`: the row numbers from the first row of `leaf` down to the row
    // to restore (empty for that row itself).
    void restore_current(std::optional<std::int64_t> leaf, const std::vector<int>& path);
    std::vector<int> current_path_below_leaf_row() const;
    QModelIndex find_row_by_leaf_under(const QModelIndex& row, std::int64_t leaf_index) const;
    void rebuild_rows(Roots roots);
    // Tells the view of only the top-level rows of `next` that differ from
    // those shown, the first `head` and last `tail` of both being alike;
    // false, changing nothing, when a rebuild is due instead.
    bool replace_changed_rows(const Roots& next, std::size_t head, std::size_t tail);
    // Rows known alike at either end of those shown and `roots` (but for
    // rows built in advance, which are never alike): only the rows between
    // are compared.
    struct KnownAlike {
        std::size_t head = 0;
        std::size_t tail = 0;
    };
    void show_roots(Roots roots, KnownAlike known);
    void show_roots(Roots roots);
    // Makes `row` current without publishing it or moving the screen
    // reader's focus while the pane is not where the user works.
    void set_current_silently(const QModelIndex& row);

    int current_top_level_index() const;
    void select_heading_row(const QModelIndex& row);
    QModelIndex locate_music_in(const QModelIndex& row, const std::string& part_id,
                                const std::string& measure_number);
    QModelIndex locate_music_in_children(const QModelIndex& row, const std::string& part_id,
                                         const std::string& measure_number);

    void on_row_activated(const QModelIndex& index);
    void on_current_changed(const QModelIndex& current);
    void on_translation_changed(const compile::SnapshotPtr& snap);

    controllers::SelectionBus* bus_ = nullptr;
    // A child of the pane: freed with it in one go, whatever its length.
    IrTreeModel* rows_;
    std::string built_locale_;
    // Set while the pane itself moves the current row (a rebuild): nothing
    // goes out on the selection bus then.
    bool quiet_ = false;
    // Counts rebuilds, so that a heading token from before one is refused.
    std::uint64_t generation_ = 0;
    // The snapshot whose rows are shown (0: rows from elsewhere) and its
    // leaf count, against which a snapshot's shared rows are read.
    std::uint64_t shown_serial_ = 0;
    std::size_t shown_leaves_ = 0;
    // Top-level rows shown with rows built in advance; unknown after a
    // rebuild until a known end needs it.
    std::optional<std::size_t> built_ahead_;
};

// A new IrPane without a parent (the registry's factory).
std::unique_ptr<QWidget> make_ir_pane();

// Adds the pane's entry ("ir", top region, order 10, braille tabs) to the
// pane registry; a second registration is ignored there.
void register_ir_pane();

}  // namespace kelvara_ide::ui::panes::builtin
