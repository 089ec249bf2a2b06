#pragma once
// Rows of the IR pane as tests look at them: a row is a model index of the
// pane's view, read and moved through the view and its models as a user's
// clicks and keys would.
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QString>
#include <cstddef>
#include <optional>
#include <ostream>
#include <set>

#include "kelvara_ide/ui/panes/builtin/ir.hpp"

namespace kelvara_test {

class IrRow {
  public:
    using Pane = kelvara_ide::ui::panes::builtin::IrPane;

    IrRow() = default;
    IrRow(const Pane* pane, const QModelIndex& index)
        : pane_(const_cast<Pane*>(pane)), index_(index) {}

    // Written like a pointer to a row, so that a check reads the same.
    const IrRow* operator->() const { return this; }

    bool valid() const { return pane_ != nullptr && index_.isValid(); }
    const QModelIndex& index() const { return index_; }
    // What the row shows and what a screen reader reads of it.
    QString text(int column = 0) const {
        static_cast<void>(column);
        return index_.data(Qt::DisplayRole).toString();
    }
    QString spoken() const { return index_.data(Qt::AccessibleTextRole).toString(); }
    std::optional<kelvara_ide::ui::mapping::IrTreeNode> node() const {
        return Pane::payload_of(index_);
    }
    int childCount() const { return valid() ? pane_->model()->rowCount(index_) : 0; }
    IrRow child(int i) const { return {pane_, pane_->model()->index(i, 0, index_)}; }
    IrRow parent() const { return {pane_, index_.parent()}; }
    bool shows_indicator() const { return valid() && pane_->model()->hasChildren(index_); }
    bool isExpanded() const { return valid() && pane_->isExpanded(index_); }
    void setExpanded(bool on) const {
        if (on) {
            pane_->expand(index_);
        } else {
            pane_->collapse(index_);
        }
    }
    bool isSelected() const { return valid() && pane_->selectionModel()->isSelected(index_); }
    void setSelected(bool on) const {
        pane_->selectionModel()->select(
            index_, on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }

    friend bool operator==(const IrRow& a, const IrRow& b) {
        return a.valid() == b.valid() && (!a.valid() || a.index_ == b.index_);
    }
    friend bool operator==(const IrRow& a, std::nullptr_t) { return !a.valid(); }
    friend void PrintTo(const IrRow& row, std::ostream* out) {
        if (!row.valid()) {
            *out << "(no row)";
            return;
        }
        *out << "row " << row.index_.row() << " \"" << row.text().toStdString() << '"';
    }

  private:
    Pane* pane_ = nullptr;
    QModelIndex index_;
};

inline IrRow ir_top(const IrRow::Pane& pane, int i) { return {&pane, pane.model()->index(i, 0)}; }
inline int ir_top_count(const IrRow::Pane& pane) { return pane.model()->rowCount(); }
inline IrRow ir_current(const IrRow::Pane& pane) { return {&pane, pane.currentIndex()}; }
// As a click would (the selection is left to the view's mode), or with the
// given selection flags.
inline void ir_set_current(IrRow::Pane& pane, const IrRow& row) {
    pane.setCurrentIndex(row.index());
}
inline void ir_set_current(IrRow::Pane& pane, const IrRow& row,
                           QItemSelectionModel::SelectionFlags flags) {
    pane.selectionModel()->setCurrentIndex(row.index(), flags);
}
inline QList<IrRow> ir_selected_rows(const IrRow::Pane& pane) {
    QList<IrRow> rows;
    for (const QModelIndex& index : pane.selectionModel()->selectedIndexes()) {
        rows.append(IrRow(&pane, index));
    }
    return rows;
}
inline QString ir_header(const IrRow::Pane& pane) {
    return pane.model()->headerData(0, Qt::Horizontal).toString();
}
inline int ir_selected_count(const IrRow::Pane& pane) {
    return static_cast<int>(pane.selectionModel()->selectedIndexes().size());
}

// What the pane's model told its view from the watch's making on: resets,
// and which top-level rows it said were changed, inserted or removed.
class IrRowsWatch {
  public:
    explicit IrRowsWatch(const IrRow::Pane& pane) {
        const QAbstractItemModel* model = pane.model();
        QObject::connect(model, &QAbstractItemModel::modelReset, &context_, [this] { ++resets_; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             if (!first.parent().isValid()) {
                                 for (int i = first.row(); i <= last.row(); ++i) told_.insert(i);
                             }
                         });
        const auto shifted = [this](const QModelIndex& parent, int first, int last) {
            if (parent.isValid()) return;
            ++shifts_;
            for (int i = first; i <= last; ++i) told_.insert(i);
        };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context_, shifted);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context_, shifted);
    }

    int resets() const { return resets_; }
    // Top-level rows inserted or removed, stretch by stretch.
    int shifts() const { return shifts_; }
    // The top-level rows said to be changed, inserted or removed.
    const std::set<int>& told_rows() const { return told_; }
    // Whether the view was told that the top-level row `row` is new.
    bool told_anew(int row) const { return resets_ > 0 || told_.count(row) > 0; }

  private:
    QObject context_;
    int resets_ = 0;
    int shifts_ = 0;
    std::set<int> told_;
};

}  // namespace kelvara_test
