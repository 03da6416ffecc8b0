// Reloading sources and statistics, and following the reachability of
// every source.

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>

#include "AppModel.hpp"
#include "HandOff.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

struct Snapshot {
  std::vector<Source> sources;
  OrrinStats stats;
  PhotosAccess access = PhotosAccess::notDetermined;
};

/// How long an action waits for its probes before it says so.
constexpr std::chrono::milliseconds checkingNotice{200};

}  // namespace

void AppModel::refresh(std::function<void()> then) {
  if (!db_) return;
  closeAbandonedRuns();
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
  for (const auto& source : sources_) probeStore(source, {});
}

void AppModel::recheckReachability() { checkReachability(); }

void AppModel::probeStore(const Source& source, std::function<void(const SourceAccess::Status&)> then) {
  // A probe of this store under way answers this ask too.
  const bool underWay = probes_.contains(source.id);
  auto& waiting = probes_[source.id];
  if (then) waiting.push_back(std::move(then));
  if (underWay) return;
  probePool_.start(handedOff([this, to = receiver(this), hang = probeGuard_, source, probe = ports_.reachability] {
    // A store whose last probe still hangs in its call does not answer at once.
    std::optional<SourceAccess::Status> status;
    try {
      status = hang.run("store:" + std::to_string(source.id), [probe, source] { return probe(source); });
    } catch (...) {
    }
    deliver(to, [this, id = source.id, status] {
      answerProbe(id, status.value_or(SourceAccess::Status::offline(SourceRoots::noAnswer)));
    });
  }));
}

void AppModel::answerProbe(std::int64_t sourceID, const SourceAccess::Status& status) {
  const auto it = probes_.find(sourceID);
  if (it == probes_.end()) return;
  const auto waiting = std::move(it->second);
  probes_.erase(it);
  // A source removed meanwhile keeps no status.
  if (std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == sourceID; })) {
    auto merged = sourceStatus_;
    merged[sourceID] = status;
    storeReachability(std::move(merged));
  }
  for (const auto& then : waiting) then(status);
}

void AppModel::probeStores(const std::vector<Source>& sources, std::function<void(const StatusMap&)> then) {
  if (sources.empty()) return then({});
  struct Answers {
    std::size_t left;
    StatusMap status;
  };
  auto answers = std::make_shared<Answers>(Answers{sources.size(), {}});
  for (const auto& source : sources)
    probeStore(source, [answers, id = source.id, then](const SourceAccess::Status& status) {
      answers->status[id] = status;
      if (--answers->left == 0) then(answers->status);
    });
}

void AppModel::whenOnline(std::vector<Source> sources, std::function<void()> then) {
  whenProbed(sources, [this, sources, then = std::move(then)] {
    if (allOnline(sources)) then();
  });
}

void AppModel::whenProbed(std::vector<Source> sources, std::function<void()> then) {
  // Asked afresh: a mount may have died since the last probe.
  auto answered = std::make_shared<bool>(false);
  auto notice = std::make_shared<std::optional<QString>>();
  // Said only when the probes take a moment, so a quick answer does not flicker.
  QTimer::singleShot(checkingNotice, this, [this, sources, answered, notice] {
    if (*answered) return;
    const auto pending = std::find_if(sources.begin(), sources.end(),
                                      [&](const Source& s) { return probes_.contains(s.id); });
    if (pending == sources.end()) return;
    *notice = QStringLiteral("„%1“ wird geprüft …").arg(toQString(pending->name));
    notePending(**notice);
  });
  probeStores(sources, [this, then = std::move(then), answered, notice](const StatusMap&) {
    *answered = true;
    if (*notice && message_ == *notice) setMessage(std::nullopt);
    then();
  });
}

void AppModel::storeReachability(StatusMap status) {
  if (status == sourceStatus_) return;
  sourceStatus_ = std::move(status);
  roots_->update(sources_, sourceStatus_);
  Q_EMIT sourceStatusChanged();
  bumpRevision();
}

void AppModel::probeInBackground() {
  // One store at a time, the stores spread evenly over the interval, so a
  // store that stops answering shows as such within about the interval
  // plus the probe timeout, whatever the user does.
  closeAbandonedRuns();
  if (!sources_.empty()) {
    nextProbe_ %= sources_.size();
    probeStore(sources_[nextProbe_++], {});
  }
  const auto stores = static_cast<std::int64_t>(std::max<std::size_t>(sources_.size(), 1));
  backgroundProbe_->start(std::max(std::chrono::milliseconds(1), ports_.probeInterval / stores));
}

}  // namespace orrin
