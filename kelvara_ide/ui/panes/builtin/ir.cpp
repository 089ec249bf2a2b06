#include "kelvara_ide/ui/panes/builtin/ir.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QRect>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/glyph_warmer.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(ir_pane_log, "kelvara_ide.ui.panes.builtin.ir")

namespace kelvara_ide::ui::panes::builtin {

namespace {

using mapping::IrTreeNode;

constexpr widgets::SlotGuard guarded{ir_pane_log};

const kelvara::ir::Heading* heading_of(const IrTreeNode& node) {
    const auto* block = mapping::payload_block(node.payload);
    if (block == nullptr || block->kind() != kelvara::ir::BlockKind::heading) return nullptr;
    return static_cast<const kelvara::ir::Heading*>(block);
}

// A row's root leaf index: the leaf of its top-level row's node, if any.
std::optional<std::int64_t> root_leaf_of(const QModelIndex& top) {
    const auto node = IrPane::payload_of(top);
    if (!node) return std::nullopt;
    return node->leaf_index;
}

// Two top-level rows show the same thing: the same block in the same place,
// kind, leaf and laziness (top-level rows are built lazily, without
// children). One block object may stand in several places.
bool same_row(const IrTreeNode& a, const IrTreeNode& b) {
    return a.payload.index() == b.payload.index() &&
           mapping::payload_identity(a.payload) == mapping::payload_identity(b.payload) &&
           a.leaf_index == b.leaf_index && a.top_index == b.top_index &&
           a.has_children == b.has_children && a.children.empty() && b.children.empty();
}

// Beyond this many replaced rows a rebuild costs no more than telling the
// view of each.
constexpr std::size_t MAX_REPLACED_ROWS = 512;
// Below this many top-level rows a rebuild takes less than a frame: such a
// tree is always rebuilt whole.
constexpr std::size_t MIN_ROWS_TO_REPLACE = 2048;

// Where a row lies, as the positions from the top-level row down.
std::vector<int> path_of(QModelIndex index) {
    std::vector<int> path;
    while (index.isValid()) {
        path.push_back(index.row());
        index = index.parent();
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

IrPane::IrPane(QWidget* parent) : FocusTrapMixin<QTreeView>(parent), rows_(new IrTreeModel(this)) {
    setObjectName(QStringLiteral("IrPane"));
    setModel(rows_);
    // Every row is one line of text.
    setUniformRowHeights(true);
    // Double-click activates a row; rows open by their indicator or Right.
    setExpandsOnDoubleClick(false);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    // Entered by a click or the window's pane commands, never by Tab.
    setFocusPolicy(Qt::ClickFocus);
    apply_texts();
    // Arrow keys move only the current row; a click or Space toggles one row.
    setSelectionMode(QAbstractItemView::MultiSelection);
    built_locale_ = i18n::current_locale();
    connect(this, &QAbstractItemView::activated, this, &IrPane::on_row_activated);
    // Children at once, even before the view lays the rows out.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        guarded("building IR rows", [&] { rows_->build_children(index); });
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { on_current_changed(current); });
}

IrPane::~IrPane() = default;

void IrPane::apply_texts() {
    rows_->set_header(i18n::qtr("pane.ir.accessible_name"));
    setAccessibleName(i18n::qtr("pane.ir.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.ir.accessible_description"));
}

// ---- rows -----------------------------------------------------------------------------

std::optional<IrTreeNode> IrPane::payload_of(const QModelIndex& index) {
    if (!index.isValid()) return std::nullopt;
    if (const auto* model = qobject_cast<const IrTreeModel*>(index.model())) {
        const IrTreeNode* node = model->node_at(index);
        if (node == nullptr) return std::nullopt;
        return *node;
    }
    const QVariant data = index.data(USER_ROLE);
    if (data.metaType() != QMetaType::fromType<IrTreeNode>()) return std::nullopt;
    return *static_cast<const IrTreeNode*>(data.constData());
}

std::optional<std::int64_t> IrPane::current_leaf_index() const {
    const auto node = payload_of(currentIndex());
    if (!node) return std::nullopt;
    return node->leaf_index;
}

IrPane::ExpansionKeys IrPane::expanded_keys() const {
    ExpansionKeys keys;
    // Only an opened row can be expanded: the others are never looked at.
    for (const int i : rows_->opened_top_rows()) {
        const QModelIndex top = rows_->index(i, 0);
        std::vector<int> path;
        walk_expanded(top, root_leaf_of(top), path, keys);
    }
    return keys;
}

void IrPane::walk_expanded(const QModelIndex& row, std::optional<std::int64_t> root_leaf,
                           std::vector<int>& path, ExpansionKeys& keys) const {
    if (!isExpanded(row)) return;
    keys.emplace(root_leaf, path);
    const int count = rows_->rowCount(row);
    for (int i = 0; i < count; ++i) {
        path.push_back(i);
        walk_expanded(rows_->index(i, 0, row), root_leaf, path, keys);
        path.pop_back();
    }
}

void IrPane::restore_expanded_under(const QModelIndex& row, std::optional<std::int64_t> root_leaf,
                                    std::vector<int>& path, const ExpansionKeys& keys) {
    if (keys.find(ExpansionKey(root_leaf, path)) == keys.end()) return;
    rows_->build_children(row);
    expand(row);
    const int count = rows_->rowCount(row);
    for (int i = 0; i < count; ++i) {
        path.push_back(i);
        restore_expanded_under(rows_->index(i, 0, row), root_leaf, path, keys);
        path.pop_back();
    }
}

QModelIndex IrPane::find_row_by_leaf_under(const QModelIndex& row, std::int64_t leaf_index) const {
    const int count = rows_->rowCount(row);
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = rows_->index(i, 0, row);
        const IrTreeNode* node = rows_->node_at(child);
        if (node != nullptr && node->leaf_index == leaf_index) return child;
        const QModelIndex below = find_row_by_leaf_under(child, leaf_index);
        if (below.isValid()) return below;
    }
    return {};
}

QModelIndex IrPane::find_row_by_leaf(std::int64_t leaf_index) const {
    // Pre-order over the rows built so far; a top-level row's own node is read
    // from the roots, its descendants only where it was opened.
    const auto& roots = *rows_->roots();
    const std::vector<int> opened = rows_->opened_top_rows();
    auto next_opened = opened.begin();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i].leaf_index == leaf_index) return rows_->index(static_cast<int>(i), 0);
        if (next_opened != opened.end() && static_cast<std::size_t>(*next_opened) == i) {
            ++next_opened;
            const QModelIndex below =
                find_row_by_leaf_under(rows_->index(static_cast<int>(i), 0), leaf_index);
            if (below.isValid()) return below;
        }
    }
    return {};
}

