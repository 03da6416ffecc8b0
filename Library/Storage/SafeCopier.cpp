#include "Storage/SafeCopier.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "HashEngine/FileHasher.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/InFlightNames.hpp"
#include "Platform/FolderEntries.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/TextCase.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::SafeCopier {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// System calls: the caller's replacements, else the real ones.

ssize_t readSome(const SystemCalls& calls, int fd, void* buffer, std::size_t size) {
  return calls.read ? calls.read(fd, buffer, size) : ::read(fd, buffer, size);
}

ssize_t writeSome(const SystemCalls& calls, int fd, const void* buffer, std::size_t size) {
  return calls.write ? calls.write(fd, buffer, size) : ::write(fd, buffer, size);
}

int renameNoReplace(const SystemCalls& calls, int fromDir, const char* from, int toDir, const char* to) {
  if (calls.renameNoReplace) return calls.renameNoReplace(fromDir, from, toDir, to);
  return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
}

int linkName(const SystemCalls& calls, int fromDir, const char* from, int toDir, const char* to) {
  return calls.link ? calls.link(fromDir, from, toDir, to) : ::linkat(fromDir, from, toDir, to, 0);
}

int flush(const SystemCalls& calls, int fd) { return calls.fsync ? calls.fsync(fd) : ::fsync(fd); }

std::system_error systemError(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

std::string quoted(const fs::path& path) { return "„" + path.string() + "“"; }

// ---------------------------------------------------------------------------
// Folders

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = std::min(relative.find('/', start), relative.size());
    parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  if (relative.empty()) parts.clear();
  return parts;
}

/// Opens one folder below `parent` without following a link; creates it
/// first when asked. Throws with the folder's path.
FileDescriptor enterFolder(int parent, std::string_view name, bool create, const fs::path& path) {
  const std::string n(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileDescriptor fd(::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      struct stat st {};
      if (::fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw systemError(ELOOP, "Zielordner " + quoted(path) + " ist ein symbolischer Verweis und wird nicht verfolgt");
    }
    if (error != ENOENT || !create) throw systemError(error, "Zielordner " + quoted(path) + " nicht verfügbar");
    if (::mkdirat(parent, n.c_str(), 0755) == 0)
      ::fsync(parent);  // the new folder's entry reaches the device with the first file in it
    else if (errno != EEXIST)
      throw systemError(errno, "Zielordner " + quoted(path) + " kann nicht angelegt werden");
  }
  throw systemError(ENOENT, "Zielordner " + quoted(path) + " nicht verfügbar");
}

/// The folder's descriptor: the root as given (never created: a missing
/// root is a vanished volume), every component below it entered without
/// following links and created when `create` is set.
FileDescriptor openFolder(const Folder& folder, bool create) {
  FileDescriptor fd(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw systemError(errno, "Zielordner " + quoted(folder.root) + " nicht verfügbar");
  if (folder.device) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != *folder.device)
      throw OrrinError::sourceUnavailable(folder.root.string() + " liegt nicht mehr auf dem erwarteten Datenträger");
  }
  fs::path path = folder.root;
  for (const auto name : components(folder.relative)) {
    path /= std::string(name);
    if (!isPlainName(name)) throw systemError(EINVAL, "Ungültiger Zielordner " + quoted(path));
    fd = enterFolder(fd.get(), name, create, path);
  }
  return fd;
}

// Temporary files of the copies running in this process. Such a file carries
// the source's (usually old) date from before its read-back until it is
// placed, so by its age alone a sweep for a parallel copy into the same
// folder would take it for the leftover of a killed copy.
InFlightNames temporariesInFlight;

