/*
 * Supplies one grouping item per content and writes the resulting groups back as capture rows.
 * applyGrouping reuses the captures its members already belong to and folds surplus ones together
 * through mergeCaptureUnlocked. The decided_by_user flag ties the parts together: setBestVersion
 * sets it, a merge carries it over, and applyGrouping leaves the best version alone where it is
 * set.
 */
#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

namespace orrin {

namespace {

// Values from the analysis win over those on the file row, each field on its own: with m_w NULL
// and f_w 4032 the width is 4032, even if the height comes from the metadata. A content without
// any file gets an empty name and extension. Extensions are lower-cased so that JPG and jpg
// compare equal.
GroupingItem groupingItem(const SQLRow& row) {
  const auto relPath = row.text("rel_path");
  const auto integrity = row.text("status");
  return GroupingItem{
      .contentID = row.int64("content_id").value_or(0),
      .baseName = relPath ? ScannedEntry::baseName(*relPath) : std::string(),
      .fileExtension = relPath ? lowerCased(extensionOf(*relPath)) : std::string(),
      .takenAt = row.date("m_taken") ? row.date("m_taken") : row.date("f_taken"),
      .livePhotoID = row.text("live_photo_id"),
      .pixelWidth = row.int64("m_w") ? row.int64("m_w") : row.int64("f_w"),
      .pixelHeight = row.int64("m_h") ? row.int64("m_h") : row.int64("f_h"),
      .size = row.int64("size").value_or(0),
      .software = row.text("software"),
      .cameraModel = row.text("camera_model"),
      .hasExif = row.text("camera_make").has_value() || row.text("camera_model").has_value(),
      .captureID = row.int64("capture_id"),
      .decidedByUser = row.int64("decided_by_user") == 1,
      .integrity = integrity ? fromText<IntegrityStatus>(*integrity) : std::nullopt,
      .resourceKind = row.text("resource_kind"),
      .externalID = row.text("external_id"),
  };
}

}  // namespace

// The left joins keep contents that lack metadata, a capture, a verdict or a file. "resource_kind
// IS NOT NULL" sorts as 0 for folder files, so file 9 without a kind is chosen before file 5 with
// one. resource_kind and external_id are looked up across all copies and may therefore come from
// another file than the representative.
std::vector<GroupingItem> OrrinDatabase::groupingItems() {
  // The representative file: folder files before photo-library resources,
  // then the lowest id. Read row by row: the list holds every content.
  static const std::string sql =
      "SELECT c.id AS content_id, c.size, c.capture_id, m.taken_at AS m_taken, m.live_photo_id, "
      "m.pixel_width AS m_w, m.pixel_height AS m_h, m.software, m.camera_model, m.camera_make, "
      "cap.decided_by_user, i.status, r.rel_path, r.taken_at AS f_taken, r.pixel_width AS f_w, "
      "r.pixel_height AS f_h, "
      "(SELECT k.resource_kind FROM file k WHERE k.content_id = c.id AND k.resource_kind IS NOT NULL LIMIT 1) "
      "AS resource_kind, "
      "(SELECT k.external_id FROM file k WHERE k.content_id = c.id AND k.external_id IS NOT NULL LIMIT 1) "
      "AS external_id "
      "FROM content c LEFT JOIN metadata m ON m.content_id = c.id LEFT JOIN capture cap ON cap.id = c.capture_id "
      "LEFT JOIN integrity i ON i.content_id = c.id "
      "LEFT JOIN file r ON r.id = (SELECT k.id FROM file k WHERE k.content_id = c.id "
      "ORDER BY k.resource_kind IS NOT NULL, k.id LIMIT 1) "
      "ORDER BY c.id";
  return locked([&] {
    std::vector<GroupingItem> items;
    conn_.queryEach(sql, {}, [&](const SQLRow& row) { items.push_back(groupingItem(row)); });
    return items;
  });
}

// All groups are written in one transaction, because a group may move contents and delete captures
// before its own rows are complete.
void OrrinDatabase::applyGrouping(const CaptureGrouper::Output& output) {
  locked([&] {
    conn_.transaction([&] {
      for (const auto& group : output.groups) {
        // The ids travel as one JSON value that json_each unpacks, so the statement stays the same
        // for any group size.
        const SQLValue members[] = {sqlIDList(group.members)};
        std::vector<std::int64_t> existing;
        for (const auto& row : conn_.query(
                 "SELECT DISTINCT capture_id FROM content WHERE capture_id IS NOT NULL "
                 "AND id IN (SELECT value FROM json_each(?)) ORDER BY capture_id",
                 members))
          existing.push_back(row.int64("capture_id").value_or(0));

        std::int64_t target = 0;
        // The lowest capture id survives: members spread over captures 4, 9 and 12 all end up in
        // 4. A merge moves every content of the old capture, including those that are not in this
        // group.
        if (!existing.empty()) {
          target = existing.front();
          for (std::size_t i = 1; i < existing.size(); ++i) mergeCaptureUnlocked(existing[i], target);
        } else {
          // Only a new capture gets its date here. Members without an entry in takenAt are passed
          // over, and if none has one the date is stored as NULL.
          std::optional<Date> earliest;
          for (const auto id : group.members)
            if (const auto it = output.takenAt.find(id); it != output.takenAt.end())
              if (!earliest || it->second < *earliest) earliest = it->second;
          conn_.run("INSERT INTO capture (taken_at) VALUES (?)", earliest);
          target = conn_.lastInsertID();
        }

        // A member without a role or score in the output gets NULL, which clears what an earlier
        // grouping stored.
        for (const auto id : group.members) {
          const auto role = output.roles.find(id);
          const auto score = output.scores.find(id);
          conn_.run("UPDATE content SET capture_id = ?, role = ?, quality_score = ? WHERE id = ?", target,
                    role == output.roles.end() ? std::nullopt : std::optional<std::string>(text(role->second)),
                    score == output.scores.end() ? std::nullopt : std::optional<double>(score->second), id);
        }
        // The guard protects a best version chosen by the user, also one that a merge above has
        // just carried over. The uncertainty and note below are replaced in either case.
        conn_.run("UPDATE capture SET best_content_id = ? WHERE id = ? AND decided_by_user = 0", group.best, target);
        conn_.run("UPDATE capture SET uncertain = ?, note = ? WHERE id = ?", group.note.has_value(), group.note,
                  target);
      }
    });
  });
}

// Needs the caller's lock and two different ids, since with equal ids the final DELETE would
// remove the surviving capture. If 9 was decided with best version 31 and 4 was undecided, 4 ends
// up decided with 31. When several decided captures merge into an undecided one, the first one
// merged wins.
void OrrinDatabase::mergeCaptureUnlocked(std::int64_t from, std::int64_t into) {
  conn_.run("UPDATE content SET capture_id = ? WHERE capture_id = ?", into, from);
  // The user's choice survives the merge: the surviving capture keeps its
  // own, and takes the merged one's when it had none.
  conn_.run(
      "UPDATE capture SET best_content_id = (SELECT best_content_id FROM capture WHERE id = ?1), "
      "decided_by_user = 1 WHERE id = ?2 AND decided_by_user = 0 "
      "AND (SELECT decided_by_user FROM capture WHERE id = ?1) = 1",
      from, into);
  // Has to come last: the update above still reads the user's choice from this row, and its
  // contents must have moved away first.
  conn_.run("DELETE FROM capture WHERE id = ?", from);
}

// A content without an integrity row passes, as nothing is known against it. Reading *parsed in
// the message relies on isDamaged being false for an unknown status, which arrives as an empty
// optional.
void OrrinDatabase::refuseDamagedVersionUnlocked(std::int64_t contentID, const std::string& refusal) {
  const auto status = conn_.query("SELECT status FROM integrity WHERE content_id = ?", contentID);
  if (status.empty()) return;
  const auto parsed = fromText<IntegrityStatus>(status[0].text("status").value_or(""));
  if (CaptureGrouper::isDamaged(parsed))
    throw OrrinError::database("Beschädigte Version (" + std::string(title(*parsed)) + ") " + refusal);
}

void OrrinDatabase::setBestVersion(std::int64_t captureID, std::int64_t contentID) {
  locked([&] {
    refuseDamagedVersionUnlocked(contentID, "kann nicht als beste Version gewählt werden");
    // Only a member of the capture can be its best version.
    const auto changed = conn_.run(
        "UPDATE capture SET best_content_id = ?1, decided_by_user = 1 WHERE id = ?2 "
        "AND EXISTS (SELECT 1 FROM content WHERE id = ?1 AND capture_id = ?2)",
        contentID, captureID);
    // No changed row means that the capture does not exist or that the content is not one of its
    // members. Throwing here also keeps the audit entry from being written.
    if (changed == 0)
      throw OrrinError::database("Inhalt " + std::to_string(contentID) + " gehört nicht zu Aufnahme " +
                                 std::to_string(captureID));
    auditUnlocked("capture.best", "Aufnahme " + std::to_string(captureID),
                  "Inhalt " + std::to_string(contentID) + " durch Benutzer gewählt");
  });
}

}  // namespace orrin
