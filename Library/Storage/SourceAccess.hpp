#pragma once
// The one place where a registered source or target becomes a folder that
// may be read or written: bookmarks of chosen folders, resolving a stored
// source back to its folder on the volume recorded at registration, the
// reachability of a source, and the overlap of registered folders.
//
// A bookmark is a versioned blob of our own. It names the folder the user
// chose, the file system it lies on and the mount that held it, so that the
// folder is found again when its disk is mounted at another place and is
// never taken for what lies below an empty mount point. Byte layout
// (integers little-endian):
//
//   offset  size  field
//   0       4     magic "OBMK"
//   4       1     version (2; version 1 is still read)
//   5       1     flags: bit 0 set = read-only grant; other bits zero
//   6       8     device (st_dev) of the folder when the bookmark was made
//   14      8     inode (st_ino) of the folder
//   22      4+n   path: length n, then n bytes (absolute, resolved, no NUL)
//   ..      4+n   file-system UUID: length n, then n bytes (n = 0: unknown)
//   ..      4+n   path inside the file system: length n, then n bytes
//                 (absolute, from the file system's own root; n = 0 when the
//                 mount is unknown)
//   ..      4+n   source of the mount ("/dev/sdb1", "nas:/export",
//                 "//nas/fotos", ...; n = 0 when unknown or none)
//   ..      4+n   file-system type ("ext4", "nfs4", ...; n = 0: mount unknown)
//   ..      4+n   mount point (absolute; n = 0: mount unknown)
//
// Version 1 ends after the path inside the file system, which it records only
// with a UUID. Nothing may follow the last field; each text is at most 65536
// bytes.
//
// A folder is the bookmarked one only while it lies on the recorded file
// system: the one with the recorded UUID, else (shares have none) the mount of
// the recorded source and type holding it at the recorded path inside; a
// version-1 bookmark without a UUID knows it only by device and inode, and is
// upgraded once they confirm it. The recorded path is kept while it lies on
// the recorded file system. A bookmark is stale when its path no longer leads
// there but its file system is provably mounted elsewhere (the same UUID, or
// a source that names one share and no other mount has): the folder is then
// found below that mount and the caller receives a refreshed bookmark.
// Mount sources such as "tmpfs" or a FUSE program's name are shared by
// unrelated mounts; such a file system is found only where it was recorded.
// Access needs no starting or stopping on this system; `stop` exists so every
// caller ends what it resolved in one place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Platform/MountTable.hpp"

namespace orrin::SourceAccess {

struct Resolved {
  std::filesystem::path url;
  std::optional<Bytes> refreshedBookmark;
};

/// A stored bookmark that cannot be read (damaged, foreign or of a newer
/// version). Its text is German and shown to the user.
class BookmarkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The mounted file systems the functions below consult: the system's own
/// (read anew on each use) unless a table is given, as tests do.
struct Environment {
  std::optional<std::vector<MountTable::Mount>> mounts;
};

/// The folder of a source, for reading (its read bookmark, else its root
/// path) or for writing (its write bookmark only). Throws
/// `OrrinError::writeAccessMissing` when writing is asked of a source without
/// a write grant, `BookmarkError` for a damaged bookmark,
/// `OrrinError::sourceUnavailable` when the folder is missing or lies on
/// another file system than the bookmarked one (its own is not mounted:
/// "nicht verbunden"), and `OrrinError::wrongVolume` when another volume than
/// the registered one holds it or is mounted at the recorded mount point.
/// A refreshed bookmark comes back when the folder was found elsewhere or an
/// older bookmark lacked its mount.
Resolved resolve(const Source& source, bool forWriting, const Environment& environment = {});

/// Whether `url` is the very folder (device and inode) that the source's
/// bookmark, its write bookmark when `forWriting`, was made of; false
/// without such a bookmark or for one that cannot be read.
bool isBookmarkedFolder(const Source& source, bool forWriting, const std::filesystem::path& url);

/// Whether `url` lies on the file system the source's read bookmark recorded,
/// as `resolve` requires of the folder it hands out: never the empty mount
/// point of a share that is away, nor another mount of the same program.
/// True for a source without a read bookmark whose volume (if recorded)
/// holds `url`; false for a bookmark that cannot be read.
bool liesOnRecordedFilesystem(const Source& source, const std::filesystem::path& url,
                              const Environment& environment = {});

/// Whether `url` lies at or below the mount point the source's read
/// bookmark recorded while nothing is mounted there: the empty mount point
/// (or a folder of the disk below it) of a share or disk that is away, never
/// the store. False without a bookmark that recorded its mount.
bool liesAtEmptyMountPoint(const Source& source, const std::filesystem::path& url,
                           const Environment& environment = {});

/// Whether the source's read bookmark recorded a share (a network file
/// system) rather than a disk; reads only the bookmark, never the disk, so
/// the screens may ask. False without a bookmark that recorded its mount.
bool liesOnShare(const Source& source);

/// How a store whose share or disk is away is told, the same on every
/// screen and in every error: "Freigabe nicht eingebunden" for a share,
/// "Datenträger nicht angeschlossen" for a disk.
std::string notConnectedWords(const Source& source);

/// A bookmark of an existing folder (or file), read-only or read-write.
/// Throws `std::filesystem::filesystem_error` when it cannot be examined.
Bytes makeBookmark(const std::filesystem::path& url, bool readOnly,
                   const Environment& environment = {});

struct VolumeIdentity {
  std::optional<std::string> uuid;
  std::optional<std::string> name;

