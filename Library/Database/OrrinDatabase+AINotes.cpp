/*
 * Stores generated notes for a content and reads them back with the inputs, model and logic
 * version they came from. Saving inserts a further row with the current date, and reading lists a
 * content's rows by descending id.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

std::int64_t OrrinDatabase::saveAINote(std::int64_t contentID, const std::string& kind, const std::string& text,
                                       const std::string& inputs, const std::string& model,
                                       std::int64_t logicVersion) {
  return locked([&] {
    conn_.run(
        "INSERT INTO ai_note (content_id, kind, text, inputs, model, logic_version, created_at) "
        "VALUES (?,?,?,?,?,?,?)",
        contentID, kind, text, inputs, model, logicVersion, currentDate());
    // Read inside the same locked call as the insert, since the connection only knows its latest
    // id.
    return conn_.lastInsertID();
  });
}

std::vector<AINote> OrrinDatabase::aiNotes(std::int64_t contentID) {
  return locked([&] {
    std::vector<AINote> notes;
    // NULL columns become empty text or 0, and a missing creation date reads as the current one.
    for (const auto& row : conn_.query("SELECT * FROM ai_note WHERE content_id = ? ORDER BY id DESC", contentID))
      notes.push_back(AINote{
          .id = row.int64("id").value_or(0),
          .contentID = row.int64("content_id").value_or(0),
          .kind = row.text("kind").value_or(""),
          .text = row.text("text").value_or(""),
          .inputs = row.text("inputs").value_or(""),
          .model = row.text("model").value_or(""),
          .logicVersion = row.int64("logic_version").value_or(0),
          .createdAt = row.date("created_at").value_or(currentDate()),
      });
    return notes;
  });
}

}  // namespace orrin
