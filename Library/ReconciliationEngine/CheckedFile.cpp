/*
 * Opens a file below a root through folder descriptors, remembers its attributes and lets it be
 * trashed or unlinked only after checking them again. `open` fixes folder, name, descriptor and
 * identity; `read` keeps a digest; `remove` asks `unchanged` first and turns to `settled`, which
 * needs that digest, when attributes differ. `WriteRoots` sits on top: it caches one resolved root
 * per source id with its pinned identity, and `openCopy` hands both to `openUnlessGone`, which
 * tells a missing file from a missing root.
 */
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
  // 2 s and 5 ns give 2000000005; 64 bits reach about 292 years either side of 1970.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

/// The identity of `name` in `folder` (AT_FDCWD: a path; empty with
/// AT_EMPTY_PATH: the folder descriptor's own file), never through a link.
std::optional<CheckedFile::Identity> identityAt(const FileStatus& status, int folder, const char* name,
                                                int flags = 0) {
  struct stat info {};
  // The no-follow flag is added whatever the caller passes, so a link put at the name yields the
  // link's own inode and cannot match the file's identity.
  if (fileStatus(status, folder, name, &info, flags | AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return CheckedFile::Identity::of(info);
}

std::optional<CheckedFile::Identity> identityOf(const FileStatus& status, int fd) {
  return identityAt(status, fd, "", AT_EMPTY_PATH);
}

/// What `open` throws when nothing exists at the path below the root it
/// opened: the open's own error, and the root as it was opened.
class NotFoundBelowRoot : public std::system_error {
 public:
  NotFoundBelowRoot(const std::system_error& error, std::optional<CheckedFile::Identity> root)
      : std::system_error(error), root(root) {}

  // Absent when the opened root could not be read; `openUnlessGone` then rethrows instead of
  // reporting the file as gone.
  std::optional<CheckedFile::Identity> root;
};

/// The folder `part` below `parent`, entered without following a link.
FileDescriptor enterFolder(int parent, const std::string& part, const std::string& relPath) {
  FileDescriptor next(::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (next) return next;
  // Saved first, because the lookup below may overwrite errno.
  const int error = errno;
  struct stat info {};
  // The failed open may report a link merely as "not a directory"; the lookup gives links one
  // error, ELOOP.
  if (::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    throw systemError(ELOOP, relPath, "Ordner ist ein symbolischer Verweis und wird nicht verfolgt");
  // A missing folder keeps its own error code here, by which `open` recognises a path that does
  // not exist.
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

CheckedFile CheckedFile::open(const fs::path& root, const std::string& relPath, const FileStatus& status) {
  const auto url = joinChecked(root, relPath);
  if (!url) throw OrrinError::deletionNotSafe("Ungültiger Pfad: " + relPath);
  CheckedFile opened;
  opened.status_ = status;
  opened.relPath_ = relPath;
  opened.url_ = *url;
  opened.folder_ = FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Thrown outside the try block, so a root that does not exist stays a plain error and is never
  // taken for a missing file.
  if (!opened.folder_) throw systemError(errno, relPath, "Ordner lässt sich nicht öffnen");
  // Read from the descriptor, not the path, so it describes the folder the walk really starts in
  // even if something else is mounted there meanwhile.
  const auto rootAsOpened = identityOf({}, opened.folder_.get());
  try {
    // joinChecked refused empty, "." and ".." components.
    std::size_t start = 0;
    // For "2024/05/a.jpg" this enters "2024", then "05", and leaves `start` at 8, so the name is
    // "a.jpg". Without a slash the folder stays the root.
    for (auto slash = relPath.find('/'); slash != std::string::npos; slash = relPath.find('/', start)) {
      opened.folder_ = enterFolder(opened.folder_.get(), relPath.substr(start, slash - start), relPath);
      start = slash + 1;
    }
    opened.name_ = relPath.substr(start);
    opened.file_ = openRegularForReadingAt(opened.folder_.get(), opened.name_, opened.url_,
                                           relPath + ": " + std::string(cannotOpenText));
  } catch (const std::system_error& error) {
    // Only "does not exist" is turned into the special error; a refused permission or a link on
    // the way proves nothing about the file and passes through.
    if (error.code() == std::errc::no_such_file_or_directory) throw NotFoundBelowRoot(error, rootAsOpened);
    throw;
  }
  // Taken from the open file rather than its name, so a rename in between cannot pair one file's
  // identity with another's descriptor.
  const auto identity = identityOf(status, opened.file_.get());
  if (!identity) throw systemError(errno, relPath, "Datei lässt sich nicht lesen");
  opened.identity_ = *identity;
  return opened;
}

std::optional<CheckedFile> CheckedFile::openUnlessGone(const fs::path& root, const std::optional<Identity>& pinned,
                                                       const std::string& relPath, const FileStatus& status) {
  try {
    return open(root, relPath, status);
  } catch (const NotFoundBelowRoot& error) {
    // Compares device and inode only: a folder's times change whenever an entry is added or
    // removed, so full equality would fail for the same root.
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
  // Follows a link at the root just as `open` does, so both identities name the same folder.
  if (::stat(root.c_str(), &info) != 0) return std::nullopt;
  return Identity::of(info);
}

FileDigest CheckedFile::read(std::stop_token stop) {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) throw systemError(errno, relPath_, "Datei lässt sich nicht lesen");
  ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // If hashing throws, the digest of an earlier read stays in place.
  read_ = FileHasher::sha256(file_.get(), nullptr, stop);
  return *read_;
}

bool CheckedFile::unchanged() const {
  // The first lookup goes through the held folder, the second through the full path. If a parent
  // folder was renamed and replaced, only the second notices. A failed lookup equals no identity
  // and counts as changed.
  return identityAt(status_, folder_.get(), name_.c_str()) == identity_ &&
         identityAt(status_, AT_FDCWD, url_.c_str()) == identity_;
}

bool CheckedFile::settled(std::stop_token stop) {
  // Without an earlier `read` there are no bytes to compare with, so differing attributes alone
  // refuse the removal.
  if (!read_) return false;
  try {
    FileDescriptor again = openRegularForReadingAt(folder_.get(), name_, url_);
    // Another file under the name is a change whatever its bytes: it may be
    // another copy renamed there, whose own name is gone.
    const auto identity = identityOf(status_, again.get());
    if (!identity || !identity->sameFile(identity_)) return false;
    ::posix_fadvise(again.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (FileHasher::sha256(again.get(), nullptr, stop) != *read_) return false;
    file_ = std::move(again);
    identity_ = *identity;
  } catch (const CancellationError&) {
    // Caught ahead of the general handler, so a stop is not reported as a changed file.
    throw;
  } catch (const std::exception&) {
    return false;  // gone, or no longer a regular file: changed
  }
  // The identity adopted above dates from before the second hash, so a write during that read
  // shows up here.
  return unchanged();
}

void CheckedFile::remove(Fallback fallback, const std::string& changedReason, const Trash::Mover& trash,
                         const Trash::Removal& removal, std::stop_token stop) {
  // The second full read is spent only when the attributes differ.
  if (!unchanged() && !settled(std::move(stop))) throw OrrinError::deletionNotSafe(changedReason);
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
  // The attempt at the trash took time, so the check is repeated. `settled` is not consulted now:
  // a mere attribute difference already refuses the deletion.
  if (!unchanged()) throw OrrinError::deletionNotSafe(changedReason);
  // Resolved in the held folder, so a path replaced higher up cannot redirect the deletion.
  if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0)
    throw systemError(errno, relPath_, "Datei lässt sich nicht löschen");
}

WriteRoots::Root& WriteRoots::rootOf(const Source& source) {
  // Map entries do not move when others are added, so references handed out earlier stay valid.
  if (const auto found = roots_.find(source.id); found != roots_.end()) return found->second;
  auto resolved = SourceAccess::resolve(source, true, environment_);
  const auto pinned = CheckedFile::rootIdentity(source, true, resolved.url);
  if (trash_) Trash::sweep(resolved.url, *trash_);
  // The path is moved away last, since pinning and sweeping still read it. An absent pin is cached
  // too: missing files of that store then raise errors for the rest of the run.
  return roots_.try_emplace(source.id, std::move(resolved.url), pinned).first->second;
}

const fs::path& WriteRoots::of(const Source& source) { return *rootOf(source).scope.url; }

std::optional<CheckedFile> WriteRoots::openCopy(const Source& source, const std::string& relPath) {
  const auto& root = rootOf(source);
  return CheckedFile::openUnlessGone(*root.scope.url, root.pinned, relPath, status_);
}

std::optional<std::int64_t> WriteRoots::trashedCopy(const Source& source, const std::string& relPath,
                                                    const Bytes& sha, std::stop_token stop) {
  // Resolves the root even when no trash folders were given, so a store that cannot be resolved
  // throws here.
  const auto url = joinChecked(of(source), relPath);
  if (!trash_ || !url) return std::nullopt;
  const auto copy = trashedCopyWith(Trash::entriesFrom(*url, *trash_), sha, stop);
  if (!copy) return std::nullopt;
  return copy->size;
}

}  // namespace orrin
