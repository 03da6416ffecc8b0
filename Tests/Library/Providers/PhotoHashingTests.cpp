/*
 * Exercises the hashing pass of PhotosProvider over an in-memory photo library and a test
 * database. A test adds assets, scans so that each resource becomes a pending row, sets up
 * failures or removals, then runs hash() and compares outcome counters, progress reports, audit
 * entries and the rows themselves. The order matters: a resource that was not scanned has no row
 * to hash, and one removed after the scan counts as missing. Reports, clock waits and audit
 * entries pile up over a test, so looping tests clear them or remember the earlier count. Retry
 * waits go through a clock handed to the provider, which lets tests check the delays asked for.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <stop_token>

#include "HashEngine/FileHasher.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/ImportFixture.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/ManualClock.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

using K = PhotoResourceKind;
using Seconds = Clock::Duration;

// Larger than any pending count, so a pass with this limit is never cut short.
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();
constexpr Date start = 1689336000.0;  // 2023-07-14 12:00 UTC

// Folds the whole outcome into one string, so a single comparison covers all five counters and the
// stop flag, and a mismatch prints them together.
std::string describe(const PhotosProvider::HashOutcome& o) {
  return std::to_string(o.hashed) + " hashed, " + std::to_string(o.downloaded) + " downloaded, " +
         std::to_string(o.cloudOnly) + " cloud-only, " + std::to_string(o.failed) + " failed, " +
         std::to_string(o.missingResources) + " missing" + (o.stoppedForNetwork ? ", stopped" : "");
}

// The provider is built from the library and the clock, so both must stay declared above it:
// members are initialised in declaration order.
class PhotoHashingTest : public DatabaseTest {
 protected:
  InMemoryPhotoLibrary library;
  // Keeps every wait of the test in one growing list; a test with several passes must compare only
  // the new tail.
  RetryClock clock;
  PhotosProvider provider{db, library, clock};
  Source photos = *db.source(
      db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Filled by hash() and not cleared there, so a test that runs several passes clears it in
  // between.
  std::vector<std::string> reports;
  int assets = 0;

  /// One asset with one resource whose bytes are `data`; created in call order.
  std::string addPhoto(const std::string& name, const std::string& data, bool cloudOnly = false,
                       std::optional<std::int64_t> expectedSize = std::nullopt, K kind = K::photo) {
    // The counter goes up first, so the first asset is A1, created at start + 60 and 641 pixels
    // wide; the first test relies on these numbers.
    const auto id = "A" + std::to_string(++assets);
    const Date created = start + assets * 60.0;
    // Leaving out expectedSize reports the true length of the data, not an unknown size. An asset
    // without a reported size has to be built by hand, as the size test does.
    const PhotoResourceInfo resource{kind, name, std::nullopt,
                                     expectedSize.value_or(static_cast<std::int64_t>(data.size()))};
    library.add(PhotoAssetInfo(id, created, created, 640 + assets, 480, {resource}, "photo", {}, std::nullopt, false));
    library.setData(id, kind, name, bytesOf(data));
    if (cloudOnly) library.setCloudOnly(id, kind, name);
    return id;
  }

  // Dereferences the optional path, so the id and name must form a valid one, and the kind must be
  // the one given to addPhoto.
  std::string pathOf(const std::string& assetID, const std::string& name, K kind = K::photo) {
    return *PhotosProvider::relPath(assetID, kind, name);
  }

  // The batch of 500 is larger than the 230 assets of the biggest test here. Has to run after
  // addPhoto and before hash(), which works on the rows it writes.
  void scan() { provider.scan(photos, 500, {}); }

  // Runs one pass and turns each progress report into text such as "1/3 IMG_0001.HEIC". The
  // callback also checks that every report is in the hashing phase and carries no transfer.
  PhotosProvider::HashOutcome hash(bool allowNetwork, std::int64_t limit = noLimit,
                                   const std::vector<Seconds>& delays = PhotosProvider::networkRetryDelays) {
    return provider.hashResources(photos, allowNetwork, limit, delays, [&](const ScanProgress& p) {
      EXPECT_EQ(p.phase, ScanProgress::Phase::hashing);
      EXPECT_EQ(p.transfer, std::nullopt);
      reports.push_back(std::to_string(p.processed) + "/" + std::to_string(p.total) + " " + p.currentItem);
    });
  }

  // None means the column is NULL. Taking the first result row requires that the path was scanned
  // before.
  std::optional<std::string> fetchError(const std::string& relPath) {
    return raw().query("SELECT fetch_error FROM file WHERE id = ?", idOf(photos.id, relPath))[0].text("fetch_error");
  }

  // Reads from file id 0 with room for 1000 rows, which covers every test here in one call.
  std::vector<std::string> pending() {
    std::vector<std::string> out;
    for (const auto& r : db.pendingRemote(photos.id, 1000, 0)) out.push_back(r.relPath);
    return out;
  }
};

// Follows three resources through a pass without network and then one with it, checking that the
// cloud-only one is put off rather than failed.
TEST_F(PhotoHashingTest, LocalPassRecordsDigestsAndSkipsCloudOnlyUntilNetworkIsAllowed) {
  const auto live = addPhoto("IMG_0001.HEIC", "live photo");
  const auto cloud = addPhoto("IMG_0002.JPG", "only in iCloud", true);
  const auto video = addPhoto("IMG_0003.MOV", "a video", false, std::nullopt, K::video);
  scan();

  EXPECT_EQ(describe(hash(false)), "2 hashed, 0 downloaded, 1 cloud-only, 0 failed, 0 missing");
  // The cloud-only item is taken without a report: the count jumps by two.
  EXPECT_EQ(reports, (std::vector<std::string>{"1/3 IMG_0001.HEIC", "3/3 IMG_0003.MOV"}));
  // Being skipped leaves the row pending, which is how the later pass with network finds it.
  EXPECT_EQ(pending(), std::vector<std::string>{pathOf(cloud, "IMG_0002.JPG")});
  const auto cloudID = idOf(photos.id, pathOf(cloud, "IMG_0002.JPG"));
  const auto cloudRow = raw().query("SELECT cloud_only, fetch_error FROM file WHERE id = ?", cloudID);
  // The pass notes on the row that the data is only in the cloud but books no fetch error, since
  // nothing went wrong.
  EXPECT_EQ(cloudRow[0].int64("cloud_only"), 1);
  EXPECT_EQ(cloudRow[0].text("fetch_error"), std::nullopt);
  EXPECT_TRUE(audits("photos.download_failed").empty());
  EXPECT_EQ(audits("photos.hash").back().detail,
            "2 geprüft (0 aus iCloud), 1 nur in iCloud, 0 Fehler, 0 fehlende Ressourcen");
  EXPECT_EQ(audits("photos.hash").back().subject, "Apple Fotos");

  // The digest, size and media type of the content, and the library's
  // capture facts for the original.
  const auto content = raw().query(
      "SELECT c.sha256, c.size, c.media_type, m.pixel_width, m.pixel_height, m.taken_at, m.taken_at_source "
      "FROM file f JOIN content c ON c.id = f.content_id LEFT JOIN metadata m ON m.content_id = c.id "
      "WHERE f.id = ?",
      idOf(photos.id, pathOf(live, "IMG_0001.HEIC")));
  // Metadata is joined with LEFT JOIN, so absent capture facts show up as failed field checks
  // below and not as an empty result.
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].blob("sha256"), FileHasher::sha256(bytesOf("live photo")));
  EXPECT_EQ(content[0].int64("size"), 10);
  EXPECT_EQ(content[0].text("media_type"), "public.heic");
  // 640 plus the asset counter, which was 1 for this photo.
  EXPECT_EQ(content[0].int64("pixel_width"), 641);
  EXPECT_EQ(content[0].int64("pixel_height"), 480);
  EXPECT_EQ(content[0].real("taken_at"), start + 60.0);
  EXPECT_EQ(content[0].text("taken_at_source"), "photokit");
  EXPECT_EQ(raw().query("SELECT c.media_type FROM file f JOIN content c ON c.id = f.content_id WHERE f.id = ?",
                        idOf(photos.id, pathOf(video, "IMG_0003.MOV", K::video)))[0]
                .text("media_type"),
            "com.apple.quicktime-movie");

  // With the network the cloud item is downloaded after one local attempt.
  reports.clear();
  // A downloaded resource counts under hashed as well, so one item gives 1 and 1.
  EXPECT_EQ(describe(hash(true)), "1 hashed, 1 downloaded, 0 cloud-only, 0 failed, 0 missing");
  EXPECT_EQ(reports, std::vector<std::string>{"1/1 IMG_0002.JPG"});
  EXPECT_EQ(library.readCount(cloud, K::photo, "IMG_0002.JPG"), 3);  // local, then local + network
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(raw().scalar("SELECT cloud_only FROM file WHERE id = ?", cloudID), 0);
  EXPECT_TRUE(clock.waits().empty());
}

// Each case injects one error a set number of times and checks how often the provider waits, what
// it reports and what it stores. Only network failures, and downloads the system abandons, are
// retried.
TEST_F(PhotoHashingTest, NetworkRetriesOfOneResource) {
  const auto networkDown = PhotosError::networkFailed("C/IMG.JPG", "keine Verbindung");
  // Never injected: this is what the provider is expected to make of a CancellationError during a
  // download when the caller has not asked to stop.
  const auto abandoned = PhotosError::networkFailed("IMG.JPG", "Abruf vom System abgebrochen");
  const auto refused = PhotosError::downloadFailed("C/IMG.JPG", "abgelehnt");
  const std::vector<Seconds> standard = PhotosProvider::networkRetryDelays;
  struct Case {
    std::string name;
    // When false, the data is local and the injected error hits the local attempt instead of a
    // download.
    bool cloudOnly;
    std::exception_ptr error;
    // Number of reads that fail. The local attempt on a cloud-only resource does not use one up:
    // with 3 failures the three delays are all waited out and the fourth download succeeds.
    int times;
    std::vector<Seconds> delays;
    std::string outcome;
    std::vector<Seconds> waits;
    std::optional<std::string> message;  // the fetch error and audit message; none when hashed
  };
  // The standard list has three delays, so at most four downloads are made: 4 failures exhaust
  // them, 3 leave the last one to succeed. With an empty list the first failure is final.
  const std::vector<Case> cases{
      {"network fails every time", true, std::make_exception_ptr(networkDown), 4, standard,
       "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing", standard, networkDown.what()},
      {"third retry succeeds", true, std::make_exception_ptr(networkDown), 3, standard,
       "1 hashed, 1 downloaded, 0 cloud-only, 0 failed, 0 missing", standard, std::nullopt},
      {"no retries", true, std::make_exception_ptr(networkDown), 1, {},
       "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing", {}, networkDown.what()},
      {"final failure is not retried", true, std::make_exception_ptr(refused), 1, standard,
       "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing", {}, refused.what()},
      {"system abandons every download", true, std::make_exception_ptr(CancellationError()), 4, standard,
       "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing", standard, abandoned.what()},
      {"system abandons the local attempt", false, std::make_exception_ptr(CancellationError()), 1, standard,
       "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing", {}, "Abgebrochen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = addPhoto("IMG.JPG", "data of " + c.name, c.cloudOnly);
    scan();
    library.failReads(id, K::photo, "IMG.JPG", c.error, c.times);
    reports.clear();
    // Waits and audit entries of earlier cases are still there, so their counts are taken now and
    // only what is added is checked.
    const auto waitsBefore = clock.waits().size();
    const auto failedBefore = audits("photos.download_failed").size();

    EXPECT_EQ(describe(hash(true, noLimit, c.delays)), c.outcome);

    const auto waits = clock.waits();
    EXPECT_EQ(std::vector<Seconds>(waits.begin() + static_cast<std::ptrdiff_t>(waitsBefore), waits.end()), c.waits);
    std::vector<std::string> expectedReports;
    // Each wait is announced before the item's own report, naming the delay in whole seconds. The
    // count stays 1/1, because a retry does not advance it.
    for (const auto& wait : c.waits)
      expectedReports.push_back("1/1 iCloud antwortet nicht – neuer Versuch für IMG.JPG in " +
                                std::to_string(static_cast<int>(wait.count())) + " s");
    // The item is reported once when it is finished, whether it was hashed or failed.
    expectedReports.push_back("1/1 IMG.JPG");
    EXPECT_EQ(reports, expectedReports);
    EXPECT_EQ(fetchError(pathOf(id, "IMG.JPG")), c.message);
    const auto failed = audits("photos.download_failed");
    // Exactly one failure entry per failed resource, however many attempts it took; none when it
    // was hashed.
    ASSERT_EQ(failed.size(), failedBefore + (c.message ? 1 : 0));
    if (c.message) {
      EXPECT_EQ(failed.back().subject, pathOf(id, "IMG.JPG"));
      // The prefix tells whether the pass was allowed to use the network, not which attempt
      // failed: the case that fails locally gets it too.
      EXPECT_EQ(failed.back().detail, "mit iCloud-Abruf: " + *c.message);
    }
    // A failed resource stays pending, and without the removal and the scan after it the next case
    // would count two items instead of 1/1.
    library.remove(id);  // out of the next case's pass
    scan();
  }
}

// The fifth network failure in a row ends the pass. A hashed resource resets the run of failures;
// a missing one neither resets nor extends it.
TEST_F(PhotoHashingTest, ConsecutiveNetworkFailuresStopThePass) {
  // N: a resource whose download always fails for network reasons, S: one
  // hashed, M: one the library no longer has.
  struct Case {
    std::string sequence;
    std::optional<std::size_t> stopAt;  // index of the resource that stops the pass
  };
  // In NNNNNS the fifth N is index 4. In NNNNSNNNN the S splits the failures into two runs of
  // four, so nothing stops. In NNNNMNS the M is passed over and the N at index 5 is the fifth
  // failure.
  const std::vector<Case> cases{{"NNNNNS", 4}, {"NNNNSNNNN", std::nullopt}, {"NNNNMNS", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    // Empties the library, so that the scan below takes the previous case's resources out of this
    // pass.
    for (const auto& id : library.assetIDs()) library.remove(id);
    std::vector<std::string> paths, messages, gone;
    for (const char kind : c.sequence) {
      const auto name = "IMG_" + std::to_string(paths.size()) + ".JPG";
      const auto id = addPhoto(name, c.sequence + name, kind == 'N');
      const auto offline = PhotosError::networkFailed(PhotosError::subjectOf(id, name), "offline");
      if (kind == 'N') library.failReads(id, K::photo, name, offline);
      // Stored for every resource, including those that never fail, so that messages and paths
      // share the index of the sequence.
      messages.push_back(offline.what());
      if (kind == 'M') gone.push_back(id);
      paths.push_back(pathOf(id, name));
    }
    scan();
    // Removed only after the scan: the row must exist for the pass to come upon a resource the
    // library no longer has.
    for (const auto& id : gone) library.remove(id);
    const auto hashBefore = audits("photos.hash").size();

    // No delays, so each N fails on its first download and counts once towards the limit.
    const auto outcome = hash(true, noLimit, {});

    const auto count = [&](char kind, std::size_t end) {
      return static_cast<std::int64_t>(std::count(c.sequence.begin(), c.sequence.begin() + end, kind));
    };
    // The stopping resource lies outside the counted range because it is not booked as failed:
    // NNNNNS expects 4 failures, not 5.
    const auto end = c.stopAt ? *c.stopAt : c.sequence.size();
    EXPECT_EQ(outcome.stoppedForNetwork, c.stopAt.has_value());
    EXPECT_EQ(outcome.failed, count('N', end));
    EXPECT_EQ(outcome.missingResources, count('M', end));
    EXPECT_EQ(outcome.hashed, count('S', end));
    const auto stops = audits("photos.network_stop");
    if (c.stopAt) {
      ASSERT_FALSE(stops.empty());
      EXPECT_EQ(stops.back().subject, paths[*c.stopAt]);
      EXPECT_EQ(stops.back().detail, messages[*c.stopAt]);
      // The stopping resource keeps no fetch error; later ones are untouched.
      for (std::size_t i = *c.stopAt; i < paths.size(); ++i) EXPECT_EQ(fetchError(paths[i]), std::nullopt) << paths[i];
    }
    // A missing resource stores its message as a fetch error too, so only the hashed ones are
    // expected to have none.
    for (std::size_t i = 0; i < end; ++i)
      EXPECT_EQ(fetchError(paths[i]).has_value(), c.sequence[i] != 'S') << paths[i];
    if (c.sequence.find('M') != std::string::npos) {
      EXPECT_EQ(audits("photos.resource_missing").size(), 1u);
    }
    // The summary entry is written even when the pass stops early.
    EXPECT_EQ(audits("photos.hash").size(), hashBefore + 1);
  }
}

// Runs six passes with different limits over the same rows and checks after each that exactly the
// first pending rows were taken.
TEST_F(PhotoHashingTest, LimitAndPagingByFileID) {
  // 230 resources: three pages of 100; every seventh fails, so failing
  // rows sit on every page and must not hold the reading in place.
  for (int i = 0; i < 230; ++i) {
    const auto name = "IMG_" + std::to_string(i) + ".JPG";
    const auto id = addPhoto(name, name);
    // A final failure, not a network one, so the 33 failing rows cannot stop the pass.
    if (i % 7 == 0) library.failReads(id, K::photo, name, PhotosError::downloadFailed(id, "kaputt"));
  }
  scan();
  // The last two passes take every pending row: first the rest, then only
  // the failing ones, which stay pending.
  for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{3}, std::int64_t{150}, noLimit,
                                   noLimit}) {
    SCOPED_TRACE(limit);
    reports.clear();
    const auto pendingBefore = pending();
    // Zero and negative limits take nothing. The limit of 150 meets 228 pending rows, as the pass
    // of 3 hashed two and left IMG_0 failing; 128 of the 150 are hashed, so the next pass finds
    // 100.
    const auto taken = std::min(static_cast<std::int64_t>(pendingBefore.size()), std::max<std::int64_t>(limit, 0));
    const auto hashBefore = audits("photos.hash").size();
    const auto outcome = hash(false, limit);
    EXPECT_EQ(outcome.hashed + outcome.failed, taken);
    EXPECT_EQ(static_cast<std::int64_t>(reports.size()), taken);
    // The total in a report is already cut to the limit, so a pass limited to 3 counts 1/3 to 3/3.
    for (std::size_t i = 0; i < reports.size(); ++i)
      EXPECT_EQ(reports[i].substr(0, reports[i].find(' ')), std::to_string(i + 1) + "/" + std::to_string(taken));
    // The first items in file-id order were taken.
    const auto after = pending();
    for (std::size_t i = 0; i < pendingBefore.size(); ++i) {
      const bool wasTaken = static_cast<std::int64_t>(i) < taken;
      // Reads the number behind "IMG_" from the path; stoi stops at the dot, so IMG_14.JPG gives
      // 14, a multiple of 7 and thus failing.
      const bool failing = std::stoi(pendingBefore[i].substr(pendingBefore[i].find("IMG_") + 4)) % 7 == 0;
      // A row may leave the pending list only if it was taken and hashed; both sides must agree
      // for each row.
      EXPECT_EQ(std::count(after.begin(), after.end(), pendingBefore[i]) == 1, !wasTaken || failing)
          << pendingBefore[i];
    }
    // Passes that take nothing, such as those with limit 0 or -5, write their summary entry as
    // well.
    EXPECT_EQ(audits("photos.hash").size(), hashBefore + 1);
  }
  EXPECT_EQ(pending().size(), 33u);  // every seventh of 230
}

// Only data shorter than the scanned size is refused. Data that is longer than expected is
// recorded.
TEST_F(PhotoHashingTest, SizeCheckAgainstTheScannedSize) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> expected;
    bool recorded;
  };
  // All three hold 10 bytes: 11 expected is one too many and fails, 10 matches, and 9 passes
  // although the data is longer.
  const std::vector<Case> cases{{"IMG_1.HEIC", 11, false}, {"IMG_2.HEIC", 10, true}, {"IMG_3.HEIC", 9, true}};
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(addPhoto(c.name, "0123456789", false, c.expected));
  // A resource whose size the library does not report passes.
  const auto unsized = "A" + std::to_string(++assets);
  // Built by hand because addPhoto would fill in the data's own length for an absent size.
  const PhotoResourceInfo resource{K::photo, "IMG_4.HEIC", std::nullopt, std::nullopt};
  library.add(PhotoAssetInfo(unsized, start + 3600, start + 3600, 1, 1, {resource}, "photo", {}, std::nullopt, false));
  library.setData(unsized, K::photo, "IMG_4.HEIC", bytesOf("x"));
  scan();

  EXPECT_EQ(describe(hash(false)), "3 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing");
  EXPECT_EQ(fetchError(pathOf(ids[0], "IMG_1.HEIC")), PhotosError::incomplete("IMG_1.HEIC (photo)", 11, 10).what());
  // A row is linked to content only once its digest is recorded, so the refused one must still
  // have no content id.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(raw().query("SELECT content_id FROM file WHERE id = ?", idOf(photos.id, pathOf(ids[i], cases[i].name)))[0]
                  .int64("content_id")
                  .has_value(),
              cases[i].recorded);
  EXPECT_EQ(audits("photos.download_failed").back().detail,
            "ohne iCloud-Abruf: " + std::string(PhotosError::incomplete("IMG_1.HEIC (photo)", 11, 10).what()));
}

// Two rows that cannot be hashed, each treated differently: a resource gone from the library is
// audited and marked, a path that cannot be read is passed over silently.
TEST_F(PhotoHashingTest, UnparseableAndMissingRows) {
  addPhoto("IMG_1.JPG", "kept");
  const auto gone = addPhoto("IMG_2.JPG", "gone");
  scan();
  // No scan follows, so the row stays pending and the pass itself has to discover the loss.
  library.remove(gone);
  // A row of another version whose path this one cannot read.
  auto odd = entry("Fremd/ohne-Art.jpg", 0, start, Availability::remote);
  // The path has only two parts, where the provider's own paths consist of asset id, kind and file
  // name.
  odd.externalID = "X";
  db.upsertFiles({odd}, photos.id, db.recordRun(photos.id, "completed"));

  EXPECT_EQ(describe(hash(false)), "1 hashed, 0 downloaded, 0 cloud-only, 0 failed, 1 missing");
  // The unreadable row counts in the total of 3 but gets no report, so the last one reads 2/3.
  EXPECT_EQ(reports, (std::vector<std::string>{"1/3 IMG_1.JPG", "2/3 IMG_2.JPG"}));
  // Both rows stay pending, and a later pass will meet them again.
  EXPECT_EQ(pending(), (std::vector<std::string>{pathOf(gone, "IMG_2.JPG"), "Fremd/ohne-Art.jpg"}));
  EXPECT_EQ(fetchError("Fremd/ohne-Art.jpg"), std::nullopt);
  const auto missing = audits("photos.resource_missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].subject, pathOf(gone, "IMG_2.JPG"));
  const std::string message = PhotosError::resourceMissing(PhotosError::subjectOf(gone, "IMG_2.JPG")).what();
  EXPECT_EQ(missing[0].detail, "ohne iCloud-Abruf: " + message);
  EXPECT_EQ(fetchError(pathOf(gone, "IMG_2.JPG")), message);
  EXPECT_EQ(audits("photos.hash").back().detail,
            "1 geprüft (0 aus iCloud), 0 nur in iCloud, 0 Fehler, 1 fehlende Ressourcen");
}

// Stops a pass once during a retry wait and once during a read, and checks that neither leaves a
// trace in rows or audit entries.
TEST_F(PhotoHashingTest, CancellationEndsThePassWithoutRecordingTheResource) {
  ManualClock manual;
  // Shares database and library with the fixture's provider but uses the manual clock, so that a
  // retry wait lasts until the test acts.
  PhotosProvider waiting(db, library, manual);
  const auto id = addPhoto("IMG.JPG", "data", true);
  addPhoto("IMG_2.JPG", "next");
  scan();

  // During a retry wait: time never advances, so only the stop ends it.
  library.failReads(id, K::photo, "IMG.JPG", PhotosError::networkFailed("A1/IMG.JPG", "offline"));
  std::stop_source stop;
  auto pass = std::async(std::launch::async, [&] {
    return waiting.hashResources(photos, true, noLimit, PhotosProvider::networkRetryDelays, {}, stop.get_token());
  });
  // Makes sure the pass has reached its retry wait before the stop is requested; otherwise the
  // stop could take effect earlier and the test would miss the case it is for.
  EXPECT_TRUE(manual.waitForSleeps(1));
  stop.request_stop();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THROW(pass.get(), CancellationError);
  // No second retry was begun after the stop.
  EXPECT_EQ(manual.sleeps(), 1);

  // While the library streams: its cancellation is ours, not the system's.
  std::stop_source streaming;
  // Requests the stop from inside the read, so the cancellation arrives while a resource is in
  // progress. As the caller asked for it, it must be thrown on and not booked as a failed
  // download.
  library.setReadHook([&](const std::string&, PhotoResourceKind, const std::string&) { streaming.request_stop(); });
  EXPECT_THROW(waiting.hashResources(photos, false, noLimit, {}, {}, streaming.get_token()), CancellationError);

  EXPECT_EQ(fetchError(pathOf(id, "IMG.JPG")), std::nullopt);
  // The resource is cloud-only in the library, yet an interrupted pass must not have noted that on
  // its row.
  EXPECT_EQ(raw().scalar("SELECT cloud_only FROM file WHERE id = ?", idOf(photos.id, pathOf(id, "IMG.JPG"))), 0);
  // Unlike a pass stopped by network failures, a cancelled one writes no summary entry.
  EXPECT_TRUE(audits("photos.hash").empty());
  EXPECT_TRUE(audits("photos.download_failed").empty());
  EXPECT_EQ(pending().size(), 2u);
}

}  // namespace
