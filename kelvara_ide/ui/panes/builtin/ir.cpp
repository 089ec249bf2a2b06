#include "kelvara_ide/ui/panes/builtin/ir.hpp"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <exception>
#include <utility>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(ir_pane_log, "kelvara_ide.ui.panes.builtin.ir")

namespace kelvara_ide::ui::panes::builtin {

namespace {

using mapping::IrTreeNode;

constexpr widgets::SlotGuard guarded{ir_pane_log};

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

const kelvara::ir::Heading* heading_of(const std::optional<IrTreeNode>& node) {
    if (!node) return nullptr;
    const auto* block = mapping::payload_block(node->payload);
    if (block == nullptr || block->kind() != kelvara::ir::BlockKind::heading) return nullptr;
    return static_cast<const kelvara::ir::Heading*>(block);
}

std::string heading_text(const kelvara::ir::Heading& heading) {
    if (heading.text && !heading.text->empty()) return *heading.text;
    std::string joined;
    for (const auto& node : heading.inlines) {
        if (node) joined += node->surface;
    }
    return joined;
}

// A row's root leaf index: the leaf of its top-level row's node, if any.
std::optional<std::int64_t> root_leaf_of(const QTreeWidgetItem* top) {
    const auto node = IrPane::payload_of(top);
    if (!node) return std::nullopt;
    return node->leaf_index;
}

// A row of the tree holding its node as a plain member and making its label
// when the view asks for it. A row built the ordinary way held its node in a
// variant on the heap and its label as a string, hundreds of bytes a row that
// a long document's hundred thousand rows paid up front for the few on screen.
// Setting the node role or the label by hand behaves as on any row (the value
// set is what the row gives back, and the model hears of the change).
class IrRow final : public QTreeWidgetItem {
  public:
    static constexpr int TYPE = QTreeWidgetItem::UserType + 1;

    explicit IrRow(IrTreeNode node) : QTreeWidgetItem(TYPE), node_(std::move(node)) {}

    // The node the row carries, or null once something else was set in its place.
    const IrTreeNode* node() const noexcept { return carries_node_ ? &node_ : nullptr; }

