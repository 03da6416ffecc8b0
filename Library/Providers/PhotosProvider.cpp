/*
 * Builds the stored relative path of a photo resource and takes it apart again. relPath refuses
 * unsafe file names, and since an accepted name holds no slash, parse can find the parts from the
 * right.
 */
#include "Providers/PhotosProvider.hpp"

namespace orrin {

// Keeps plain pointers, so the three objects must outlive the provider and its copies.
PhotosProvider::PhotosProvider(OrrinDatabase& db, PhotoLibrary& library, Clock& clock)
    : db_(&db), library_(&library), clock_(&clock) {}

bool PhotosProvider::isSafeFileName(std::string_view fileName) {
  return !fileName.empty() && fileName.front() != '.' && fileName.find('/') == std::string_view::npos &&
         fileName.find('\0') == std::string_view::npos;
}

std::optional<std::string> PhotosProvider::relPath(std::string_view assetID, PhotoResourceKind kind,
                                                   std::string_view fileName) {
  if (!isSafeFileName(fileName)) return std::nullopt;
  std::string path(assetID);
  path += '/';
  path += text(kind);
  path += '/';
  path += fileName;
  return path;
}

std::optional<PhotosProvider::ResourcePath> PhotosProvider::parse(std::string_view relPath) {
  // The last two separators delimit kind and file name; everything before
  // them, separators included, is the asset id.
  const auto nameSep = relPath.rfind('/');
  // With the slash at index 0, nameSep - 1 would wrap around and search the whole text again.
  if (nameSep == std::string_view::npos || nameSep == 0) return std::nullopt;
  const auto kindSep = relPath.rfind('/', nameSep - 1);
  if (kindSep == std::string_view::npos) return std::nullopt;
  // In "A/L0/001/photo/x.jpg" the slashes used are at 8 and 14, giving five characters from index
  // 9, "photo", and the asset id "A/L0/001".
  const auto kind = fromText<PhotoResourceKind>(relPath.substr(kindSep + 1, nameSep - kindSep - 1));
  if (!kind) return std::nullopt;
  return ResourcePath{std::string(relPath.substr(0, kindSep)), *kind, std::string(relPath.substr(nameSep + 1))};
}

}  // namespace orrin
