/*
 * Judges how well contents are protected and keeps the deletion requests for cloud files. A
 * protected copy is a present, verified, local and undamaged file on the NAS or in a backup;
 * DeletionPolicy decides whether a content's copies are separated. proposeDeletions picks
 * candidates by SQL, asks a ProtectionCache about them and writes requests, which
 * setDeletionStatus then moves from proposed through approved to executed. No file is deleted
 * here. The backup report asks less of a backup copy, so a content counted there as backed up may
 * still fail the check for a proposal.
 */
#include <map>
#include <set>
#include <unordered_map>

#include "Database/OrrinDatabase.hpp"
#include "Providers/PhotoResourceKind.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

/// Stored texts between single quotes, joined with ",": for IN lists built
/// from the enum tables, so a kind joins by its flag alone.
template <class E, class Pred>
std::string quotedTexts(Pred&& keep) {
  // The texts are not escaped, so they must not contain a single quote. If nothing is kept the
  // result is empty, and SQLite reads IN () as matching nothing.
  std::string out;
  for (const auto value : allCases<E>()) {
    if (!keep(value)) continue;
    if (!out.empty()) out += ",";
    out += "'" + std::string(text(value)) + "'";
  }
  return out;
}

// File b is a present, unchanged copy in a backup (kind "backup").
const std::string intactBackupCopy =
    "b.missing_since IS NULL AND b.hash_mismatch = 0 AND "
    "EXISTS (SELECT 1 FROM source sb WHERE sb.id = b.source_id AND sb.kind = 'backup')";

const std::string deletionReason = "Identischer, intakter Inhalt im NAS und im Backup auf getrennten Geräten";

// The inner join on integrity drops a content that has no integrity row, so an unchecked content
// has no protected copies. A NULL hash_mismatch fails the test too.
std::vector<ProtectedCopy> protectedCopyRows(SQLiteConnection& conn, std::int64_t contentID) {
  static const std::string sql =
      "SELECT f.id, f.source_id, s.kind, s.device_id, f.rel_path, c.sha256 FROM file f "
      "JOIN source s ON s.id = f.source_id JOIN content c ON c.id = f.content_id "
      "JOIN integrity i ON i.content_id = f.content_id "
      "WHERE f.content_id = ? AND s.kind IN ('nas','backup') AND f.missing_since IS NULL AND f.hash_mismatch = 0 "
      "AND f.verified_at IS NOT NULL AND f.availability = 'local' AND i.status = 'ok'";
  std::vector<ProtectedCopy> copies;
  for (const auto& row : conn.query(sql, contentID))
    copies.push_back(ProtectedCopy{
        .fileID = row.int64("id").value_or(0),
        .sourceID = row.int64("source_id").value_or(0),
        .kind = fromText<SourceKind>(row.text("kind").value_or("")).value_or(SourceKind::nas),
        // Passed on as stored: the policy alone decides which ids name a device.
        .deviceID = row.text("device_id"),
        .relPath = row.text("rel_path").value_or(""),
        .sha256 = row.blob("sha256").value_or(Bytes{}),
    });
  return copies;
}

std::vector<AssetComponent> componentRows(SQLiteConnection& conn, const std::string& externalID,
                                          std::int64_t sourceID) {
  std::vector<AssetComponent> components;
  // By file id, so every caller picks the same first photo or video.
  for (const auto& row : conn.query("SELECT rel_path, content_id, mtime FROM file "
                                    "WHERE source_id = ? AND external_id = ? AND missing_since IS NULL "
                                    "ORDER BY id",
                                    sourceID, externalID))
    components.push_back({row.text("rel_path").value_or(""), row.int64("content_id"), row.date("mtime")});
  return components;
}

bool separated(const std::vector<ProtectedCopy>& copies) {
  std::vector<DeletionPolicy::CopyDescriptor> descriptors;
  for (const auto& copy : copies) descriptors.push_back({copy.kind, copy.deviceID});
  return DeletionPolicy::isSeparated(descriptors);
}

/// Distinct devices that hold a protected copy; a copy on an unknown device
/// (no id, or one that names none) does not count.
std::int64_t deviceCount(const std::vector<ProtectedCopy>& copies) {
  // Copies on A, A and B and one without an id give 2. The dereference below relies on
  // isKnownDevice refusing an empty id.
  std::set<std::string> devices;
  for (const auto& copy : copies)
    if (DeletionPolicy::isKnownDevice(copy.deviceID)) devices.insert(*copy.deviceID);
  return static_cast<std::int64_t>(devices.size());
}

