/*
 * Takes inventory of the photo library by turning each delivered asset into file entries and
 * storing them batch by batch under one recorded run. entriesOf builds the entries and the reason
 * an asset is incomplete; scan writes both and keeps the counters. The order matters: access is
 * checked before the run is opened, and missing rows are marked only after the whole enumeration
 * has succeeded.
 */
#include "Providers/PhotosProvider.hpp"

#include "Database/RecordedRun.hpp"

namespace orrin {

namespace {

std::string kindList(const std::vector<PhotoResourceKind>& kinds) {
  std::string out;
  for (const auto kind : kinds) {
    if (!out.empty()) out += ", ";
    out += text(kind);
  }
  return out;
}

/// One asset's file entries, and what makes it incomplete.
struct AssetEntries {
  std::vector<ScannedEntry> entries;
  /// Why the asset counts as incomplete; nothing when it does not.
  std::optional<std::string> incompleteDetail;
};

// An original counts by its kind, before its name is checked. An asset whose only photo is named
// ".a.jpg" therefore gets the detail about the refused name, not the one about a missing original.
AssetEntries entriesOf(const PhotoAssetInfo& asset) {
  AssetEntries out;
  std::vector<PhotoResourceKind> kinds, refused;
  bool hasOriginal = false;
  for (const auto& resource : asset.resources) {
    kinds.push_back(resource.kind);
    hasOriginal = hasOriginal || isOriginal(resource.kind);
    const auto relPath = PhotosProvider::relPath(asset.localIdentifier, resource.kind, resource.fileName);
    if (!relPath) {
      // A name that cannot be a path component is never recorded, so the
      // asset cannot be archived whole.
      refused.push_back(resource.kind);
      continue;
    }
    ScannedEntry e;
    e.relPath = *relPath;
    e.size = 0;
    e.mtime = asset.modificationDate;
    e.availability = Availability::remote;
    e.takenAt = asset.creationDate;
    e.pixelWidth = asset.pixelWidth;
    e.pixelHeight = asset.pixelHeight;
    e.externalID = asset.localIdentifier;
    e.resourceKind = std::string(text(resource.kind));
    out.entries.push_back(std::move(e));
  }
  // At most one reason is kept, and a missing original takes precedence over refused names. An
  // asset with no resources ends here too, with an empty kind list.
  if (!hasOriginal)
    out.incompleteDetail = "Keine Originalressource: " + kindList(kinds);
  else if (!refused.empty())
    out.incompleteDetail = "Unzulässiger Dateiname, nicht erfasst: " + kindList(refused);
  return out;
}

std::string scanDetail(const PhotosProvider::ScanOutcome& o) {
  return std::to_string(o.assets) + " Assets, " + std::to_string(o.summary.filesSeen) + " Ressourcen, Zugriff " +
         std::string(title(o.access)) + ", " + std::to_string(o.incompleteAssets) + " unvollständige Assets";
}

}  // namespace

PhotosProvider::ScanOutcome PhotosProvider::scan(const Source& source, std::int64_t batchSize,
                                                 const Progress& progressOrNone, std::stop_token stop) {
  const auto progress = [&](const ScanProgress& p) {
    if (progressOrNone) progressOrNone(p);
  };
  ScanOutcome outcome;
  outcome.access = library_->requestAccess();
  if (!canRead(outcome.access)) throw OrrinError::photosAccessDenied();

  const bool full = outcome.access == PhotosAccess::full;
  RecordedRun run(*db_, RecordedRun::Row::scan(*db_, source.id, full ? "full" : "limited", outcome.summary.filesSeen),
                  std::nullopt, nullptr);
  // The enumeration and the database writes of its batches both run inside the guard, so an
  // exception from either one passes through it while the run is still open.
  run.guard([&] {
    library_->enumerateAssets(
        batchSize,
        [&](const std::vector<PhotoAssetInfo>& batch, std::int64_t total) {
          std::vector<ScannedEntry> entries;
          for (const auto& asset : batch) {
            auto scanned = entriesOf(asset);
            if (scanned.incompleteDetail) {
              ++outcome.incompleteAssets;
              db_->audit("photos.incomplete", asset.localIdentifier, *scanned.incompleteDetail);
            }
            // The accepted entries of an incomplete asset are stored like those of any other.
            std::move(scanned.entries.begin(), scanned.entries.end(), std::back_inserter(entries));
          }
          // Tested right before the writes, so a stop seen here leaves neither file rows nor asset
          // rows of this batch.
          if (stop.stop_requested()) throw CancellationError();
          db_->upsertFiles(entries, source.id, run.id());
          // Expected sizes go into the file rows just written.
          db_->upsertPhotoAssets(batch, source.id, run.id());
          // The counters move only after both writes have succeeded, so progress does not run
          // ahead of what is stored.
          outcome.assets += static_cast<std::int64_t>(batch.size());
          outcome.summary.filesSeen += static_cast<std::int64_t>(entries.size());
          progress(ScanProgress{ScanProgress::Phase::enumerating, outcome.assets, total, ""});
        },
        stop);
  });
  // Reached only when every batch has been written under this run's id. markMissing is given that
  // id and must stay behind this point, since after a partial enumeration resources not yet
  // visited would look absent.
  run.complete();
  // With limited access the library shows only the user's selection: an
  // absent resource proves nothing.
  if (full) outcome.summary.markedMissing = db_->markMissing(source.id, run.id());
  db_->audit("photos.scan", source.name, scanDetail(outcome));
  progress(ScanProgress{ScanProgress::Phase::finished, outcome.assets, outcome.assets, ""});
  return outcome;
}

}  // namespace orrin
