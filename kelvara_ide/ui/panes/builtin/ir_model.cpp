#include "kelvara_ide/ui/panes/builtin/ir_model.hpp"

#include <QVariant>
#include <algorithm>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"

namespace kelvara_ide::ui::panes::builtin {

namespace {

std::size_t live_records = 0;

bool indicator_of(const mapping::IrTreeNode& node) {
    return node.has_children || !node.children.empty();
}

const std::vector<mapping::IrTreeNode>& no_roots() {
    static const std::vector<mapping::IrTreeNode> empty;
    return empty;
}

}  // namespace

// An opened row: its own copy of its node, where it stands, and its children.
struct IrTreeModel::Row {
    Row(mapping::IrTreeNode n, Row* up, int at) : node(std::move(n)), parent(up), row(at) {
        ++live_records;
    }
    ~Row() { --live_records; }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    mapping::IrTreeNode node;
    Row* parent;
    int row;
    bool built = false;
    std::vector<std::unique_ptr<Row>> children;
};

IrTreeModel::IrTreeModel(QObject* parent)
    : QAbstractItemModel(parent),
      roots_(std::shared_ptr<const std::vector<mapping::IrTreeNode>>(), &no_roots()) {}

IrTreeModel::~IrTreeModel() = default;

std::size_t IrTreeModel::live_row_records() noexcept { return live_records; }

// The helpers the view calls for every row of a layout are inline: defined
// out of line in a shared library, each call went through the procedure
// linkage table and none was inlined, a third of the layout of a million
// rows.
inline int IrTreeModel::top_count() const noexcept {
    return static_cast<int>(roots_->size() - gap_rows_);
}

inline const mapping::IrTreeNode& IrTreeModel::top_node(int row) const {
    const auto at = static_cast<std::size_t>(row);
    return (*roots_)[at < gap_at_ ? at : at + gap_rows_];
}

inline IrTreeModel::Row* IrTreeModel::row_record(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    auto* up = static_cast<Row*>(index.internalPointer());
    const auto at = static_cast<std::size_t>(index.row());
    if (up == nullptr) {
        if (tops_.empty()) return nullptr;
        const auto found = tops_.find(index.row());
        return found != tops_.end() ? found->second.get() : nullptr;
    }
    return at < up->children.size() ? up->children[at].get() : nullptr;
}

inline const mapping::IrTreeNode* IrTreeModel::node_here(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    if (index.internalPointer() == nullptr) {
        if (index.row() < 0 || index.row() >= top_count()) return nullptr;
        return &top_node(index.row());
    }
    const Row* row = row_record(index);
    return row != nullptr ? &row->node : nullptr;
}

const mapping::IrTreeNode* IrTreeModel::node_at(const QModelIndex& index) const {
    return node_here(index);
}

QModelIndex IrTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) {
        return row < top_count() ? createIndex(row, 0, nullptr) : QModelIndex();
    }
    Row* up = row_record(parent);
    if (up == nullptr || static_cast<std::size_t>(row) >= up->children.size()) return {};
    return createIndex(row, 0, up);
}

QModelIndex IrTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const auto* up = static_cast<const Row*>(child.internalPointer());
    if (up == nullptr) return {};
    return createIndex(up->row, 0, up->parent);
}

int IrTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return top_count();
    const Row* row = row_record(parent);
    return row != nullptr ? static_cast<int>(row->children.size()) : 0;
}

int IrTreeModel::columnCount(const QModelIndex& parent) const {
    static_cast<void>(parent);
    return 1;
}

inline bool IrTreeModel::indicator_here(const QModelIndex& index) const {
    const Row* row = row_record(index);
    if (row != nullptr && row->built) return !row->children.empty();
    const mapping::IrTreeNode* node = node_here(index);
    return node != nullptr && indicator_of(*node);
}

bool IrTreeModel::shows_indicator(const QModelIndex& index) const { return indicator_here(index); }

bool IrTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return top_count() > 0;
    return indicator_here(parent);
}

QVariant IrTreeModel::data(const QModelIndex& index, int role) const {
    const mapping::IrTreeNode* node = node_here(index);
    if (node == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Made when asked for: only the rows on screen (or read out) pay.
            // Only a top-level row stands for the document's file.
            return QString::fromStdString(mapping::format(
                node->payload,
                {.untitled_score_name =
                     index.internalPointer() == nullptr ? source_name_ : std::string()}));
        case Qt::AccessibleDescriptionRole:
            return braille_description(*node);
        case NODE_ROLE:
            return QVariant::fromValue(*node);
        default:
            return {};
    }
}

QString IrTreeModel::braille_description(const mapping::IrTreeNode& node) const {
    const kelvara::ir::InlineNode* inline_node = mapping::payload_inline(node.payload);
    // View nodes (formula, date and score parts) have no span of their own.
    if (inline_node == nullptr || mapping::as_view_node(*inline_node) != nullptr) return {};
    if (!layout_ || !leaves_ || !inline_node->span) return {};
    if (node.leaf_index < 0 || static_cast<std::size_t>(node.leaf_index) >= leaves_->size()) {
        return {};
    }
    const auto& leaf = (*leaves_)[static_cast<std::size_t>(node.leaf_index)];
    if (leaf.braille_block_idx < 0) return {};
    const std::string cells = mapping::braille_for_span_compact(
        *layout_, static_cast<std::size_t>(leaf.braille_block_idx), *inline_node->span);
    if (cells.empty()) return {};
    return i18n::qtr("pane.ir.row_braille", {{"cells", cells}});
}