/// The protection of contents and assets, each read once per proposal pass:
/// the resources of one asset are candidates and each other's components.
class ProtectionCache {
 public:
  struct Protection {
    bool separated = false;
    std::int64_t devices = 0;
  };

  // Answers are kept and not refreshed, so a cache must not outlive the pass that made it, nor the
  // connection it refers to.
  explicit ProtectionCache(SQLiteConnection& conn) : conn_(conn) {}

  Protection content(std::int64_t contentID) {
    auto it = contents_.find(contentID);
    if (it == contents_.end()) {
      const auto copies = protectedCopyRows(conn_, contentID);
      it = contents_.emplace(contentID, Protection{separated(copies), deviceCount(copies)}).first;
    }
    return it->second;
  }

  /// Every present resource of the asset has a content protected on separate
  /// devices: an original is never proposed while an edit of it is not.
  bool assetProtected(const std::string& externalID, std::int64_t sourceID) {
    // Starts as true and is lowered by the first component that is unhashed or not separated. An
    // asset without present files would stay true, but proposeDeletions asks just about assets of
    // files it found present. content() fills the other map, so the iterator stays valid.
    const auto [it, added] = assets_.try_emplace({sourceID, externalID}, true);
    if (added)
      for (const auto& component : componentRows(conn_, externalID, sourceID))
        if (!component.contentID || !content(*component.contentID).separated) {
          it->second = false;
          break;
        }
    return it->second;
  }

 private:
  SQLiteConnection& conn_;
  std::unordered_map<std::int64_t, Protection> contents_;
  // An ordered map, as the standard library has no hash for pairs. The source is part of the key
  // because two sources may use the same asset id.
  std::map<std::pair<std::int64_t, std::string>, bool> assets_;
};

struct Candidate {
  std::int64_t fileID = 0;
  std::int64_t contentID = 0;
  std::int64_t sourceID = 0;
  std::optional<std::string> externalID;
  std::optional<SourceKind> kind;
};

}  // namespace

// An asset is complete when each present resource is hashed and has an intact archive copy. The
// tests yield 0 or 1, so MIN over 1, 1, 0 makes the asset incomplete, while MAX over the edit test
// is 1 as soon as one resource is an edit or adjustment.
PhotosArchiveStatus OrrinDatabase::photosArchiveStatus(std::int64_t sourceID) {
  static const std::string editKinds =
      quotedTexts<PhotoResourceKind>([](PhotoResourceKind k) { return isEdit(k) || isAdjustment(k); });
  static const std::string sql =
      "SELECT COUNT(*) AS assets, COALESCE(SUM(complete),0) AS complete, COALESCE(SUM(edits),0) AS edits, "
      "COALESCE(SUM(edits AND complete),0) AS edits_complete FROM ("
      "SELECT MIN(f.content_id IS NOT NULL AND EXISTS (SELECT 1 FROM file a WHERE a.content_id = f.content_id AND " +
      intactArchiveCopy + ")) AS complete, MAX(f.resource_kind IN (" + editKinds +
      ")) AS edits FROM file f WHERE f.source_id = ? AND f.missing_since IS NULL AND f.external_id IS NOT NULL "
      "GROUP BY f.external_id)";
  return locked([&] {
    const auto rows = conn_.query(sql, sourceID);
    if (rows.empty()) return PhotosArchiveStatus{};
    const auto& row = rows.front();
    return PhotosArchiveStatus{
        .assets = row.int64("assets").value_or(0),
        .complete = row.int64("complete").value_or(0),
        .withEdits = row.int64("edits").value_or(0),
        .editsComplete = row.int64("edits_complete").value_or(0),
    };
  });
}

BackupReport OrrinDatabase::backupReport() {
  // Built on first use: intactArchiveCopy lives in another translation unit,
  // whose namespace-scope strings may not be constructed yet at load time.
  static const std::string inArchive =
      "EXISTS (SELECT 1 FROM file a WHERE a.content_id = c.id AND " + intactArchiveCopy + ")";
  static const std::string inBackup =
      "EXISTS (SELECT 1 FROM file b WHERE b.content_id = c.id AND " + intactBackupCopy + ")";
  // One pass over the archived contents, each asked once for its backup copy.
  static const std::string sql = "SELECT COUNT(*) AS archived, COALESCE(SUM(backed), 0) AS backed, "
                                 "COALESCE(SUM(CASE WHEN backed THEN 0 ELSE size END), 0) AS missing "
                                 "FROM (SELECT c.size AS size, " +
                                 inBackup + " AS backed FROM content c WHERE " + inArchive + ")";
  return locked([&] {
    // Contents of 10, 20 and 30 bytes with a backup of the first alone give 3 archived, 1 backed
    // up and 50 bytes missing. Copies do not multiply the size, since the query runs over
    // contents.
    BackupReport report;
    const auto rows = conn_.query(sql);
    if (rows.empty()) return report;
    const auto& row = rows.front();
    report.archiveContents = row.int64("archived").value_or(0);
    report.backedUp = row.int64("backed").value_or(0);
    report.notBackedUpBytes = row.int64("missing").value_or(0);
    return report;
  });
}

