// The actions that remove or decide things: redundant copies, superseded
// versions, approved deletions in cloud sources, the best version of a
// capture and the upkeep of the database. Each runs as one job; those that
// write into the archive, a backup or a OneDrive folder first obtain write
// access for every folder they touch.

#include <QPointer>

#include <algorithm>
#include <set>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"
#include "Storage/BackupSync.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

std::string firstReason(const std::vector<std::string>& errors) { return errors.empty() ? "–" : errors.front(); }

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

/// What became of the copies in each store, the archive first, then the
/// backups: " – Archiv: 2 gelöscht · Backup: 1 nicht verbunden". Nothing
/// for one store whose copies were all reached: the totals say it all.
std::string storeAccount(std::vector<StoreRemovals> stores, const std::string& done) {
  const bool unreached = std::any_of(stores.begin(), stores.end(),
                                     [](const StoreRemovals& store) { return store.notConnected > 0; });
  if (stores.empty() || (stores.size() == 1 && !unreached)) return {};
  const auto rank = [](const StoreRemovals& store) {
    return std::pair(store.sourceKind == SourceKind::nas ? 0 : store.sourceKind == SourceKind::backup ? 1 : 2,
                     store.sourceName);
  };
  std::stable_sort(stores.begin(), stores.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  std::vector<std::string> accounts;
  for (const auto& store : stores) {
    std::vector<std::string> parts;
    if (store.removed > 0) parts.push_back(groupedCount(store.removed) + " " + done);
    if (store.kept > 0) parts.push_back(groupedCount(store.kept) + " nicht " + done);
    if (store.gone > 0) parts.push_back(groupedCount(store.gone) + " nicht mehr vorhanden");
    if (store.notConnected > 0) parts.push_back(groupedCount(store.notConnected) + " nicht verbunden");
    accounts.push_back(store.sourceName + ": " + joined(parts, ", "));
  }
  return " – " + joined(accounts, " · ");
}

// A removal that left anything of what was asked in place, or found a copy
// gone, is a warning, whatever else it did: the user has to act on the reason.

JobResult duplicatesSentence(const DuplicateRemover::Outcome& outcome) {
  auto sentence = groupedCount(outcome.removed) + " gelöscht, " + fileByteCount(outcome.freed) + " frei geworden";
  if (outcome.failed > 0) sentence += ", " + groupedCount(outcome.failed) + " nicht gelöscht";
  if (outcome.skipped > 0) sentence += ", " + groupedCount(outcome.skipped) + " nicht mehr vorhanden";
  sentence += storeAccount(outcome.stores, "gelöscht");
  if (outcome.failed < 1 && outcome.skipped < 1) return sentence + ".";
  return {sentence + ". Erster Grund: " + firstReason(outcome.errors), true};
}

JobResult damagedSentence(const DuplicateRemover::Outcome& outcome) {
  const auto files = [](std::int64_t count) { return counted(count, "beschädigte Datei", "beschädigte Dateien"); };
  std::vector<std::string> parts;
  const bool shortfall = outcome.failed > 0 || outcome.skipped > 0;
  if (outcome.removed > 0 || !shortfall)
    parts.push_back(files(outcome.removed) + " in den Papierkorb gelegt (" + fileByteCount(outcome.freed) + ")");
  // The first figure names what it counts; the others follow it.
  const auto count = [&](std::int64_t n) { return parts.empty() ? files(n) : groupedCount(n); };
  if (outcome.failed > 0) parts.push_back(count(outcome.failed) + " nicht in den Papierkorb gelegt");
  if (outcome.skipped > 0) parts.push_back(count(outcome.skipped) + " nicht mehr vorhanden");
  const auto sentence = joined(parts, ", ") + storeAccount(outcome.stores, "im Papierkorb");
  if (!shortfall) return sentence + ".";
  return {sentence + ". Erster Grund: " + firstReason(outcome.errors), true};
}

JobResult versionsSentence(const VariantCleaner::Outcome& outcome, const std::optional<std::string>& advice) {
  auto sentence = counted(outcome.removedVersions, "Version", "Versionen") + " entfernt (" +
                  counted(outcome.removedFiles, "Datei", "Dateien") + ", " + fileByteCount(outcome.freed) + " frei)";
  if (outcome.skipped > 0) sentence += ", " + groupedCount(outcome.skipped) + " übersprungen";
  sentence += storeAccount(outcome.stores, "entfernt");
  if (outcome.skipped == 0) return sentence + ".";
  sentence += ". Erster Grund: " + firstReason(outcome.errors);
  if (advice) sentence += ". " + *advice;
  return {sentence, true};
}

/// What keeps the cleaner from confirming any keeper, told from the devices
/// of the archive and the backups as they are now.
std::optional<std::string> separationAdvice(const std::vector<Source>& stores,
                                            const DeletionExecutor::DeviceIDFunction& deviceID) {
  // Asked just now: a store whose device the system did not tell cannot be
  // identified, and scanning it again will not help.
  const auto device = [&](const Source& source) -> DeletionPolicy::StoreDevice {
    if (!source.rootPath || !deviceID) return {};
    const auto id = deviceID(*source.rootPath);
    return {id, !DeletionPolicy::isKnownDevice(id)};
  };
  std::vector<DeletionPolicy::StoreDevice> backups;
  for (auto store = stores.begin() + 1; store != stores.end(); ++store) backups.push_back(device(*store));
  const auto obstacle = DeletionPolicy::separationObstacle(device(stores.front()), backups);
  return obstacle ? std::optional(obstacle->text) : std::nullopt;
}

JobResult deletionSentence(const DeletionExecutor::Result& result) {
  auto sentence = groupedCount(result.executed) + " ausgeführt, " + groupedCount(result.failed) + " abgelehnt";
  if (result.declined > 0)
    sentence += ", " + groupedCount(result.declined) + " vom Benutzer nicht bestätigt (bleiben freigegeben)";
  return {sentence + ".", result.failed > 0 || result.declined > 0};
}

std::string maintenanceSentence(const CleanupResult& result, std::int64_t thumbnails) {
  return counted(result.contents, "verwaister Inhalt", "verwaiste Inhalte") + ", " +
         counted(result.captures, "leere Aufnahme", "leere Aufnahmen") + " und " +
         counted(thumbnails, "Vorschau", "Vorschauen") + " entfernt; " +
         fileByteCount(result.bytesBefore) + " → " + fileByteCount(result.bytesAfter) + ".";
}

}  // namespace