  bool operator==(const VolumeIdentity&) const = default;
};

/// UUID of the file system holding the path, and the volume's name: its
/// label, else the last component of its mount point. Never fails.
VolumeIdentity volumeIdentity(const std::filesystem::path& url,
                              const Environment& environment = {});

/// Ends the access to a resolved folder (nothing to do on this system).
void stop(const std::filesystem::path& url);

/// Ends the access to a resolved folder, if one was set, on every way out.
struct Scope {
  std::optional<std::filesystem::path> url;

  Scope() = default;
  explicit Scope(std::filesystem::path resolved) : url(std::move(resolved)) {}
  ~Scope() {
    if (url) stop(*url);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

/// Reachability of a source.
struct Status {
  enum class Case { online, offline, wrongVolume };

  Case kind = Case::online;
  std::string text;  ///< offline: the error's description; wrongVolume: its short text

  static Status online() { return {Case::online, {}}; }
  static Status offline(std::string text) { return {Case::offline, std::move(text)}; }
  static Status wrongVolume(std::string text) { return {Case::wrongVolume, std::move(text)}; }

  bool operator==(const Status&) const = default;
};

/// A photo-library source is always online; any other is resolved for
/// reading. Never fails.
Status status(const Source& source, const Environment& environment = {});

/// Whether one folder lies inside the other (or both are the same): compared
/// component by component in Unicode NFC and lower case, and, where the
/// folders exist, also by what they really are, so a symbolic link or a bind
/// mount of a folder overlaps the folder.
bool overlaps(std::string_view a, std::string_view b);

/// A registered source that a folder may not be given to.
struct Conflict {
  enum class Case {
    sameFolder,  ///< the folder is the source's own: its files would count twice
    overlap,     ///< the archive or a backup lies in the other or is the other
  };

  Case kind = Case::overlap;
  Source source;

  bool operator==(const Conflict&) const = default;
};

/// The registered source (other than the one with id `excluding`, and having
/// a root path) that `path` may not be given to: first any whose folder is
/// `path` itself, however reached; else the first whose folder overlaps
/// `path` when the archive or a backup is involved on either side (the given
/// kind or the source's). Only `path` is examined on disk (as spelled, behind
/// its links, and by the device and inode of it and the folders above it,
/// with the UUID of their file systems); a registered folder is compared by
/// what was recorded when it was registered (its root path and the resolved
/// path, device, inode and file-system UUID in its bookmarks) and never
/// touched, so a registered disk that does not answer holds nothing up. A
/// registered folder reached only through a link or mount inside `path` is
/// not seen.
std::optional<Conflict> conflict(std::string_view path, SourceKind kind,
                                 std::optional<std::int64_t> excluding,
                                 const std::vector<Source>& sources, const Environment& environment = {});

}  // namespace orrin::SourceAccess