void IrPane::set_current_silently(const QModelIndex& row) {
    quiet_ = true;
    widgets::set_current_quietly(this, row);
    quiet_ = false;
}

void IrPane::rebuild_rows(Roots roots) {
    const auto remembered_leaf = current_leaf_index();
    const std::vector<int> remembered_path = current_path_below_leaf_row();
    const auto keys = expanded_keys();
    ++generation_;
    quiet_ = true;
    try {
        rows_->reset_rows(std::move(roots));
        for (int i = 0; !keys.empty() && i < rows_->rowCount(); ++i) {
            const QModelIndex top = rows_->index(i, 0);
            std::vector<int> path;
            restore_expanded_under(top, root_leaf_of(top), path, keys);
        }
        restore_current(remembered_leaf, remembered_path);
    } catch (...) {
        quiet_ = false;
        throw;
    }
    quiet_ = false;
}

std::vector<int> IrPane::current_path_below_leaf_row() const {
    std::vector<int> path;
    const auto leaf = current_leaf_index();
    // A top-level row is found by its leaf alone: no search for it here.
    if (!leaf || !currentIndex().parent().isValid()) return path;
    const QModelIndex anchor = find_row_by_leaf(*leaf);
    QModelIndex row = currentIndex().siblingAtColumn(0);
    while (row.isValid() && row != anchor) {
        path.push_back(row.row());
        row = row.parent();
    }
    if (row != anchor) return {};
    std::reverse(path.begin(), path.end());
    return path;
}

