/*
 * Keeps what the photo library reports about its assets and how reading their files went. Assets
 * get one photo_asset row per source and asset id, while expected sizes and fetch errors sit on
 * the file rows; the two tables meet through external_id = asset_id. A file row must exist before
 * upsertPhotoAssets runs, since the size is written by an UPDATE that otherwise matches nothing. A
 * set content_id marks a file as read, which takes it out of the error list and the pending
 * counts.
 */
#include "Database/OrrinDatabase.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Providers/PhotosProvider.hpp"

namespace orrin {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ',';
    out += part;
  }
  return out;
}

void upsertAsset(SQLiteConnection& conn, const PhotoAssetInfo& asset, std::int64_t sourceID, std::int64_t runID) {
  // A known asset's row is updated in place, so it keeps its identity and takes over the new
  // values, last_seen_run included.
  conn.run(
      "INSERT INTO photo_asset (source_id, asset_id, media_kind, subtypes, burst_id, has_edits, created_at, "
      "modified_at, pixel_width, pixel_height, resource_count, last_seen_run) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT (source_id, asset_id) DO UPDATE SET media_kind = excluded.media_kind, "
      "subtypes = excluded.subtypes, burst_id = excluded.burst_id, has_edits = excluded.has_edits, "
      "created_at = excluded.created_at, modified_at = excluded.modified_at, "
      "pixel_width = excluded.pixel_width, pixel_height = excluded.pixel_height, "
      "resource_count = excluded.resource_count, last_seen_run = excluded.last_seen_run",
      sourceID, asset.localIdentifier, asset.mediaKind, joined(asset.subtypes), asset.burstID,
      asset.hasAdjustments, asset.creationDate, asset.modificationDate, asset.pixelWidth, asset.pixelHeight,
      static_cast<std::int64_t>(asset.resources.size()), runID);
  for (const auto& resource : asset.resources) {
    // A name the provider refuses has no file row; joining it by hand could
    // instead hit the row of another asset whose id contains "/".
    const auto relPath = PhotosProvider::relPath(asset.localIdentifier, resource.kind, resource.fileName);
    if (!relPath) continue;
    conn.run("UPDATE file SET expected_size = ? WHERE source_id = ? AND rel_path = ?", resource.expectedSize,
             sourceID, *relPath);
  }
}

}  // namespace

void OrrinDatabase::upsertPhotoAssets(const std::vector<PhotoAssetInfo>& assets, std::int64_t sourceID,
                                      std::int64_t runID) {
  locked([&] {
    conn_.transaction([&] {
      for (const auto& asset : assets) upsertAsset(conn_, asset, sourceID, runID);
    });
  });
}

std::optional<std::int64_t> OrrinDatabase::expectedSize(std::int64_t fileID) {
  return locked([&]() -> std::optional<std::int64_t> {
    const auto rows = conn_.query("SELECT expected_size FROM file WHERE id = ?", fileID);
    // Empty means either an unknown file or a file without a recorded size; callers cannot tell
    // them apart.
    if (rows.empty()) return std::nullopt;
    return rows.front().int64("expected_size");
  });
}

// Called without a message it clears an earlier error, and cloud_only is overwritten in both
// cases.
void OrrinDatabase::recordFetchFailure(std::int64_t fileID, bool cloudOnly, const std::optional<std::string>& message) {
  locked([&] {
    // The time is set exactly when there is a message, so error and time are both present or both
    // NULL.
    const std::optional<Date> at = message ? std::optional<Date>(currentDate()) : std::nullopt;
    conn_.run("UPDATE file SET cloud_only = ?, fetch_error = ?, fetch_error_at = ? WHERE id = ?", cloudOnly, message,
              at, fileID);
  });
}

// Lists present files that still have no content, newest failure first. An error left on a file
// that was hashed later stays hidden.
std::vector<PhotoFetchError> OrrinDatabase::photoFetchErrors(std::int64_t sourceID, std::int64_t limit) {
  return locked([&] {
    std::vector<PhotoFetchError> out;
    for (const auto& row : conn_.query(
             "SELECT id, rel_path, fetch_error, fetch_error_at FROM file WHERE source_id = ? "
             "AND fetch_error IS NOT NULL AND content_id IS NULL AND missing_since IS NULL "
             "ORDER BY fetch_error_at DESC LIMIT ?",
             sourceID, limit))
      out.push_back(PhotoFetchError{
          .id = row.int64("id").value_or(0),
          .relPath = row.text("rel_path").value_or(""),
          .message = row.text("fetch_error").value_or(""),
          .at = row.date("fetch_error_at"),
      });
    return out;
  });
}

// Leaves cloud_only alone, so in applePhotosOverview a cleared file that is present moves from
// failed to cloudPending or unread. Returns the number of rows cleared.
std::int64_t OrrinDatabase::clearPhotoFetchErrors(std::int64_t sourceID) {
  return locked([&] {
    return conn_.run(
        "UPDATE file SET fetch_error = NULL, fetch_error_at = NULL WHERE source_id = ? "
        "AND fetch_error IS NOT NULL AND content_id IS NULL",
        sourceID);
  });
}