    QVariant data(int column, int role) const override {
        if (column == 0) {
            if (role == IrPane::USER_ROLE && carries_node_) return QVariant::fromValue(node_);
            if ((role == Qt::DisplayRole || role == Qt::EditRole) && own_label_) {
                return to_qstring(mapping::format(node_.payload));
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant& value) override {
        if (column == 0) {
            if (role == IrPane::USER_ROLE) {
                carries_node_ = value.metaType() == QMetaType::fromType<IrTreeNode>();
                if (carries_node_) node_ = *static_cast<const IrTreeNode*>(value.constData());
            } else if (role == Qt::DisplayRole || role == Qt::EditRole) {
                own_label_ = false;
            }
        }
        // Stored and announced to the model as on any row.
        QTreeWidgetItem::setData(column, role, value);
    }

  private:
    // Kept after the node role is cleared: the label still comes from it.
    IrTreeNode node_;
    bool carries_node_ = true;
    bool own_label_ = true;
};

}  // namespace

IrPane::IrPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("IrPane"));
    setColumnCount(1);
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
    fill_timer_.setSingleShot(true);
    fill_timer_.setInterval(0);
    connect(&fill_timer_, &QTimer::timeout, this,
            [this] { guarded("building IR rows", [&] { fill_more_rows(); }); });
    built_locale_ = i18n::current_locale();
    connect(this, &QTreeWidget::itemActivated, this, &IrPane::on_item_activated);
    connect(this, &QTreeWidget::itemExpanded, this, &IrPane::on_item_expanded);
    // A top-level row changed by anyone but set_tree: the rows may no longer
    // show roots_, so the next tree is compared with the rows themselves.
    const auto top_level_changed = [this](const QModelIndex& parent) {
        if (!parent.isValid()) rows_show_roots_ = false;
    };
    row_watch_ = {
        connect(model(), &QAbstractItemModel::dataChanged, this,
                [top_level_changed](const QModelIndex& top_left) {
                    top_level_changed(top_left.parent());
                }),
        connect(model(), &QAbstractItemModel::rowsInserted, this, top_level_changed),
        connect(model(), &QAbstractItemModel::rowsRemoved, this, top_level_changed),
        connect(model(), &QAbstractItemModel::modelReset, this,
                [this] { rows_show_roots_ = false; }),
    };
}

IrPane::~IrPane() {
    for (const auto& connection : row_watch_) QObject::disconnect(connection);
}

void IrPane::apply_texts() {
    setHeaderLabels({i18n::qtr("pane.ir.accessible_name")});
    setAccessibleName(i18n::qtr("pane.ir.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.ir.accessible_description"));
}

// ---- rows -----------------------------------------------------------------------------

std::optional<IrTreeNode> IrPane::payload_of(const QTreeWidgetItem* item) {
    if (item == nullptr) return std::nullopt;
    if (item->type() == IrRow::TYPE) {
        const IrTreeNode* node = static_cast<const IrRow*>(item)->node();
        if (node == nullptr) return std::nullopt;
        return *node;
    }
    const QVariant data = item->data(0, USER_ROLE);
    if (data.metaType() != QMetaType::fromType<IrTreeNode>()) return std::nullopt;
    return *static_cast<const IrTreeNode*>(data.constData());
}

QTreeWidgetItem* IrPane::build_item(const IrTreeNode& node) const {
    auto* item = new IrRow(node);
    if (node.has_children || !node.children.empty()) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return item;
}

void IrPane::materialize(QTreeWidgetItem* row) {
    if (row == nullptr || row->childCount() > 0) return;
    const auto node = payload_of(row);
    if (!node) return;
    std::vector<IrTreeNode> children;
    if (!node->children.empty()) {
        children = node->children;
    } else if (node->has_children) {
        static const std::vector<mapping::LeafBlock> no_leaves;
        children = mapping::expand_ir_node(*node, leaves_ ? *leaves_ : no_leaves);
    }
    for (const auto& child : children) row->addChild(build_item(child));
}

bool IrPane::is_displayed_tree(const std::vector<IrTreeNode>& roots) const {
    if (built_locale_ != i18n::current_locale()) return false;
    if (static_cast<std::size_t>(topLevelItemCount()) != roots.size()) return false;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const auto shown = payload_of(topLevelItem(static_cast<int>(i)));
        if (!shown) return false;
        const auto& root = roots[i];
        if (mapping::payload_identity(shown->payload) != mapping::payload_identity(root.payload) ||
            shown->payload.index() != root.payload.index() ||
            shown->leaf_index != root.leaf_index || shown->top_index != root.top_index ||
            shown->has_children != root.has_children || !shown->children.empty() ||
            !root.children.empty()) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> IrPane::current_leaf_index() const {
    const auto node = payload_of(currentItem());
    if (!node) return std::nullopt;
    return node->leaf_index;
}

IrPane::ExpansionKeys IrPane::expanded_keys() const {
    ExpansionKeys keys;
    const QAbstractItemModel* rows = model();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        // Asked of the view by row number: an item's own isExpanded looks
        // its row up among every top-level row, which made this walk
        // quadratic in the number of blocks.
        if (!isExpanded(rows->index(i, 0))) continue;
        const QTreeWidgetItem* top = topLevelItem(i);
        if (top == nullptr) continue;
        std::vector<int> path;
        walk_expanded(top, root_leaf_of(top), path, keys);
    }
    return keys;
}

void IrPane::walk_expanded(const QTreeWidgetItem* row, std::optional<std::int64_t> root_leaf,
                           std::vector<int>& path, ExpansionKeys& keys) const {
    if (!row->isExpanded()) return;
    keys.emplace(root_leaf, path);
    for (int i = 0; i < row->childCount(); ++i) {
        path.push_back(i);
        walk_expanded(row->child(i), root_leaf, path, keys);
        path.pop_back();
    }
}

void IrPane::restore_expanded_under(QTreeWidgetItem* row, std::optional<std::int64_t> root_leaf,
                                    std::vector<int>& path, const ExpansionKeys& keys) {
    if (keys.find(ExpansionKey(root_leaf, path)) == keys.end()) return;
    // itemExpanded is blocked during a rebuild, so the children are built here.
    materialize(row);
    row->setExpanded(true);
    for (int i = 0; i < row->childCount(); ++i) {
        path.push_back(i);
        restore_expanded_under(row->child(i), root_leaf, path, keys);
        path.pop_back();
    }
}

QTreeWidgetItem* IrPane::find_item_by_leaf(std::int64_t leaf_index) const {
    // Pre-order over the rows built so far.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* row = stack.back();
        stack.pop_back();
        if (row == nullptr) continue;
        const auto node = payload_of(row);
        if (node && node->leaf_index == leaf_index) return row;
        for (int i = row->childCount() - 1; i >= 0; --i) stack.push_back(row->child(i));
    }
    return nullptr;
}

