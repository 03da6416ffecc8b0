#pragma once
// A table model whose list is read page by page, so a list of 100,000 rows
// reaches its last row without being read at once: the view asks for the
// next page when it is scrolled to the end (`fetchMore`), and that page
// follows the last row by its key, so rows that came or went above it do
// not shift it. A reload reads the list from its first row as far as it is
// shown and changes the rows in place (`KeyedRows`), so the view keeps its
// scroll position and selection. Reads run on the database worker.

#include <QObject>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "AppModel.hpp"
#include "Views/Shell/RowsModel.hpp"
#include "Views/Shell/ScreenLoad.hpp"

namespace orrin {

/// `Row` has a unique `id` that names it across reads.
template <class Row>
class PagedRows : public RowsModel {
 public:
  /// The rows one read asks for at a time.
  static constexpr std::int64_t pageSize = 500;
  /// At most `limit` rows of the list after `after`, from its first row
  /// without one. Runs on the database worker.
  using Page = std::function<std::vector<Row>(OrrinDatabase&, const std::optional<Row>& after, std::int64_t limit)>;

  using Id = std::decay_t<decltype(std::declval<const Row&>().id)>;

  /// The rows of the list from its first, as one read found them.
  struct Read {
    std::vector<Row> rows;
    bool more = false;
    /// A second copy of `rows`, made on the worker, which the model takes
    /// over: copying a long list on the UI thread would hold it up. It has
    /// room for as many rows again, so the pages that follow go in without
    /// moving the rows already shown.
    std::shared_ptr<std::vector<Row>> forModel;
    /// The ids of `rows` in ascending order, for the model to take over.
    std::shared_ptr<std::vector<Id>> ids;
    bool operator==(const Read& other) const { return more == other.more && rows == other.rows; }
  };

  /// Reads whole pages from the first row until `wanted` rows or the end.
  static Read readFrom(OrrinDatabase& db, const Page& page, std::int64_t wanted) {
    Read read{.more = true};
    while (read.more && static_cast<std::int64_t>(read.rows.size()) < wanted) {
      auto next = read.rows.empty() ? page(db, std::nullopt, pageSize) : page(db, read.rows.back(), pageSize);
      read.more = static_cast<std::int64_t>(next.size()) == pageSize;
      std::move(next.begin(), next.end(), std::back_inserter(read.rows));
    }
    read.forModel = std::make_shared<std::vector<Row>>();
    read.forModel->reserve(2 * std::max<std::size_t>(read.rows.size(), pageSize));
    read.forModel->assign(read.rows.begin(), read.rows.end());
    read.ids = std::make_shared<std::vector<Id>>();
    read.ids->reserve(read.forModel->capacity());
    for (const auto& row : read.rows) read.ids->push_back(row.id);
    std::sort(read.ids->begin(), read.ids->end());
    return read;
  }

  using RowsModel::RowsModel;

  const std::vector<Row>& rows() const { return rows_; }
  /// Whether rows follow the last one read.
  bool hasMore() const { return more_; }
  /// True once the newest read of the list from its first row has arrived.
  bool settled() const { return load_ && load_->settled(); }

  /// Shows another list, read by `page`: the rows shown go at once and a
  /// page still on its way is dropped.
  void open(AppModel& model, Page page) {
    close();
    page_ = std::move(page);
    // One load for every list: an answer for an earlier list is late by its number.
    if (!load_) {
      load_.emplace(model, this);
      // A page asked for while the list was read again follows that read,
      // also one that changed nothing.
      load_->onSettled([this] {
        growing_ = false;
        if (std::exchange(fetchWanted_, false)) fetchMore({});
        if (onSettled_) onSettled_();
      });
    }
    model_ = &model;
    reload();
  }

  /// Reads the list shown again, as far as it is shown and the page on its way.
  /// A failed read shows nothing and pages no further; the next reload tries again.
  void reload() { read(Read{}); }

  /// Runs `settled` each time the newest read from the first row has
  /// arrived, whether it changed the rows or not.
  void onSettled(std::function<void()> settled) { onSettled_ = std::move(settled); }

