#pragma once
// Keeps the second copy of the archive: fills a backup from the archive and
// restores the archive from a backup. Each content that the store read from
// holds in an intact local file and the store written to lacks is copied
// once, to the same relative path (or a numbered name beside a file that
// holds that path), as a verified copy, and registered in the target's
// inventory. The transfer only adds: nothing in either store is deleted,
// moved or overwritten.

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Platform/Clock.hpp"
#include "Storage/Machine.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin {

class BackupSync {
 public:
  using Progress = std::function<void(const ScanProgress&)>;

  struct Outcome {
    std::int64_t copied = 0;
    std::int64_t failed = 0;  ///< always the number of error lines
    std::int64_t bytes = 0;
    std::vector<std::string> errors;  ///< "<relPath>: <message>", sorted

    bool operator==(const Outcome&) const = default;
  };

  static constexpr std::int64_t pageSize = 200;

  explicit BackupSync(OrrinDatabase& db, Clock& clock = Clock::system(), Machine machine = {});

  /// Archive (kind nas) to backup (kind backup); check kind "sync".
  Outcome copyMissing(const Source& from, const Source& to, int parallelism, const Progress& progress,
                      std::stop_token stop = {});
  /// Backup to archive; check kind "restore".
  Outcome restore(const Source& from, const Source& to, int parallelism, const Progress& progress,
                  std::stop_token stop = {});

 private:
  struct Run;
  struct TaskResult;
  Outcome transfer(const Source& from, const Source& to, const std::string& kind, int parallelism,
                   const Progress& progress, std::stop_token stop);
  TaskResult copyOne(const Run& run, const TransferItem& item, std::stop_token stop);
  std::string failureMessage(const TransferItem& item, const std::filesystem::path& source,
                             const std::exception& error);

  OrrinDatabase* db_;
  Clock* clock_;
  Machine machine_;
};

}  // namespace orrin