// Back on the row of the remembered leaf, else the first row, without
// telling anyone: a rebuild is no move of the user's. Rows below a block
// (its words) carry the block's leaf, so the search finds the block and
// goes on down `path`, the row numbers from the block to the remembered
// row; where the rows below are fewer now, the last one stands in. A
// correction of a word thus leaves the user on that word, not its block.
void IrPane::restore_current(std::optional<std::int64_t> leaf, const std::vector<int>& path) {
    QModelIndex target = leaf ? find_row_by_leaf(*leaf) : QModelIndex();
    for (const int step : path) {
        if (!target.isValid()) break;
        const int count = rows_->rowCount(target);
        if (count == 0) break;
        target = rows_->index(std::min(step, count - 1), 0, target);
    }
    if (!target.isValid()) target = rows_->index(0, 0);
    if (target.isValid()) widgets::set_current_quietly(this, target);
}

void IrPane::set_tree(std::vector<IrTreeNode> roots) {
    shown_serial_ = 0;
    show_roots(std::make_shared<const std::vector<IrTreeNode>>(std::move(roots)));
}

void IrPane::show_roots(Roots next) { show_roots(std::move(next), KnownAlike{}); }

void IrPane::show_roots(Roots next, KnownAlike known) {
    const bool same_language = built_locale_ == i18n::current_locale();
    const std::vector<IrTreeNode>& shown = *rows_->roots();
    const std::vector<IrTreeNode>& roots = *next;
    const auto built_ahead_in = [](const std::vector<IrTreeNode>& rows, std::size_t from,
                                   std::size_t count) {
        return static_cast<std::size_t>(
            std::count_if(rows.begin() + static_cast<std::ptrdiff_t>(from),
                          rows.begin() + static_cast<std::ptrdiff_t>(from + count),
                          [](const IrTreeNode& row) { return !row.children.empty(); }));
    };
    if (known.head > 0 || known.tail > 0) {
        // A row built in advance stops the comparison wherever it stands,
        // so known ends hold only where there is none.
        if (!built_ahead_) built_ahead_ = built_ahead_in(shown, 0, shown.size());
        if (*built_ahead_ > 0) known = {};
    }
    // The rows alike at either end, counted once: an edit of one block of
    // a long document leaves all others alike. Where the snapshot told
    // which rows it shares with the one shown, only the rows past those are
    // compared.
    const std::size_t common = std::min(shown.size(), roots.size());
    std::size_t head = std::min(known.head, common);
    while (head < common && same_row(shown[head], roots[head])) ++head;
    std::size_t tail = std::min(known.tail, common - head);
    while (tail < common - head &&
           same_row(shown[shown.size() - 1 - tail], roots[roots.size() - 1 - tail])) {
        ++tail;
    }
    if (same_language && shown.size() == roots.size() && head == common) {
        // Rows, expansion, current row, selection and the screen reader's
        // view of them stay as they are (none of them is built in advance).
        rows_->adopt_roots(std::move(next));
        return;
    }
    if (same_language && built_ahead_) {
        // Counted before the shown rows go: the stretch the replacement tells.
        const std::size_t removed = shown.size() - head - tail;
        const std::size_t added = roots.size() - head - tail;
        const std::size_t after = *built_ahead_ - built_ahead_in(shown, head, removed) +
                                  built_ahead_in(roots, head, added);
        if (replace_changed_rows(next, head, tail)) {
            built_ahead_ = after;
            return;
        }
    } else if (same_language && replace_changed_rows(next, head, tail)) {
        return;
    }
    built_ahead_.reset();
    rebuild_rows(std::move(next));
    built_locale_ = i18n::current_locale();
    // Rows expanded while the pane rebuilt raised no accessibility event;
    // without a reset a screen reader keeps a stale map of the rows.
    widgets::notify_table_reset(this);
}