ApplePhotosOverview OrrinDatabase::applePhotosOverview(std::int64_t sourceID) {
  ApplePhotosOverview o;
  locked([&] {
    // Assets that left the library keep their rows; only those with a
    // present file count.
    for (const auto& row : conn_.query(
             "SELECT media_kind, COUNT(*) AS n, SUM(has_edits) AS e, "
             "SUM(instr(',' || subtypes || ',', ',live,') > 0) AS l FROM photo_asset p WHERE p.source_id = ? "
             "AND EXISTS (SELECT 1 FROM file f WHERE f.source_id = p.source_id AND f.external_id = p.asset_id "
             "AND f.missing_since IS NULL) GROUP BY media_kind",
             sourceID)) {
      const auto kind = row.text("media_kind");
      const auto n = row.int64("n").value_or(0);
      // Grouping gives photo and video at most one row each, so they are assigned; other kinds,
      // and rows without a kind, can form several groups and are added up.
      if (kind == "photo") o.photos = n;
      else if (kind == "video") o.videos = n;
      else o.otherAssets += n;
      o.withEdits += row.int64("e").value_or(0);
      // The query wraps the list in commas before it looks for live: hdr,live becomes ,hdr,live,
      // and matches, while a longer word such as liveness does not.
      o.livePhotos += row.int64("l").value_or(0);
    }
    // Among present files without content a fetch error outranks cloud_only, so a cloud file with
    // an error counts as failed and not as pending.
    const auto resources = conn_.query(
        "SELECT COUNT(*) AS n, SUM(content_id IS NOT NULL) AS h, "
        "SUM(content_id IS NULL AND cloud_only = 1 AND fetch_error IS NULL) AS c, "
        "SUM(content_id IS NULL AND cloud_only = 0 AND fetch_error IS NULL) AS u, "
        "SUM(content_id IS NULL AND fetch_error IS NOT NULL) AS f FROM file WHERE source_id = ? "
        "AND missing_since IS NULL",
        sourceID);
    if (!resources.empty()) {
      const auto& row = resources.front();
      o.resources = row.int64("n").value_or(0);
      o.hashed = row.int64("h").value_or(0);
      o.cloudPending = row.int64("c").value_or(0);
      o.unread = row.int64("u").value_or(0);
      o.failed = row.int64("f").value_or(0);
    }
    // The highest id is the latest run; cancelled or running scans are passed over. With no
    // completed scan both fields keep their defaults.
    const auto scans = conn_.query(
        "SELECT finished_at, coverage FROM scan_run WHERE source_id = ? AND status = 'completed' "
        "ORDER BY id DESC LIMIT 1",
        sourceID);
    if (!scans.empty()) {
      o.lastScan = scans.front().date("finished_at");
      o.lastCoverage = scans.front().text("coverage");
    }
    const auto status = photosArchiveStatus(sourceID);  // the mutex nests
    o.archivedAssets = status.complete;
    o.toImport = status.assets - status.complete;
  });
  return o;
}

// One content can belong to several assets, so the rows are grouped by content and the earliest
// creation date is taken.
std::int64_t OrrinDatabase::applyPhotoKitMetadata(std::int64_t sourceID) {
  // What the media analysis read from the bytes always wins (OR IGNORE).
  static const std::string sql =
      "INSERT OR IGNORE INTO metadata (content_id, pixel_width, pixel_height, taken_at, taken_at_source) "
      "SELECT f.content_id, MAX(p.pixel_width), MAX(p.pixel_height), MIN(p.created_at), 'photokit' "
      "FROM file f JOIN photo_asset p ON p.source_id = f.source_id AND p.asset_id = f.external_id "
      "WHERE f.source_id = ? AND f.content_id IS NOT NULL AND f.resource_kind IN " +
      std::string(originalKindsSQL) + " GROUP BY f.content_id";
  // The changes of an INSERT OR IGNORE are the rows it added.
  return locked([&] { return conn_.run(sql, sourceID); });
}

// A content held by several assets yields one of them, in no fixed order. The source kind is
// checked because external_id alone does not tell which kind of source an id belongs to.
std::optional<std::string> OrrinDatabase::photoAssetID(std::int64_t contentID) {
  return locked([&]() -> std::optional<std::string> {
    const auto rows = conn_.query(
        "SELECT f.external_id FROM file f JOIN source s ON s.id = f.source_id WHERE f.content_id = ? "
        "AND s.kind = 'apple_photos' AND f.external_id IS NOT NULL AND f.missing_since IS NULL LIMIT 1",
        contentID);
    if (rows.empty()) return std::nullopt;
    return rows.front().text("external_id");
  });
}

}  // namespace orrin