namespace {

// A tree of more than this many top-level rows is filled a slice of rows at
// a time, one slice per turn of the event loop, the first (the rows on
// screen) at once: a long document's hundred thousand rows held the GUI
// thread for a tenth of a second.
constexpr std::size_t FILL_SLICE_ROWS = 8192;
constexpr std::size_t SLICED_FILL_ROWS = 2 * FILL_SLICE_ROWS;
// How many rows ahead a fill starts fetching the blocks it shares.
constexpr std::size_t ROW_PREFETCH_AHEAD = 8;

}  // namespace

void IrPane::rebuild_rows(std::optional<std::int64_t> remembered_leaf, const ExpansionKeys& keys) {
    const QSignalBlocker restore(this);
    fill_timer_.stop();
    pending_ = {};
    clear();
    ++generation_;
    filled_rows_ = 0;
    const std::size_t first = roots_->size() > SLICED_FILL_ROWS ? FILL_SLICE_ROWS : roots_->size();
    append_rows(first, keys);
    QTreeWidgetItem* target = remembered_leaf ? find_item_by_leaf(*remembered_leaf) : nullptr;
    const bool found = target != nullptr;
    if (target == nullptr) target = topLevelItem(0);
    if (target != nullptr) widgets::set_current_quietly(this, indexFromItem(target));
    if (filling_rows()) {
        // The rest comes later: its expanded rows and the current row, if
        // it lies there, are carried when it does.
        pending_ = {.keys = keys,
                    .current_leaf = found ? std::nullopt : remembered_leaf,
                    .stand_in = currentItem()};
        fill_timer_.start();
    }
}

void IrPane::append_rows(std::size_t count, const ExpansionKeys& keys) {
    const std::size_t end = std::min(roots_->size(), filled_rows_ + count);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(end - filled_rows_));
    for (std::size_t i = filled_rows_; i < end; ++i) {
        // A row's copy of its node shares the block, whose use count (made
        // with the block, just before it) lies apart from the next block's:
        // fetched a few rows ahead, a long document's rows take about half
        // the time to build.
        if (i + ROW_PREFETCH_AHEAD < end) {
            const auto* ahead = static_cast<const char*>(
                mapping::payload_identity((*roots_)[i + ROW_PREFETCH_AHEAD].payload));
            if (ahead != nullptr) {
                __builtin_prefetch(ahead - 2 * sizeof(void*), 1);
                __builtin_prefetch(ahead, 1);
            }
        }
        items.append(build_item((*roots_)[i]));
    }
    addTopLevelItems(items);
    filled_rows_ = end;
    if (keys.empty()) return;
    for (QTreeWidgetItem* item : items) {
        std::vector<int> path;
        restore_expanded_under(item, root_leaf_of(item), path, keys);
    }
}

