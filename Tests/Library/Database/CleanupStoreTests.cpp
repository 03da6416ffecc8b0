/*
 * Tests how the database lists captures for cleanup, decides which of their versions may go, logs
 * removals and resolves visual duplicates. Each test seeds files and captures, partly through raw
 * SQL so that states such as missing or mismatched copies can be set directly, then calls the
 * database and checks what it returns or the rows it leaves. Contents are identified by a fill
 * byte: files hashed with the same byte share one content, whichever folder they lie in. Captures
 * tie contents together, and a capture's best version is the one the others are judged against.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;
using Verdict = CleanupDecision::Verdict;

namespace {

// Expected for versions whose copies all lie outside archive and backup. Such a version is kept
// even when its capture has a better one, or has no best at all.
const std::string onlyInSources = "Nicht mehr in Archiv oder Backup – Quellen bleiben unverändert";

class CleanupStoreTest : public DatabaseTest {
 protected:
  // These initialisers run while the fixture is being constructed, before any SetUp, so the base
  // class must have the database ready by then. GoogleTest builds a new fixture for each test, so
  // no test sees another's folders.
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Backup");
  std::int64_t phone = addFolder(SourceKind::oneDrive, "Handy");

  /// One content with a copy named after `fill` in each of `sources`.
  std::int64_t version(std::uint8_t fill, std::initializer_list<std::int64_t> sources) {
    std::optional<std::int64_t> content;
    // Each pass hashes the same fill, so the passes are expected to yield one content id and
    // keeping the last is enough. With an empty list nothing is assigned and `value()` below
    // throws.
    for (const auto source : sources)
      content = db.file(hashedFile(source, "IMG_" + std::to_string(fill) + ".jpg", fill))->contentID;
    return content.value();
  }
  // Writes the capture first, then points the contents at it. The best version joins the capture
  // even when `members` leaves it out, so `group(1, x, {y})` makes a capture of two versions;
  // naming it in both places just repeats the update.
  void group(std::int64_t capture, std::optional<std::int64_t> best, std::initializer_list<std::int64_t> members,
             bool uncertain = false, std::optional<std::string> note = std::nullopt) {
    raw().run("INSERT INTO capture (id, best_content_id, uncertain, note) VALUES (?, ?, ?, ?)", capture, best,
              uncertain, note);
    if (best) raw().run("UPDATE content SET capture_id = ? WHERE id = ?", capture, *best);
    for (const auto m : members) raw().run("UPDATE content SET capture_id = ? WHERE id = ?", capture, m);
  }
  // Empty when cleanup does not offer the capture, so a test that asserts the result also checks
  // that the capture is listed.
  std::optional<OrrinDatabase::CleanupCapture> listed(std::int64_t capture) {
    for (auto& c : db.cleanupCaptures())
      if (c.id == capture) return c;
    return std::nullopt;
  }
  std::optional<std::int64_t> captureOf(std::int64_t content) {
    // The content must exist, since `at(0)` needs a row. An empty result therefore means a content
    // without a capture, not an unknown id.
    return raw().query("SELECT capture_id FROM content WHERE id = ?", content).at(0).int64("capture_id");
  }
  SQLRow capture(std::int64_t id) { return raw().query("SELECT * FROM capture WHERE id = ?", id).at(0); }
  // Leaves out the distance and sorts by both ids, so results can be compared with a literal list
  // whatever order the rows were inserted in.
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs() {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& row : raw().query("SELECT a, b FROM visual_pair ORDER BY a, b"))
      out.emplace_back(*row.int64("a"), *row.int64("b"));
    return out;
  }
};

}  // namespace

// A capture is listed when at least one version other than its best has a present copy in the
// archive or backup. Of the five below, 2 fails because its other version is only on the phone,
// and 4 because the archive copy is missing, which leaves 1, 3 and 5.
TEST_F(CleanupStoreTest, ListsCapturesWithARemovableStoredVersion) {
  // 1: best only in a source, the other version in the archive.
  const auto sourceBest = version(1, {phone});
  group(1, sourceBest, {version(2, {archive})});
  // 2: the only non-best version lies only in a source.
  group(2, version(3, {archive}), {version(4, {phone})});
  // 3: no best; a version in the backup.
  group(3, std::nullopt, {version(5, {phone}), version(6, {backup})});
  // 4: the non-best version's archive copy is missing.
  const auto gone = version(8, {archive});
  raw().run("UPDATE file SET missing_since = 5 WHERE content_id = ?", gone);
  group(4, version(7, {archive}), {gone});
  // 5: the non-best version's only archive copy has a checksum mismatch.
  const auto fifthBest = version(9, {phone}), mismatched = version(10, {archive});
  // A mismatch does not take the copy out of the store: the capture is still listed, and the
  // version still counts as being in the archive.
  raw().run("UPDATE file SET hash_mismatch = 1 WHERE content_id = ?", mismatched);
  group(5, fifthBest, {mismatched});

  const auto captures = db.cleanupCaptures();
  std::vector<std::int64_t> ids;
  for (const auto& c : captures) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 5}));
  // The id comparison above only records a failure and carries on, so the size has to be asserted
  // before the list is indexed.
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_EQ(captures[0].best, sourceBest);
  EXPECT_EQ(captures[1].best, std::nullopt);
  ASSERT_EQ(captures[2].members.size(), 2u);
  EXPECT_EQ(captures[2].members[0].contentID, fifthBest);
  EXPECT_FALSE(captures[2].members[0].inArchive);
  EXPECT_TRUE(captures[2].members[1].inArchive);
}

// Whole members are compared, so a field that an expected value does not name is checked too: it
// must hold its default.
TEST_F(CleanupStoreTest, MembersDescribeTheirVersions) {
  // Full metadata, damaged, role and score stored.
  const auto full = version(1, {archive});
  MediaMetadata meta;
  meta.pixelWidth = 4000;
  meta.pixelHeight = 3000;
  meta.takenAt = 50;
  meta.cameraModel = "EOS";
  // Only the latitude is set, and `hasGPS` is still expected to be true.
  meta.gpsLat = 48.1;
  meta.duration = 3.5;
  db.saveAnalysis(full, meta, IntegrityStatus::truncated, std::nullopt);
  raw().run("UPDATE content SET role = 'raw', quality_score = 2.5 WHERE id = ?", full);
  // No metadata: size and date from the present file, which is not the lowest-id one.
  const auto bare = *db.file(hashedFile(phone, "alt/OLD.JPG", 2))->contentID;
  const auto present = hashedFile(backup, "2024/NEW.JPG", 2);
  // The 1s are decoys on the missing file. If the query picked it for having the lower id, the
  // width would come out as 1 instead of 640 and the name as OLD.JPG.
  raw().run("UPDATE file SET missing_since = 5, pixel_width = 1, taken_at = 1 WHERE rel_path = 'alt/OLD.JPG'");
  raw().run("UPDATE file SET pixel_width = 640, pixel_height = 480, taken_at = 99 WHERE id = ?", present);
  // A role text that is not recognised must not break the listing; the member is expected to carry
  // its default role.
  raw().run("UPDATE content SET role = 'unbekannt' WHERE id = ?", bare);
  // Metadata without any of the fields that count.
  const auto empty = version(3, {archive, backup});
  // This content does get a metadata row, but an empty one, so the date, GPS and camera flags must
  // stay false. It is the values that count, not the presence of the row.
  db.saveAnalysis(empty, MediaMetadata{}, IntegrityStatus::ok, std::nullopt);
  // Passed in reverse of the order in which the contents were created, while the result is
  // expected as full, bare, empty. The order of assignment must not show through.
  group(7, full, {empty, bare, full});

  const auto c = listed(7);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->members.size(), 3u);
  EXPECT_EQ(c->members[0], (CleanupMember{.contentID = full, .captureID = 7, .fileName = "IMG_1.jpg",
                                          .relPath = "IMG_1.jpg", .role = MediaRole::raw, .score = 2.5, .size = 100, .pixelWidth = 4000,
                                          .pixelHeight = 3000, .duration = 3.5,
                                          .integrity = IntegrityStatus::truncated, .hasGPS = true, .hasDate = true,
                                          .hasCamera = true, .inArchive = true}));
  EXPECT_EQ(c->members[1], (CleanupMember{.contentID = bare, .captureID = 7, .fileName = "NEW.JPG",
                                          .relPath = "2024/NEW.JPG", .size = 100, .pixelWidth = 640,
                                          .pixelHeight = 480, .hasDate = true, .inBackup = true}));
  EXPECT_EQ(c->members[2], (CleanupMember{.contentID = empty, .captureID = 7, .fileName = "IMG_3.jpg",
                                          .relPath = "IMG_3.jpg", .size = 100, .integrity = IntegrityStatus::ok,
                                          .inArchive = true, .inBackup = true}));
}

TEST_F(CleanupStoreTest, AVersionIsNamedByItsArchiveFile) {
  // The camera's name came first; the archive holds the version under another.
  const auto best = version(1, {archive});
  const auto other = *db.file(hashedFile(phone, "DCIM/IMG_1.jpg", 2))->contentID;
  // The backup copy is added before the archive copy, which makes the archive file the last of the
  // three. Neither the earliest file nor the backup may supply the name.
  hashedFile(backup, "2024/IMG_1 (3).jpg", 2);
  hashedFile(archive, "2024/IMG_1 (2).jpg", 2);
  group(1, best, {other});
  const auto c = listed(1);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->members.size(), 2u);
  EXPECT_EQ(c->members[1].fileName, "IMG_1 (2).jpg");
  EXPECT_EQ(c->members[1].relPath, "2024/IMG_1 (2).jpg");
}

TEST_F(CleanupStoreTest, UncertainNoteOnlyWhileMarkedUncertain) {
  struct Row {
    bool uncertain;
    std::optional<std::string> note;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows{
      {true, "Zeitabstand unklar", "Zeitabstand unklar"},
      {false, "alte Notiz", std::nullopt},
      {true, std::nullopt, "Unsichere Zuordnung – bitte manuell prüfen"},  // still never certain
  };
  std::uint8_t fill = 1;
  // Each capture uses two fills of its own: 1 and 2, then 3 and 4, then 5 and 6. A reused fill
  // would give the same content again, and since a content belongs to one capture, the later group
  // would take it from the earlier one.
  for (std::size_t i = 0; i < rows.size(); ++i, fill += 2)
    group(static_cast<std::int64_t>(i + 1), version(fill, {archive}), {version(fill + 1, {archive})},
          rows[i].uncertain, rows[i].note);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto c = listed(static_cast<std::int64_t>(i + 1));
    ASSERT_TRUE(c) << i;
    EXPECT_EQ(c->uncertainNote, rows[i].expected) << i;
  }
}

TEST_F(CleanupStoreTest, DecisionsNeverRemoveWhatLivesOnlyInSources) {
  const auto best = version(1, {archive, phone}), weaker = version(2, {archive}), local = version(3, {phone});
  db.saveAnalysis(best, std::nullopt, IntegrityStatus::ok, std::nullopt);
  group(1, best, {best, weaker, local});
  // Without a best version there is nothing to compare with, so each member is expected to be its
  // own keeper. The backup copy leaves `open` to a manual choice, while `loose` is kept because it
  // is only on the phone.
  const auto open = version(4, {backup}), loose = version(5, {phone});
  group(2, std::nullopt, {open, loose});
  const auto uncertainBest = version(6, {archive}), unsure = version(7, {archive});
  db.saveAnalysis(uncertainBest, std::nullopt, IntegrityStatus::ok, std::nullopt);
  // The best is known and intact here, yet the uncertain mark alone turns what would be a removal
  // into a manual decision.
  group(3, uncertainBest, {uncertainBest, unsure}, true, std::nullopt);

  struct Expected {
    std::int64_t capture, content, keeper;
    Verdict verdict;
    std::string reason;  ///< prefix
  };
  const std::vector<Expected> expected{
      {1, best, best, Verdict::keep, "Beste Version"},
      {1, weaker, best, Verdict::remove, "Schwächer als IMG_1.jpg"},
      {1, local, best, Verdict::keep, onlyInSources},
      {2, open, open, Verdict::manual, "Keine beste Version festgelegt"},
      {2, loose, loose, Verdict::keep, onlyInSources},
      {3, uncertainBest, uncertainBest, Verdict::keep, "Beste Version"},
      {3, unsure, uncertainBest, Verdict::manual, "Unsichere Zuordnung – bitte manuell prüfen"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("content " + std::to_string(e.content));
    const auto c = listed(e.capture);
    ASSERT_TRUE(c);
    const auto decisions = c->decisions();
    ASSERT_EQ(decisions.size(), c->members.size());
    const auto d = std::find_if(decisions.begin(), decisions.end(), [&](const auto& x) { return x.id() == e.content; });
    ASSERT_NE(d, decisions.end());
    EXPECT_EQ(text(d->verdict), text(e.verdict));
    EXPECT_EQ(d->keeperID, e.keeper);
    // Only the start is compared, because the full reason may go on after it. The whole reason is
    // printed on failure.
    EXPECT_EQ(d->reason.substr(0, e.reason.size()), e.reason) << d->reason;
    // Decisions must come in the same order as the members: the position of the decision found is
    // used as the index of its member.
    EXPECT_EQ(d->member, c->members[static_cast<std::size_t>(d - decisions.begin())]);
  }
}

TEST_F(CleanupStoreTest, StoreFilesListArchiveBeforeBackupByFileID) {
  // Hashed first, so the backup file precedes the archive files by id. It must still come last,
  // which shows that the kind of store is sorted before the id.
  const auto inBackup = hashedFile(backup, "b.jpg", 1);
  hashedFile(phone, "p.jpg", 1);
  const auto first = hashedFile(archive, "a1.jpg", 1);
  const auto gone = hashedFile(archive, "a2.jpg", 1);
  const auto mismatched = hashedFile(archive, "a3.jpg", 1);
  hashedFile(archive, "other.jpg", 2);
  raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", gone);
  // The mismatched copy stays in the list with its flag set, whereas the missing one above drops
  // out.
  raw().run("UPDATE file SET hash_mismatch = 1 WHERE id = ?", mismatched);

  const auto files = db.storeFiles(*db.file(first)->contentID);
  std::vector<std::int64_t> ids;
  for (const auto& f : files) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{first, mismatched, inBackup}));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].sourceKind, SourceKind::nas);
  EXPECT_TRUE(files[1].hashMismatch);
  EXPECT_EQ(files[2].sourceKind, SourceKind::backup);
  EXPECT_EQ(files[2].relPath, "b.jpg");
  EXPECT_TRUE(db.storeFiles(9999).empty());
}

TEST_F(CleanupStoreTest, CleanupLogShowsCleanupsAndDuplicateRemovalsNewestFirst) {
  for (const auto* action : {"cleanup.start", "scan.start", "cleanup.remove", "duplicate.remove", "capture.best",
                             "cleanupX", "cleanup.completed"})
    db.audit(action, "Inhalt 1", std::nullopt);
  std::vector<std::string> actions;
  for (const auto& e : db.cleanupLog(1000)) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"cleanup.completed", "duplicate.remove", "cleanup.remove",
                                               "cleanup.start"}));
  // The limit applies after filtering. The two newest entries overall are cleanup.completed and
  // cleanupX, but the second one returned must be duplicate.remove, because cleanupX and
  // capture.best do not belong to this log.
  const auto newest = db.cleanupLog(2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[1].action, "duplicate.remove");
  EXPECT_EQ(newest[1].subject, "Inhalt 1");
}

TEST_F(CleanupStoreTest, ResolvingWithinOneCaptureOnlyDecides) {
  const auto keep = version(1, {archive}), drop = version(2, {archive}), other = version(3, {archive});
  group(4, drop, {keep, drop}, true, "Notiz");
  // Numbered parameters let three bound values fill three rows: keep with drop, drop with other,
  // and keep with other. Resolving removes the two pairs that contain `drop`; the last one is
  // still an open question and stays.
  raw().run("INSERT INTO visual_pair (a, b, distance) VALUES (?1, ?2, 0.1), (?2, ?3, 0.2), (?1, ?3, 0.3)", keep, drop,
            other);
  db.resolveVisualDuplicate(keep, drop);

  EXPECT_EQ(captureOf(keep), 4);
  EXPECT_EQ(captureOf(drop), 4);
  // Being paired with both versions does not draw a content into the capture; only the two
  // resolved contents are affected.
  EXPECT_EQ(captureOf(other), std::nullopt);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM capture"), 1);
  const auto row = capture(4);
  EXPECT_EQ(row.int64("best_content_id"), keep);
  EXPECT_EQ(row.int64("decided_by_user"), 1);
  EXPECT_EQ(row.int64("uncertain"), 0);
  EXPECT_TRUE(row.values.at("note").isNull());
  EXPECT_EQ(pairs(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{keep, other}}));
  const auto entry = db.auditLog(1).at(0);
  EXPECT_EQ(entry.action, "capture.best");
  EXPECT_EQ(entry.subject, "Inhalt " + std::to_string(keep));
  EXPECT_EQ(entry.detail,
            "Visuell ähnlicher Inhalt " + std::to_string(drop) + " durch Benutzer als Duplikat markiert");
}

TEST_F(CleanupStoreTest, ResolvingUnitesTheCaptures) {
  // drop's capture holds another version: all of it moves over.
  const auto keep = version(1, {archive}), drop = version(2, {archive}), sibling = version(3, {backup});
  group(10, keep, {keep});
  // `sibling` is never named in the call below. It has to follow `drop` into capture 10, and
  // capture 20, then empty, has to be deleted.
  group(20, drop, {drop, sibling});
  db.resolveVisualDuplicate(keep, drop);
  EXPECT_EQ(captureOf(drop), 10);
  EXPECT_EQ(captureOf(sibling), 10);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM capture WHERE id = 20"), 0);
  EXPECT_EQ(capture(10).int64("best_content_id"), keep);

  // Neither has a capture: one is made, dated like keep.
  const auto loneKeep = version(4, {archive}), loneDrop = version(5, {archive});
  MediaMetadata meta;
  meta.takenAt = 1234;
  db.saveAnalysis(loneKeep, meta, IntegrityStatus::ok, std::nullopt);
  db.resolveVisualDuplicate(loneKeep, loneDrop);
  const auto made = captureOf(loneKeep);
  ASSERT_TRUE(made);
  EXPECT_EQ(captureOf(loneDrop), made);
  EXPECT_EQ(capture(*made).date("taken_at"), 1234.0);
  EXPECT_EQ(capture(*made).int64("best_content_id"), loneKeep);
  EXPECT_EQ(capture(*made).int64("decided_by_user"), 1);
  // Capture 10 from the first half and the new one; the two lone contents share a single capture.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM capture"), 2);
}

TEST_F(CleanupStoreTest, RefusedResolutionsChangeNothing) {
  const auto damaged = version(1, {archive}), drop = version(2, {archive});
  db.saveAnalysis(damaged, std::nullopt, IntegrityStatus::empty, std::nullopt);
  group(3, drop, {drop});
  raw().run("INSERT INTO visual_pair (a, b, distance) VALUES (?, ?, 0.1)", damaged, drop);
  // Condenses what a resolution could alter into one string: each content with its capture, then
  // the numbers of captures, pairs and audit entries. With content ids 1 and 2 it begins "1:0 2:3
  // 1 1". The 0 stands for no capture, since a NULL would leave `int64` empty and it is
  // dereferenced here.
  auto state = [&] {
    std::string s;
    for (const auto& r : raw().query("SELECT id, COALESCE(capture_id, 0) AS c FROM content ORDER BY id"))
      s += std::to_string(*r.int64("id")) + ":" + std::to_string(*r.int64("c")) + " ";
    return s + std::to_string(raw().scalar("SELECT COUNT(*) FROM capture")) + " " +
           std::to_string(raw().scalar("SELECT COUNT(*) FROM visual_pair")) + " " +
           std::to_string(raw().scalar("SELECT COUNT(*) FROM audit_log"));
  };
  const auto before = state();
  struct Row {
    std::int64_t keep, drop;
    std::string message;
  };
  const std::vector<Row> rows{
      {damaged, drop, "Beschädigte Version (Leer) kann nicht behalten werden"},
      {drop, drop, "Inhalt " + std::to_string(drop) + " kann nicht Duplikat von sich selbst sein"},
      {drop, 999, "Inhalt 999 nicht gefunden"},
      {999, drop, "Inhalt 999 nicht gefunden"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(databaseError([&] { db.resolveVisualDuplicate(r.keep, r.drop); }), r.message);
    // One snapshot serves all rows, because each refusal must leave the state as it was. The audit
    // count is part of it, so a refused call may not leave a log entry either.
    EXPECT_EQ(state(), before) << r.message;
  }
}
