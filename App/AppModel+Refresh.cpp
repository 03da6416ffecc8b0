// Reloading sources and statistics, and following the reachability of
// every source.

#include <QPointer>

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

void AppModel::checkReachability() {
  if (statusRunning_) {
    statusOutdated_ = true;
    return;
  }
  statusRunning_ = true;
  auto snapshot = sources_;
  auto probe = ports_.reachability;
  QPointer<QObject> self(this);
  probePool_.start(handedOff([this, self, snapshot, probe]() mutable {
    // All sources are probed at once, each on its own guarded thread, so
    // one dead mount delays the map by the timeout at most.
    HangGuard& guard = probeGuard_;
    std::vector<std::pair<std::int64_t, std::future<std::optional<SourceAccess::Status>>>> probes;
    for (const auto& source : snapshot)
      probes.emplace_back(source.id, std::async(std::launch::async, [&guard, probe, source] {
                            try {
                              return guard.run(std::to_string(source.id), [probe, source] { return probe(source); });
                            } catch (...) {
                              return std::optional<SourceAccess::Status>();
                            }
                          }));
    StatusMap status;
    for (auto& [id, future] : probes)
      status.emplace(id, future.get().value_or(SourceAccess::Status::offline("Keine Antwort vom Speicherort")));
    deliver(self, [this, status = std::move(status), snapshot = std::move(snapshot)]() mutable {
      applyReachability(std::move(status), std::move(snapshot));
    });
  }));
}

void AppModel::applyReachability(StatusMap status, std::vector<Source> snapshot) {
  if (status != sourceStatus_) {
    sourceStatus_ = std::move(status);
    roots_->update(sources_, sourceStatus_);
    Q_EMIT sourceStatusChanged();
    bumpRevision();
  }
  statusRunning_ = false;
  if (statusOutdated_) {
    statusOutdated_ = false;
    if (sources_ != snapshot) checkReachability();
  }
}

}  // namespace orrin