void IrPane::fill_more_rows() {
    if (!filling_rows()) return;
    // Rows added here still show roots_, as the rows before them do.
    const bool showed = rows_show_roots_;
    {
        const QSignalBlocker restore(this);
        const std::size_t from = filled_rows_;
        append_rows(FILL_SLICE_ROWS, pending_.keys);
        // The current row the rebuild had to leave on a stand-in: moved to
        // its own row now, unless the user has moved since.
        if (pending_.current_leaf && currentItem() == pending_.stand_in) {
            for (std::size_t i = from; i < filled_rows_; ++i) {
                QTreeWidgetItem* row = topLevelItem(static_cast<int>(i));
                const auto node = payload_of(row);
                if (!node || node->leaf_index != *pending_.current_leaf) continue;
                widgets::set_current_quietly(this, indexFromItem(row));
                pending_.current_leaf.reset();
                break;
            }
        }
    }
    rows_show_roots_ = showed;
    if (filling_rows()) {
        fill_timer_.start();
    } else {
        pending_ = {};
    }
}

void IrPane::finish_rows() {
    while (filling_rows()) fill_more_rows();
    fill_timer_.stop();
}

namespace {

// Two top-level rows show the same thing: the same block in the same place,
// kind, leaf and laziness (top-level rows are built lazily, without
// children). One block object may stand in several places.
bool same_row(const IrTreeNode& a, const IrTreeNode& b) {
    return mapping::payload_identity(a.payload) == mapping::payload_identity(b.payload) &&
           a.payload.index() == b.payload.index() && a.leaf_index == b.leaf_index &&
           a.top_index == b.top_index && a.has_children == b.has_children && a.children.empty() &&
           b.children.empty();
}

// The two lists show the same rows, row by row.
bool same_rows(const std::vector<IrTreeNode>& a, const std::vector<IrTreeNode>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_row);
}

// How many rows the two lists share from their start.
std::size_t same_head(const std::vector<IrTreeNode>& a, const std::vector<IrTreeNode>& b) {
    const auto in_a = std::mismatch(a.begin(), a.end(), b.begin(), b.end(), same_row).first;
    return static_cast<std::size_t>(in_a - a.begin());
}

// Beyond this many replaced rows a rebuild costs no more than the removals.
constexpr std::size_t MAX_REPLACED_ROWS = 512;
// Below this many top-level rows a rebuild takes less than a frame: such a
// tree is always rebuilt whole.
constexpr std::size_t MIN_ROWS_TO_REPLACE = 2048;

}  // namespace

void IrPane::set_tree(std::vector<IrTreeNode> roots) {
    show_roots(std::make_shared<const std::vector<IrTreeNode>>(std::move(roots)));
}

void IrPane::show_roots(Roots next) {
    const Roots before = std::exchange(roots_, std::move(next));
    const std::vector<IrTreeNode>& shown = *before;
    // While the rows are known to show `shown`, the new roots are compared
    // with it instead of with every row's payload (a walk over a long
    // document's rows took longer than a frame).
    const bool showed =
        std::exchange(rows_show_roots_, false) && built_locale_ == i18n::current_locale();
    // A fill under way of the very rows that come again goes on with them.
    if (showed && filled_rows_ < shown.size() &&
        static_cast<std::size_t>(topLevelItemCount()) == filled_rows_ &&
        same_rows(shown, *roots_)) {
        rows_show_roots_ = true;
        return;
    }
    const bool known = showed && static_cast<std::size_t>(topLevelItemCount()) == shown.size();
    // Where the rows start to differ, found once for the comparison and
    // for the replacement below (a long document's rows take a
    // millisecond per walk).
    const std::optional<std::size_t> head =
        known ? std::optional(same_head(shown, *roots_)) : std::nullopt;
    if (head ? *head == shown.size() && *head == roots_->size() : is_displayed_tree(*roots_)) {
        fill_timer_.stop();
        filled_rows_ = roots_->size();
        rows_show_roots_ = true;
        return;
    }
    if (replace_changed_rows(shown, head)) {
        filled_rows_ = roots_->size();
        rows_show_roots_ = true;
        return;
    }
    const auto remembered_leaf = current_leaf_index();
    const auto keys = expanded_keys();
    rebuild_rows(remembered_leaf, keys);
    built_locale_ = i18n::current_locale();
    rows_show_roots_ = true;
    // Rows expanded while signals were blocked raised no accessibility
    // event; without a reset a screen reader keeps a stale map of the rows.
    widgets::notify_table_reset(this);
}