std::vector<FileLocation> OrrinDatabase::notBackedUp(std::int64_t limit) { return notBackedUp(limit, std::nullopt); }

// Pages by position in the order rather than by offset: pass the last row received as after, and
// rows that come or go before it do not shift the next page. The subquery leaves out NULL content
// ids because a single one would make NOT IN reject every file.
std::vector<FileLocation> OrrinDatabase::notBackedUp(std::int64_t limit, const std::optional<FileLocation>& after) {
  // The backed-up contents are collected once per query rather than probed
  // per file: a picture in 10,000 archive folders would otherwise walk its
  // 10,000 copies for each of them. The archive's own (source, path) index
  // gives the order, so a page reads no further than its rows; there is one
  // archive, so that is the order by path.
  static const std::string files =
      locationSelection +
      " WHERE s.kind = 'nas' AND f.missing_since IS NULL AND f.hash_mismatch = 0 AND f.content_id IS NOT NULL "
      "AND f.content_id NOT IN (SELECT b.content_id FROM file b WHERE b.content_id IS NOT NULL AND " +
      intactBackupCopy + ")";
  static const std::string first = files + " ORDER BY f.source_id, f.rel_path LIMIT ?";
  // The pair is compared source first, then path: after (3, b) come (3, c) and (4, a). It must
  // match the ORDER BY, or rows would be skipped or repeated.
  static const std::string next = files + " AND (f.source_id, f.rel_path) > (?, ?) ORDER BY f.source_id, f.rel_path LIMIT ?";
  if (!after) {
    const SQLValue params[] = {SQLValue::integer(limit)};
    return locked([&] { return locationRows(first, params); });
  }
  const SQLValue params[] = {SQLValue::integer(after->sourceID), SQLValue::text(after->relPath),
                             SQLValue::integer(limit)};
  return locked([&] { return locationRows(next, params); });
}

std::vector<ProtectedCopy> OrrinDatabase::protectedCopies(std::int64_t contentID) {
  return locked([&] { return protectedCopyRows(conn_, contentID); });
}

std::vector<AssetComponent> OrrinDatabase::assetComponents(const std::string& externalID, std::int64_t sourceID) {
  return locked([&] { return componentRows(conn_, externalID, sourceID); });
}

std::optional<std::string> OrrinDatabase::archivePath(std::int64_t contentID) {
  const auto copy = archiveFile(contentID);
  return copy ? std::optional(copy->relPath) : std::nullopt;
}

// Returns the number of new requests. The query narrows the field and the loop makes the
// protection check; a file is proposed only after both.
std::int64_t OrrinDatabase::proposeDeletions() {
  // OneDrive files must be local and Apple Photos files remote, with the latter limited to photo
  // and video resources. A proposed, approved or executed request blocks a new one, while other
  // statuses allow a fresh try. One present copy with a hash mismatch, in whatever source, holds
  // back all files of that content.
  static const std::string sql =
      "SELECT f.id, f.content_id, f.source_id, f.external_id, s.kind FROM file f JOIN source s ON s.id = f.source_id "
      "WHERE s.kind IN (" +
      quotedTexts<SourceKind>([](SourceKind k) { return isDeletableCloud(k); }) +
      ") AND f.missing_since IS NULL AND f.content_id IS NOT NULL AND f.hash_mismatch = 0 "
      "AND ((s.kind = 'onedrive' AND f.availability = 'local') OR "
      "(s.kind = 'apple_photos' AND f.availability = 'remote' AND f.resource_kind IN ('photo','video'))) "
      "AND NOT EXISTS (SELECT 1 FROM deletion_request d WHERE d.file_id = f.id "
      "AND d.status IN ('proposed','approved','executed')) "
      "AND NOT EXISTS (SELECT 1 FROM file m WHERE m.content_id = f.content_id AND m.missing_since IS NULL "
      "AND m.hash_mismatch = 1)";
  return locked([&] {
    // Collected before the inserts, which change the deletion_request table that the query reads.
    std::vector<Candidate> candidates;
    for (const auto& row : conn_.query(sql))
      candidates.push_back(Candidate{
          .fileID = row.int64("id").value_or(0),
          .contentID = row.int64("content_id").value_or(0),
          .sourceID = row.int64("source_id").value_or(0),
          .externalID = row.text("external_id"),
          .kind = fromText<SourceKind>(row.text("kind").value_or("")),
      });
    // The checks run inside the transaction that inserts, so either the whole batch of requests is
    // stored or none.
    const auto count = conn_.transaction([&] {
      std::int64_t created = 0;
      const Date now = currentDate();
      ProtectionCache cache(conn_);
      for (const auto& c : candidates) {
        const auto protection = cache.content(c.contentID);
        if (!protection.separated) continue;
        // A photo needs its whole asset protected, not just this file; without an asset id that
        // cannot be checked, so it is passed over.
        if (c.kind == SourceKind::applePhotos &&
            (!c.externalID || !cache.assetProtected(*c.externalID, c.sourceID)))
          continue;
        // verified_copies takes the number of known devices, not of copies: three copies on two
        // disks store 2.
        conn_.run(
            "INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
            "VALUES (?,?,?, 'proposed', ?)",
            c.fileID, deletionReason, protection.devices, now);
        ++created;
      }
      return created;
    });
    // Written after the transaction but under the same lock; a pass that proposes nothing leaves
    // no audit entry.
    if (count > 0) auditUnlocked("deletion.propose", counted(count, "Vorschlag", "Vorschläge"), std::nullopt);
    return count;
  });
}

