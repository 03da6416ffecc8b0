#pragma once
// The one way bytes enter a target folder (archive, backup, edits folders).
// A copy streams into a hidden temporary file ".tam-<UUID>.tmp" in the
// target folder while hashing, is flushed to the device, read back from it
// and hashed again, and only a file whose digest and size are proven gets a
// final name, through a rename that never replaces an existing entry. A
// taken name gets the next free suffix " (2)" ... " (10000)" before its
// extension. A process killed at any moment leaves at most a temporary
// file, which the scanner never records and a later sweep removes.
//
// Folders below a target root are opened and created one component at a
// time without following symbolic links, so a link planted in the archive
// or a backup cannot redirect a copy. The root itself is taken as given.
//
// Also here: the archive's folder layout. Every imported file lands in a
// year and month folder of its capture date ("%04d/%02d", Gregorian
// calendar), a file without a plausible date in "Unsortiert"; no date is
// ever made up.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Core/Models.hpp"
#include "Core/TransferMeter.hpp"
#include "Platform/TemporaryName.hpp"
#include "Platform/TimeZone.hpp"

namespace orrin::SafeCopier {

inline constexpr std::size_t chunkSize = 8 * 1024 * 1024;
inline constexpr int highestIndex = 10000;
inline constexpr double staleAge = 86400.0;
using orrin::temporaryPrefix;
using orrin::temporarySuffix;

/// A folder below a target root. `relative` is "/"-separated (empty: the
/// root itself); every component is created or entered without following a
/// symbolic link. With `device` set, the root must still lie on that device
/// (st_dev), so a volume that vanished under its mount point is never
/// written into the empty mount point instead.
struct Folder {
  std::filesystem::path root;
  std::string relative;
  std::optional<dev_t> device;

  /// The root with its device as it is now (none when it cannot be read).
  static Folder pinned(const std::filesystem::path& root, std::string relative = {});
  /// The same root and device, `relative` below it.
  Folder below(std::string relative) const { return {root, std::move(relative), device}; }
  std::filesystem::path url() const;

  bool operator==(const Folder&) const = default;
};

/// The system calls through which copies read sources, write temporary
/// files and place them, on open descriptors and on names relative to an
/// open folder (never a path that could lead through a link); tests replace
/// some to inject faults. An empty member uses the real call. Each returns
/// like the system call (-1 and errno on failure).
struct SystemCalls {
  std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
  std::function<ssize_t(int fd, const void* buffer, std::size_t size)> write;
  /// renameat2 with RENAME_NOREPLACE
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> renameNoReplace;
  /// linkat without following links
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> link;
  /// flushes a copied or staged file to the device
  std::function<int(int fd)> fsync;
};

/// The outcome of one copy or adoption.
struct Result {
  std::filesystem::path destination;
  Bytes sha256;
  std::int64_t size = 0;
  bool renamed = false;  ///< the final name differs from the preferred one