/// Deletes the entry when it is a stale temporary file of ours: a regular
/// file (never a link or a folder) with the temporary pattern, older than
/// `olderThan`, and not the file of a copy still running here.
bool removeIfStale(int folderFD, const std::string& name, double olderThan, Date now) {
  if (!isTemporaryName(name) || temporariesInFlight.contains(name)) return false;
  struct stat st {};
  if (::fstatat(folderFD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return now - dateOf(st.st_mtim) > olderThan && ::unlinkat(folderFD, name.c_str(), 0) == 0;
}

int sweep(int folderFD, double olderThan, Date now) {
  int removed = 0;
  for (const auto& name : entryNames(folderFD)) removed += removeIfStale(folderFD, name, olderThan, now) ? 1 : 0;
  return removed;
}

/// Sweeps the folder and returns the names left, folded; one listing for
/// both, since month folders can hold thousands of files.
std::unordered_set<std::string> sweptTakenNames(int folderFD) {
  std::unordered_set<std::string> taken;
  const auto now = currentDate();
  for (const auto& name : entryNames(folderFD)) {
    if (!removeIfStale(folderFD, name, staleAge, now)) taken.insert(folded(name));
  }
  return taken;
}

// ---------------------------------------------------------------------------
// Placing

enum class Placement { placed, taken };

[[noreturn]] void placementFailed(std::string_view what, int error, const fs::path& destination) {
  throw OrrinError::database(std::string(what) + " (" + systemErrorText(error) + "): " + destination.string());
}

bool renameUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY;
}

bool linkUnsupported(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
}

/// Gives the file `from` the name `to` unless `to` exists. The no-replace
/// rename decides atomically; where the file system lacks it, a hard link
/// (atomic as well, and never an empty or partial file under the final
/// name); only where neither exists, an exclusively created empty
/// reservation that the file is then renamed over.
Placement moveExclusive(const SystemCalls& calls, int fromDir, const std::string& from, int toDir,
                        const std::string& to, const fs::path& destination) {
  if (renameNoReplace(calls, fromDir, from.c_str(), toDir, to.c_str()) == 0) return Placement::placed;
  const int renameError = errno;
  if (renameError == EEXIST) return Placement::taken;
  if (!renameUnsupported(renameError)) placementFailed("Ablage fehlgeschlagen", renameError, destination);

  if (linkName(calls, fromDir, from.c_str(), toDir, to.c_str()) == 0) {
    ::unlinkat(fromDir, from.c_str(), 0);  // left over, it is only a stale temporary file
    return Placement::placed;
  }
  const int linkError = errno;
  if (linkError == EEXIST) return Placement::taken;
  if (!linkUnsupported(linkError)) placementFailed("Ablage fehlgeschlagen", linkError, destination);

  FileDescriptor reservation(
      ::openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!reservation) {
    if (errno == EEXIST) return Placement::taken;
    placementFailed("Reservierung fehlgeschlagen", errno, destination);
  }
  reservation.reset();
  if (::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0) return Placement::placed;
  const int error = errno;
  ::unlinkat(toDir, to.c_str(), 0);
  placementFailed("Ablage fehlgeschlagen", error, destination);
}

/// The folder entry itself must reach the device too, or a crash could
/// lose the new name although the file's bytes were flushed. The file is
/// placed by now: a failure here is logged, not thrown, or the caller would
/// leave a good copy unregistered. File systems that cannot sync a folder
/// (EINVAL) keep it as durable as they can.
void syncFolder(int folderFD, const fs::path& destination) {
  if (::fsync(folderFD) != 0 && errno != EINVAL && errno != EROFS)
    Log::orrin().error("Ordner nicht gesichert (" + std::string(std::strerror(errno)) + "): " + destination.string());
}

/// Tries the candidate names from `startIndex` on; throws when all are taken.
Result place(const SystemCalls& calls, int fromDir, const std::string& from, int folderFD, const Folder& folder,
             const std::string& name, int startIndex, const FileDigest& digest) {
  const auto url = folder.url();
  for (int index = std::max(1, startIndex); index <= highestIndex; ++index) {
    const auto candidate = candidateName(name, index);
    const auto destination = url / candidate;
    if (moveExclusive(calls, fromDir, from, folderFD, candidate, destination) == Placement::taken) continue;
    syncFolder(folderFD, destination);
    return Result{destination, digest.sha256, digest.size, candidate != name};
  }
  throw OrrinError::destinationExists((url / name).string());
}

void requirePlainName(const std::string& name) {
  if (!isPlainName(name)) throw OrrinError::database("Ungültiger Dateiname: " + name);
}

// ---------------------------------------------------------------------------
// Streaming

void writeAll(const SystemCalls& calls, int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = writeSome(calls, fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError(errno, "Schreibfehler");
    }
    if (n == 0) throw systemError(EIO, "Schreibfehler");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t readChunk(const SystemCalls& calls, int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = readSome(calls, fd, buffer + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError(errno, "Lesefehler");
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

/// Streams `source` into the open temporary file while hashing, then gives
/// it the source's dates and flushes it to the device.
FileDigest streamCopy(const SystemCalls& calls, int source, int target, TransferMeter* meter,
                      std::stop_token stop) {
  // One pass over the source: the digest is computed while the bytes are written.
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunkSize]);
  FileHasher::Streaming context;
  FileDigest digest;
  for (;;) {
    if (stop.stop_requested()) throw CancellationError();
    const auto n = readChunk(calls, source, buffer.get(), chunkSize);
    if (n == 0) break;
    context.update({buffer.get(), n});
    if (meter) meter->addRead(static_cast<std::int64_t>(n));
    writeAll(calls, target, buffer.get(), n);
    if (meter) meter->addWritten(static_cast<std::int64_t>(n));
    digest.size += static_cast<std::int64_t>(n);
  }
  digest.sha256 = context.finish();
  return digest;
}

}  // namespace

// ---------------------------------------------------------------------------

Folder Folder::pinned(const fs::path& root, std::string relative) {
  Folder folder{root, std::move(relative), std::nullopt};
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) folder.device = st.st_dev;
  return folder;
}