// Without a status the first half of the WHERE holds and requests of all statuses are listed,
// newest first. The numbered ?1 lets one bound value serve both places.
std::vector<DeletionItem> OrrinDatabase::deletionRequests(const std::optional<std::string>& status) {
  // d_id keeps the request's id apart from the file's own id, which the same row carries.
  static const std::string sql =
      "SELECT d.id AS d_id, d.reason, d.verified_copies, d.status, d.created_at, d.error, "
      "f.id, f.source_id, s.name AS source_name, s.kind, f.rel_path, f.size, f.availability, f.missing_since, "
      "f.content_id, f.taken_at, f.hash_mismatch "
      "FROM deletion_request d JOIN file f ON f.id = d.file_id JOIN source s ON s.id = f.source_id "
      "WHERE (?1 IS NULL OR d.status = ?1) ORDER BY d.id DESC";
  return locked([&] {
    std::vector<DeletionItem> items;
    for (const auto& row : conn_.query(sql, status))
      items.push_back(DeletionItem{
          .id = row.int64("d_id").value_or(0),
          .file = location(row),
          .reason = row.text("reason").value_or(""),
          .verifiedCopies = row.int64("verified_copies").value_or(0),
          .status = row.text("status").value_or(""),
          .createdAt = row.date("created_at").value_or(currentDate()),
          .error = row.text("error"),
      });
    return items;
  });
}

std::optional<std::string> OrrinDatabase::deletionStatus(std::int64_t id) {
  static const std::string sql = "SELECT status FROM deletion_request WHERE id = ?";
  return locked([&]() -> std::optional<std::string> {
    for (const auto& row : conn_.query(sql, id)) return row.text("status");
    return std::nullopt;
  });
}

// A request whose current status does not allow the step is left as it is, without an error.
// Approving 4 and 5 when 5 is already executed changes 4 alone.
void OrrinDatabase::setDeletionStatus(const std::vector<std::int64_t>& ids, const std::string& status,
                                      const std::optional<std::string>& error) {
  // Approval needs a proposal and execution an approval; nothing leaves
  // "executed", and nothing returns to "proposed" (only a new proposal,
  // with its fresh protection check, may do that).
  static const std::string approve =
      "UPDATE deletion_request SET status = 'approved', approved_at = ? WHERE id = ? AND status = 'proposed'";
  static const std::string execute =
      "UPDATE deletion_request SET status = 'executed', executed_at = ? WHERE id = ? AND status = 'approved'";
  // Serves the statuses other than approved and executed, and overwrites error, so passing none
  // clears an old one.
  static const std::string other =
      "UPDATE deletion_request SET status = ?1, error = ?2 WHERE id = ?3 AND status <> 'executed' "
      "AND ?1 <> 'proposed'";
  locked([&] {
    const Date now = currentDate();
    conn_.transaction([&] {
      for (const auto id : ids) {
        if (status == "approved")
          conn_.run(approve, now, id);
        else if (status == "executed")
          conn_.run(execute, now, id);
        else
          conn_.run(other, status, error, id);
      }
    });
    std::string subject;
    for (const auto id : ids) subject += (subject.empty() ? "" : ",") + std::to_string(id);
    auditUnlocked("deletion." + status, subject, error);
  });
}

}  // namespace orrin
