/*
 * Finds a copy that an interrupted run left unrecorded, or has a new one made, and enters placed
 * copies in a store's inventory. placeOnce only returns the placed file; its result still has to
 * go through record, whether it was found or freshly copied.
 */
#include "Storage/PlacedCopy.hpp"

#include <sys/stat.h>

#include "MetadataEngine/MetadataReader.hpp"

namespace orrin::PlacedCopy {

namespace {

// A trailing slash yields an empty last part; skipping it makes "/a/b/" and "/a/b" both count
// three parts, the leading "/" included.
std::vector<std::string> pathComponents(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

std::optional<Date> modificationDate(const std::filesystem::path& url) {
  struct stat st {};
  if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
  return dateOf(st.st_mtim);
}

}  // namespace

std::string relativePath(const std::filesystem::path& destination, const std::filesystem::path& root) {
  // Only the root's depth counts, its text is not compared, so `destination` must lie below
  // `root`: "/mnt/a" has 3 parts, and "/mnt/a/2024/05/x.jpg" leaves "2024/05/x.jpg".
  const auto rootDepth = pathComponents(root).size();
  const auto parts = pathComponents(destination);
  std::string rel;
  for (std::size_t i = rootDepth; i < parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += parts[i];
  }
  return rel;
}

Registration record(OrrinDatabase& db, const SafeCopier::Result& copy, const std::string& originalName,
                    const Source& store, const std::filesystem::path& root, std::int64_t scanRun) {
  ScannedEntry entry;
  entry.relPath = relativePath(copy.destination, root);
  entry.size = copy.size;
  entry.mtime = modificationDate(copy.destination);
  // Read before the one registration call, so a content new to the
  // database never stands there without its analysis.
  std::optional<AnalysisInput> analysis;
  if (db.digestNeedsAnalysis(copy.sha256)) {
    const auto a = MetadataReader::analyze(copy.destination, copy.size);
    analysis = AnalysisInput{0, a.metadata, a.integrity, a.detail};
  }
  const auto fileID = db.registerCopy(store.id, entry, scanRun, originalName, copy.sha256,
                                      MetadataReader::uti(copy.destination), analysis);
  return {fileID, entry.relPath};
}

SafeCopier::Result placeOnce(OrrinDatabase& db, const SafeCopier::Folder& folder, const std::string& name,
                             int index, std::optional<std::int64_t> size, const Bytes& expected, const Source& store,
                             const std::function<SafeCopier::Result()>& copyNow, std::stop_token stop) {
  const auto isKnown = [&](const std::string& fileName) {
    // Has to match the form record stores, or a registered file would pass for a leftover;
    // directly in the root there is no leading slash.
    const auto relPath = folder.relative.empty() ? fileName : folder.relative + "/" + fileName;
    return db.knowsHashedFile(store.id, relPath);
  };
  // With index 3, "x.jpg", "x (2).jpg" and "x (3).jpg" are tried; known names are skipped before
  // any hashing.
  if (auto earlier = SafeCopier::placedEarlier(folder, name, index, size, expected, isKnown, stop)) return *earlier;
  return copyNow();
}

}  // namespace orrin::PlacedCopy
