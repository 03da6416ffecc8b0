#pragma once
// The bookkeeping of a run the archive records (a scan, an import, a backup
// transfer, a version cleanup): its row, when it keeps one, and the audit
// rows of its start and its end. The run is closed exactly once, whichever
// way its scope is left.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Database/OrrinDatabase.hpp"

namespace orrin {

class RecordedRun {
 public:
  enum class Ending { completed, cancelled, failed };

  /// One audit row.
  struct Entry {
    std::string action;
    std::string subject;
    std::optional<std::string> detail;
  };

  /// The run's own row: its id and how it is closed with an ending and a
  /// note (the error of a failure). Runs that keep no row have none.
  struct Row {
    std::int64_t id = 0;
    std::function<void(Ending, const std::optional<std::string>& note)> close;

    /// A scan_run row begun now; closed with the files seen by then.
    static Row scan(OrrinDatabase& db, std::int64_t sourceID, const std::string& coverage,
                    const std::int64_t& filesSeen);
    /// An import_run row begun now; closed with the counts reached by then.
    static Row import(OrrinDatabase& db, std::int64_t sourceID, std::int64_t archiveSourceID,
                      std::function<ImportCounts()> counts);
    static Row none() { return {}; }
  };

  /// The audit row of a run ended early, given how it ended and the error's
  /// message; nothing writes none.
  using Stopped = std::function<std::optional<Entry>(Ending, const std::string& error)>;

  /// Takes over the begun row and writes the start entry, if any.
  RecordedRun(OrrinDatabase& db, Row row, const std::optional<Entry>& start, Stopped stopped);
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;
  /// A run still open here was left by an exception outside `guard`: it
  /// ends as failed.
  ~RecordedRun();

  std::int64_t id() const { return row_.id; }

  /// Runs `body`; an exception leaving it ends the run as cancelled (a
  /// cancellation) or failed, and goes on to the caller.
  template <class Body>
  decltype(auto) guard(Body&& body) {
    try {
      return std::forward<Body>(body)();
    } catch (...) {
      fail(std::current_exception());
      throw;
    }
  }

  /// What a completed run writes: the row's note and the closing entry.
  struct Completion {
    std::optional<std::string> note;
    std::optional<Entry> entry;
  };
  /// Closes the row as completed; a failure to do so is the caller's.
  void complete(const Completion& completion = {});

 private:
  void fail(const std::exception_ptr& error);
  void stop(Ending ending, const std::string& error);

  OrrinDatabase* db_;
  Row row_;
  Stopped stopped_;
  bool open_ = true;
};

}  // namespace orrin
