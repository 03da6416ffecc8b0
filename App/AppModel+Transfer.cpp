// The jobs that copy files between sources, the archive and the backup:
// importing missing files, filling the backup and restoring from it. Each
// starts only after write access to its target was granted and the
// target's volume has room for what is to be copied.

#include <limits>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Providers/PhotosProvider.hpp"
#include "QtConversions.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

// Handed to the importer by importMissing: the largest 64-bit value, so no real amount reaches it.
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

using std::to_string;

// The result carries its own leading space, so callers append it straight after "Fehler."; an
// empty list adds nothing. Later errors are dropped: for "a" and "b" the text ends in "Erster
// Fehler: a".
std::string firstError(const std::vector<std::string>& errors) {
  return errors.empty() ? "" : " Erster Fehler: " + errors.front();
}

// The second field of the result turns true with the first failed file. Duplicates, renamed and
// skipped files appear in the text but leave it false: 5 skipped and 0 failed gives false, 1
// failed gives true.
JobResult importSentence(const ArchiveImporter::Outcome& o) {
  return {groupedCount(o.copied) + " kopiert, " + counted(o.duplicates, "Duplikat", "Duplikate") +
              " (nicht erneut kopiert), " + groupedCount(o.renamed) + " wegen Namenskonflikt umbenannt, " +
              groupedCount(o.skipped) + " übersprungen, " + groupedCount(o.failed) + " Fehler." + firstError(o.errors),
          o.failed > 0};
}

JobResult backupSentence(const BackupSync::Outcome& o) {
  return {counted(o.copied, "Datei", "Dateien") + " in die Sicherung kopiert und geprüft (" + fileByteCount(o.bytes) +
              "), " + groupedCount(o.failed) + " Fehler." + firstError(o.errors),
          o.failed > 0};
}

JobResult restoreSentence(const BackupSync::Outcome& o) {
  return {counted(o.copied, "Datei", "Dateien") + " ins Archiv wiederhergestellt und geprüft, " +
              groupedCount(o.failed) + " Fehler." + firstError(o.errors),
          o.failed > 0};
}

/// The photo library's edits travel with its originals: here they are the
/// only record of the user's adjustments outside the library.
bool includesEdits(const Source& source) { return source.kind == SourceKind::applePhotos; }

}  // namespace

// Exposes the file-local rule, so that callers elsewhere get the same answer importMissing acts
// on.
bool AppModel::importsEdits(const Source& source) { return includesEdits(source); }

// Chains three asynchronous steps: write access, the byte count read from the database, then the
// room check. It returns before they finish, and start runs only if access is granted and hasRoom
// answers true; otherwise the copy ends without start being called. Both callbacks must therefore
// own what they capture. They receive the granted Source, not the target passed in, so callers
// should use their parameter.
void AppModel::prepareCopy(const Source& target,
                           std::function<std::int64_t(OrrinDatabase&, const Source&)> bytesToCopy,
                           std::function<void(const Source&)> start) {
  grantWriteAccess(target, this, [this, bytesToCopy, start](std::optional<Source> granted) {
    if (!granted) return;
    const auto checkRoom = [this, target = *granted, start](std::int64_t bytes) {
      hasRoom(target, bytes, this, [target, start](bool room) {
        if (room) start(target);
      });
    };
    // A size that cannot be read does not block the copy: the copy itself
    // reports a full volume.
    load<std::int64_t>(
        this, [bytesToCopy, target = *granted](OrrinDatabase& db) { return bytesToCopy(db, target); }, checkRoom,
        [checkRoom](const Failure&) { checkRoom(0); });
  });
}

// Copies from source into archive, so write access and room are asked of the archive. Nothing
// happens when either is known to be offline. An unset network counts as false.
void AppModel::importMissing(const Source& source, const Source& archive, std::optional<bool> network) {
  if (!allOnline({source, archive})) return;
  // A mount may have died since the last probe: asked afresh, never hung on.
  whenOnline({source, archive}, [this, source, archive, network] {
    const int parallelism = setting(AppSettings::importParallelism);
    // One value serves both the preview and the importer, so the room check counts edits exactly
    // when the import is asked to copy them.
    const bool edits = includesEdits(source);
    prepareCopy(
        archive,
        [sourceID = source.id, edits](OrrinDatabase& db, const Source& target) {
          return db.importPreview(sourceID, target.id, edits).extraBytes;
        },
        [this, source, archive, parallelism, edits, allowNetwork = network.value_or(false)](const Source& target) {
          // The job captures copies and handles instead of the model, so its body reads no model
          // members while it runs.
          run(QStringLiteral("Import aus ") + toQString(source.name),
              [library = photoLibrary_, clock = ports_.clock, machine = machine_, source, target, allowNetwork,
               parallelism, edits](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
                ArchiveImporter importer(db, library.get(), PhotosProvider::networkRetryDelays, *clock, std::nullopt,
                                         machine);
                return importSentence(importer.importMissing(source, target, allowNetwork, noLimit, parallelism, edits,
                                                             progress, stop));
              },
              {source, archive});
        });
  });
}

// Copies from the archive into the backup, which is the target whose access and room are checked.
// The archive is copied into the callbacks, so a different choice made while they wait does not
// redirect this job.
void AppModel::syncBackup(const Source& backup) {
  const auto archive = this->archive();
  if (!archive || !allOnline({*archive, backup})) return;
  whenOnline({*archive, backup}, [this, archive = *archive, backup] {
    prepareCopy(
        backup,
        [archiveID = archive.id](OrrinDatabase& db, const Source& target) {
          // The target's id comes first and the id of the place copied from second. Exchanged,
          // they would measure the opposite direction and the room check would use the wrong size.
          return db.countContentsMissing(target.id, archiveID).bytes;
        },
        [this, archive, backup](const Source& target) {
          // Read after the write-access dialog: what the user set meanwhile counts.
          run(QStringLiteral("Sicherung auffüllen"),
              [parallelism = setting(AppSettings::importParallelism), clock = ports_.clock, machine = machine_, archive,
               target](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
                BackupSync sync(db, *clock, machine);
                return backupSentence(sync.copyMissing(archive, target, parallelism, progress, stop));
              },
              {archive, backup});
        });
  });
}

// The mirror of syncBackup: the archive is now the target, so it is the one that needs write
// access and room, while the backup is the side copied from.
void AppModel::restoreFromBackup(const Source& backup) {
  const auto archive = this->archive();
  if (!archive || !allOnline({*archive, backup})) return;
  whenOnline({*archive, backup}, [this, archive = *archive, backup] {
    prepareCopy(
        archive,
        [backupID = backup.id](OrrinDatabase& db, const Source& target) {
          // Same call as in syncBackup with the roles exchanged: the archive is the target here
          // and the backup supplies the contents.
          return db.countContentsMissing(target.id, backupID).bytes;
        },
        [this, archive, backup](const Source& target) {
          run(QStringLiteral("Aus Sicherung wiederherstellen"),
              [parallelism = setting(AppSettings::importParallelism), clock = ports_.clock, machine = machine_, backup,
               target](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
                BackupSync sync(db, *clock, machine);
                // The side copied from goes first, as with copyMissing, but here that is the
                // backup.
                return restoreSentence(sync.restore(backup, target, parallelism, progress, stop));
              },
              {archive, backup});
        });
  });
}

}  // namespace orrin
