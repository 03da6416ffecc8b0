#pragma once
// A large archive built through the project's own methods: files of
// realistic dates and duplicates in one archive, one backup and three
// sources, 2 files per 5 contents. Shared by the benchmarks that need a
// database of a million files.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Database/OrrinDatabase.hpp"

namespace orrin::bench {

constexpr Date year2010 = 1262304000.0;

/// Content c: a photo taken somewhere in 2010-2024, every fifth one a RAW
/// with a JPEG partner of the same name and second.
struct Shot {
  std::string path;
  Date takenAt;
};

inline Shot shotOf(std::int64_t c) {
  const Date when = year2010 + static_cast<double>((c * 7919) % (15LL * 365 * 86400));
  const auto stem = "IMG_" + std::to_string(c / 2);
  const bool raw = c % 5 == 0;
  const auto year = 2010 + static_cast<int>((when - year2010) / (365.25 * 86400));
  return {std::to_string(year) + "/" + std::string(raw ? "raw/" : "") + stem + (raw ? ".CR2" : ".JPG"), when};
}

inline Bytes digestOf(std::int64_t c) {
  Bytes d(32, 0);
  for (int k = 0; k < 8; ++k) d[k] = static_cast<std::uint8_t>(c >> (8 * k));
  return d;
}

/// Stores `count` files of contents [first, first + count) in one source.
inline void fill(OrrinDatabase& db, std::int64_t source, std::int64_t first, std::int64_t count,
                 const std::string& prefix) {
  const auto run = db.recordRun(source, "completed");
  for (std::int64_t start = 0; start < count; start += 500) {
    std::vector<ScannedEntry> batch;
    std::vector<std::int64_t> contents;
    for (std::int64_t i = start; i < std::min(count, start + 500); ++i) {
      const auto c = first + i;
      const auto shot = shotOf(c);
      ScannedEntry e;
      e.relPath = prefix + shot.path;
      e.size = 2'000'000 + c % 4'000'000;
      e.mtime = shot.takenAt;
      e.takenAt = shot.takenAt;
      batch.push_back(e);
      contents.push_back(c);
    }
    db.upsertFiles(batch, source, run);
    std::vector<HashInput> hashes;
    for (std::size_t k = 0; k < batch.size(); ++k)
      hashes.push_back({*db.fileID(source, batch[k].relPath), digestOf(contents[k]), batch[k].size,
                        batch[k].relPath.ends_with(".CR2") ? "com.canon.cr2-raw-image" : "public.jpeg"});
    std::vector<AnalysisInput> analyses;
    for (const auto& record : db.recordHashes(hashes))
      if (record.needsAnalysis) {
        MediaMetadata m;
        m.takenAt = shotOf(contents[analyses.size()]).takenAt;
        m.cameraModel = "EOS R6";
        m.pixelWidth = 6000;
        m.pixelHeight = 4000;
        analyses.push_back({record.contentID, m, IntegrityStatus::ok, std::nullopt});
      }
    db.saveAnalyses(analyses);
  }
}

struct LargeArchive {
  std::int64_t archive, backup, disk, cloud, takeout;
};

/// `files` files of files × 2/5 contents. Archive: 70 % of the contents;
/// backup: 60 %; the sources overlap them and hold some contents of their own.
inline LargeArchive fillLargeArchive(OrrinDatabase& db, std::int64_t files) {
  const std::int64_t contents = files * 2 / 5;
  auto add = [&](SourceKind kind, const char* name) {
    return db.addSource(kind, name, std::string("/srv/") + name, std::nullopt, std::nullopt, std::nullopt);
  };
  const LargeArchive ids{add(SourceKind::nas, "Archiv"), add(SourceKind::backup, "Backup"),
                         add(SourceKind::externalArchive, "Platte"), add(SourceKind::oneDrive, "OneDrive"),
                         add(SourceKind::googleTakeout, "Takeout")};
  fill(db, ids.archive, 0, contents * 7 / 10, "");
  fill(db, ids.backup, 0, contents * 6 / 10, "");
  fill(db, ids.disk, contents / 2, contents / 2, "Fotos/");
  fill(db, ids.cloud, contents * 8 / 10, contents / 5, "Bilder/");
  const auto rest = files - (contents * 7 / 10 + contents * 6 / 10 + contents / 2 + contents / 5);
  fill(db, ids.takeout, contents - rest, rest, "Takeout/");
  return ids;
}

}  // namespace orrin::bench