fs::path Folder::url() const {
  fs::path path = root;
  for (const auto name : components(relative)) path /= std::string(name);
  return path;
}

std::string candidateName(std::string_view name, int index) {
  if (index < 2) return std::string(name);
  const auto extension = extensionOf(name);
  std::string suffix = " (" + std::to_string(index) + ")";
  if (!extension.empty()) {
    suffix += '.';
    suffix += extension;
  }
  // A long name gives up the end of its stem (never half a character) so
  // that the numbered name still fits the file system's limit.
  const std::size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
  return std::string(utf8Prefix(stemOf(name), room)) + suffix;
}

int removeStaleTemporaries(const Folder& folder, double olderThan, Date now) {
  try {
    const auto fd = openFolder(folder, false);
    return sweep(fd.get(), olderThan, now);
  } catch (const std::exception&) {
    return 0;  // a folder that cannot be opened holds nothing to sweep
  }
}

void SweptFolders::sweepOnce(const Folder& folder) {
  {
    const std::lock_guard lock(mutex_);
    if (!swept_.insert(folder.url().string()).second) return;
  }
  // Outside the lock: a copy of this run that starts meanwhile is in flight
  // and never swept.
  removeStaleTemporaries(folder, staleAge, currentDate());
}

int firstFreeIndex(const std::vector<std::string>& names, const Folder& folder) {
  FileDescriptor fd;
  try {
    fd = openFolder(folder, false);
  } catch (const std::exception&) {
    return 1;
  }
  const auto taken = sweptTakenNames(fd.get());
  if (names.empty()) return 1;
  for (int index = 1; index <= highestIndex; ++index) {
    const bool free = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
      return !taken.contains(folded(candidateName(name, index)));
    });
    if (free) return index;
  }
  return 1;
}