  bool operator==(const Result&) const = default;
};

/// Copies `source` into `folder` (created as needed) under `preferredName`
/// (none: the source's name) or the first free numbered name from
/// `startIndex` on (below 2: the plain name first). With `expectedSHA256`
/// the streamed bytes must have that digest. The copy carries the source's
/// modification date. Reads and writes count into `meter`; `stop` is
/// honoured before every chunk and during the read-back. Bytes move and
/// names are placed through `calls`. Throws
/// `OrrinError::verificationFailed`, `OrrinError::destinationExists` (all
/// names taken), `OrrinError::database` (temporary file, placement,
/// invalid name), `CancellationError` or `std::system_error` (among them
/// NotRegularFileError, at once, for a source that is a FIFO or device);
/// nothing is left behind then.
Result copy(const std::filesystem::path& source, const Folder& folder,
            const std::optional<std::string>& preferredName, int startIndex,
            const std::optional<Bytes>& expectedSHA256, TransferMeter* meter, std::stop_token stop = {},
            const SystemCalls& calls = {});

/// Places a complete staged file (on the folder's volume) under
/// `preferredName` or the next free numbered name. A staged file whose
/// digest differs from `expectedSHA256`, or whose size differs from a
/// positive `expectedSize`, is deleted and `OrrinError::verificationFailed`
/// is thrown; when placing fails, it stays where it is. A staged name that
/// leads to no regular file throws NotRegularFileError. Placed through `calls`.
Result adopt(const std::filesystem::path& staged, const Folder& folder, const std::string& preferredName,
             int startIndex, const std::optional<Bytes>& expectedSHA256,
             std::optional<std::int64_t> expectedSize, const SystemCalls& calls = {});

/// Writes `bytes` to a new temporary file in `folder` (created as needed)
/// and flushes it (through `calls`); returns its path, for `adopt`. Throws
/// like `copy`.
std::filesystem::path writeTemporary(const Folder& folder, std::span<const std::uint8_t> bytes,
                                     const SystemCalls& calls = {});

/// The smallest index 1 ... 10000 at which every name's candidate is free
/// in the folder (compared in NFC and lower case); 1 when none is. Sweeps
/// stale temporary files first. Reserves nothing.
int firstFreeIndex(const std::vector<std::string>& names, const Folder& folder);

/// "IMG.JPG" at 2 -> "IMG (2).JPG"; "README" at 3 -> "README (3)";
/// "clip.tar.gz" at 2 -> "clip.tar (2).gz"; below 2 the name unchanged.
/// A numbered name longer than a file name may be (255 bytes) has its stem
/// shortened at a character boundary; the extension stays.
std::string candidateName(std::string_view name, int index);

/// A copy that an earlier run placed under `name` (or a numbered name of it
/// up to `index`) but stopped before recording: the first regular file
/// there, not a link, that `isKnown` does not claim, whose size matches
/// `size` when given and whose digest is `sha256`. Nothing when there is
/// none or the folder cannot be read.
std::optional<Result> placedEarlier(const Folder& folder, const std::string& name, int index,
                                    std::optional<std::int64_t> size, const Bytes& sha256,
                                    const std::function<bool(const std::string& fileName)>& isKnown,
                                    std::stop_token stop = {});

/// Deletes the folder's regular files named ".tam-*.tmp" whose modification
/// date lies more than `olderThan` seconds before `now`; never follows a
/// link, never removes a folder, never the file of a copy still running in
/// this process. Returns how many were deleted.
int removeStaleTemporaries(const Folder& folder, double olderThan, Date now);

/// The target folders of one run, each swept once: before the run's first
/// copy into a folder, the stale temporary files of earlier, stopped runs
/// there go (`removeStaleTemporaries` at `staleAge`).
class SweptFolders {
 public:
  /// Sweeps the folder unless this run already did. Callable from any thread.
  void sweepOnce(const Folder& folder);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> swept_;
};

using orrin::temporaryName;
using orrin::isTemporaryName;

/// The folder of every file without a plausible capture date.
inline constexpr std::string_view undatedDirectory = "Unsortiert";

/// Plausible dates lie strictly after 1825-01-01T00:00:00Z ...
inline constexpr Date earliestPlausibleDate = -4575744000.0;
/// ... and strictly before now plus one day.
inline constexpr double plausibleLeadSeconds = 86400.0;

/// The date lies strictly between the two bounds; NaN never does.
bool isPlausible(Date date, Date now);

/// The archive folder of a capture, relative to the archive root: year and
/// month of `date` in the zone of `utcOffset` (seconds east of UTC) when it
/// is given and a zone can be made of it, else in `timeZone`; "Unsortiert"
/// when the date is absent or not plausible at `now`.
std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone, Date now);
/// The same at the current time.
std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone);

/// `root` with the relative folder appended (two levels for a month
/// folder, one for "Unsortiert").
std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone, Date now);
/// The same at the current time.
std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone);

}  // namespace orrin::SafeCopier