bool IrPane::replace_changed_rows(const Roots& next, std::size_t head, std::size_t tail) {
    const std::vector<IrTreeNode>& shown = *rows_->roots();
    const std::vector<IrTreeNode>& roots = *next;
    if (shown.size() < MIN_ROWS_TO_REPLACE) return false;
    // One stretch, or, when as many rows come as go, each differing row on
    // its own (edits in several distant blocks).
    std::vector<IrTreeModel::Stretch> stretches;
    const std::size_t removed = shown.size() - head - tail;
    const std::size_t added = roots.size() - head - tail;
    if (removed == added) {
        for (std::size_t i = head; i < head + removed; ++i) {
            if (same_row(shown[i], roots[i])) continue;
            if (stretches.size() == MAX_REPLACED_ROWS) return false;
            stretches.push_back({.at = i, .removed = 1, .added = 1});
        }
    } else {
        if (std::max(removed, added) > MAX_REPLACED_ROWS) return false;
        stretches.push_back({.at = head, .removed = removed, .added = added});
    }
    // The rows of blocks an edit left alone stay (their expansion, their
    // built children); only the changed blocks' rows are told anew. The
    // current row and the expansion of a replaced row are carried by leaf
    // index as a rebuild carries them.
    const auto remembered_leaf = current_leaf_index();
    const std::vector<int> remembered_path = current_path_below_leaf_row();
    QModelIndex current = currentIndex();
    while (current.parent().isValid()) current = current.parent();
    const int current_top = current.isValid() ? current.row() : -1;
    bool current_replaced = false;
    ExpansionKeys keys;
    for (const auto& stretch : stretches) {
        for (std::size_t i = stretch.at; i < stretch.at + stretch.removed; ++i) {
            if (static_cast<int>(i) == current_top) current_replaced = true;
            const QModelIndex top = rows_->index(static_cast<int>(i), 0);
            if (!isExpanded(top)) continue;
            std::vector<int> path;
            walk_expanded(top, root_leaf_of(top), path, keys);
            // The new row starts collapsed, as a new row does.
            collapse(top);
        }
    }
    ++generation_;
    quiet_ = true;
    try {
        rows_->replace_rows(next, stretches);
        for (const auto& stretch : stretches) {
            for (std::size_t i = stretch.at; !keys.empty() && i < stretch.at + stretch.added; ++i) {
                const QModelIndex top = rows_->index(static_cast<int>(i), 0);
                std::vector<int> path;
                restore_expanded_under(top, root_leaf_of(top), path, keys);
            }
        }
        if (current_replaced || !currentIndex().isValid()) {
            restore_current(remembered_leaf, remembered_path);
        }
    } catch (...) {
        quiet_ = false;
        throw;
    }
    quiet_ = false;
    return true;
}

void IrPane::set_leaves(LeavesPtr leaves) { rows_->set_leaves(std::move(leaves)); }

void IrPane::retranslate() {
    apply_texts();
    show_roots(rows_->roots());
}

std::vector<GlyphWarmRequest> IrPane::glyphs_to_warm(const QString& document_characters) const {
    // What every row draws first: the corner brackets that quote a block's
    // text, the ellipsis of a long one, and printable ASCII (kinds, levels).
    QString rows = QStringLiteral("\u300C\u300D\u2026");
    for (char16_t c = 0x21; c < 0x7F; ++c) rows.append(QChar(c));
    const QString characters = rows + document_characters;
    return {GlyphWarmRequest{.font = font(),
                             .characters = distinct_characters(characters, characters.size())}};
}

// ---- navigation -----------------------------------------------------------------------

int IrPane::current_top_level_index() const {
    QModelIndex row = currentIndex();
    if (!row.isValid()) return -1;
    while (row.parent().isValid()) row = row.parent();
    return row.row();
}

void IrPane::select_heading_row(const QModelIndex& row) {
    scrollTo(row);
    // NoUpdate: rows toggled for a merge are neither added to nor cleared.
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
}

