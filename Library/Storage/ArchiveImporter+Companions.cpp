#include <unordered_map>

#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Providers/PhotosProvider.hpp"

namespace orrin {

namespace {

/// A member goes with the originals unless it is a photo-library edit or
/// adjustment.
bool isOriginalMember(const FileLocation& file) {
  const auto path = PhotosProvider::parse(file.relPath);
  return !path || isOriginal(path->kind);
}

/// The member's file name: a photo-library resource's own name, else the
/// last path component.
std::string memberName(const FileLocation& file) { return std::string(lastComponent(file.relPath)); }

}  // namespace

std::vector<std::string> ArchiveImporter::CompanionGroup::names() const {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(memberName(m));
  return out;
}

std::vector<std::string> ArchiveImporter::CompanionGroup::names(bool original) const {
  std::vector<std::string> out;
  for (const auto& m : members) {
    if (isOriginalMember(m) == original) out.push_back(memberName(m));
  }
  return out;
}

std::string ArchiveImporter::companionKey(const std::string& relPath, const Source& source) {
  if (source.kind == SourceKind::applePhotos) {
    if (const auto path = PhotosProvider::parse(relPath)) return "asset:" + path->assetID;
  }
  // Upper-casing first makes stems that differ only in case, or in a letter
  // whose upper case has several letters ("ß"), fall together.
  return "dir:" + folded(folderOf(relPath)) + "|" + folded(upperCased(stemOf(relPath)));
}

std::vector<ArchiveImporter::CompanionGroup> ArchiveImporter::companionGroups(const std::vector<FileLocation>& files,
                                                                               const Source& source) {
  std::vector<CompanionGroup> groups;
  std::unordered_map<std::string, std::size_t> byKey;
  for (const auto& file : files) {
    auto key = companionKey(file.relPath, source);
    const auto [it, opened] = byKey.try_emplace(key, groups.size());
    if (opened) groups.push_back({std::move(key), {}});
    groups[it->second].members.push_back(file);
  }
  return groups;
}

}  // namespace orrin
