#include "Database/OrrinDatabase.hpp"

namespace orrin {

std::vector<AssetComponent> OrrinDatabase::assetComponents(const std::string& externalID, std::int64_t sourceID) {
  return locked([&] {
    std::vector<AssetComponent> components;
    // By file id, so every caller picks the same first photo or video.
    for (const auto& row : conn_.query("SELECT rel_path, content_id, mtime FROM file "
                                       "WHERE source_id = ? AND external_id = ? AND missing_since IS NULL "
                                       "ORDER BY id",
                                       sourceID, externalID))
      components.push_back({row.text("rel_path").value_or(""), row.int64("content_id"), row.date("mtime")});
    return components;
  });
}

std::optional<std::string> OrrinDatabase::archivePath(std::int64_t contentID) {
  const auto copy = archiveFile(contentID);
  return copy ? std::optional(copy->relPath) : std::nullopt;
}

}  // namespace orrin
