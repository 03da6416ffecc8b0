#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "HashEngine/FileHasher.hpp"
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/PlacedCopy.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* unrecordedDetail =
    "Gleicher Inhalt abgelegt, aber nicht verbucht – nächster Lauf verbucht ihn als Duplikat";

OrrinError notHashedYet(const std::string& name) {
  return OrrinError::verificationFailed(name + ": noch keine Prüfsumme – zuerst „Ressourcen prüfen“");
}

/// A private folder (mode 0700) for one staged photo-library resource,
/// removed with everything in it on every way out.
class StagingFolder {
 public:
  StagingFolder() {
    auto pattern = (fs::temp_directory_path() / "tessaro-import-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "Zwischenablage kann nicht angelegt werden");
    path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The name an import item gives a file: a photo-library resource's own
/// name, else the last path component.
std::string itemNameOf(const std::string& relPath) {
  const auto resource = PhotosProvider::parse(relPath);
  return resource ? resource->fileName : std::string(lastComponent(relPath));
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

/// The conflict index of the group's file `name` in a folder: the one its
/// first file there chose (from the names `names()` gives), shared by every
/// later one so companions keep matching names; a file whose name differs
/// from one the group already placed there only in normalisation or case
/// takes the next index free for it, or the two would stand side by side.
template <class Names>
int indexFor(ArchiveImporter::GroupNaming& naming, const SafeCopier::Folder& folder, const std::string& name,
             const Names& names) {
  auto [it, first] = naming.folders.try_emplace(folder.url().string());
  auto& here = it->second;
  if (first) here.index = SafeCopier::firstFreeIndex(names(), folder);
  if (here.placed.contains(folded(SafeCopier::candidateName(name, here.index))))
    return SafeCopier::firstFreeIndex({name}, folder);
  return here.index;
}

/// Remembers the name a group file was placed under. The group's first
/// file in a folder that took over an earlier copy under a lower index sets
/// the index its companions follow, so the pair keeps matching names.
void notePlaced(ArchiveImporter::GroupNaming& naming, const SafeCopier::Folder& folder, const std::string& name,
                const fs::path& destination) {
  auto& here = naming.folders[folder.url().string()];
  const auto placed = destination.filename().string();
  if (here.placed.empty())
    for (int i = 1; i < here.index; ++i)
      if (SafeCopier::candidateName(name, i) == placed) here.index = i;
  here.placed.insert(folded(placed));
}

}  // namespace

bool ArchiveImporter::importOne(const FileLocation& location, const CompanionGroup& group, const RunContext& run,
                                GroupNaming& naming, EditFolders& editFolders, Outcome& outcome,
                                std::stop_token stop) {
  const auto resource = PhotosProvider::parse(location.relPath);
  const std::string name = itemNameOf(location.relPath);
  std::string originalName = name;
  try {
    if (auto stored = db_->storedOriginalName(location.id)) originalName = std::move(*stored);
  } catch (const std::exception&) {
  }
  const auto item = [&](const std::string& status, std::optional<std::int64_t> content, const std::string& itemName,
                        const std::optional<std::string>& detail) {
    db_->recordImportItem(outcome.runID, location.id, status, content, itemName, std::nullopt, std::nullopt, false,
                          std::nullopt, group.key, detail);
  };

  // The content and its expected digest.
  std::optional<fs::path> sourceFile;
  std::int64_t contentID = 0;
  if (!run.sourceRoot) {
    if (!location.contentID) throw notHashedYet(name);
    contentID = *location.contentID;
  } else {
    sourceFile = joinChecked(*run.sourceRoot, location.relPath);
    if (!sourceFile) throw OrrinError::sourceUnavailable(location.relPath);
    if (DirectoryScanner::isPlaceholderNow(machine_.placeholders.get(), *sourceFile, run.networkSource)) {
      try {
        download(*sourceFile, machine_.placeholders.get());
      } catch (const std::exception& e) {
        db_->markPlaceholder(location.id);
        ++outcome.skipped;
        item("skipped", std::nullopt, name, std::string("Cloud-Datei konnte nicht geladen werden: ") + errorText(e));
        return true;
      }
    }
    std::optional<FileDigest> digest;
    if (location.contentID) {
      contentID = *location.contentID;
    } else {
      digest = FileHasher::sha256(*sourceFile, run.meter, stop);
      contentID = db_->recordHash(location.id, digest->sha256, digest->size, MetadataReader::uti(*sourceFile)).contentID;
    }
    // The capture date of the analysis decides the folder: a content that a
    // stopped run hashed but never analysed is analysed now.
    if (db_->needsAnalysis(contentID)) analyseFromSource(*sourceFile, contentID, digest, stop);
  }
  const auto expected = db_->sha256(contentID);
  if (!expected) throw notHashedYet(name);

  auto archived = db_->archiveFile(contentID);
  bool placedHere = false;
  if (!archived) {
    switch (run.turns->ask(location, contentID, group.key)) {
      case CopyTurns::Answer::wait:
        return false;
      case CopyTurns::Answer::placed:
        archived = db_->archiveFile(contentID);
        placedHere = true;
        break;
      case CopyTurns::Answer::copy:
        break;
    }
  }
  if (archived) {
    ++outcome.duplicates;
    db_->recordImportItem(outcome.runID, location.id, "duplicate", contentID, name, archived->relPath, archived->id,
                          false, std::nullopt, group.key, duplicateDetail);
    return true;
  }
  if (placedHere) {
    // Its copy was placed but could not be recorded.
    ++outcome.skipped;
    item("skipped", contentID, name, unrecordedDetail);
    return true;
  }

  // The file holds the content's turn: a failure keeps it, so the files
  // waiting for this copy go to the run's next round.
  const auto record = db_->file(location.id);
  SafeCopier::Result copy;
  const auto month = run.archiveRoot.below(SafeCopier::archiveRelativeFolder(
      record ? record->takenAt : std::nullopt, record ? record->utcOffset : std::nullopt, timeZone_));
  const std::optional<std::int64_t> knownSize =
      location.size > 0 ? std::optional<std::int64_t>(location.size) : std::nullopt;
  if (sourceFile) {
    const int index = indexFor(naming, month, name, [&] { return group.names(); });
    copy = PlacedCopy::placeOnce(
        *db_, month, name, index, knownSize, *expected, run.archive,
        [&] {
          return SafeCopier::copy(*sourceFile, month, name, index, expected, run.meter, stop, machine_.systemCalls);
        },
        stop);
    notePlaced(naming, month, name, copy.destination);
  } else {
    if (!record || !record->externalID || !resource || !PhotosProvider::isSafeFileName(resource->fileName) ||
        !library_)
      throw OrrinError::sourceUnavailable(location.relPath);
    const bool original = isOriginal(resource->kind);
    const auto target = original ? month : editsFolder(*record->externalID, run.source.id, month);
    const int index = indexFor(naming, target, resource->fileName, [&] { return group.names(original); });
    copy = PlacedCopy::placeOnce(*db_, target, resource->fileName, index, knownSize, *expected, run.archive, [&] {
      const StagingFolder staging;
      const auto staged = staging.path() / SafeCopier::temporaryName();
      stageResource(*record->externalID, *resource, staged, run.allowNetwork, stop);
      const auto size = fileSize(staged);
      if (location.size > 0 && size != location.size)
        throw OrrinError::verificationFailed(resource->fileName + ": Größe weicht vom inventarisierten Stand ab");
      return SafeCopier::copy(staged, target, resource->fileName, index, expected, run.meter, stop,
                              machine_.systemCalls);
    }, stop);
    notePlaced(naming, target, resource->fileName, copy.destination);
    if (!original) editFolders[*record->externalID] = target;
  }

  // The copy lies in the archive: whatever follows, no file of this run
  // copies its content a second time.
  std::optional<Registration> registered;
  try {
    registered = register_(copy, originalName, run.archive, run.archiveRoot.root, run.scanRun);
    ++outcome.copied;
    outcome.bytes += copy.size;
    if (copy.renamed) ++outcome.renamed;
    std::optional<std::string> detail;
    if (copy.renamed) detail = "Namenskonflikt: als " + copy.destination.filename().string() + " abgelegt";
    db_->recordImportItem(outcome.runID, location.id, "copied", contentID, originalName, registered->relPath,
                          registered->fileID, copy.renamed, record ? record->dateSource : std::nullopt, group.key,
                          detail);
  } catch (...) {
    bookWaiting(contentID, registered, run, outcome);
    throw;
  }
  bookWaiting(contentID, registered, run, outcome);
  return true;
}

void ArchiveImporter::bookWaiting(std::int64_t contentID, const std::optional<Registration>& copy,
                                  const RunContext& run, Outcome& outcome) {
  const auto waiting = run.turns->placed(contentID);
  if (waiting.empty()) return;
  std::int64_t bytes = 0;
  for (const auto& w : waiting) {
    bytes += w.file.size;
    try {
      if (copy) {
        db_->recordImportItem(outcome.runID, w.file.id, "duplicate", contentID, itemNameOf(w.file.relPath),
                              copy->relPath, copy->fileID, false, std::nullopt, w.groupKey, duplicateDetail);
        ++outcome.duplicates;
      } else {
        db_->recordImportItem(outcome.runID, w.file.id, "skipped", contentID, itemNameOf(w.file.relPath), std::nullopt,
                              std::nullopt, false, std::nullopt, w.groupKey, unrecordedDetail);
        ++outcome.skipped;
      }
    } catch (const std::exception& e) {
      // The next run books this file.
      ++outcome.failed;
      outcome.errors.push_back(w.file.relPath + ": " + errorText(e));
    }
  }
  run.meter->update([&](auto& m) {
    m.processed += static_cast<std::int64_t>(waiting.size());
    m.doneBytes += bytes;
  });
}

void ArchiveImporter::analyseFromSource(const fs::path& sourceFile, std::int64_t contentID,
                                        const std::optional<FileDigest>& digest, std::stop_token stop) {
  // Only bytes proven to be the content's own may speak for it.
  const auto read = digest ? *digest : FileHasher::sha256(sourceFile, nullptr, stop);
  if (read.sha256 != db_->sha256(contentID)) return;  // the copy will refuse the changed file
  const auto analysis = MetadataReader::analyze(sourceFile, read.size);
  db_->saveAnalysis(contentID, analysis.metadata, analysis.integrity, analysis.detail);
}

void ArchiveImporter::stageResource(const std::string& assetID, const PhotosProvider::ResourcePath& resource,
                                    const fs::path& staged, bool allowNetwork, std::stop_token stop) {
  for (std::size_t attempt = 0;; ++attempt) {
    const bool retriesLeft = attempt < retryDelays_.size();
    try {
      library_->write(assetID, resource.kind, resource.fileName, staged, allowNetwork, stop);
      return;
    } catch (const PhotosError& e) {
      if (e.kind() != PhotosError::Case::networkFailed || !retriesLeft) throw;
    } catch (const CancellationError&) {
      // Only a stop of our own is a cancellation; the system stopping the
      // request is retried like a network failure.
      if (stop.stop_requested()) throw;
      if (!retriesLeft)
        throw PhotosError::networkFailed(PhotosError::subjectOf(assetID, resource.fileName),
                                         "Abruf vom System abgebrochen");
    }
    std::error_code ignored;
    fs::remove(staged, ignored);
    if (!clock_->sleep(retryDelays_[attempt], stop)) throw CancellationError();
  }
}

}  // namespace orrin