bool IrPane::replace_changed_rows(const std::vector<IrTreeNode>& shown,
                                  std::optional<std::size_t> known_head) {
    // Only when the widget shows exactly `shown` in this language.
    if (built_locale_ != i18n::current_locale()) return false;
    if (static_cast<std::size_t>(topLevelItemCount()) != shown.size() ||
        shown.size() < MIN_ROWS_TO_REPLACE) {
        return false;
    }
    const std::size_t common = std::min(shown.size(), roots_->size());
    std::size_t head = known_head ? std::min(*known_head, common) : 0;
    if (!known_head) {
        while (head < common && same_row(shown[head], (*roots_)[head])) ++head;
    }
    std::size_t tail = 0;
    while (tail < common - head &&
           same_row(shown[shown.size() - 1 - tail], (*roots_)[roots_->size() - 1 - tail])) {
        ++tail;
    }
    // The rows to make anew, as stretches [at, at + removed) of the shown
    // rows that become [at, at + added) of the new ones: one stretch, or,
    // when as many rows come as go, each differing row on its own (edits
    // in several distant blocks).
    struct Stretch {
        std::size_t at;
        std::size_t removed;
        std::size_t added;
    };
    std::vector<Stretch> stretches;
    const std::size_t removed = shown.size() - head - tail;
    const std::size_t added = roots_->size() - head - tail;
    if (removed == added) {
        for (std::size_t i = head; i < head + removed; ++i) {
            if (same_row(shown[i], (*roots_)[i])) continue;
            if (stretches.size() == MAX_REPLACED_ROWS) return false;
            stretches.push_back({i, 1, 1});
        }
    } else {
        if (std::max(removed, added) > MAX_REPLACED_ROWS) return false;
        stretches.push_back({head, removed, added});
    }
    // The rows of blocks an edit left alone stay (their expansion, their
    // built children); only the changed blocks' rows are made anew. The
    // current row and the expansion of a replaced row are carried by leaf
    // index as a rebuild carries them.
    const QSignalBlocker restore(this);
    const auto remembered_leaf = current_leaf_index();
    QTreeWidgetItem* current = currentItem();
    while (current != nullptr && current->parent() != nullptr) current = current->parent();
    const int current_top = current != nullptr ? indexOfTopLevelItem(current) : -1;
    bool current_replaced = false;
    ExpansionKeys keys;
    for (const Stretch& stretch : stretches) {
        for (std::size_t i = stretch.at; i < stretch.at + stretch.removed; ++i) {
            if (static_cast<int>(i) == current_top) current_replaced = true;
            const QTreeWidgetItem* top = topLevelItem(static_cast<int>(i));
            if (top == nullptr || !top->isExpanded()) continue;
            std::vector<int> path;
            walk_expanded(top, root_leaf_of(top), path, keys);
        }
    }
    ++generation_;
    for (const Stretch& stretch : stretches) {
        for (std::size_t i = 0; i < stretch.removed; ++i) {
            delete takeTopLevelItem(static_cast<int>(stretch.at));
        }
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(stretch.added));
        for (std::size_t i = stretch.at; i < stretch.at + stretch.added; ++i) {
            items.append(build_item((*roots_)[i]));
        }
        insertTopLevelItems(static_cast<int>(stretch.at), items);
        for (QTreeWidgetItem* item : items) {
            std::vector<int> path;
            restore_expanded_under(item, root_leaf_of(item), path, keys);
        }
    }
    if (current_replaced || currentItem() == nullptr) {
        QTreeWidgetItem* target = remembered_leaf ? find_item_by_leaf(*remembered_leaf) : nullptr;
        if (target == nullptr) target = topLevelItem(0);
        if (target != nullptr) widgets::set_current_quietly(this, indexFromItem(target));
    }
    return true;
}