  /// Shows `rows` as the whole list, read elsewhere: no page follows them.
  void setRows(std::vector<Row> rows) {
    ++list_;
    if (load_) load_->cancel();
    page_ = nullptr;
    more_ = fetching_ = growing_ = fetchWanted_ = false;
    ids_.clear();
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.id; });
  }

  /// Shows no list.
  void close() {
    ++list_;
    if (load_) load_->cancel();
    page_ = nullptr;
    more_ = fetching_ = growing_ = fetchWanted_ = false;
    ids_.clear();
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid() && more_; }

  void fetchMore(const QModelIndex& parent) override {
    if (parent.isValid() || !more_ || fetching_ || growing_ || rows_.empty() || !model_) return;
    // While the list is read again, or its read goes in, its last row may
    // change: the page is asked for once that read is shown.
    if (!settled() || showing_) {
      fetchWanted_ = true;
      return;
    }
    // A page that does not fit would move every row shown to a larger
    // place, on the UI thread, at a cost that grows with the list: the list
    // is read again one page further instead, into room made on the worker.
    // A read that fails keeps the rows shown; scrolling to the end again
    // tries once more.
    if (rows_.size() + pageSize > rows_.capacity()) {
      growing_ = true;
      read(std::nullopt);
      return;
    }
    fetching_ = true;
    const auto list = list_;
    model_->load<std::vector<Row>>(
        this, [page = page_, last = rows_.back()](OrrinDatabase& db) { return page(db, last, pageSize); },
        [this, list](std::vector<Row> page) { append(list, std::move(page)); },
        [this, list](const Failure&) {
          if (list != list_) return;
          fetching_ = more_ = false;
        });
  }

 private:
  /// Reads the list from its first row as far as it is shown and the page
  /// on its way. A failed read shows `onFailure`, or leaves the rows as they
  /// are without it.
  void read(std::optional<Read> onFailure) {
    if (!page_ || !load_) return;
    const auto shown = static_cast<std::int64_t>(rows_.size()) + (fetching_ || growing_ ? pageSize : 0);
    load_->run([page = page_, wanted = std::max(pageSize, shown)](
                   OrrinDatabase& db) { return readFrom(db, page, wanted); },
               [this](const Read& read) { show(read); }, std::move(onFailure));
  }

  void show(const Read& read) {
    showing_ = true;
    more_ = read.more;
    if (read.forModel) replaceRows(rows_, std::move(*read.forModel), [](const Row& row) { return row.id; });
    else replaceRows(rows_, {}, [](const Row& row) { return row.id; });
    if (read.ids) ids_ = std::move(*read.ids);
    else ids_.clear();
    showing_ = false;
  }

  void append(std::uint64_t list, std::vector<Row> page) {
    // A page of a list no longer shown is dropped.
    if (list != list_) return;
    more_ = static_cast<std::int64_t>(page.size()) == pageSize;
    // A row that moved behind the last one between two reads would come twice.
    std::erase_if(page, [&](const Row& row) { return std::binary_search(ids_.begin(), ids_.end(), row.id); });
    const auto known = static_cast<std::ptrdiff_t>(ids_.size());
    for (const auto& row : page) ids_.push_back(row.id);
    std::sort(ids_.begin() + known, ids_.end());
    std::inplace_merge(ids_.begin(), ids_.begin() + known, ids_.end());
    // Views may ask for more while the rows go in: the page is on its way
    // until they are in.
    if (!page.empty()) {
      const int first = static_cast<int>(rows_.size());
      beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
      std::move(page.begin(), page.end(), std::back_inserter(rows_));
      endInsertRows();
    }
    fetching_ = false;
  }

  std::vector<Row> rows_;
  Page page_;
  AppModel* model_ = nullptr;
  std::optional<ScreenLoad<Read>> load_;
  std::function<void()> onSettled_;
  /// Raised for every list opened or closed: pages of an earlier one are late.
  std::uint64_t list_ = 0;
  bool more_ = false;
  bool fetching_ = false;
  /// A read of the list one page further, in place of a page, is on its way.
  bool growing_ = false;
  bool fetchWanted_ = false;
  bool showing_ = false;
  /// The ids of `rows_` in ascending order.
  std::vector<Id> ids_;
};

}  // namespace orrin
