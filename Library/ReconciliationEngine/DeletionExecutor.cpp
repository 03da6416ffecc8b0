#include <atomic>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "Storage/SourceAccess.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::DeletionExecutor {

namespace {

/// One photo-library request waiting for its batch.
struct Pending {
  std::int64_t requestID = 0;
  std::int64_t sourceID = 0;
  std::string assetID;
};

/// The file at `relPath` below `root` now; nothing when no regular file is
/// reached there. Throws only for a path that leaves the root.
std::optional<CheckedFile> reopen(const std::filesystem::path& root, const std::string& relPath) {
  try {
    return CheckedFile::open(root, relPath);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

class Run {
 public:
  Run(OrrinDatabase& db, PhotoLibrary& library, const DeviceIDFunction& deviceID, std::stop_token stop,
      const Machine& machine)
      : db_(db), library_(library), deviceID_(deviceID), stop_(std::move(stop)), machine_(machine) {}

  /// Preflight and deletion of one request; only a cancellation escapes.
  void process(const DeletionItem& item) {
    try {
      const auto passed = preflight(item, db_, library_, deviceID_, stop_, machine_);
      if (passed.assetID) {
        pending_.push_back({item.id, passed.source.id, *passed.assetID});
        if (pending_.size() >= batchSize) flush();
      } else {
        trash(item, passed);
      }
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      fail({item.id}, errorText(e));
    }
  }

  /// Deletes the waiting photo-library batch with one prompt.
  void flush() {
    if (pending_.empty()) return;
    throwIfStopped();  // no prompt once stopped: the batch stays approved
    const auto batch = recheck(std::exchange(pending_, {}));
    if (batch.empty()) return;
    throwIfStopped();
    std::vector<std::int64_t> ids;
    std::vector<std::string> assets;
    std::set<std::string> seen;
    for (const auto& p : batch) {
      ids.push_back(p.requestID);
      if (seen.insert(p.assetID).second) assets.push_back(p.assetID);
    }
    const auto count = static_cast<std::int64_t>(ids.size());
    try {
      library_.deleteAssets(assets);
      db_.setDeletionStatus(ids, "executed", std::nullopt);
      result_.executed += count;
    } catch (const CancellationError&) {
      if (stop_.stop_requested()) throw;
      result_.declined += count;  // the user declined the prompt; the requests stay approved
    } catch (const std::exception& e) {
      fail(ids, errorText(e));
    }
  }

  const Result& result() const { return result_; }

 private:
  void throwIfStopped() const {
    if (stop_.stop_requested()) throw CancellationError();
  }

  /// Records requests as failed, except those the user rejected meanwhile,
  /// which keep that decision; a failure to record changes nothing more.
  void fail(const std::vector<std::int64_t>& ids, const std::string& reason) {
    try {
      std::vector<std::int64_t> recorded;
      for (const auto id : ids)
        if (db_.deletionStatus(id) != "rejected") recorded.push_back(id);
      if (!recorded.empty()) db_.setDeletionStatus(recorded, "failed", reason);
    } catch (const std::exception&) {
    }
    result_.failed += static_cast<std::int64_t>(ids.size());
  }

  /// A batch may wait for minutes after its preflights: every asset is
  /// checked against the inventory again right before the prompt, and every
  /// request must still be approved. The requests of an asset that changed
  /// fail, and so do requests no longer approved; the others stay in the batch.
  std::vector<Pending> recheck(std::vector<Pending> batch) {
    std::map<std::pair<std::int64_t, std::string>, std::optional<std::string>> problems;
    std::set<std::int64_t> withdrawn;
    for (const auto& p : batch) {
      if (db_.deletionStatus(p.requestID) != "approved") withdrawn.insert(p.requestID);
      const std::pair key{p.sourceID, p.assetID};
      if (!problems.contains(key)) problems[key] = problemWith(p);
    }
    std::vector<std::int64_t> notApproved(withdrawn.begin(), withdrawn.end());
    if (!notApproved.empty()) fail(notApproved, OrrinError::deletionNotSafe("nicht freigegeben").what());
    std::map<std::pair<std::int64_t, std::string>, std::vector<std::int64_t>> failing;
    std::vector<Pending> ready;
    for (auto& p : batch) {
      if (withdrawn.contains(p.requestID)) continue;
      if (problems[{p.sourceID, p.assetID}])
        failing[{p.sourceID, p.assetID}].push_back(p.requestID);
      else
        ready.push_back(std::move(p));
    }
    for (const auto& [key, ids] : failing) fail(ids, *problems[key]);
    return ready;
  }

  std::optional<std::string> problemWith(const Pending& p) {
    try {
      checkAssetUnchanged(library_.asset(p.assetID), db_.assetComponents(p.assetID, p.sourceID));
      return std::nullopt;
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      return errorText(e);
    }
  }

  /// Moves the OneDrive file to the trash: only the very file the
  /// preflight read, found through the write grant, which may lead to
  /// another folder than the read bookmark.
  void trash(const DeletionItem& item, const Preflight& passed) {
    if (!passed.file) throw OrrinError::deletionNotSafe("Datei nicht mehr eindeutig geprüft");
    // A refreshed bookmark is not stored here.
    const auto root = SourceAccess::resolve(passed.source, true, machine_.mounts);
    const SourceAccess::Scope access{root.url};
    if (const auto folders = machine_.trashFolders(); folders && swept_.insert(passed.source.id).second)
      Trash::sweep(root.url, *folders);
    const std::string changed = "Datei hat sich seit der Prüfung verändert";
    auto file = reopen(root.url, passed.file->relPath);
    if (!file || file->identity() != passed.file->identity) throw OrrinError::deletionNotSafe(changed);
    file->remove(CheckedFile::Fallback::keep, changed, machine_.trashMover(), {});
    db_.setDeletionStatus({item.id}, "executed", std::nullopt);
    ++result_.executed;
  }

  OrrinDatabase& db_;
  PhotoLibrary& library_;
  const DeviceIDFunction& deviceID_;
  std::stop_token stop_;
  const Machine& machine_;
  std::set<std::int64_t> swept_;  ///< sources whose trash folders this run swept
  std::vector<Pending> pending_;
  Result result_;
};

// Off at every start; never stored. Trivially destructible, so a job still
// running while the process exits reads it safely.
std::atomic<bool> userEnabled{false};

}  // namespace

Result execute(const std::vector<DeletionItem>& items, OrrinDatabase& db, PhotoLibrary& library,
               const DeviceIDFunction& deviceID, bool enabled, std::stop_token stop, const Machine& machine) {
  if (!enabled) throw OrrinError::deletionDisabled();
  Run run(db, library, deviceID, stop, machine);
  for (const auto& item : items) {
    if (stop.stop_requested()) throw CancellationError();
    run.process(item);
  }
  run.flush();
  return run.result();
}

void setUserEnabled(bool enabled) { userEnabled.store(enabled); }

bool isEnabled() { return userEnabled.load(); }

}  // namespace orrin::DeletionExecutor
