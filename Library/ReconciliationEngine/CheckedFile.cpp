#include "ReconciliationEngine/CheckedFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "Core/Models.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/Trash.hpp"
#include "Storage/TrashedCopy.hpp"

namespace orrin {

namespace fs = std::filesystem;

namespace {

std::system_error systemError(int error, const std::string& relPath, const std::string& what) {
  return std::system_error(error, std::generic_category(), relPath + ": " + what);
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

std::optional<CheckedFile::Identity> identityAt(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return CheckedFile::Identity::of(info);
}

std::optional<CheckedFile::Identity> identityAt(const fs::path& url) {
  struct stat info {};
  if (::lstat(url.c_str(), &info) != 0) return std::nullopt;
  return CheckedFile::Identity::of(info);
}

std::optional<CheckedFile::Identity> identityOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return CheckedFile::Identity::of(info);
}

/// What `open` throws when nothing exists at the path below the root it
/// opened: the open's own error, and the root as it was opened.
class NotFoundBelowRoot : public std::system_error {
 public:
  NotFoundBelowRoot(const std::system_error& error, std::optional<CheckedFile::Identity> root)
      : std::system_error(error), root(root) {}

  std::optional<CheckedFile::Identity> root;
};

/// The folder `part` below `parent`, entered without following a link.
FileDescriptor enterFolder(int parent, const std::string& part, const std::string& relPath) {
  FileDescriptor next(::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (next) return next;
  const int error = errno;
  struct stat info {};
  if (::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    throw systemError(ELOOP, relPath, "Ordner ist ein symbolischer Verweis und wird nicht verfolgt");
  throw systemError(error, relPath, "Ordner lässt sich nicht öffnen");
}

}  // namespace

CheckedFile::Identity CheckedFile::Identity::of(const struct stat& info) {
  return {
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::int64_t>(info.st_size),
      .modifiedNanoseconds = nanoseconds(info.st_mtim),
      .changedNanoseconds = nanoseconds(info.st_ctim),
  };
}

CheckedFile CheckedFile::open(const fs::path& root, const std::string& relPath) {
  const auto url = joinChecked(root, relPath);
  if (!url) throw OrrinError::deletionNotSafe("Ungültiger Pfad: " + relPath);
  CheckedFile opened;
  opened.relPath_ = relPath;
  opened.url_ = *url;
  opened.folder_ = FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.folder_) throw systemError(errno, relPath, "Ordner lässt sich nicht öffnen");
  const auto rootAsOpened = identityOf(opened.folder_.get());
  try {
    // joinChecked refused empty, "." and ".." components.
    std::size_t start = 0;
    for (auto slash = relPath.find('/'); slash != std::string::npos; slash = relPath.find('/', start)) {
      opened.folder_ = enterFolder(opened.folder_.get(), relPath.substr(start, slash - start), relPath);
      start = slash + 1;
    }
    opened.name_ = relPath.substr(start);
    opened.file_ = openRegularForReadingAt(opened.folder_.get(), opened.name_, opened.url_,
                                           relPath + ": " + std::string(cannotOpenText));
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) throw NotFoundBelowRoot(error, rootAsOpened);
    throw;
  }
  struct stat info {};
  if (::fstat(opened.file_.get(), &info) != 0) throw systemError(errno, relPath, "Datei lässt sich nicht lesen");
  opened.identity_ = Identity::of(info);
  return opened;
}

std::optional<CheckedFile> CheckedFile::openUnlessGone(const fs::path& root, const std::optional<Identity>& pinned,
                                                       const std::string& relPath) {
  try {
    return open(root, relPath);
  } catch (const NotFoundBelowRoot& error) {
    if (pinned && error.root && error.root->sameFile(*pinned)) return std::nullopt;
    throw;
  }
}

std::optional<CheckedFile::Identity> CheckedFile::rootIdentity(const Source& source, bool forWriting,
                                                               const fs::path& root) {
  // A root that is no longer the folder its bookmark was made of (the empty
  // mount point of an unmounted share, say) never shows that a file is gone.
  if (!SourceAccess::isBookmarkedFolder(source, forWriting, root)) return std::nullopt;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return std::nullopt;
  return Identity::of(info);
}

FileDigest CheckedFile::read(std::stop_token stop) const {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) throw systemError(errno, relPath_, "Datei lässt sich nicht lesen");
  ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileHasher::sha256(file_.get(), nullptr, stop);
}

bool CheckedFile::unchanged() const {
  return identityAt(folder_.get(), name_) == identity_ && identityAt(url_) == identity_;
}

void CheckedFile::remove(Fallback fallback, const std::string& changedReason, const Trash::Mover& trash,
                         const Trash::Removal& removal) const {
  if (!unchanged()) throw OrrinError::deletionNotSafe(changedReason);
  try {
    if (trash)
      trash(url_, removal);
    else
      Trash::moveToTrash(url_, removal);
    return;
  } catch (const std::exception&) {
    // The trash left the file where it was.
    if (fallback == Fallback::keep) throw;
  }
  if (!unchanged()) throw OrrinError::deletionNotSafe(changedReason);
  if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0)
    throw systemError(errno, relPath_, "Datei lässt sich nicht löschen");
}

WriteRoots::Root& WriteRoots::rootOf(const Source& source) {
  if (const auto found = roots_.find(source.id); found != roots_.end()) return found->second;
  auto resolved = SourceAccess::resolve(source, true, environment_);
  const auto pinned = CheckedFile::rootIdentity(source, true, resolved.url);
  if (trash_) Trash::sweep(resolved.url, *trash_);
  return roots_.try_emplace(source.id, std::move(resolved.url), pinned).first->second;
}

const fs::path& WriteRoots::of(const Source& source) { return *rootOf(source).scope.url; }

std::optional<CheckedFile> WriteRoots::openCopy(const Source& source, const std::string& relPath) {
  const auto& root = rootOf(source);
  return CheckedFile::openUnlessGone(*root.scope.url, root.pinned, relPath);
}

std::optional<std::int64_t> WriteRoots::trashedCopy(const Source& source, const std::string& relPath,
                                                    const Bytes& sha, std::stop_token stop) {
  const auto url = joinChecked(of(source), relPath);
  if (!trash_ || !url) return std::nullopt;
  const auto copy = trashedCopyWith(Trash::entriesFrom(*url, *trash_), sha, stop);
  if (!copy) return std::nullopt;
  return copy->size;
}

}  // namespace orrin
