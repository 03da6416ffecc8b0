/*
 * Covers when a cloud file or a photo asset may be proposed for deletion, and what happens to the
 * request afterwards. Files with the same digest share one content; a proposal needs intact,
 * verified copies of it in the NAS and in the backup, on known and different devices. The tests
 * build that state with the helpers, break one condition, run proposeDeletions() and read the
 * requests back. Further tests cover status moves and their audit log, the backup and archive
 * reports, and stored AI notes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// Compared word for word with the reason stored on a proposal, so the two texts have to change
// together.
const std::string reasonText = "Identischer, intakter Inhalt im NAS und im Backup auf getrennten Geräten";

class SafetyStoreTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Backup");
  std::int64_t drive = addFolder(SourceKind::oneDrive, "OneDrive");
  std::int64_t photos = addFolder(SourceKind::applePhotos, "Fotos");

  SafetyStoreTest() {
    // The folders exist by now, because members are initialised before the constructor body runs.
    // The two cloud sources get no device id here and can still yield proposals: the device rule
    // concerns the protecting copies.
    db.setDeviceID(archive, "local:disk-A");
    db.setDeviceID(backup, "local:disk-B");
  }

  /// A hashed file whose content is judged intact.
  std::int64_t intactFile(std::int64_t sourceID, const std::string& relPath, std::uint8_t fill) {
    // The fill decides the digest, so files created with the same fill share one content. The
    // verdict saved next belongs to that content and thus applies to all of them at once.
    const auto id = hashedFile(sourceID, relPath, fill);
    db.saveAnalysis(contentOf(id), std::nullopt, IntegrityStatus::ok, std::nullopt);
    return id;
  }

  /// One photo-library resource, still in the cloud; hashed when `fill` is given.
  std::int64_t resource(const std::string& asset, const std::string& kind, std::optional<std::uint8_t> fill) {
    // This path is simpler than the one the provider builds. It has to be unique within the
    // source, so a test can create one resource per asset and kind.
    const auto path = asset + "/" + kind + ".heic";
    auto e = entry(path, 100, 1000.0, Availability::remote);
    // The external id is what groups resources into an asset; without it a resource is not
    // proposed.
    e.externalID = asset;
    e.resourceKind = kind;
    db.upsertFiles({e}, photos, db.recordRun(photos, "completed"));
    const auto id = idOf(photos, path);
    // A resource without a fill has no content yet, which is enough to hold back its whole asset.
    if (fill) {
      db.recordHash(id, digest(*fill), 100, "public.heic");
      db.saveAnalysis(contentOf(id), std::nullopt, IntegrityStatus::ok, std::nullopt);
    }
    return id;
  }

  /// Intact copies of content `fill` in the archive and in the backup.
  void protect(std::uint8_t fill, const std::string& name) {
    // Meets the conditions on the protecting side, given the two device ids set in the
    // constructor.
    intactFile(archive, "2024/01/" + name, fill);
    intactFile(backup, "2024/01/" + name, fill);
  }

  std::vector<std::int64_t> proposedFiles() {
    std::vector<std::int64_t> ids;
    for (const auto& item : db.deletionRequests("proposed")) ids.push_back(item.file.id);
    return ids;
  }

  // Inserts the row directly, so a request can start in any status without passing through the
  // moves under test. Later checks read the fixed values, 2 verified copies and creation time 1.
  std::int64_t request(std::int64_t fileID, const std::string& status) {
    raw().run(
        "INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) VALUES (?, 'r', 2, ?, 1)",
        fileID, status);
    return raw().lastInsertID();
  }

  std::string statusOf(std::int64_t requestID) {
    // A missing row or a NULL status throws here and fails the test, so it cannot pass for a
    // status.
    return raw().query("SELECT status FROM deletion_request WHERE id = ?", requestID).at(0).text("status").value();
  }
};

}  // namespace

TEST_F(SafetyStoreTest, CloudFileProposedOnlyWithCopiesOnSeparateKnownDevices) {
  const auto cloud = intactFile(drive, "Bilder/a.jpg", 1);
  protect(1, "a.jpg");
  struct Case {
    std::optional<std::string> archiveDevice, backupDevice;
    std::int64_t proposed, verifiedCopies;
  };
  const Case cases[] = {
      {"local:disk-A", "local:disk-B", 1, 2},
      {"remote:nas.fritz.box", "local:disk-B", 1, 2},
      {"local:disk-A", "local:disk-A", 0, 0},  // one device holds both copies
      {std::nullopt, "local:disk-B", 0, 0},
      {"local:disk-A", std::nullopt, 0, 0},
      // An empty id or a bare prefix names no device, whatever the other side says.
      {"", "local:disk-B", 0, 0},
      {"local:", "local:disk-B", 0, 0},
      {"local:disk-A", "remote:", 0, 0},
      {"local:", "remote:", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archiveDevice.value_or("(none)") + " / " + c.backupDevice.value_or("(none)"));
    // Both ids are set in every round, also to none, so no case inherits the devices of the one
    // before.
    db.setDeviceID(archive, c.archiveDevice);
    db.setDeviceID(backup, c.backupDevice);
    EXPECT_EQ(db.proposeDeletions(), c.proposed);
    const auto items = db.deletionRequests(std::nullopt);
    ASSERT_EQ(static_cast<std::int64_t>(items.size()), c.proposed);
    if (!items.empty()) {
      EXPECT_EQ(items[0].file.id, cloud);
      EXPECT_EQ(items[0].file.sourceKind, SourceKind::oneDrive);
      EXPECT_EQ(items[0].reason, reasonText);
      EXPECT_EQ(items[0].verifiedCopies, c.verifiedCopies);
      EXPECT_EQ(items[0].status, "proposed");
    }
    // An open request keeps its file from being proposed again, so without this the second case
    // would get 0 where it expects 1.
    raw().run("DELETE FROM deletion_request");
  }
}

TEST_F(SafetyStoreTest, CopiesOnUnknownDevicesAreNotCounted) {
  intactFile(drive, "a.jpg", 1);
  protect(1, "a.jpg");
  const auto second = addFolder(SourceKind::nas, "Archiv2");
  db.setDeviceID(second, "local:");
  intactFile(second, "a.jpg", 1);
  const auto third = addFolder(SourceKind::backup, "Backup2");
  intactFile(third, "a.jpg", 1);  // no device id at all

  // The list of protected copies holds all four, whatever their device. The device check comes
  // with the proposal, which counts just the two on known devices.
  EXPECT_EQ(db.protectedCopies(contentOf(idOf(drive, "a.jpg"))).size(), 4u);
  ASSERT_EQ(db.proposeDeletions(), 1);
  EXPECT_EQ(db.deletionRequests(std::nullopt).at(0).verifiedCopies, 2);
}

TEST_F(SafetyStoreTest, ChangedMissingOrUncheckedCopiesNeverProtect) {
  // The ids of one untouched set, handed to each case so that it can spoil a single part. The
  // content is the one all three files share.
  struct Files {
    std::uint8_t fill;
    std::int64_t cloud, archived, backedUp, content;
  };
  struct Case {
    const char* name;
    std::function<void(const Files&)> spoil;
  };
  // Records a check that found another digest. The fills used here run from 1 to 13, so 200
  // matches none of them.
  auto changed = [&](std::int64_t fileID) { db.recordVerification(fileID, digest(200), 100, false); };
  auto gone = [&](std::int64_t fileID) { raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", fileID); };
  const Case cases[] = {
      {"archive copy changed", [&](const Files& f) { changed(f.archived); }},
      {"backup copy changed", [&](const Files& f) { changed(f.backedUp); }},
      {"archive copy missing", [&](const Files& f) { gone(f.archived); }},
      {"backup copy missing", [&](const Files& f) { gone(f.backedUp); }},
      {"archive copy never verified",
       [&](const Files& f) { raw().run("UPDATE file SET verified_at = NULL WHERE id = ?", f.archived); }},
      {"archive copy is a placeholder", [&](const Files& f) { db.markPlaceholder(f.archived); }},
      {"content truncated",
       [&](const Files& f) { db.saveAnalysis(f.content, std::nullopt, IntegrityStatus::truncated, "x"); }},
      {"content verdict unknown",
       [&](const Files& f) { db.saveAnalysis(f.content, std::nullopt, IntegrityStatus::unknown, std::nullopt); }},
      {"content without verdict",
       [&](const Files& f) { raw().run("DELETE FROM integrity WHERE content_id = ?", f.content); }},
      {"changed copy in an unrelated source",
       [&](const Files& f) {
         // A mismatch blocks the proposal even in a source that the protection does not need: the
         // archive and backup copies are both fine in this case.
         const auto other = addFolder(SourceKind::externalArchive, "Platte" + std::to_string(f.fill));
         changed(hashedFile(other, "x.jpg", f.fill));
       }},
      {"cloud file not downloaded", [&](const Files& f) { db.markPlaceholder(f.cloud); }},
      {"cloud file changed", [&](const Files& f) { changed(f.cloud); }},
  };
  // Each case gets a new fill and with it a content of its own, so a spoiled copy cannot affect
  // the next case.
  std::uint8_t fill = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto name = std::to_string(fill) + ".jpg";
    const auto cloud = intactFile(drive, name, fill);
    const Files files{fill, cloud, intactFile(archive, name, fill), intactFile(backup, name, fill), contentOf(cloud)};
    c.spoil(files);
    // Files of earlier cases stay in the database, so the 0 also shows that none of them has
    // become eligible since.
    EXPECT_EQ(db.proposeDeletions(), 0);
    ++fill;
  }
  // The same set-up untouched is proposed.
  intactFile(drive, "ok.jpg", fill);
  protect(fill, "ok.jpg");
  // The counter-check: with nothing spoiled the same steps give 1, so the zeros above come from
  // the spoiling and not from a faulty set-up.
  EXPECT_EQ(db.proposeDeletions(), 1);
}

TEST_F(SafetyStoreTest, ProtectedCopiesCarryTheirSourceFacts) {
  const auto copy = intactFile(archive, "2024/01/a.jpg", 7);
  intactFile(drive, "a.jpg", 7);  // a cloud copy protects nothing
  const auto copies = db.protectedCopies(contentOf(copy));
  ASSERT_EQ(copies.size(), 1u);
  // The values are file id, source id, kind, device id, path and digest. Kind and device belong to
  // the source and are delivered along with each copy.
  EXPECT_EQ(copies[0], (ProtectedCopy{copy, archive, SourceKind::nas, "local:disk-A", "2024/01/a.jpg", digest(7)}));
}

TEST_F(SafetyStoreTest, PhotoAssetProposedOnlyWhenEveryResourceIsProtected) {
  const auto photo = resource("A1", "photo", 40);
  // The main photo is fully protected below, so this unhashed edit is the one thing that holds the
  // asset back.
  const auto edit = resource("A1", "full_size_photo", std::nullopt);
  protect(40, "IMG_1.HEIC");
  EXPECT_EQ(db.proposeDeletions(), 0);  // the edit is not even hashed

  db.recordHash(edit, digest(41), 100, "public.heic");
  db.saveAnalysis(contentOf(edit), std::nullopt, IntegrityStatus::ok, std::nullopt);
  intactFile(archive, "Bearbeitungen/IMG_1.HEIC", 41);
  EXPECT_EQ(db.proposeDeletions(), 0);  // the edit has no backup copy

  intactFile(backup, "Bearbeitungen/IMG_1.HEIC", 41);
  EXPECT_EQ(db.proposeDeletions(), 1);
  // The asset gives one proposal, which stands on its main photo, although both resources were
  // needed to allow it.
  EXPECT_EQ(proposedFiles(), std::vector<std::int64_t>{photo});  // edits themselves are never proposed

  // A downloaded resource and one without an asset id are not proposed.
  const auto local = resource("A2", "photo", 42);
  db.markLocal(local);
  const auto orphan = resource("A3", "photo", 43);
  raw().run("UPDATE file SET external_id = NULL WHERE id = ?", orphan);
  // Both contents get their copies, so missing protection cannot be the reason for the 0. Asset A1
  // adds nothing either, as its proposal is still open.
  protect(42, "IMG_2.HEIC");
  protect(43, "IMG_3.HEIC");
  EXPECT_EQ(db.proposeDeletions(), 0);
}

TEST_F(SafetyStoreTest, ProposalsAreNotRepeatedButFollowARejection) {
  const auto cloud = intactFile(drive, "a.jpg", 1);
  protect(1, "a.jpg");
  EXPECT_EQ(db.proposeDeletions(), 1);
  // Taken after the first proposal, to show later that a run without a result leaves the audit log
  // alone.
  const auto logged = db.auditLog(1000).size();
  EXPECT_EQ(db.proposeDeletions(), 0);
  const auto first = db.deletionRequests(std::nullopt).at(0).id;
  const auto log = db.auditLog(1000);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].action, "deletion.propose");
  EXPECT_EQ(log[0].subject, "1 Vorschlag");
  EXPECT_EQ(log[0].detail, std::nullopt);
  EXPECT_EQ(log.size(), logged);  // the empty run wrote nothing

  // An approved request still blocks a new proposal for the file; a rejected one does not.
  db.setDeletionStatus({first}, "approved", std::nullopt);
  EXPECT_EQ(db.proposeDeletions(), 0);
  db.setDeletionStatus({first}, "rejected", std::nullopt);
  EXPECT_EQ(db.proposeDeletions(), 1);
  const auto items = db.deletionRequests(std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  // The file gets a new request with a higher id, and the rejected one stays as history.
  EXPECT_GT(items[0].id, first);
  EXPECT_EQ(items[0].file.id, cloud);
}

TEST_F(SafetyStoreTest, StatusMovesOnlyAlongAllowedTransitions) {
  // One file serves all cases, since the requests are inserted directly and the rule against
  // repeated proposals does not apply to them.
  const auto file = hashedFile(drive, "a.jpg", 1);
  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  };
  // Each row holds the start, the wanted status and the result; a result equal to the start means
  // the move was refused. Executed is final, while rejected can still become failed and failed can
  // become rejected.
  const Case cases[] = {
      {"proposed", "approved", "approved"},  {"proposed", "executed", "proposed"},
      {"proposed", "rejected", "rejected"},  {"proposed", "failed", "failed"},
      {"approved", "executed", "executed"},  {"approved", "rejected", "rejected"},
      {"approved", "failed", "failed"},      {"approved", "approved", "approved"},
      {"executed", "approved", "executed"},  {"executed", "rejected", "executed"},
      {"executed", "failed", "executed"},    {"rejected", "approved", "rejected"},
      {"rejected", "executed", "rejected"},  {"rejected", "failed", "failed"},
      {"failed", "approved", "failed"},      {"failed", "executed", "failed"},
      {"failed", "rejected", "rejected"},
      // Only a new proposal, with its fresh check of the copies, starts over.
      {"rejected", "proposed", "rejected"},  {"failed", "proposed", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const auto id = request(file, c.from);
    db.setDeletionStatus({id}, c.to, "Grund");
    EXPECT_EQ(statusOf(id), c.expected);
    const auto row = raw().query("SELECT * FROM deletion_request WHERE id = ?", id).at(0);
    // Approving an approved request counts as no move, so it must not set an approval time either.
    const bool moved = std::string(c.from) != c.expected;
    const std::string to = c.to;
    // A time is written by its own move alone; a refused move leaves both empty.
    EXPECT_EQ(row.date("approved_at").has_value(), moved && to == "approved");
    EXPECT_EQ(row.date("executed_at").has_value(), moved && to == "executed");
    // Only the rejecting and failing moves take the error text.
    EXPECT_EQ(row.text("error").has_value(), moved && (to == "rejected" || to == "failed"));
  }
}

TEST_F(SafetyStoreTest, StatusChangeIsOneTransactionWithOneAuditEntry) {
  const auto file = hashedFile(drive, "a.jpg", 1);
  const auto a = request(file, "proposed");
  const auto b = request(file, "approved");
  const auto c = request(file, "executed");

  // The executed request comes first, to show that one refused id does not stop the others from
  // moving.
  db.setDeletionStatus({c, a, b}, "failed", "Kopie fehlt");
  EXPECT_EQ(statusOf(a), "failed");
  EXPECT_EQ(statusOf(b), "failed");
  EXPECT_EQ(statusOf(c), "executed");
  auto entry = db.auditLog(1).at(0);
  EXPECT_EQ(entry.action, "deletion.failed");
  // The log names the ids as given, in the order of the call and including the refused one. With
  // ids 1, 2 and 3 for a, b and c it reads "3,1,2".
  EXPECT_EQ(entry.subject, std::to_string(c) + "," + std::to_string(a) + "," + std::to_string(b));
  EXPECT_EQ(entry.detail, "Kopie fehlt");

  // A rejection without a reason clears the earlier error.
  db.setDeletionStatus({a}, "rejected", std::nullopt);
  EXPECT_EQ(db.deletionRequests("rejected").at(0).error, std::nullopt);

  // An unknown status fails the whole call: nothing changes, nothing is logged.
  const auto d = request(file, "proposed");
  const auto logged = db.auditLog(100).size();
  // The call names two requests in different states, so a partial change to either one would show.
  databaseError([&] { db.setDeletionStatus({d, b}, "gelöscht", std::nullopt); });
  EXPECT_EQ(statusOf(d), "proposed");
  EXPECT_EQ(statusOf(b), "failed");
  EXPECT_EQ(db.auditLog(100).size(), logged);

  // An empty call is still logged.
  db.setDeletionStatus({}, "approved", std::nullopt);
  entry = db.auditLog(1).at(0);
  EXPECT_EQ(entry.action, "deletion.approved");
  EXPECT_EQ(entry.subject, "");
}

TEST_F(SafetyStoreTest, RequestsListNewestFirstWithTheirFile) {
  const auto file = hashedFile(drive, "Bilder/a.jpg", 1);
  const auto older = request(file, "rejected");
  const auto newer = request(file, "proposed");

  const auto all = db.deletionRequests(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  // Both requests were created at time 1, so the time cannot decide the order; the newer one comes
  // first by its higher id.
  EXPECT_EQ(all[0].id, newer);
  EXPECT_EQ(all[1].id, older);
  const auto& item = all[0];
  EXPECT_EQ(item.file.relPath, "Bilder/a.jpg");
  EXPECT_EQ(item.file.sourceName, "OneDrive");
  EXPECT_EQ(item.file.contentID, contentOf(file));
  EXPECT_EQ(item.file.verifiedAt, std::nullopt);  // not selected
  EXPECT_EQ(item.file.firstSeen, std::nullopt);
  EXPECT_EQ(item.verifiedCopies, 2);
  EXPECT_EQ(item.createdAt, 1.0);

  const auto rejected = db.deletionRequests("rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].id, older);
  EXPECT_TRUE(db.deletionRequests("executed").empty());
}

TEST_F(SafetyStoreTest, BackupReportCountsArchiveContentsPerContent) {
  // The size is stored on the content, not on the file. Files with the same fill must be given the
  // same size, or the last call would win for all of them.
  auto sized = [&](std::int64_t sourceID, const std::string& path, std::uint8_t fill, std::int64_t size) {
    const auto id = hashedFile(sourceID, path, fill);
    raw().run("UPDATE content SET size = ? WHERE id = ?", size, contentOf(id));
    return id;
  };
  sized(archive, "a.jpg", 1, 1000);  // backed up
  sized(backup, "a.jpg", 1, 1000);
  sized(archive, "b1.jpg", 2, 200);  // two archive copies, no backup
  sized(archive, "b2.jpg", 2, 200);
  sized(archive, "c.jpg", 3, 30);  // its backup copy changed
  db.recordVerification(sized(backup, "c.jpg", 3, 30), digest(99), 30, false);
  sized(backup, "d.jpg", 4, 4);  // only in the backup
  raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", sized(archive, "e.jpg", 5, 5));  // gone
  db.recordVerification(sized(archive, "f.jpg", 6, 6), digest(98), 6, false);               // changed
  sized(drive, "g.jpg", 7, 7);  // not archived

  // Contents 1, 2 and 3 have a usable archive copy, which makes 3. Just content 1 has a good
  // backup. The rest weighs 200 + 30 = 230 bytes, with content 2 counted once despite its two
  // files.
  EXPECT_EQ(db.backupReport(), (BackupReport{3, 1, 230}));
  std::vector<std::string> paths;
  for (const auto& f : db.notBackedUp(100)) paths.push_back(f.relPath);
  // This list is per file, unlike the report: both copies of content 2 appear, and the limit below
  // counts files as well.
  EXPECT_EQ(paths, (std::vector<std::string>{"b1.jpg", "b2.jpg", "c.jpg"}));
  EXPECT_EQ(db.notBackedUp(2).size(), 2u);
}

TEST_F(SafetyStoreTest, PhotosArchiveStatusCountsWholeAssets) {
  EXPECT_EQ(db.photosArchiveStatus(photos), PhotosArchiveStatus{});

  resource("A", "photo", 1);  // complete, no edits
  resource("B", "photo", 2);  // complete with its edit
  resource("B", "full_size_photo", 3);
  resource("C", "photo", 4);  // edit data unhashed
  resource("C", "adjustment_data", std::nullopt);
  resource("D", "photo", 6);  // not archived
  // The missing video must not count against its asset, so E is complete with its one present
  // resource.
  resource("E", "video", 7);  // its paired video is not archived, but missing
  raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", resource("E", "paired_video", 8));
  // Leaves out 6, the photo of D, and 8, the missing video of E. The edit data of C has no digest
  // and cannot be matched at all.
  for (std::uint8_t fill : {1, 2, 3, 4, 7}) hashedFile(archive, std::to_string(fill) + ".heic", fill);

  // The 5 are the assets A to E and the 3 are the complete ones, A, B and E. C has its photo in
  // the archive but still does not count as complete.
  EXPECT_EQ(db.photosArchiveStatus(photos), (PhotosArchiveStatus{5, 3, 2, 1}));
  EXPECT_EQ(db.photosArchiveStatus(drive), PhotosArchiveStatus{});
}

TEST_F(SafetyStoreTest, AssetComponentsAndArchivePath) {
  const auto photo = resource("A", "photo", 1);
  resource("A", "full_size_photo", std::nullopt);
  raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", resource("A", "adjustment_data", 3));
  resource("B", "photo", 4);

  const auto components = db.assetComponents("A", photos);
  // The unhashed resource is listed without a content id, so a caller can see that the asset is
  // not fully read. The missing one and the resource of asset B are left out.
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0], (AssetComponent{"A/photo.heic", contentOf(photo), 1000.0}));
  EXPECT_EQ(components[1].contentID, std::nullopt);

  // The content has a file in the photo library, but that gives no archive path.
  EXPECT_EQ(db.archivePath(contentOf(photo)), std::nullopt);
  const auto changed = hashedFile(archive, "2024/01/a.heic", 1);
  hashedFile(archive, "2024/01/b.heic", 1);
  EXPECT_EQ(db.archivePath(contentOf(photo)), "2024/01/a.heic");
  // Once the first copy has changed, the lookup must move on to the next good one and not return a
  // path whose bytes differ.
  db.recordVerification(changed, digest(9), 100, false);
  EXPECT_EQ(db.archivePath(contentOf(photo)), "2024/01/b.heic");
}

TEST(HexString, TwoLowercaseDigitsPerByte) {
  // The zero byte keeps both digits; dropping a leading zero would make different digests look
  // alike.
  EXPECT_EQ(hexString(Bytes{0x00, 0xAB}), "00ab");
  EXPECT_EQ(hexString(Bytes{}), "");
}

TEST_F(SafetyStoreTest, AINotesNewestFirstAndOnlyDescriptions) {
  const auto content = contentOf(hashedFile(archive, "a.jpg", 1));
  const auto other = contentOf(hashedFile(archive, "b.jpg", 2));
  const auto first = db.saveAINote(content, "description", "Ein Strand", "Kamera: X", "keins", 1);
  // A second description is added beside the first, not written over it, so the texts of different
  // models stay comparable.
  const auto second = db.saveAINote(content, "description", "Ein Strand am Abend", "Kamera: X", "modell-2", 1);
  EXPECT_GT(second, first);

  const auto notes = db.aiNotes(content);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].id, second);
  EXPECT_EQ(notes[0].text, "Ein Strand am Abend");
  EXPECT_EQ(notes[0].model, "modell-2");
  EXPECT_EQ(notes[1].id, first);
  EXPECT_EQ(notes[1].contentID, content);
  EXPECT_EQ(notes[1].kind, "description");
  EXPECT_EQ(notes[1].inputs, "Kamera: X");
  EXPECT_EQ(notes[1].logicVersion, 1);
  EXPECT_GT(notes[1].createdAt, 0);
  EXPECT_TRUE(db.aiNotes(other).empty());

  // A kind other than a description and a content id without a row are both refused. The final
  // count of 2 shows that neither attempt left a note behind.
  databaseError([&] { db.saveAINote(content, "summary", "t", "i", "m", 1); });
  databaseError([&] { db.saveAINote(999999, "description", "t", "i", "m", 1); });
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM ai_note"), 2);
}