Qt::ItemFlags IrTreeModel::flags(const QModelIndex& index) const {
    const mapping::IrTreeNode* node = node_here(index);
    if (node == nullptr) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!indicator_of(*node)) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant IrTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return header_;
    return {};
}

void IrTreeModel::set_source_name(std::string name) {
    if (name == source_name_) return;
    source_name_ = std::move(name);
    if (top_count() > 0) Q_EMIT dataChanged(index(0, 0), index(top_count() - 1, 0));
}

void IrTreeModel::set_header(const QString& text) {
    if (header_ == text) return;
    header_ = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
}

bool IrTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) return false;
    const Row* row = row_record(parent);
    if (row != nullptr && row->built) return false;
    const mapping::IrTreeNode* node = node_here(parent);
    return node != nullptr && indicator_of(*node);
}

void IrTreeModel::fetchMore(const QModelIndex& parent) { build_children(parent); }

bool IrTreeModel::build_children(const QModelIndex& index) {
    const mapping::IrTreeNode* node = node_here(index);
    if (node == nullptr) return false;
    Row* row = row_record(index);
    if (row == nullptr) {
        // Only top-level rows come without a record: children are made with one.
        if (index.internalPointer() != nullptr) return false;
        auto& slot = tops_[index.row()];
        slot = std::make_unique<Row>(*node, nullptr, index.row());
        row = slot.get();
    }
    if (row->built) return !row->children.empty();
    row->built = true;
    std::vector<mapping::IrTreeNode> children;
    if (!row->node.children.empty()) {
        children.assign(row->node.children.begin(), row->node.children.end());
    } else if (row->node.has_children) {
        static const std::vector<mapping::LeafBlock> no_leaves;
        children = mapping::expand_ir_node(row->node, leaves_ ? *leaves_ : no_leaves);
    }
    if (children.empty()) return false;
    beginInsertRows(index, 0, static_cast<int>(children.size()) - 1);
    row->children.reserve(children.size());
    for (auto& child : children) {
        const int at = static_cast<int>(row->children.size());
        row->children.push_back(std::make_unique<Row>(std::move(child), row, at));
    }
    endInsertRows();
    return true;
}

void IrTreeModel::reset_rows(Roots roots) {
    beginResetModel();
    roots_ = std::move(roots);
    gap_at_ = gap_rows_ = 0;
    // Only opened rows hold records.
    tops_.clear();
    endResetModel();
}

void IrTreeModel::shift_tops(std::size_t from, std::ptrdiff_t by) {
    if (by == 0) return;
    std::vector<std::unique_ptr<Row>> moved;
    for (auto at = tops_.lower_bound(static_cast<int>(from)); at != tops_.end();) {
        moved.push_back(std::move(at->second));
        at = tops_.erase(at);
    }
    for (auto& row : moved) {
        row->row = static_cast<int>(row->row + by);
        const int key = row->row;
        tops_.emplace(key, std::move(row));
    }
}

void IrTreeModel::replace_rows(Roots roots, const std::vector<Stretch>& stretches) {
    // Stretches come in order and, with a change of length, one at a time.
    for (const Stretch& stretch : stretches) {
        const std::size_t at = stretch.at;
        if (stretch.removed == stretch.added) {
            for (std::size_t i = at; i < at + stretch.removed && !tops_.empty(); ++i) {
                const auto found = tops_.find(static_cast<int>(i));
                if (found == tops_.end()) continue;
                Row& old = *found->second;
                if (!old.children.empty()) {
                    const QModelIndex parent = index(static_cast<int>(i), 0);
                    beginRemoveRows(parent, 0, static_cast<int>(old.children.size()) - 1);
                    old.children.clear();
                    endRemoveRows();
                }
                tops_.erase(found);
            }
            if (stretch.removed > 0) {
                roots_ = roots;
                const QModelIndex first = index(static_cast<int>(at), 0);
                const QModelIndex last = index(static_cast<int>(at + stretch.removed - 1), 0);
                Q_EMIT dataChanged(first, last);
            }
            continue;
        }
        if (stretch.removed > 0) {
            beginRemoveRows({}, static_cast<int>(at), static_cast<int>(at + stretch.removed - 1));
            tops_.erase(tops_.lower_bound(static_cast<int>(at)),
                        tops_.lower_bound(static_cast<int>(at + stretch.removed)));
            shift_tops(at + stretch.removed, -static_cast<std::ptrdiff_t>(stretch.removed));
            // Rows past the stretch are read past the rows still to come.
            roots_ = roots;
            gap_at_ = at;
            gap_rows_ = stretch.added;
            endRemoveRows();
        } else {
            roots_ = roots;
            gap_at_ = at;
            gap_rows_ = stretch.added;
        }
        if (stretch.added > 0) {
            beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + stretch.added - 1));
            gap_at_ = gap_rows_ = 0;
            shift_tops(at, static_cast<std::ptrdiff_t>(stretch.added));
            endInsertRows();
        }
        gap_at_ = gap_rows_ = 0;
    }
    roots_ = std::move(roots);
}

std::vector<int> IrTreeModel::opened_top_rows() const {
    std::vector<int> rows;
    for (const auto& [at, row] : tops_) {
        if (row && !row->children.empty()) rows.push_back(at);
    }
    return rows;
}

}  // namespace kelvara_ide::ui::panes::builtin
