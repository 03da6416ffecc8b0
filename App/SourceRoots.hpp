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
  /// unknown or offline source, or within 60 s of a failed resolution. May
  /// block up to the timeout: never called on the UI thread.
  std::optional<std::filesystem::path> root(std::int64_t sourceID);

  /// The cached root alone; never blocks.
  std::optional<std::filesystem::path> cached(std::int64_t sourceID) const;

  /// Drops a removed source's root.
  void forget(std::int64_t sourceID);

 private:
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
};

}  // namespace orrin
