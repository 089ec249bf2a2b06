#pragma once
// The item model behind the IR pane: the top-level rows of a translation
// snapshot, read from the snapshot itself on demand, and below them the
// children of the rows that were opened.
//
// A top-level row costs nothing until a view asks for it: its node, label and
// disclosure state come straight from the shared roots. Only an opened row
// gets a record of its own, which holds its children (built once, when the
// row is first opened; collapsing keeps them). So a document of a hundred
// thousand blocks is shown, replaced and dropped without a record per row.
//
// A model index carries the record of its parent row (null for a top-level
// row) and its position under it.
//
// A row of an inline node (a word, a number, a mark) gives its braille as
// its accessible description: the Unicode braille cells of the layout that
// a selection of the row highlights, so a screen reader user hears what a
// sighted user sees lit up.
//
// GUI thread only.
#include <QAbstractItemModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/ui/mapping/mapping.hpp"

namespace kelvara_ide::ui::panes::builtin {

class IrTreeModel final : public QAbstractItemModel {
    Q_OBJECT

  public:
    // The item-data role under which a row gives its IrTreeNode.
    static constexpr int NODE_ROLE = Qt::UserRole;

    using Roots = std::shared_ptr<const std::vector<mapping::IrTreeNode>>;
    using LeavesPtr = std::shared_ptr<const std::vector<mapping::LeafBlock>>;

    explicit IrTreeModel(QObject* parent = nullptr);
    ~IrTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    void set_header(const QString& text);
    // The leaves children built from now on read.
    void set_leaves(LeavesPtr leaves) { leaves_ = std::move(leaves); }
    // The laid-out braille the rows' descriptions are read from (null: none).
    void set_layout(mapping::CompactLayoutPtr layout) { layout_ = std::move(layout); }
    // The name a top-level score row without a title of its own takes (the
    // document's file name; empty: none). The top-level rows are told of a
    // change.
    void set_source_name(std::string name);
    const Roots& roots() const noexcept { return roots_; }

    // The node of a row of this model, or null.
    const mapping::IrTreeNode* node_at(const QModelIndex& index) const;
    // Whether the row has or can have children (its disclosure indicator).
    bool shows_indicator(const QModelIndex& index) const;
    // Builds the row's children if it has none yet; true when it has some.
    bool build_children(const QModelIndex& index);

    // Every row anew from `roots` (one reset).
    void reset_rows(Roots roots);
    // The same rows over new roots whose rows compare equal: nothing moves.
    void adopt_roots(Roots roots) { roots_ = std::move(roots); }
    // One stretch of top-level rows that changes: the rows [at, at + removed)
    // shown now become the rows [at, at + added) of `roots`. When as many come
    // as go, each row whose node changed is told as changed in place.
    struct Stretch {
        std::size_t at = 0;
        std::size_t removed = 0;
        std::size_t added = 0;
    };
    void replace_rows(Roots roots, const std::vector<Stretch>& stretches);

    // The top-level rows that were opened (and so may be expanded), in order.
    std::vector<int> opened_top_rows() const;

    // Records of opened rows alive in every model, for tests that count what a
    // fill or a close costs.
    static std::size_t live_row_records() noexcept;

  private:
    struct Row;
    Row* row_record(const QModelIndex& index) const;
    // node_at and shows_indicator for this model's own calls.
    const mapping::IrTreeNode* node_here(const QModelIndex& index) const;
    bool indicator_here(const QModelIndex& index) const;
    // The top-level node shown at `row` (during a replacement, rows past a
    // removed stretch are read past the stretch that is yet to come).
    const mapping::IrTreeNode& top_node(int row) const;
    int top_count() const noexcept;

    // The braille of an inline row as its description; empty for any other.
    QString braille_description(const mapping::IrTreeNode& node) const;

    Roots roots_;
    LeavesPtr leaves_;
    mapping::CompactLayoutPtr layout_;
    std::string source_name_;
    // The records of the opened top-level rows, by row: a slot per row of
    // a million-row tree was a vector cleared and filled again at every
    // rebuild and read by the view for every row it laid out.
    std::map<int, std::unique_ptr<Row>> tops_;
    // Moves the records of the top-level rows from `from` on by `by` rows.
    void shift_tops(std::size_t from, std::ptrdiff_t by);
    QString header_;
    // Between the removal and the insertion of a stretch.
    std::size_t gap_at_ = 0;
    std::size_t gap_rows_ = 0;
};

}  // namespace kelvara_ide::ui::panes::builtin
