/*
 * Runs the analysis service against a real test database and small generated JPEGs, covering
 * visual duplicates and capture grouping. A duplicate run first computes missing feature prints in
 * batches, asking a resolver for each content's file and reporting progress after each batch, and
 * then replaces the stored pairs with those it finds. The fixture feeds both ends: it registers
 * contents and their files, counts resolver calls, collects reports and reads the tables back with
 * plain SQL. Prints persist between runs, so tests that need a fresh start delete them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "MediaEngine/FeaturePrinter.hpp"
#include "Support/JPEGWriter.hpp"
#include "ReconciliationEngine/AnalysisService.hpp"
#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

using Pixel = std::array<int, 3>;
using Pattern = Pixel (*)(int x, int y);

// At this size `stripes` gives eight bands of 8 rows, `checker` gives 6 by 4 cells, and `disc` a
// circle of radius 20 around (48, 32).
constexpr int imageWidth = 96, imageHeight = 64;

// Scenes far apart in layout, colour and edges.
Pixel stripes(int, int y) { return (y / 8) % 2 ? Pixel{30, 60, 200} : Pixel{240, 220, 40}; }
Pixel disc(int x, int y) {
  const auto dx = x - imageWidth / 2, dy = y - imageHeight / 2;
  return dx * dx + dy * dy < 20 * 20 ? Pixel{250, 250, 250} : Pixel{120, 10, 20};
}
Pixel checker(int x, int y) { return ((x / 16) + (y / 16)) % 2 ? Pixel{20, 160, 40} : Pixel{200, 40, 200}; }

/// A JPEG of `pattern` with a little noise; another `seed` or `quality`
/// gives other bytes of the same picture.
void writePattern(const std::filesystem::path& path, Pattern pattern, unsigned seed = 1, int quality = 90) {
  // The generator state runs on from row to row, so the noise depends only on the seed and the
  // order in which rows are requested, and the same arguments draw the same pixels again. The
  // unsigned arithmetic wraps by design.
  unsigned state = seed * 2654435761u;
  const bool written = writeJPEGRows(path, imageWidth, imageHeight, quality, [&](int y, unsigned char* row) {
    for (int x = 0; x < imageWidth; ++x) {
      const auto pixel = pattern(x, y);
      for (int c = 0; c < 3; ++c) {
        state = state * 1103515245u + 12345u;
        // Four bits give 0 to 15, shifted to -8 to 7. The clamp below is needed because a channel
        // of 250 could reach 257 and wrap to 1 as a byte.
        const int noise = static_cast<int>((state >> 16) & 15) - 8;
        row[x * 3 + c] = static_cast<unsigned char>(std::clamp(pixel[c] + noise, 0, 255));
      }
    }
  });
  ASSERT_TRUE(written) << path;
}

class AnalysisTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  AnalysisService service{db};
  std::map<std::int64_t, std::filesystem::path> files;  ///< what `resolve` finds, by content
  // Atomic because the service may call the resolver from several threads at once; `reports` has
  // no such protection and relies on progress calls not overlapping.
  std::atomic<int> resolveCalls{0};
  std::vector<ScanProgress> reports;

  /// An intact JPEG content in the archive, readable at `image` (or nowhere
  /// when `image` is empty), with a capture date when given.
  std::int64_t addImage(const std::filesystem::path& image, std::optional<Date> takenAt = std::nullopt) {
    // The counter is raised before it feeds both the path and the digest. Each call thus creates a
    // content of its own, even when several share one picture file.
    const auto path = "p" + std::to_string(++count_) + ".jpg";
    const auto content = contentOf(hashedFile(archive, path, digest32(count_), 100));
    db.saveAnalysis(content, MediaMetadata{.takenAt = takenAt}, IntegrityStatus::ok, std::nullopt);
    if (!image.empty()) files[content] = image;
    return content;
  }

  std::filesystem::path picture(const std::string& name, Pattern pattern, unsigned seed = 1, int quality = 90) {
    const auto path = dir / name;
    writePattern(path, pattern, seed, quality);
    return path;
  }

  AnalysisService::Resolve resolver() {
    return [this](std::int64_t id) -> std::optional<std::filesystem::path> {
      ++resolveCalls;
      // Only looks up, never inserts, so parallel calls can share the map as long as no test adds
      // files during a run.
      const auto it = files.find(id);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }

  std::int64_t run(int parallelism = 6, std::stop_token stop = {}, double threshold = 0.35) {
    return service.findVisualDuplicates(threshold, parallelism, resolver(),
                                        [this](const ScanProgress& p) { reports.push_back(p); }, stop);
  }

  std::vector<std::int64_t> processed() const {
    std::vector<std::int64_t> out;
    for (const auto& r : reports) out.push_back(r.processed);
    return out;
  }

  std::vector<VisualPairInput> storedPairs() {
    std::vector<VisualPairInput> out;
    for (const auto& row : raw().query("SELECT a, b, distance FROM visual_pair ORDER BY a, b"))
      out.push_back({*row.int64("a"), *row.int64("b"), *row.real("distance")});
    return out;
  }

  /// The content's print of the current revision.
  std::optional<Bytes> printOf(std::int64_t content) {
    // Three outcomes must be told apart: no row gives nothing, a row without usable data gives
    // empty bytes, and a printed content gives its data. The empty row records a failed attempt.
    const auto rows = raw().query("SELECT data FROM feature_print WHERE content_id = ? AND revision = ?", content,
                                  FeaturePrinter::revision);
    if (rows.empty()) return std::nullopt;
    return rows[0].blob("data").value_or(Bytes{});
  }

 private:
  static Bytes digest32(int n) {
    Bytes d(32, 0);
    // The two low bytes of the number make the digest distinct: 258 becomes 2, 1 and then zeros.
    // This holds up to 65535 contents per test.
    d[0] = static_cast<std::uint8_t>(n);
    d[1] = static_cast<std::uint8_t>(n >> 8);
    return d;
  }
  int count_ = 0;
};

}  // namespace

TEST_F(AnalysisTest, PrintsInLockStepBatchesWithProgressPerBatch) {
  const auto image = picture("scene.jpg", stripes);
  std::vector<std::int64_t> contents;
  for (int i = 0; i < 13; ++i) contents.push_back(addImage(image));

  // The next batch may only start once the previous one is stored.
  std::vector<std::pair<int, std::int64_t>> startedAndStored;
  // `running` counts calls in progress and `mostRunning` keeps their peak. When the exchange in
  // the loop below fails, `seen` is reloaded, and the loop ends as soon as another thread has
  // stored a peak at least as high.
  std::atomic<int> running{0}, mostRunning{0};
  const auto resolve = [&](std::int64_t id) -> std::optional<std::filesystem::path> {
    ++resolveCalls;
    const int now = ++running;
    for (int seen = mostRunning; now > seen && !mostRunning.compare_exchange_weak(seen, now);) {
    }
    // Holds each call open for a moment so that calls of one batch overlap; otherwise the peak
    // could stay at one whatever the service does.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --running;
    return files.at(id);
  };
  const auto progress = [&](const ScanProgress& p) {
    reports.push_back(p);
    // Pairs the number of files requested so far with the number of prints stored. {6, 6} at the
    // first report means that the batch was already saved and that no seventh request had begun.
    startedAndStored.emplace_back(resolveCalls.load(), raw().scalar("SELECT COUNT(*) FROM feature_print"));
  };
  // No pair is expected although all 13 contents show the same picture, since none has a capture
  // date.
  EXPECT_EQ(service.findVisualDuplicates(0.35, 6, resolve, progress), 0);

  EXPECT_EQ(processed(), (std::vector<std::int64_t>{6, 12, 13}));
  for (const auto& r : reports) {
    EXPECT_EQ(r.phase, ScanProgress::Phase::analyzing);
    EXPECT_EQ(r.total, 13);
    EXPECT_EQ(r.currentItem, "Ähnlichkeit berechnen");
    EXPECT_FALSE(r.transfer);
  }
  EXPECT_EQ(startedAndStored, (std::vector<std::pair<int, std::int64_t>>{{6, 6}, {12, 12}, {13, 13}}));
  // An upper bound only, because the scheduler may never run six calls at the same moment.
  EXPECT_LE(mostRunning.load(), 6);
  for (const auto id : contents) {
    const auto print = printOf(id);
    ASSERT_TRUE(print) << id;
    EXPECT_TRUE(FeaturePrinter::decode(*print)) << id;
  }

  // Nothing left to print: no progress, and matching still replaces the pairs.
  db.replaceVisualPairs({{contents[0], contents[1], 0.2}});
  reports.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(storedPairs().empty());
}

TEST_F(AnalysisTest, ParallelismBelowOneWorksAsOne) {
  const auto image = picture("scene.jpg", disc);
  for (int i = 0; i < 3; ++i) addImage(image);
  for (const int parallelism : {0, -4}) {
    // Makes all three contents due again; with their prints still stored the second round would
    // have no batches to report.
    raw().run("DELETE FROM feature_print");
    reports.clear();
    run(parallelism);
    EXPECT_EQ(processed(), (std::vector<std::int64_t>{1, 2, 3})) << parallelism;
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM feature_print WHERE length(data) > 0"), 3) << parallelism;
  }
}

TEST_F(AnalysisTest, UnprintableContentIsNotRetriedUntilTheRevisionChanges) {
  const auto lost = addImage({});
  writeFile(dir / "kaputt.jpg", "kein Bild");
  const auto broken = addImage(dir / "kaputt.jpg");
  const auto fine = addImage(picture("scene.jpg", stripes));

  run();
  // Failures count as processed too: one content has no file, one file is no image, and the single
  // batch still reports 3.
  EXPECT_EQ(processed(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(printOf(lost), Bytes{});
  EXPECT_EQ(printOf(broken), Bytes{});
  EXPECT_TRUE(FeaturePrinter::decode(printOf(fine).value_or(Bytes{})));

  reports.clear();
  resolveCalls = 0;
  run();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(resolveCalls, 0);

  // A print of another revision counts as none.
  db.saveFeaturePrint(lost, FeaturePrinter::revision - 1, {});
  // Only `lost` is due again, so the total is 1 and the resolver is asked once. It still finds no
  // file, and the empty marker is stored anew under the current revision.
  run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].total, 1);
  EXPECT_EQ(resolveCalls, 1);
  EXPECT_EQ(printOf(lost), Bytes{});
}

TEST_F(AnalysisTest, SimilarImagesTakenCloseTogetherPair) {
  const auto original = addImage(picture("a.jpg", stripes, 1, 90), 1000.0);
  const auto resaved = addImage(picture("b.jpg", stripes, 7, 60), 1090.0);
  // Lies within 60 seconds of both striped pictures, so only the distance between the prints can
  // keep it from pairing.
  const auto other = addImage(picture("c.jpg", checker), 1030.0);
  const auto undated = addImage(picture("d.jpg", stripes, 3, 80));
  // Taken 121 seconds after `resaved`, which is too far apart, whereas the 90 seconds between
  // `original` and `resaved` are still close enough.
  const auto later = addImage(picture("e.jpg", stripes, 5, 85), 1090.0 + 121.0);
  const auto circle = addImage(picture("f.jpg", disc, 1, 90), 2000.0);
  const auto circleAgain = addImage(picture("g.jpg", disc, 9, 70), 2010.0);

  // An earlier run's pair that no longer holds.
  db.replaceVisualPairs({{other, undated, 0.01}});
  EXPECT_EQ(run(), 2);
  auto pairs = storedPairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(std::make_pair(pairs[0].a, pairs[0].b), std::make_pair(original, resaved));
  EXPECT_EQ(std::make_pair(pairs[1].a, pairs[1].b), std::make_pair(circle, circleAgain));
  for (const auto& pair : pairs) {
    EXPECT_GE(pair.distance, 0.0);
    EXPECT_LE(pair.distance, 0.35);
  }
  // Both were printed; they pair with nothing.
  EXPECT_TRUE(FeaturePrinter::decode(printOf(undated).value_or(Bytes{})));
  EXPECT_TRUE(FeaturePrinter::decode(printOf(later).value_or(Bytes{})));

  // Without new prints a run still replaces every stored pair.
  db.replaceVisualPairs({{other, undated, 0.01}, {original, resaved, 0.3}});
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(storedPairs(), pairs);
  // A tighter threshold keeps only the closer pair.
  const auto closer = std::min(pairs[0].distance, pairs[1].distance);
  // The midpoint lies between the two distances, say 0.15 for 0.10 and 0.20, so exactly one pair
  // stays below it. This needs the two distances to differ, which the different seeds and
  // qualities are there to provide.
  EXPECT_EQ(run(6, {}, (pairs[0].distance + pairs[1].distance) / 2), 1);
  EXPECT_EQ(storedPairs().at(0).distance, closer);
}

TEST_F(AnalysisTest, StopEndsTheRunAndKeepsTheStoredPairs) {
  // Undated, so a run that went on would store no pair at all.
  const auto image = picture("scene.jpg", stripes);
  const auto first = addImage(image);
  const auto second = addImage(image);
  addImage(image);
  const std::vector<VisualPairInput> earlier{{first, second, 0.5}};

  // Stopped before the second batch, or after the last one, before matching.
  for (const std::size_t stopAfter : {1u, 3u}) {
    // Needed for the second round: the print kept from the first would leave only two batches, and
    // the stop after the third report would never be requested.
    raw().run("DELETE FROM feature_print");
    db.replaceVisualPairs(earlier);
    std::stop_source stop;
    std::size_t seen = 0;
    const auto progress = [&](const ScanProgress&) {
      if (++seen == stopAfter) stop.request_stop();
    };
    // With a parallelism of 1 each content is a batch of its own, so the number of reports equals
    // the number of stored prints. The stop leaves finished prints in place and the earlier pairs
    // untouched.
    EXPECT_THROW(service.findVisualDuplicates(0.35, 1, resolver(), progress, stop.get_token()), CancellationError);
    EXPECT_EQ(seen, stopAfter);
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM feature_print"), static_cast<std::int64_t>(stopAfter));
    EXPECT_EQ(storedPairs(), earlier);
  }
}

TEST_F(AnalysisTest, GroupingCountsGroupsOfTheWholeArchive) {
  EXPECT_EQ(service.groupCaptures(), 0);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM capture"), 0);

  // Contents without a readable file are enough, because grouping here works from stored names and
  // dates. The two differ in both, so each gets a capture of its own.
  const auto a = addImage({}, 1000.0);
  const auto b = addImage({}, 5000.0);
  EXPECT_EQ(service.groupCaptures(), 2);
  EXPECT_EQ(raw().scalar("SELECT COUNT(DISTINCT capture_id) FROM content WHERE id IN (?, ?)", a, b), 2);
}