// --- Write access ---------------------------------------------------------------

std::optional<std::vector<Source>> AppModel::registeredSources(const std::vector<std::int64_t>& ids) const {
  std::vector<Source> found;
  std::set<std::int64_t> seen;
  for (const auto id : ids) {
    if (!seen.insert(id).second) continue;
    const auto it = std::find_if(sources_.begin(), sources_.end(), [id](const Source& s) { return s.id == id; });
    if (it == sources_.end()) return std::nullopt;
    found.push_back(*it);
  }
  return found;
}

void AppModel::whenConnected(const std::vector<std::int64_t>& storeIDs, QObject* context,
                             std::function<void()> then) {
  const auto stores = registeredSources(storeIDs);
  if (!stores || !allOnline(*stores)) return;
  QPointer<QObject> guard(context);
  whenOnline(*stores, [guard, then = std::move(then)] {
    if (guard) then();
  });
}

void AppModel::withWriteAccess(std::vector<Source> targets, std::function<void(std::vector<Source>)> then,
                               std::vector<Source> granted) {
  if (granted.size() == targets.size()) return then(std::move(granted));
  const auto next = targets[granted.size()];
  // One grant at a time: each may show its folder panel, and a refusal ends
  // the action before any later panel appears.
  grantWriteAccess(next, this,
                   [this, targets = std::move(targets), then = std::move(then),
                    granted = std::move(granted)](std::optional<Source> source) mutable {
                     if (!source) return;
                     granted.push_back(std::move(*source));
                     withWriteAccess(std::move(targets), std::move(then), std::move(granted));
                   });
}

// --- Removals in the archive and the backups ------------------------------------

void AppModel::removeDuplicates(const std::vector<DuplicateCopy>& copies) {
  removeCopies(copies, false);
}