bool IrPane::goto_heading(bool forward) {
    const int count = rows_->rowCount();
    if (count == 0) return false;
    const int idx = current_top_level_index();
    const int start = idx >= 0 ? idx : (forward ? -1 : count);
    const int step = forward ? 1 : -1;
    for (int i = start + step; i >= 0 && i < count; i += step) {
        const QModelIndex row = rows_->index(i, 0);
        const IrTreeNode* node = rows_->node_at(row);
        if (node != nullptr && heading_of(*node) != nullptr) {
            select_heading_row(row);
            return true;
        }
    }
    return false;
}

std::vector<IrPane::HeadingRow> IrPane::heading_entries() {
    std::vector<HeadingRow> entries;
    const auto& roots = *rows_->roots();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const auto* heading = heading_of(roots[i]);
        if (heading == nullptr) continue;
        entries.push_back({.row = QPersistentModelIndex(rows_->index(static_cast<int>(i), 0)),
                           .level = heading->level,
                           .text = mapping::heading_text(*heading),
                           .generation = generation_});
    }
    return entries;
}

void IrPane::select_heading(const HeadingRow& entry) {
    // A rebuild since the listing replaced that row: the pick is dropped.
    if (!entry.row.isValid() || entry.generation != generation_) return;
    // A token of another pane is never touched.
    if (entry.row.model() != rows_ || entry.row.parent().isValid()) return;
    select_heading_row(entry.row);
}

QModelIndex IrPane::locate_music_in(const QModelIndex& row, const std::string& part_id,
                                    const std::string& measure_number) {
    const IrTreeNode* node = rows_->node_at(row);
    if (node == nullptr) return {};
    if (const auto* inline_node = mapping::payload_inline(node->payload)) {
        if (const auto* music = mapping::as_musicxml_node(*inline_node)) {
            if (music->tag == "measure") {
                return music->measure_number == measure_number && music->part_id == part_id
                           ? row
                           : QModelIndex();
            }
            if (music->tag == "part") {
                return music->part_id == part_id
                           ? locate_music_in_children(row, part_id, measure_number)
                           : QModelIndex();
            }
            return {};
        }
    }
    if (!mapping::subtree_contains_music(node->payload)) return {};
    return locate_music_in_children(row, part_id, measure_number);
}

QModelIndex IrPane::locate_music_in_children(const QModelIndex& row, const std::string& part_id,
                                             const std::string& measure_number) {
    // The index is taken again after building: the row's record is new then.
    const QPersistentModelIndex kept(row);
    rows_->build_children(kept);
    const int count = rows_->rowCount(kept);
    for (int i = 0; i < count; ++i) {
        const QModelIndex hit = locate_music_in(rows_->index(i, 0, kept), part_id, measure_number);
        if (hit.isValid()) return hit;
    }
    return {};
}

bool IrPane::locate_music_anchor(const std::string& part_id, const std::string& measure_number) {
    const int count = rows_->rowCount();
    for (int i = 0; i < count; ++i) {
        const QModelIndex hit = locate_music_in(rows_->index(i, 0), part_id, measure_number);
        if (!hit.isValid()) continue;
        for (QModelIndex up = hit.parent(); up.isValid(); up = up.parent()) expand(up);
        scrollTo(hit);
        selectionModel()->setCurrentIndex(hit, QItemSelectionModel::NoUpdate);
        widgets::notify_table_reset(this);
        return true;
    }
    return false;
}

// ---- selection, activation, keys ------------------------------------------------------

std::vector<IrTreeNode> IrPane::selected_nodes() const {
    // In display order (top to bottom), whatever order the rows were toggled in.
    std::vector<std::pair<std::vector<int>, IrTreeNode>> picked;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        if (auto node = payload_of(index)) picked.emplace_back(path_of(index), std::move(*node));
    }
    std::sort(picked.begin(), picked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<IrTreeNode> nodes;
    nodes.reserve(picked.size());
    for (auto& [path, node] : picked) nodes.push_back(std::move(node));
    return nodes;
}

void IrPane::attach_bus(controllers::SelectionBus& bus) { bus_ = &bus; }

