// Reloading sources and statistics, and following the reachability of
// every source.

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <future>
#include <string>
#include <utility>

#include "AppModel.hpp"
#include "HandOff.hpp"

namespace orrin {

namespace {

struct Snapshot {
  std::vector<Source> sources;
  OrrinStats stats;
  PhotosAccess access = PhotosAccess::notDetermined;
};

}  // namespace

void AppModel::refresh(std::function<void()> then) {
  if (!db_) return;
  const auto generation = ++refreshGeneration_;
  auto library = photoLibrary_;
  load<Snapshot>(
      this,
      [library](OrrinDatabase& db) {
        Snapshot s{db.sources(), db.stats()};
        s.access = library ? library->authorizationStatus() : PhotosAccess::restricted;
        return s;
      },
      [this, generation, then](Snapshot s) {
        // Only the refresh started last may store what it read.
        if (generation == refreshGeneration_) {
          setSources(std::move(s.sources));
          setStats(s.stats);
          checkReachability();
          setPhotosAccess(s.access);
          bumpRevision();
        }
        if (then) then();
      },
      [this, then](const Failure& failure) {
        setErrorMessage(failure.text);
        if (then) then();
      });
}

bool AppModel::isOnline(const Source& source) const {
  const auto it = sourceStatus_.find(source.id);
  return it == sourceStatus_.end() || it->second.kind == SourceAccess::Status::Case::online;
}

namespace {

/// Probes the sources at once, each on its own guarded thread, so one dead
/// mount delays the answer by the timeout at most; a probe that overruns
/// leaves the source offline with the reason that it did not answer.
/// `key` tells the callers apart: the guard refuses a second call of a key
/// while the first runs, which must not read as "no answer".
AppModel::StatusMap probeAll(HangGuard& guard, const std::function<SourceAccess::Status(const Source&)>& probe,
                             const std::vector<Source>& sources, const std::string& key = {}) {
  std::vector<std::pair<std::int64_t, std::future<std::optional<SourceAccess::Status>>>> probes;
  for (const auto& source : sources)
    probes.emplace_back(source.id, std::async(std::launch::async, [&guard, probe, source, key] {
                          try {
                            return guard.run(key + std::to_string(source.id), [probe, source] { return probe(source); });
                          } catch (...) {
                            return std::optional<SourceAccess::Status>();
                          }
                        }));
  AppModel::StatusMap status;
  for (auto& [id, future] : probes)
    status.emplace(id, future.get().value_or(SourceAccess::Status::offline(SourceRoots::noAnswer)));
  return status;
}

}  // namespace

void AppModel::checkReachability(bool again) {
  if (statusRunning_) {
    statusOutdated_ = true;
    statusAgain_ = statusAgain_ || again;
    return;
  }
  statusRunning_ = true;
  auto snapshot = sources_;
  auto probe = ports_.reachability;
  QPointer<QObject> self(this);
  probePool_.start(handedOff([this, self, snapshot, probe]() mutable {
    auto status = probeAll(probeGuard_, probe, snapshot);
    deliver(self, [this, status = std::move(status), snapshot = std::move(snapshot)]() mutable {
      applyReachability(std::move(status), std::move(snapshot));
    });
  }));
}

void AppModel::recheckReachability() { checkReachability(true); }

void AppModel::whenOnline(std::vector<Source> sources, std::function<void()> then) {
  probeAfresh(sources, "action:", [this, sources, then = std::move(then)](const StatusMap&) {
    if (allOnline(sources)) then();
  });
}

void AppModel::probeAfresh(std::vector<Source> sources, std::string key, std::function<void(const StatusMap&)> then) {
  QPointer<QObject> self(this);
  probePool_.start(handedOff([this, self, sources = std::move(sources), key = std::move(key),
                              probe = ports_.reachability, then = std::move(then)] {
    auto status = probeAll(probeGuard_, probe, sources, key);
    deliver(self, [this, status = std::move(status), then] {
      auto merged = sourceStatus_;
      for (const auto& [id, reach] : status) merged[id] = reach;
      storeReachability(std::move(merged));
      then(status);
    });
  }));
}

void AppModel::storeReachability(StatusMap status) {
  if (status != sourceStatus_) {
    sourceStatus_ = std::move(status);
    roots_->update(sources_, sourceStatus_);
    Q_EMIT sourceStatusChanged();
    bumpRevision();
  }
  // A source that is away is looked for again until it is back, so a
  // returning disk shows up without the user doing anything.
  const bool away = std::any_of(sourceStatus_.begin(), sourceStatus_.end(), [](const auto& entry) {
    return entry.second.kind != SourceAccess::Status::Case::online;
  });
  if (away && !reprobe_) {
    reprobe_ = new QTimer(this);
    reprobe_->setSingleShot(true);
    connect(reprobe_, &QTimer::timeout, this, [this] { checkReachability(true); });
  }
  if (reprobe_ && away && !reprobe_->isActive()) reprobe_->start(ports_.refreshInterval);
  if (reprobe_ && !away) reprobe_->stop();
}

void AppModel::applyReachability(StatusMap status, std::vector<Source> snapshot) {
  storeReachability(std::move(status));
  statusRunning_ = false;
  if (statusOutdated_) {
    statusOutdated_ = false;
    if (sources_ != snapshot || std::exchange(statusAgain_, false)) checkReachability();
  }
}

}  // namespace orrin