void IrPane::set_leaves(LeavesPtr leaves) { leaves_ = std::move(leaves); }

void IrPane::retranslate() {
    apply_texts();
    show_roots(roots_);
}

// ---- navigation -----------------------------------------------------------------------

int IrPane::current_top_level_index() const {
    QTreeWidgetItem* row = currentItem();
    if (row == nullptr) return -1;
    while (row->parent() != nullptr) row = row->parent();
    return indexOfTopLevelItem(row);
}

void IrPane::select_heading_item(QTreeWidgetItem* row) {
    scrollToItem(row);
    // NoUpdate: rows toggled for a merge are neither added to nor cleared.
    setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
}

bool IrPane::goto_heading(bool forward) {
    finish_rows();
    const int count = topLevelItemCount();
    if (count == 0) return false;
    const int idx = current_top_level_index();
    const int start = idx >= 0 ? idx : (forward ? -1 : count);
    const int step = forward ? 1 : -1;
    for (int i = start + step; i >= 0 && i < count; i += step) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (row == nullptr) continue;
        if (heading_of(payload_of(row)) != nullptr) {
            select_heading_item(row);
            return true;
        }
    }
    return false;
}

std::vector<IrPane::HeadingRow> IrPane::heading_entries() {
    finish_rows();
    std::vector<HeadingRow> entries;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (row == nullptr) continue;
        const auto node = payload_of(row);
        const auto* heading = heading_of(node);
        if (heading == nullptr) continue;
        entries.push_back({.row = row,
                           .level = heading->level,
                           .text = heading_text(*heading),
                           .generation = generation_});
    }
    return entries;
}

void IrPane::select_heading(const HeadingRow& entry) {
    // A rebuild since the listing deleted that row: the pick is dropped
    // rather than touching freed memory.
    if (entry.row == nullptr || entry.generation != generation_) return;
    // Compared by address only: a token of another pane is never touched.
    if (indexOfTopLevelItem(entry.row) < 0) return;
    select_heading_item(entry.row);
}

QTreeWidgetItem* IrPane::locate_music_in(QTreeWidgetItem* row, const std::string& part_id,
                                         const std::string& measure_number) {
    const auto node = payload_of(row);
    if (!node) return nullptr;
    if (const auto* inline_node = mapping::payload_inline(node->payload)) {
        if (const auto* music = mapping::as_musicxml_node(*inline_node)) {
            if (music->tag == "measure") {
                return music->measure_number == measure_number && music->part_id == part_id
                           ? row
                           : nullptr;
            }
            if (music->tag == "part") {
                return music->part_id == part_id
                           ? locate_music_in_children(row, part_id, measure_number)
                           : nullptr;
            }
            return nullptr;
        }
    }
    if (!mapping::subtree_contains_music(node->payload)) return nullptr;
    return locate_music_in_children(row, part_id, measure_number);
}

QTreeWidgetItem* IrPane::locate_music_in_children(QTreeWidgetItem* row, const std::string& part_id,
                                                  const std::string& measure_number) {
    materialize(row);
    for (int i = 0; i < row->childCount(); ++i) {
        if (auto* hit = locate_music_in(row->child(i), part_id, measure_number)) return hit;
    }
    return nullptr;
}

