#pragma once
// What the import tests share: an archive folder registered for reading
// and writing, folder sources, a thread-safe record of progress reports, a
// clock whose retry waits pass at once, and readers of the run's rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ProgressTicker.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/DatabaseFixture.hpp"

namespace orrin::test {

/// Retry waits pass at once and are recorded; the ticker's beat lasts until
/// the ticker stops, so the ticker of a run reports exactly once.
class RetryClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep(Duration duration, std::stop_token stop) override {
    if (duration == ProgressTicker::interval) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      return false;
    }
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    return !stop.stop_requested();
  }

  std::vector<Duration> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<Duration> waits_;
};

/// Progress reports as they arrive from the ticker and the copy tasks.
class ProgressLog {
 public:
  /// Records each report, then hands it to `also` (outside the lock).
  ArchiveImporter::Progress callback(std::function<void(const ScanProgress&)> also = {}) {
    return [this, also = std::move(also)](const ScanProgress& p) {
      {
        std::lock_guard lock(mutex_);
        reports_.push_back(p);
      }
      if (also) also(p);
    };
  }
  std::vector<ScanProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ScanProgress> reports_;
};

/// 2023-07-14 12:00:00 UTC.
inline constexpr Date july2023 = 1689336000.0;

class ImportTest : public DatabaseTest {
 protected:
  std::filesystem::path archiveRoot = dir / "Archiv";
  std::filesystem::path sourceRoot = dir / "Quelle";
  /// The archive: read through its bookmark, written through its write bookmark.
  Source archive = bookmarkedSource(SourceKind::nas, "Archiv", archiveRoot, true);
  /// The machine the test's scans and imports run on.
  Machine machine;

  Source folderSource(SourceKind kind = SourceKind::externalArchive, const std::string& name = "Platte") {
    std::filesystem::create_directories(sourceRoot);
    return *db.source(db.addSource(kind, name, sourceRoot.string(), std::nullopt, std::nullopt, std::nullopt));
  }

  /// Records, hashes and analyses the folder as a scan does.
  void scanFolder(const Source& source) {
    InventoryService(db, 2, machine).scan(source, [](const ScanProgress&) {});
  }

  ImportRunSummary runRow(std::int64_t runID) {
    for (const auto& r : db.importRuns(100))
      if (r.id == runID) return r;
    ADD_FAILURE() << "no import run " << runID;
    return {};
  }

  std::vector<ImportItemRecord> items(std::int64_t runID) { return db.importItems(runID, 1000); }

  std::vector<ImportItemRecord> itemsWith(std::int64_t runID, const std::string& status) {
    std::vector<ImportItemRecord> out;
    for (auto& item : items(runID))
      if (item.status == status) out.push_back(item);
    return out;
  }

  std::string groupKey(std::int64_t itemID) {
    return raw().query("SELECT group_key FROM import_item WHERE id = ?", itemID)[0].text("group_key").value_or("");
  }

  /// Relative paths of the archive's regular files, sorted.
  std::vector<std::string> archiveFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(archiveRoot))
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(archiveRoot).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace orrin::test