void AppModel::trashDamaged(const std::vector<DuplicateCopy>& copies) {
  removeCopies(copies, true);
}

void AppModel::removeCopies(const std::vector<DuplicateCopy>& copies, bool damaged) {
  if (copies.empty()) return;
  // The remover tells a damaged file by its digest and only trashes it;
  // what differs is what the user is told.
  const auto title = damaged ? QStringLiteral("Beschädigte Datei in den Papierkorb legen")
                             : QStringLiteral("Duplikate löschen");
  const auto sentence = damaged ? damagedSentence : duplicatesSentence;
  std::vector<std::int64_t> sourceIDs, fileIDs;
  for (const auto& copy : copies) {
    sourceIDs.push_back(copy.sourceID);
    fileIDs.push_back(copy.fileID);
  }
  const auto targets = registeredSources(sourceIDs);
  // Refused before any write-access panel: a store that is not connected
  // leaves only what lies below its mount point.
  if (!targets || !allOnline(*targets)) return;
  whenOnline(*targets, [this, targets = *targets, fileIDs, title, sentence] {
    withWriteAccess(targets, [this, fileIDs, title, sentence](std::vector<Source> granted) {
      run(title,
          [fileIDs, sentence, machine = machine_](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
            return sentence(DuplicateRemover::remove(fileIDs, db, progress, stop, machine.mounts, machine));
          },
          std::move(granted));
    });
  });
}

void AppModel::cleanVersions(const std::vector<CleanupDecision>& decisions, const QString& title,
                             BeforeCleanup before, AfterCleanup after) {
  const auto archiveSource = archive();
  if (!archiveSource || decisions.empty() || !allOnline({*archiveSource})) return;
  std::vector<Source> stores{*archiveSource};
  const auto backupSources = backups();
  stores.insert(stores.end(), backupSources.begin(), backupSources.end());
  // The archive holds what stays and must be connected. A backup that is not
  // is neither asked for nor written to: its copies stay, told as such.
  whenProbed(stores, [this, stores, decisions, title, before = std::move(before), after = std::move(after)] {
    if (!allOnline({stores.front()})) return;
    std::vector<Source> connected;
    std::set<std::int64_t> unconnected;
    for (const auto& store : stores) {
      if (isOnline(store)) connected.push_back(store);
      else unconnected.insert(store.id);
    }
    withWriteAccess(std::move(connected),
                    [this, decisions, title, before, after, unconnected](std::vector<Source> granted) {
                      runCleanup(decisions, title, before, after, std::move(granted), unconnected);
                    });
  });
}

void AppModel::runCleanup(const std::vector<CleanupDecision>& decisions, const QString& title,
                          const BeforeCleanup& before, const AfterCleanup& after, std::vector<Source> granted,
                          const std::set<std::int64_t>& unconnected) {
  const int parallelism = setting(AppSettings::importParallelism);
  run(title, [hang = probeGuard_, decisions, before, after, granted, unconnected, parallelism, machine = machine_,
              clock = ports_.clock, reachability = ports_.reachability,
              deviceID = ports_.deviceIdentity](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
    if (before) before(db);
    // The cleaner removes a version only while the one that stays lies in
    // the archive and on a separate backup: give every reachable backup
    // what the archive holds first.
    BackupSync sync(db, *clock, machine);
    for (auto backup = granted.begin() + 1; backup != granted.end(); ++backup) {
      const auto status = hang.run("topup:" + std::to_string(backup->id),
                                   [reachability, source = *backup] { return reachability(source); });
      if (!status || status->kind != SourceAccess::Status::Case::online) continue;
      sync.copyMissing(granted.front(), *backup, parallelism, progress, stop);
    }
    const auto outcome = VariantCleaner::run(decisions, db, deviceID, progress, stop, machine, unconnected);
    if (after) after(db, outcome.removedVersions);
    return versionsSentence(outcome, outcome.skipped > 0 ? separationAdvice(granted, deviceID) : std::nullopt);
  }, granted);
}

