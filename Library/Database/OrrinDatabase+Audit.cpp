/*
 * Writes and reads the audit log. Entries are added on a best-effort basis: a failed insert goes
 * to the program log and does not reach the caller. Code already inside a locked call uses the
 * unlocked variant, other code the locking one.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

void OrrinDatabase::audit(std::string_view action, std::string_view subject,
                          std::optional<std::string> detail) noexcept {
  std::lock_guard lock(mutex_);
  auditUnlocked(action, subject, detail);
}

void OrrinDatabase::auditUnlocked(std::string_view action, std::string_view subject,
                                  const std::optional<std::string>& detail) noexcept {
  try {
    conn_.run("INSERT INTO audit_log (at, action, subject, detail) VALUES (?,?,?,?)",
              currentDate(), action, subject, detail);
  } catch (const std::exception& e) {
    // The action that writes the entry has already happened: report, never retry.
    try {
      // Logging can throw as well, and an exception leaving this noexcept function would end the
      // program, hence the inner catch.
      Log::orrin().error(std::string("Audit-Eintrag fehlgeschlagen: ") + e.what());
    } catch (...) {
    }
  }
}

std::vector<AuditEntry> OrrinDatabase::auditLog(std::int64_t limit) {
  return locked([&] {
    std::vector<AuditEntry> entries;
    for (const auto& row : conn_.query("SELECT * FROM audit_log ORDER BY id DESC LIMIT ?", limit))
      entries.push_back(auditEntry(row));
    return entries;
  });
}

// Shared with cleanupLog; detail stays optional, so an entry without one differs from an empty
// text.
AuditEntry OrrinDatabase::auditEntry(const SQLRow& row) {
  return AuditEntry{
      .id = row.int64("id").value_or(0),
      .at = row.date("at").value_or(0),
      .action = row.text("action").value_or(""),
      .subject = row.text("subject").value_or(""),
      .detail = row.text("detail"),
  };
}

}  // namespace orrin
