/*
 * Settles which file copies a content that several files share, and supplies limits, folders and
 * downloads to the import. In each round a file asks for its turn before copying and reports the
 * copy once it is placed; files that asked in between are queued, then handed to the reporter or,
 * if no copy came, to the next round. The turn state is guarded by one mutex.
 */
#include "Storage/ArchiveImporter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "Core/Models.hpp"
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/TextCase.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Storage/PlacedCopy.hpp"

namespace orrin {

namespace {

}  // namespace

// The database and the clock are kept as pointers and must outlive the importer. The library may
// be null; importing a photo-library resource then fails as an unavailable source.
ArchiveImporter::ArchiveImporter(OrrinDatabase& db, PhotoLibrary* library, std::vector<Clock::Duration> retryDelays,
                                 Clock& clock, std::optional<TimeZone> timeZone, Machine machine)
    : db_(&db),
      library_(library),
      retryDelays_(std::move(retryDelays)),
      clock_(&clock),
      timeZone_(timeZone ? std::move(*timeZone) : TimeZone::current()),
      machine_(std::move(machine)) {}

ArchiveImporter::CopyTurns::CopyTurns(const std::vector<FileLocation>& work) {
  for (std::size_t i = 0; i < work.size(); ++i) {
    positions_.emplace(work[i].id, i);
    // The first file in work order holds the turn, even if another one asks earlier. A content not
    // hashed yet has no holder here; the first file to ask takes it.
    if (work[i].contentID) holders_.try_emplace(*work[i].contentID, work[i].id);
  }
}

ArchiveImporter::CopyTurns::Answer ArchiveImporter::CopyTurns::ask(const FileLocation& file, std::int64_t contentID,
                                                                   const std::string& groupKey) {
  std::lock_guard lock(mutex_);
  // Checked before queueing and under the same lock as placed(); otherwise a late file could join
  // a queue that has already been handed out.
  if (placed_.contains(contentID)) return Answer::placed;
  if (holders_.try_emplace(contentID, file.id).first->second == file.id) return Answer::copy;
  auto waiting = file;
  // The file may have come without a content ID; with it set, the next round can assign the turn
  // from the start.
  waiting.contentID = contentID;
  waiting_[contentID].push_back({std::move(waiting), groupKey});
  return Answer::wait;
}

std::vector<ArchiveImporter::CopyTurns::Waiting> ArchiveImporter::CopyTurns::placed(std::int64_t contentID) {
  std::lock_guard lock(mutex_);
  placed_.insert(contentID);
  const auto it = waiting_.find(contentID);
  if (it == waiting_.end()) return {};
  auto files = std::move(it->second);
  // Taken out of the queue, so unplaced() does not return these files for another round.
  waiting_.erase(it);
  return files;
}

std::vector<FileLocation> ArchiveImporter::CopyTurns::unplaced() const {
  std::lock_guard lock(mutex_);
  std::vector<FileLocation> files;
  for (const auto& [content, waiting] : waiting_)
    for (const auto& w : waiting) files.push_back(w.file);
  // Restores the work order, which decides who holds the turn in the next round.
  std::ranges::sort(files, {}, [&](const FileLocation& f) { return positions_.at(f.id); });
  return files;
}

int ArchiveImporter::maxParallelism(SourceKind kind) { return kind == SourceKind::applePhotos ? 4 : 16; }

int ArchiveImporter::effectiveParallelism(int requested, SourceKind kind, const Machine& machine) {
  // A request of 0 or less counts as 1; a request of 20 for a photo library gives at most 4.
  return std::min({machine.maxBlockingTasks(), maxParallelism(kind), std::max(1, requested)});
}

ArchiveImporter::Registration ArchiveImporter::register_(const SafeCopier::Result& copy,
                                                         const std::string& originalName, const Source& archive,
                                                         const std::filesystem::path& archiveRoot,
                                                         std::int64_t scanRun) {
  return PlacedCopy::record(*db_, copy, originalName, archive, archiveRoot, scanRun);
}

SafeCopier::Folder ArchiveImporter::editsFolder(const std::string& assetID, std::int64_t sourceID,
                                                const SafeCopier::Folder& monthFolder) {
  std::string stem = "Asset";
  for (const auto& component : db_->assetComponents(assetID, sourceID)) {
    const auto path = PhotosProvider::parse(component.relPath);
    if (path && (path->kind == PhotoResourceKind::photo || path->kind == PhotoResourceKind::video)) {
      stem = std::string(stemOf(path->fileName));
      break;
    }
  }
  auto relative = monthFolder.relative;
  if (!relative.empty()) relative += '/';
  // With the month folder "2024/05" and a photo "IMG_1.HEIC" this gives
  // "2024/05/Bearbeitungen/IMG_1_" and then characters from the asset ID, which help to tell
  // assets with equal file names apart.
  relative += "Bearbeitungen/" + stem + "_" + lettersAndDigits(assetID, 8);
  return monthFolder.below(std::move(relative));
}

void ArchiveImporter::download(const std::filesystem::path& url, const PlaceholderProbe* placeholders) {
  const FileDescriptor file = openRegularForReading(url);
  char byte;
  // Reading one byte makes the system fetch the content. An empty file returns 0 and ends the
  // loop; only an interrupted read is tried again.
  while (::read(file.get(), &byte, 1) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "Lesefehler");
  }
  if (DirectoryScanner::isPlaceholderNow(placeholders, url))
    throw OrrinError::sourceUnavailable(url.filename().string() + " ist weiterhin nur in der Cloud");
}

}  // namespace orrin
