#include "Database/OrrinDatabase.hpp"

namespace orrin {

namespace {

// A moved file: marked missing, hashed, and its content is present in
// another file of the same source.
const std::string movedFiles =
    "(SELECT m.id FROM file m WHERE m.missing_since IS NOT NULL AND m.content_id IS NOT NULL "
    "AND EXISTS (SELECT 1 FROM file p WHERE p.source_id = m.source_id AND p.content_id = m.content_id "
    "AND p.missing_since IS NULL))";

// The lowest-id present file of the same source and content as file `column`.
std::string presentCopyOf(const std::string& column) {
  return "(SELECT MIN(p.id) FROM file p JOIN file m ON m.id = " + column +
         " WHERE p.source_id = m.source_id AND p.content_id = m.content_id AND p.missing_since IS NULL)";
}

}  // namespace

std::int64_t OrrinDatabase::resolveMovedFiles() {
  static const std::string deleteRequests = "DELETE FROM deletion_request WHERE file_id IN " + movedFiles;
  static const std::string repointItems = "UPDATE import_item SET file_id = " +
                                          presentCopyOf("import_item.file_id") + " WHERE file_id IN " + movedFiles;
  static const std::string repointArchiveItems = "UPDATE import_item SET archive_file_id = " +
                                                 presentCopyOf("import_item.archive_file_id") +
                                                 " WHERE archive_file_id IN " + movedFiles;
  static const std::string deleteMoved = "DELETE FROM file WHERE id IN " + movedFiles;
  return locked([&] {
    const auto removed = conn_.transaction([&] {
      conn_.run(deleteRequests);
      conn_.run(repointItems);
      conn_.run(repointArchiveItems);
      return conn_.run(deleteMoved);
    });
    if (removed > 0)
      auditUnlocked("file.moved", std::to_string(removed) + " Dateien",
                    "An anderer Stelle derselben Quelle gefunden \u2013 nicht mehr als fehlend geführt");
    return removed;
  });
}

}  // namespace orrin
