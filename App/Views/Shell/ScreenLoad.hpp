#pragma once
// How a screen loads and reloads: its read runs on the database worker, an
// answer to a question no longer current is dropped, and an answer equal to
// what the screen shows is not handed on, so a reload that finds nothing
// changed touches no widget. The screen updates its rows in place
// (`RowsModel`), so scroll position, selection and open menus survive.

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "AppModel.hpp"

namespace orrin {

template <class R>
class ScreenLoad {
 public:
  using Show = std::function<void(const R&)>;

  ScreenLoad(AppModel& model, QObject* context) : model_(model), context_(context) {}

  /// Asks `query` anew; an answer still outstanding becomes stale. `show`
  /// receives the answer when it differs from the one shown; a failure
  /// counts as `onFailure` when given, else leaves the screen as it is.
  /// Without a database nothing is asked and nothing is outstanding.
  void run(std::function<R(OrrinDatabase&)> query, Show show, std::optional<R> onFailure = std::nullopt) {
    if (!model_.db()) {
      cancel();
      return;
    }
    const auto asked = ++asked_;
    model_.load<R>(
        context_, std::move(query), [this, asked, show](R answer) { arrive(asked, std::move(answer), show); },
        [this, asked, show, onFailure](const Failure&) {
          if (onFailure) arrive(asked, *onFailure, show);
          else if (asked == asked_) settle(asked);
        });
  }

  /// Hands `answer` to `show` unless it equals what is shown, without asking
  /// the database (a screen that clears itself, or shows a known answer).
  void present(R answer, const Show& show) {
    if (shown_ && *shown_ == answer) return;
    auto before = std::exchange(shown_, std::move(answer));
    show(*shown_);
    // A long answer replaced is freed in a turn of its own, not in the one
    // that shows the new rows.
    if (before) QMetaObject::invokeMethod(context_, [before = std::move(before)] {}, Qt::QueuedConnection);
  }

  /// Runs `settled` each time the newest question is answered, whether the
  /// answer changed what is shown or not (a screen that holds its actions
  /// back while a load is outstanding frees them there).
  void onSettled(std::function<void()> settled) { onSettled_ = std::move(settled); }

  /// Makes every answer still outstanding stale.
  void cancel() { answered_ = ++asked_; }
  /// True once the newest question asked has been answered.
  bool settled() const { return asked_ > 0 && answered_ == asked_; }
  /// The answer the screen shows; none before the first.
  const std::optional<R>& shown() const { return shown_; }

 private:
  void arrive(std::uint64_t asked, R answer, const Show& show) {
    if (asked != asked_) return;
    answered_ = asked;
    present(std::move(answer), show);
    if (onSettled_) onSettled_();
  }

  void settle(std::uint64_t asked) {
    answered_ = asked;
    if (onSettled_) onSettled_();
  }

  AppModel& model_;
  QObject* context_;
  std::uint64_t asked_ = 0;
  std::uint64_t answered_ = 0;
  std::optional<R> shown_;
  std::function<void()> onSettled_;
};

}  // namespace orrin
