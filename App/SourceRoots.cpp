/*
 * Maps source ids to the folders they resolve to and remembers the outcome. A success stays cached
 * until forget drops it, while a failure blocks new attempts for the length of backOff. mutex_
 * guards the source list, statuses, roots and failures, but is released while a source is being
 * resolved; resolving_ and resolved_ keep a second caller from resolving the same source
 * meanwhile.
 */
#include "SourceRoots.hpp"

#include <algorithm>
#include <string>

namespace orrin {

SourceRoots::SourceRoots(Clock& clock, Resolve resolve, std::chrono::milliseconds timeout)
    : clock_(clock), resolve_(std::move(resolve)), guard_(timeout), timeout_(timeout) {}

// Replaces the list and the statuses together under one lock, so root() never pairs a new list
// with old statuses. Cached roots and failures are left alone.
void SourceRoots::update(std::vector<Source> sources, StatusMap status) {
  std::lock_guard lock(mutex_);
  sources_ = std::move(sources);
  status_ = std::move(status);
}

bool SourceRoots::isOnline(std::int64_t sourceID) const {
  std::lock_guard lock(mutex_);
  const auto it = status_.find(sourceID);
  // A source without a recorded status counts as online.
  return it == status_.end() || it->second.kind == SourceAccess::Status::Case::online;
}

bool SourceRoots::isHanging(std::int64_t sourceID) const {
  std::lock_guard lock(reads_->mutex);
  const auto it = reads_->sources.find(sourceID);
  return it != reads_->sources.end() && it->second.overdue > 0;
}

// Picks the deepest root that contains the file. With roots /mnt and /mnt/photos, the file
// /mnt/photos/a.jpg matches both, and the second wins with three components against two.
std::optional<std::int64_t> SourceRoots::holding(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  std::optional<std::int64_t> found;
  std::size_t depth = 0;
  for (const auto& [id, root] : roots_) {
    // Compares whole path components, not characters, so /mnt/photo does not claim a file below
    // /mnt/photos.
    const auto [end, rest] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    (void)rest;
    const auto components = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (end == root.end() && components > depth) {
      found = id;
      depth = components;
    }
  }
  return found;
}

std::optional<std::filesystem::path> SourceRoots::cached(std::int64_t sourceID) const {
  std::lock_guard lock(mutex_);
  if (const auto it = roots_.find(sourceID); it != roots_.end()) return it->second;
  return std::nullopt;
}

void SourceRoots::forget(std::int64_t sourceID) {
  std::lock_guard lock(mutex_);
  if (const auto it = roots_.find(sourceID); it != roots_.end()) {
    // Stops access while the path is still in the map; erasing first would destroy the argument.
    SourceAccess::stop(it->second);
    roots_.erase(it);
  }
  // Lets the next root() try again at once instead of sitting out backOff.
  failures_.erase(sourceID);
}

std::optional<std::filesystem::path> SourceRoots::root(std::int64_t sourceID) {
  std::optional<Source> source;
  {
    std::unique_lock lock(mutex_);
    // After the wait, a second caller finds the first one's result in roots_ or failures_ below.
    resolved_.wait(lock, [&] { return !resolving_.contains(sourceID); });
    // A source that does not answer has no root, even one resolved before:
    // its files are then read from other copies.
    const auto status = status_.find(sourceID);
    const bool online = status == status_.end() || status->second.kind == SourceAccess::Status::Case::online;
    // isHanging locks reads_->mutex while mutex_ is held here, so code holding the former must not
    // take mutex_.
    if (!online || isHanging(sourceID)) return std::nullopt;
    if (const auto it = roots_.find(sourceID); it != roots_.end()) return it->second;
    if (const auto it = failures_.find(sourceID);
        it != failures_.end() && clock_.now() - it->second < backOff)
      return std::nullopt;
    const auto it = std::find_if(sources_.begin(), sources_.end(),
                                 [&](const Source& s) { return s.id == sourceID; });
    // Copied because update() may replace sources_ once the lock is gone. An unknown id leaves it
    // empty and ends up as a failure too.
    if (it != sources_.end()) source = *it;
    resolving_.insert(sourceID);
  }
  // Resolved outside the lock: a hanging mount must not stall other sources.
  std::optional<std::filesystem::path> url;
  if (source) {
    try {
      // The lambda owns copies of the resolver and the source, so it refers to neither this object
      // nor the local variables. An exception counts like an empty result.
      url = guard_.run(std::to_string(sourceID), [resolve = resolve_, s = *source] { return resolve(s); });
    } catch (...) {
      url.reset();
    }
  }
  std::lock_guard lock(mutex_);
  resolving_.erase(sourceID);
  // Wakes all waiters, since they share one condition variable but may wait for different sources.
  resolved_.notify_all();
  if (!url) {
    failures_[sourceID] = clock_.now();
    return std::nullopt;
  }
  failures_.erase(sourceID);
  return roots_.emplace(sourceID, *url).first->second;
}

// Tells a source that gave no answer from one offline for another reason by comparing the status
// text, so that text must be set from noAnswer.
bool answersNot(const std::optional<SourceAccess::Status>& status) {
  return status && status->kind == SourceAccess::Status::Case::offline && status->text == SourceRoots::noAnswer;
}

bool answersNot(const SourceRoots::StatusMap& statuses, std::int64_t sourceID) {
  const auto it = statuses.find(sourceID);
  return it != statuses.end() && answersNot(it->second);
}

}  // namespace orrin
