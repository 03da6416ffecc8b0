#pragma once
// The root folders of the registered sources, shared by the UI thread and
// every worker (thumbnails, analysis, file actions). The UI thread hands in
// the source list and the last reachability; any thread may ask for a
// root. A resolution that fails or hangs blocks that source for 60 s.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "Core/Models.hpp"
#include "HangGuard.hpp"
#include "Platform/Clock.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin {

class SourceRoots {
 public:
  using Resolve = std::function<std::filesystem::path(const Source&)>;
  using StatusMap = std::map<std::int64_t, SourceAccess::Status>;
  static constexpr std::chrono::seconds backOff{60};
  /// Why a source whose probe overran counts as offline.
  static constexpr const char* noAnswer = "Keine Antwort vom Speicherort";

  SourceRoots(Clock& clock, Resolve resolve, std::chrono::milliseconds timeout);

  /// The sources and their reachability as the UI thread last stored them.
  void update(std::vector<Source> sources, StatusMap status);

  /// False only for a source last found offline or on another volume.
  bool isOnline(std::int64_t sourceID) const;

  /// The source's root for reading, resolved once and cached; none for an
  /// unknown or offline source, one whose read hangs, or within 60 s of a
  /// failed resolution. May block up to the timeout: never called on the UI
  /// thread.
  std::optional<std::filesystem::path> root(std::int64_t sourceID);

  /// The cached root alone; never blocks.
  std::optional<std::filesystem::path> cached(std::int64_t sourceID) const;

  /// The result of `call`, which reads `file`, under the timeout; none when
  /// it overran or was refused. Reads of one source run side by side while
  /// it answers; after a pause the first read goes alone and the others
  /// wait for it, and a read that overruns closes the source to every read
  /// (and to `root`) until it has returned. So a source that stops
  /// answering holds at most one read, and every content is read from
  /// another copy at once.
  template <class F>
  auto read(const std::filesystem::path& file, F call) -> std::optional<decltype(call())>;

  /// Whether a read of the source overran and has not returned yet.
  bool isHanging(std::int64_t sourceID) const;

  /// Drops a removed source's root.
  void forget(std::int64_t sourceID);

 private:
  /// How long reads of a source that answered one run side by side.
  static constexpr std::chrono::seconds trusted{1};

  struct Reads {
    bool scouting = false;  ///< a first read after a pause is under way
    int overdue = 0;        ///< reads that overran and have not returned
    std::chrono::steady_clock::time_point answered{};
  };
  /// Shared with the reading threads, which may outlive the roots.
  struct ReadState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, Reads> sources;
  };

  /// The source whose cached root holds `file`.
  std::optional<std::int64_t> holding(const std::filesystem::path& file) const;

  Clock& clock_;
  Resolve resolve_;
  HangGuard guard_;
  mutable std::mutex mutex_;
  std::vector<Source> sources_;
  StatusMap status_;
  std::map<std::int64_t, std::filesystem::path> roots_;
  std::map<std::int64_t, Clock::TimePoint> failures_;
  /// Sources being resolved now: other askers wait for that answer, since
  /// the guard refuses a second call and a refusal would count as a failure.
  std::set<std::int64_t> resolving_;
  std::condition_variable resolved_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<ReadState> reads_ = std::make_shared<ReadState>();
};

template <class F>
auto SourceRoots::read(const std::filesystem::path& file, F call) -> std::optional<decltype(call())> {
  const auto id = holding(file);
  if (!id) return guard_.await(std::move(call), [](bool) {});
  bool scout = false;
  {
    std::unique_lock lock(reads_->mutex);
    // The first read settles within its timeout, which began before this wait.
    const auto deadline = std::chrono::steady_clock::now() + 2 * timeout_;
    for (;;) {
      auto& source = reads_->sources[*id];
      if (source.overdue > 0) return std::nullopt;
      if (std::chrono::steady_clock::now() - source.answered < trusted) break;
      if (!source.scouting) {
        source.scouting = scout = true;
        break;
      }
      if (reads_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }
  std::optional<decltype(call())> result;
  const auto settle = [&](bool answered) {
    {
      std::lock_guard lock(reads_->mutex);
      auto& source = reads_->sources[*id];
      if (answered) source.answered = std::chrono::steady_clock::now();
      else ++source.overdue;
      if (scout) source.scouting = false;
    }
    reads_->changed.notify_all();
  };
  try {
    result = guard_.await(std::move(call), [state = reads_, id = *id](bool late) {
      if (!late) return;
      {
        std::lock_guard lock(state->mutex);
        --state->sources[id].overdue;
      }
      state->changed.notify_all();
    });
  } catch (...) {
    settle(true);
    throw;
  }
  settle(result.has_value());
  return result;
}

/// Whether `status` tells of a store that is there but does not answer (a
/// hung disk, a dead share), not of one that is unplugged.
bool answersNot(const std::optional<SourceAccess::Status>& status);
/// The same for the source `sourceID` among the statuses by source id.
bool answersNot(const SourceRoots::StatusMap& statuses, std::int64_t sourceID);

}  // namespace orrin