std::optional<Result> placedEarlier(const Folder& folder, const std::string& name, int index,
                                    std::optional<std::int64_t> size, const Bytes& sha256,
                                    const std::function<bool(const std::string& fileName)>& isKnown,
                                    std::stop_token stop) {
  FileDescriptor folderFD;
  try {
    folderFD = openFolder(folder, false);
  } catch (const std::exception&) {
    return std::nullopt;  // no folder, no earlier copy
  }
  for (int i = 1; i <= std::min(index, highestIndex); ++i) {
    const auto candidate = candidateName(name, i);
    struct stat st {};
    if (::fstatat(folderFD.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((size && st.st_size != *size) || isKnown(candidate)) continue;
    FileDescriptor file;
    try {
      file = openRegularForReadingAt(folderFD.get(), candidate, folder.url() / candidate);
    } catch (const std::system_error&) {
      continue;  // swapped for something else since the look: no earlier copy of ours
    }
    const auto digest = FileHasher::sha256(file.get(), nullptr, stop);
    if (digest.sha256 == sha256) return Result{folder.url() / candidate, digest.sha256, digest.size, candidate != name};
  }
  return std::nullopt;
}

Result copy(const fs::path& source, const Folder& folder, const std::optional<std::string>& preferredName,
            int startIndex, const std::optional<Bytes>& expectedSHA256, TransferMeter* meter, std::stop_token stop,
            const SystemCalls& calls) {
  const std::string name = preferredName.value_or(source.filename().string());
  requirePlainName(name);
  const auto folderFD = openFolder(folder, true);

  FileDescriptor input = openRegularForReading(source);
  posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat sourceStat {};
  const bool haveDates = ::fstat(input.get(), &sourceStat) == 0;

  const auto temporary = temporaryName();
  const auto temporaryPath = folder.url() / temporary;
  const InFlightNames::Held inFlight(temporariesInFlight, temporary);
  FileDescriptor output(
      ::openat(folderFD.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!output) throw OrrinError::database("Temporäre Datei konnte nicht angelegt werden: " + temporaryPath.string());
  // Every exit removes the temporary file; after placing, nothing is left under its name.
  struct Cleanup {
    int folder;
    const std::string& name;
    ~Cleanup() { ::unlinkat(folder, name.c_str(), 0); }
  } cleanup{folderFD.get(), temporary};

  const auto streamed = streamCopy(calls, input.get(), output.get(), meter, stop);
  input.reset();
  if (expectedSHA256 && *expectedSHA256 != streamed.sha256)
    throw OrrinError::verificationFailed(source.string());
  if (haveDates) {
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    ::futimens(output.get(), times);  // a copy without the source's dates is still a good copy
  }
  if (flush(calls, output.get()) != 0) throw systemError(errno, "Schreibfehler beim Sichern auf den Datenträger");
  if (output.close() != 0) throw systemError(errno, "Schreibfehler beim Schließen");

  // Read back what the device holds, not what the page cache remembers.
  FileDescriptor readBack =
      openRegularForReadingAt(folderFD.get(), temporary, temporaryPath, "Kopie lässt sich nicht lesen");
  posix_fadvise(readBack.get(), 0, 0, POSIX_FADV_DONTNEED);
  const auto stored = FileHasher::sha256(readBack.get(), nullptr, stop);
  readBack.reset();
  if (stored != streamed) throw OrrinError::verificationFailed(temporaryPath.string());

  return place(calls, folderFD.get(), temporary, folderFD.get(), folder, name, startIndex, streamed);
}

Result adopt(const fs::path& staged, const Folder& folder, const std::string& preferredName, int startIndex,
             const std::optional<Bytes>& expectedSHA256, std::optional<std::int64_t> expectedSize,
             const SystemCalls& calls) {
  requirePlainName(preferredName);
  const FileDescriptor file = openRegularForReading(staged);
  const auto digest = FileHasher::sha256(file.get());
  const bool sizeDiffers = expectedSize && *expectedSize > 0 && *expectedSize != digest.size;
  if ((expectedSHA256 && *expectedSHA256 != digest.sha256) || sizeDiffers) {
    ::unlink(staged.c_str());
    throw OrrinError::verificationFailed(preferredName +
                                         ": Prüfsumme oder Größe weicht vom inventarisierten Stand ab");
  }
  if (flush(calls, file.get()) != 0) throw systemError(errno, "Schreibfehler beim Sichern auf den Datenträger");

  const auto folderFD = openFolder(folder, true);
  const auto parent = staged.has_parent_path() ? staged.parent_path() : fs::path(".");
  const FileDescriptor stagedFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!stagedFolder) throw systemError(errno, "Ordner " + quoted(parent) + " nicht verfügbar");
  return place(calls, stagedFolder.get(), staged.filename().string(), folderFD.get(), folder, preferredName,
               startIndex, digest);
}

fs::path writeTemporary(const Folder& folder, std::span<const std::uint8_t> bytes, const SystemCalls& calls) {
  const auto folderFD = openFolder(folder, true);
  const auto name = temporaryName();
  const auto path = folder.url() / name;
  FileDescriptor output(
      ::openat(folderFD.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!output) throw OrrinError::database("Temporäre Datei konnte nicht angelegt werden: " + path.string());
  try {
    writeAll(calls, output.get(), bytes.data(), bytes.size());
    if (flush(calls, output.get()) != 0) throw systemError(errno, "Schreibfehler beim Sichern auf den Datenträger");
    if (output.close() != 0) throw systemError(errno, "Schreibfehler beim Schließen");
  } catch (...) {
    ::unlinkat(folderFD.get(), name.c_str(), 0);
    throw;
  }
  return path;
}

}  // namespace orrin::SafeCopier