void IrPane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &IrPane::on_translation_changed, Qt::UniqueConnection);
}

void IrPane::on_current_changed(const QModelIndex& current) {
    guarded("publishing the current IR row", [&] {
        if (bus_ == nullptr || quiet_) return;
        const auto node = payload_of(current);
        if (!node) return;
        bus_->emit_from_ir(node->payload, node->leaf_index);
    });
}

void IrPane::on_translation_changed(const compile::SnapshotPtr& snap) {
    guarded("showing a translation snapshot", [&] {
        if (!snap) {
            rows_->set_layout(nullptr);
            rows_->set_source_name({});
            set_leaves(nullptr);
            set_tree({});
            return;
        }
        // Leaves first: rows built on later expansion belong to this tree.
        rows_->set_layout(snap->layout);
        set_leaves(LeavesPtr(snap, &snap->leaves));
        // The rows this snapshot shares with the one shown: the head always,
        // the tail where blocks and leaves are as many (their positions
        // then stand).
        const auto& shared = snap->shared_rows;
        KnownAlike known;
        if (shared.since != 0 && shared.since == shown_serial_) {
            known.head = shared.head;
            if (snap->ir_roots.size() == rows_->roots()->size() &&
                snap->leaves.size() == shown_leaves_) {
                known.tail = shared.tail;
            }
        }
        shown_serial_ = 0;
        show_roots(Roots(snap, &snap->ir_roots), known);
        shown_serial_ = snap->serial;
        shown_leaves_ = snap->leaves.size();
        // After the rows: a rebuild reads the new name, a kept tree is told.
        rows_->set_source_name(snap->source_name);
    });
}

void IrPane::on_row_activated(const QModelIndex& index) {
    guarded("activating an IR row", [&] {
        if (const auto node = payload_of(index)) Q_EMIT node_activated(*node);
    });
}

void IrPane::keyPressEvent(QKeyEvent* event) {
    if (open_context_menu_from_key(this, event)) return;
    const bool no_modifier = event->modifiers() == Qt::NoModifier;
    if (event->key() == Qt::Key_Escape && no_modifier && selectionModel()->hasSelection()) {
        // The current row stays, so nothing goes out on the selection bus.
        clearSelection();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && no_modifier) {
        if (const auto node = payload_of(currentIndex())) {
            guarded("asking to delete an IR row", [&] { Q_EMIT delete_space_requested(*node); });
            event->accept();
            return;
        }
    }
    FocusTrapMixin<QTreeView>::keyPressEvent(event);
}

void IrPane::contextMenuEvent(QContextMenuEvent* event) {
    // From the mouse: the row under the pointer, made current; from the
    // keyboard: the current row, the menu over its middle.
    QModelIndex row;
    QPoint pos;
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(event->pos());
        if (row.isValid()) setCurrentIndex(row);
        pos = event->pos();
    } else {
        row = currentIndex();
        const QRect rect = row.isValid() ? visualRect(row) : QRect();
        pos = rect.isValid() ? rect.center() : QPoint(0, 0);
    }
    const auto node = payload_of(row);
    if (!node) {
        // No row to act on: said rather than met with silence, once (an
        // ignored event would reach the pane a second time).
        widgets::announce(i18n::qtr("pane.ir.menu_no_row"), {.source = this});
        event->accept();
        return;
    }
    const QPoint global_pos = viewport()->mapToGlobal(pos);
    guarded("asking for an IR row's menu",
            [&] { Q_EMIT context_menu_requested(*node, global_pos); });
    event->accept();
}

// ---- registration ---------------------------------------------------------------------

std::unique_ptr<QWidget> make_ir_pane() { return std::make_unique<IrPane>(); }

void register_ir_pane() {
    pane_registry().register_entry(PaneEntry{.pane_id = "ir",
                                             .title_key = "pane.ir.label",
                                             .factory = &make_ir_pane,
                                             .region = std::string(REGION_TOP),
                                             .order = 10,
                                             .kinds = {"braille"}});
}

}  // namespace kelvara_ide::ui::panes::builtin
