/*
 * Writes the beginning and the end of a run to the database. Row::scan and Row::import insert the
 * row at once and return its id together with a closure that finishes it later. The constructor
 * adds the start entry; after that complete closes a successful run, while fail and the destructor
 * go through stop. open_ is cleared before the closing writes, so that fail and the destructor
 * leave an ended run alone.
 */
#include "Database/RecordedRun.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace {

std::string statusOf(RecordedRun::Ending ending) {
  switch (ending) {
    case RecordedRun::Ending::completed: return "completed";
    case RecordedRun::Ending::cancelled: return "cancelled";
    case RecordedRun::Ending::failed: break;
  }
  return "failed";
}

}  // namespace

RecordedRun::Row RecordedRun::Row::scan(OrrinDatabase& db, std::int64_t sourceID, const std::string& coverage,
                                        const std::int64_t& filesSeen) {
  const auto id = db.beginScan(sourceID, coverage);
  // filesSeen is held by reference and read at the close, so the counter and db must outlive the
  // run.
  return {id, [&db, id, &filesSeen](Ending ending, const std::optional<std::string>& note) {
            db.finishScan(id, statusOf(ending), filesSeen, note);
          }};
}

RecordedRun::Row RecordedRun::Row::import(OrrinDatabase& db, std::int64_t sourceID, std::int64_t archiveSourceID,
                                          std::function<ImportCounts()> counts) {
  const auto id = db.beginImportRun(sourceID, archiveSourceID);
  return {id, [&db, id, counts = std::move(counts)](Ending ending, const std::optional<std::string>&) {
            db.finishImportRun(id, statusOf(ending), counts());
          }};
}

RecordedRun::RecordedRun(OrrinDatabase& db, Row row, const std::optional<Entry>& start, Stopped stopped)
    : db_(&db), row_(std::move(row)), stopped_(std::move(stopped)) {
  if (start) db_->audit(start->action, start->subject, start->detail);
}

RecordedRun::~RecordedRun() {
  if (open_) stop(Ending::failed, "");
}

void RecordedRun::complete(const Completion& completion) {
  // Cleared before the writes: if one of them throws, the destructor does not record the run as
  // failed on top.
  open_ = false;
  if (row_.close) row_.close(Ending::completed, completion.note);
  if (completion.entry) db_->audit(completion.entry->action, completion.entry->subject, completion.entry->detail);
}

void RecordedRun::fail(const std::exception_ptr& error) {
  if (!open_) return;
  try {
    // Thrown again only to sort it by type; guard passes the original on to its caller afterwards.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    stop(Ending::cancelled, "");
  } catch (const std::exception& e) {
    stop(Ending::failed, errorText(e));
  } catch (...) {
    stop(Ending::failed, "");
  }
}

/// The row is closed first; should that fail, the error that ended the run
/// is still the one the caller hears, and the audit row is still written.
void RecordedRun::stop(Ending ending, const std::string& error) {
  open_ = false;
  try {
    if (row_.close) row_.close(ending, ending == Ending::failed ? std::optional<std::string>(error) : std::nullopt);
  } catch (...) {
  }
  try {
    if (const auto entry = stopped_ ? stopped_(ending, error) : std::nullopt)
      db_->audit(entry->action, entry->subject, entry->detail);
  } catch (...) {
  }
}

}  // namespace orrin