bool IrPane::locate_music_anchor(const std::string& part_id, const std::string& measure_number) {
    finish_rows();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (top == nullptr) continue;
        QTreeWidgetItem* hit = locate_music_in(top, part_id, measure_number);
        if (hit == nullptr) continue;
        for (QTreeWidgetItem* up = hit->parent(); up != nullptr; up = up->parent()) {
            up->setExpanded(true);
        }
        scrollToItem(hit);
        setCurrentItem(hit, 0, QItemSelectionModel::NoUpdate);
        widgets::notify_table_reset(this);
        return true;
    }
    return false;
}

// ---- selection, activation, keys ------------------------------------------------------

std::vector<IrTreeNode> IrPane::selected_nodes() const {
    // Walked in display order (top to bottom), whatever order the rows were
    // toggled in.
    std::vector<IrTreeNode> nodes;
    if (selectedItems().isEmpty()) return nodes;
    const auto walk = [&nodes](const auto& self, const QTreeWidgetItem* row) -> void {
        if (row->isSelected()) {
            if (auto node = payload_of(row)) nodes.push_back(std::move(*node));
        }
        for (int i = 0; i < row->childCount(); ++i) self(self, row->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i) walk(walk, topLevelItem(i));
    return nodes;
}

void IrPane::attach_bus(controllers::SelectionBus& bus) {
    bus_ = &bus;
    connect(this, &QTreeWidget::currentItemChanged, this, &IrPane::on_current_item_changed,
            Qt::UniqueConnection);
}

void IrPane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &IrPane::on_translation_changed, Qt::UniqueConnection);
}

void IrPane::on_current_item_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    static_cast<void>(previous);
    guarded("publishing the current IR row", [&] {
        if (bus_ == nullptr) return;
        const auto node = payload_of(current);
        if (!node) return;
        bus_->emit_from_ir(node->payload, node->leaf_index);
    });
}

void IrPane::on_translation_changed(const controllers::SnapshotPtr& snap) {
    guarded("showing a translation snapshot", [&] {
        if (!snap) {
            set_leaves(nullptr);
            set_tree({});
            return;
        }
        // Leaves first: rows built on later expansion belong to this tree.
        set_leaves(LeavesPtr(snap, &snap->leaves));
        show_roots(Roots(snap, &snap->ir_roots));
    });
}

void IrPane::on_item_expanded(QTreeWidgetItem* item) {
    guarded("building IR rows", [&] { materialize(item); });
}

void IrPane::on_item_activated(QTreeWidgetItem* item, int column) {
    static_cast<void>(column);
    guarded("activating an IR row", [&] {
        if (const auto node = payload_of(item)) Q_EMIT node_activated(*node);
    });
}

void IrPane::keyPressEvent(QKeyEvent* event) {
    if (open_context_menu_from_key(this, event)) return;
    const bool no_modifier = event->modifiers() == Qt::NoModifier;
    if (event->key() == Qt::Key_Escape && no_modifier && !selectedItems().isEmpty()) {
        // The current row stays, so nothing goes out on the selection bus.
        clearSelection();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && no_modifier) {
        if (const auto node = payload_of(currentItem())) {
            guarded("asking to delete an IR row", [&] { Q_EMIT delete_space_requested(*node); });
            event->accept();
            return;
        }
    }
    FocusTrapMixin<QTreeWidget>::keyPressEvent(event);
}

void IrPane::contextMenuEvent(QContextMenuEvent* event) {
    const auto [item, pos] = resolve_context_menu_target(this, event);
    const auto node = payload_of(item);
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
    pane_registry().register_spec(PaneSpec{.pane_id = "ir",
                                           .title_key = "pane.ir.label",
                                           .factory = &make_ir_pane,
                                           .region = std::string(REGION_TOP),
                                           .order = 10,
                                           .kinds = {"braille"}});
}

}  // namespace kelvara_ide::ui::panes::builtin