void AppModel::removeVisualDuplicate(const ContentSummary& keep, const ContentSummary& drop) {
  CleanupMember member{.contentID = drop.id,
                       .captureID = drop.captureID.value_or(0),
                       .fileName = drop.fileName,
                       .role = drop.role,
                       .score = drop.qualityScore.value_or(0.0),
                       .size = drop.size};
  member.integrity = drop.integrity;
  CleanupDecision decision{.member = std::move(member),
                           .keeperID = keep.id,
                           .verdict = CleanupDecision::Verdict::remove,
                           .reason = "Visuell ähnlich zu " + keep.fileName + " – vom Benutzer als Duplikat gelöscht"};
  // The pair and the captures change only once the image is gone: a
  // refused removal leaves the pair for the user to decide again.
  cleanVersions(
      {std::move(decision)}, QStringLiteral("Ähnliches Bild löschen"),
      [keepID = keep.id, dropID = drop.id](OrrinDatabase& db) { db.checkVisualDuplicate(keepID, dropID); },
      [keepID = keep.id, dropID = drop.id](OrrinDatabase& db, std::int64_t removed) {
        if (removed > 0) db.resolveVisualDuplicate(keepID, dropID);
      });
}

// --- Deletions in cloud sources -------------------------------------------------

void AppModel::proposeDeletions() {
  run(QStringLiteral("Löschvorschläge"), [](OrrinDatabase& db, const Progress&, std::stop_token) {
    return counted(db.proposeDeletions(), "neuer Vorschlag", "neue Vorschläge") + ".";
  });
}

void AppModel::setDeletionStatus(const std::vector<std::int64_t>& ids, const std::string& status) {
  run(QStringLiteral("Freigaben"), [ids, status](OrrinDatabase& db, const Progress&, std::stop_token) {
    db.setDeletionStatus(ids, status, std::nullopt);
    return counted(static_cast<std::int64_t>(ids.size()), "Eintrag", "Einträge") + " aktualisiert.";
  });
}

void AppModel::executeDeletions(const std::vector<DeletionItem>& items) {
  std::vector<std::int64_t> folderSources;
  for (const auto& item : items)
    if (item.file.sourceKind == SourceKind::oneDrive) folderSources.push_back(item.file.sourceID);
  const auto targets = registeredSources(folderSources);
  if (!targets || !allOnline(*targets)) return;
  whenOnline(*targets, [this, targets = *targets, items] {
    withWriteAccess(targets, [this, items](std::vector<Source> granted) {
      auto library = photoLibrary_ ? photoLibrary_ : unavailablePhotoLibrary();
      run(QStringLiteral("Löschung"), [items, library, machine = machine_, deviceID = ports_.deviceIdentity](
                                           OrrinDatabase& db, const Progress&, std::stop_token stop) {
        // Read now, not when the screen was drawn: a switch turned off since
        // then still stops every deletion.
        const bool enabled = DeletionExecutor::isEnabled();
        return deletionSentence(DeletionExecutor::execute(items, db, *library, deviceID, enabled, stop, machine));
      }, std::move(granted));
    });
  });
}

void AppModel::mirrorDeletionSwitch() {
  // Off at every start, whatever was stored: deletions become possible only
  // once the user has seen the deletion approvals.
  DeletionExecutor::setUserEnabled(false);
  connect(&settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key == QLatin1String(AppSettings::deletionEnabled.name)) armDeletionSwitch();
  });
}

void AppModel::armDeletionSwitch() { DeletionExecutor::setUserEnabled(setting(AppSettings::deletionEnabled)); }

// --- Decisions and upkeep -------------------------------------------------------

void AppModel::setBest(std::int64_t captureID, std::int64_t contentID) {
  run(QStringLiteral("Beste Version"), [captureID, contentID](OrrinDatabase& db, const Progress&, std::stop_token) {
    db.setBestVersion(captureID, contentID);
    return std::string("Auswahl gespeichert.");
  });
}

void AppModel::cleanupDatabase() {
  run(QStringLiteral("Datenbank bereinigen"),
      [thumbnails = thumbnailDirectory_](OrrinDatabase& db, const Progress&, std::stop_token) {
        const auto result = db.cleanup();
        const auto pruned = pruneThumbnailCache(thumbnails, db.contentHashes());
        return maintenanceSentence(result, pruned);
      });
}

}  // namespace orrin
