#pragma once
// A list model whose rows are replaced by key: rows that left are removed,
// new rows inserted, moved rows moved and changed rows reported as changed,
// never a reset, so a view keeps its scroll position, selection and
// current row across a reload.

#include <QAbstractListModel>
#include <QAbstractTableModel>

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orrin {

template <class Base>
class KeyedRows : public Base {
 public:
  using Base::Base;

 protected:
  /// Turns `rows` into `next`, telling views row by row. `key` names a row
  /// across reloads; keys are unique within a list.
  template <class Row, class Key>
  void replaceRows(std::vector<Row>& rows, std::vector<Row> next, Key key) {
    // The common cases of a long list without a look-up per row: the first
    // fill, all rows gone, and a reload whose rows are the same ones in the
    // same order.
    if (rows.empty() || next.empty()) {
      if (!rows.empty()) {
        this->beginRemoveRows({}, 0, static_cast<int>(rows.size()) - 1);
        rows.clear();
        this->endRemoveRows();
      }
      if (next.empty()) return;
      this->beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
      rows = std::move(next);
      this->endInsertRows();
      return;
    }
    const auto sameKey = [&](const Row& a, const Row& b) { return key(a) == key(b); };
    if (rows.size() == next.size() && std::equal(rows.begin(), rows.end(), next.begin(), sameKey)) {
      changeRows(rows, std::move(next));
      return;
    }
    // A list read further: the rows shown come first, in the same order.
    if (rows.size() < next.size() && std::equal(rows.begin(), rows.end(), next.begin(), sameKey)) {
      extendRows(rows, std::move(next));
      return;
    }
    using K = std::decay_t<decltype(key(next.front()))>;
    std::unordered_set<K> kept;
    kept.reserve(next.size());
    for (const auto& row : next) kept.insert(key(row));
    // Rows that left, in runs from the end so the indexes before stay valid.
    for (int end = static_cast<int>(rows.size()); end > 0;) {
      if (kept.contains(key(rows[static_cast<std::size_t>(end - 1)]))) {
        --end;
        continue;
      }
      int first = end - 1;
      while (first > 0 && !kept.contains(key(rows[static_cast<std::size_t>(first - 1)]))) --first;
      this->beginRemoveRows({}, first, end - 1);
      rows.erase(rows.begin() + first, rows.begin() + end);
      this->endRemoveRows();
      end = first;
    }
    std::unordered_set<K> present;
    present.reserve(rows.size());
    for (const auto& row : rows) present.insert(key(row));
    const int last = std::max(static_cast<const QAbstractItemModel*>(this)->columnCount() - 1, 0);
    std::size_t i = 0;
    while (i < next.size()) {
      const auto wanted = key(next[i]);
      if (i < rows.size() && key(rows[i]) == wanted) {
        if (!(rows[i] == next[i])) {
          rows[i] = std::move(next[i]);
          Q_EMIT this->dataChanged(this->index(static_cast<int>(i), 0), this->index(static_cast<int>(i), last));
        }
        ++i;
        continue;
      }
      if (present.contains(wanted)) {
        // Moved up from further down; its contents are compared next turn.
        const auto found = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.end(),
                                        [&](const Row& row) { return key(row) == wanted; });
        const int from = static_cast<int>(found - rows.begin());
        this->beginMoveRows({}, from, from, {}, static_cast<int>(i));
        auto moved = std::move(*found);
        rows.erase(found);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
        this->endMoveRows();
        continue;
      }
      // A run of new rows goes in at once.
      std::size_t end = i + 1;
      while (end < next.size() && !present.contains(key(next[end]))) ++end;
      this->beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i),
                  std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(i)),
                  std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
      this->endInsertRows();
      i = end;
    }
  }

 private:
  /// `next` holds the rows shown and more after them: it is taken over as
  /// it is, so the rows shown are not moved one by one, and the rows shown
  /// that changed are reported.
  template <class Row>
  void extendRows(std::vector<Row>& rows, std::vector<Row> next) {
    std::vector<int> changed;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!(rows[i] == next[i])) changed.push_back(static_cast<int>(i));
    this->beginInsertRows({}, static_cast<int>(rows.size()), static_cast<int>(next.size()) - 1);
    rows.swap(next);
    this->endInsertRows();
    const int last = std::max(static_cast<const QAbstractItemModel*>(this)->columnCount() - 1, 0);
    for (const int i : changed) Q_EMIT this->dataChanged(this->index(i, 0), this->index(i, last));
  }

  /// The same rows in the same order: each changed one is reported.
  template <class Row>
  void changeRows(std::vector<Row>& rows, std::vector<Row> next) {
    const int last = std::max(static_cast<const QAbstractItemModel*>(this)->columnCount() - 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == next[i]) continue;
      rows[i] = std::move(next[i]);
      Q_EMIT this->dataChanged(this->index(static_cast<int>(i), 0), this->index(static_cast<int>(i), last));
    }
  }
};

using RowsModel = KeyedRows<QAbstractTableModel>;

}  // namespace orrin
