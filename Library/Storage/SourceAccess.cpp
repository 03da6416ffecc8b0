#include "Storage/SourceAccess.hpp"

#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "Platform/TextCase.hpp"
#include "Platform/SystemErrorText.hpp"

namespace fs = std::filesystem;

namespace orrin::SourceAccess {

namespace {

// --- the bookmark blob -------------------------------------------------------------

constexpr std::array<std::uint8_t, 4> magic{'O', 'B', 'M', 'K'};
constexpr std::uint8_t firstVersion = 1;  ///< without the mount: still read, upgraded when confirmed
constexpr std::uint8_t currentVersion = 2;
constexpr std::uint8_t readOnlyFlag = 0x01;
constexpr std::uint32_t maxTextLength = 65536;

struct Bookmark {
  std::uint8_t version = currentVersion;
  bool readOnly = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;
  std::string uuid;  ///< empty: unknown
  std::string pathInFilesystem;
  std::string mountSource;  ///< the mount that held the folder; all three empty: unknown
  std::string fsType;
  std::string mountPoint;

  bool knowsMount() const { return !mountPoint.empty(); }
};

void putInteger(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putText(Bytes& out, const std::string& text) {
  putInteger(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

Bytes encode(const Bookmark& bookmark) {
  Bytes out(magic.begin(), magic.end());
  out.push_back(currentVersion);
  out.push_back(bookmark.readOnly ? readOnlyFlag : 0);
  putInteger(out, bookmark.device, 8);
  putInteger(out, bookmark.inode, 8);
  putText(out, bookmark.path);
  putText(out, bookmark.uuid);
  putText(out, bookmark.pathInFilesystem);
  putText(out, bookmark.mountSource);
  putText(out, bookmark.fsType);
  putText(out, bookmark.mountPoint);
  return out;
}

/// Reads a blob front to back; every read checks what is left.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

  bool atEnd() const { return offset_ == bytes_.size(); }

  std::optional<std::uint64_t> integer(int size) {
    if (bytes_.size() - offset_ < static_cast<std::size_t>(size)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
      value |= static_cast<std::uint64_t>(bytes_[offset_ + i]) << (8 * i);
    offset_ += static_cast<std::size_t>(size);
    return value;
  }

  std::optional<std::string> text() {
    const auto length = integer(4);
    if (!length || *length > maxTextLength || bytes_.size() - offset_ < *length)
      return std::nullopt;
    std::string out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + *length));
    offset_ += *length;
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
  }

 private:
  const Bytes& bytes_;
  std::size_t offset_ = 0;
};

bool hasMagic(const Bytes& blob) {
  return blob.size() >= magic.size() && std::equal(magic.begin(), magic.end(), blob.begin());
}

bool isPlausible(const Bookmark& bookmark) {
  if (!bookmark.path.starts_with('/')) return false;
  const bool inside = bookmark.pathInFilesystem.starts_with('/');
  if (bookmark.version == firstVersion)
    return bookmark.uuid.empty() ? bookmark.pathInFilesystem.empty() : inside;
  if (!bookmark.knowsMount())
    return bookmark.uuid.empty() && bookmark.pathInFilesystem.empty() && bookmark.mountSource.empty() &&
           bookmark.fsType.empty();
  return inside && bookmark.mountPoint.starts_with('/') && !bookmark.fsType.empty();
}

std::optional<Bookmark> decode(const Bytes& blob) {
  if (!hasMagic(blob)) return std::nullopt;
  Reader reader(blob);
  reader.integer(4);
  const auto version = reader.integer(1);
  const auto flags = reader.integer(1);
  if (!version || (*version != firstVersion && *version != currentVersion) || !flags ||
      (*flags & ~std::uint64_t{readOnlyFlag}))
    return std::nullopt;
  Bookmark bookmark;
  bookmark.version = static_cast<std::uint8_t>(*version);
  bookmark.readOnly = (*flags & readOnlyFlag) != 0;
  const auto device = reader.integer(8);
  const auto inode = reader.integer(8);
  auto path = reader.text();
  auto uuid = reader.text();
  auto inside = reader.text();
  if (!device || !inode || !path || !uuid || !inside) return std::nullopt;
  if (bookmark.version == currentVersion) {
    auto source = reader.text();
    auto type = reader.text();
    auto point = reader.text();
    if (!source || !type || !point) return std::nullopt;
    bookmark.mountSource = std::move(*source);
    bookmark.fsType = std::move(*type);
    bookmark.mountPoint = std::move(*point);
  }
  if (!reader.atEnd()) return std::nullopt;
  bookmark.device = *device;
  bookmark.inode = *inode;
  bookmark.path = std::move(*path);
  bookmark.uuid = std::move(*uuid);
  bookmark.pathInFilesystem = std::move(*inside);
  if (!isPlausible(bookmark)) return std::nullopt;
  return bookmark;
}

// --- mounts ------------------------------------------------------------------------

std::optional<MountTable::Mount> mountFor(const fs::path& path, const Environment& environment) {
  if (environment.mounts) return MountTable::mountOf(path, *environment.mounts);
  return MountTable::mountOf(path);
}

/// The mounts to search for a moved file system; UUIDs are probed only when
/// the bookmark names its file system by one.
std::vector<MountTable::Mount> mountsFor(const Bookmark& bookmark, const Environment& environment) {
  if (environment.mounts) return *environment.mounts;
  return bookmark.uuid.empty() ? MountTable::current() : MountTable::currentWithIDs();
}

/// `path` below `base` (component-wise), as a relative path; nothing when it
/// lies elsewhere.
std::optional<fs::path> relativeInside(const fs::path& path, const fs::path& base) {
  const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

std::string joined(const fs::path& base, const fs::path& relative) {
  if (relative == ".") return base.lexically_normal().string();
  return (base / relative).lexically_normal().string();
}

struct Located {
  fs::path path;
  bool stale = false;
};

bool isSameObject(const fs::path& path, std::uint64_t device, std::uint64_t inode) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

/// Whether a mount is of the file system the bookmark was made on: by its
/// UUID where the bookmark has one, else by what was mounted (source and type).
bool isRecordedFilesystem(const MountTable::Mount& mount, const Bookmark& bookmark) {
  if (!bookmark.uuid.empty()) return mount.uuid == bookmark.uuid;
  return bookmark.knowsMount() && mount.source == bookmark.mountSource && mount.fsType == bookmark.fsType;
}

/// Whether a mount source names one share rather than the program that
/// mounted it: "nas:/export", "//nas/fotos", "user@host:/x" and device or
/// folder paths do; "tmpfs", "jmtpfs", "s3fs" and the "/dev/fuse" that many
/// FUSE programs give name every mount of their kind alike.
bool namesOneShare(std::string_view source) {
  if (source.empty() || source == "/dev/fuse") return false;
  return source.find(':') != std::string_view::npos || source.find('/') != std::string_view::npos;
}

/// Whether a mount without a UUID is known to be the bookmarked file system
/// wherever it is mounted: its source names only this share and no other
/// mount of the table has that source and type.
bool isProvablyRecorded(const MountTable::Mount& mount, const Bookmark& bookmark,
                        const std::vector<MountTable::Mount>& table) {
  if (!bookmark.uuid.empty()) return mount.uuid == bookmark.uuid;
  if (!isRecordedFilesystem(mount, bookmark) || !namesOneShare(mount.source)) return false;
  return std::count_if(table.begin(), table.end(), [&](const MountTable::Mount& other) {
           return other.source == mount.source && other.fsType == mount.fsType;
         }) == 1;
}

/// Where the bookmarked file system holds the folder now, when it is mounted
/// at another place: only below a mount that is provably the recorded file
/// system (a program's name or "tmpfs" is shared by unrelated mounts, and
/// every FUSE root has the same inode); one with the same inode first.
std::optional<fs::path> relocated(const Bookmark& bookmark, const Environment& environment) {
  std::optional<fs::path> found;
  const auto table = mountsFor(bookmark, environment);
  for (const auto& mount : table) {
    if (!isProvablyRecorded(mount, bookmark, table)) continue;
    const auto inside = relativeInside(bookmark.pathInFilesystem, mount.root);
    if (!inside) continue;
    const fs::path candidate = joined(mount.mountPoint, *inside);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && info.st_ino == bookmark.inode) return candidate;
    if (!found) found = candidate;
  }
  return found;
}

/// Whether the recorded path still lies on the recorded file system (by the
/// checks `liesOnRecordedFilesystem` makes), so it is kept however the
/// device numbers changed with a remount.
bool isAtRecordedPlace(const Bookmark& bookmark, const Environment& environment);

Located locate(const Bookmark& bookmark, const Environment& environment) {
  const fs::path stored = bookmark.path;
  if (isSameObject(stored, bookmark.device, bookmark.inode) || isAtRecordedPlace(bookmark, environment))
    return {stored, false};
  if (!bookmark.uuid.empty() || bookmark.knowsMount()) {
    const auto moved = relocated(bookmark, environment);
    if (moved && *moved != stored) return {*moved, true};
  }
  return {stored, false};
}

/// The folder's path inside the file system mounted at `mount`, from that
/// file system's own root.
std::optional<std::string> pathInside(const fs::path& path, const MountTable::Mount& mount) {
  const auto inside = relativeInside(path, mount.mountPoint);
  if (!inside) return std::nullopt;
  return joined(mount.root, *inside);
}

/// Whether the folder at `path`, held by `mount`, lies on the file system the
/// bookmark was made on. A share has no UUID: its mount (source, type and the
/// folder's place in it) tells it apart from the empty mount point left on
/// the disk below when the share is not mounted.
bool liesOnRecordedFilesystem(const Bookmark& bookmark, const MountTable::Mount& mount, const fs::path& path) {
  if (!bookmark.uuid.empty() && mount.uuid && !mount.uuid->empty()) return *mount.uuid == bookmark.uuid;
  const bool sameFolder = isSameObject(path, bookmark.device, bookmark.inode);
  // Without a UUID to compare, a disk is still known by the very folder.
  if (!bookmark.uuid.empty() && sameFolder) return true;
  // An older bookmark recorded no mount. A share's device numbers are new at
  // every mount, so lying on a share at all confirms its folder; only on the
  // disk below (the empty mount point) must it be the very folder.
  if (!bookmark.knowsMount())
    return bookmark.uuid.empty() && (sameFolder || MountTable::isNetworkFilesystem(mount.fsType));
  // A source that names no one share (a program's name, "tmpfs") is shared by
  // unrelated mounts: such a file system is the recorded one only where it
  // was recorded.
  return mount.source == bookmark.mountSource && mount.fsType == bookmark.fsType &&
         pathInside(path, mount) == bookmark.pathInFilesystem &&
         (namesOneShare(mount.source) || fs::path(mount.mountPoint).lexically_normal() ==
                                             fs::path(bookmark.mountPoint).lexically_normal());
}

bool isAtRecordedPlace(const Bookmark& bookmark, const Environment& environment) {
  if (!bookmark.knowsMount() && bookmark.uuid.empty()) return false;  // only device and inode tell
  std::error_code ec;
  if (!fs::exists(bookmark.path, ec)) return false;
  const auto mount = mountFor(bookmark.path, environment);
  return mount && liesOnRecordedFilesystem(bookmark, *mount, bookmark.path);
}

// --- resolving ---------------------------------------------------------------------

bool isPresent(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void checkVolume(const Source& source, const fs::path& path, const Environment& environment) {
  if (!source.volumeUUID) return;
  const auto found = volumeIdentity(path, environment).uuid;
  if (!found || *found == *source.volumeUUID) return;
  const std::string& expected = source.volumeName ? *source.volumeName : *source.volumeUUID;
  throw OrrinError::wrongVolume(source.name + ": erwartet " + expected);
}

/// What the user knows the recorded file system by; empty when nothing tells.
std::string recordedFilesystemName(const Source& source, const Bookmark& bookmark) {
  if (source.volumeName && !bookmark.uuid.empty()) return *source.volumeName;
  if (!bookmark.mountSource.empty()) return bookmark.mountSource;
  if (source.volumeName) return *source.volumeName;
  return {};
}

/// Refuses a folder that is not on the file system the bookmark recorded:
/// another file system mounted at the recorded mount point is the wrong
/// volume; otherwise the recorded one is not mounted and the folder is what
/// lies below (typically an empty mount point), which must be neither read
/// as the store nor written into.
void checkFilesystem(const Source& source, const Bookmark& bookmark, const fs::path& path,
                     const Environment& environment) {
  const auto mount = mountFor(path, environment);
  if (!mount || liesOnRecordedFilesystem(bookmark, *mount, path)) return;
  const std::string name = recordedFilesystemName(source, bookmark);
  if (bookmark.knowsMount() && fs::path(mount->mountPoint).lexically_normal() ==
                                   fs::path(bookmark.mountPoint).lexically_normal())
    throw OrrinError::wrongVolume(source.name + ": erwartet " + (name.empty() ? "der Datenträger" : name));
  // What the store is called wherever it is away, then which share or disk
  // it wants and the folder that stands in its place.
  const std::string wanted = name.empty() ? std::string() : name + ", ";
  throw OrrinError::sourceUnavailable("„" + source.name + "“ ist offline – " + notConnectedWords(source) + " (" +
                                      wanted + path.string() + ")");
}

/// The bookmark to resolve; nothing sends reading to the plain root path.
const Bytes* chosenBookmark(const Source& source, bool forWriting) {
  if (forWriting) {
    if (!source.writeBookmark) throw OrrinError::writeAccessMissing(source.name);
    return &*source.writeBookmark;
  }
  return source.bookmark ? &*source.bookmark : nullptr;
}

std::optional<Bytes> refreshed(const fs::path& path, bool forWriting,
                               const Environment& environment) {
  try {
    return makeBookmark(path, !forWriting, environment);
  } catch (const std::exception&) {
    return std::nullopt;  // the old bookmark stays stored
  }
}

Resolved resolveBookmark(const Source& source, const Bytes& blob, bool forWriting,
                         const Environment& environment) {
  const auto bookmark = decode(blob);
  if (!bookmark) throw BookmarkError("Lesezeichen der Quelle ist unlesbar: " + source.name);
  if (forWriting && bookmark->readOnly) throw OrrinError::writeAccessMissing(source.name);
  const Located located = locate(*bookmark, environment);
  if (!isPresent(located.path))
    throw OrrinError::sourceUnavailable(source.name + " (" + located.path.string() +
                                        ") – ist das Volume eingebunden?");
  // First whether the recorded file system holds it at all: an empty mount
  // point is not another volume.
  checkFilesystem(source, *bookmark, located.path, environment);
  checkVolume(source, located.path, environment);
  Resolved resolved{located.path, std::nullopt};
  // An older bookmark, now confirmed, learns the mount that holds its folder.
  if (located.stale || bookmark->version != currentVersion)
    resolved.refreshedBookmark = refreshed(located.path, forWriting, environment);
  return resolved;
}

Resolved resolvePlainPath(const Source& source, const Environment& environment) {
  if (!source.rootPath) throw OrrinError::sourceUnavailable(source.name);
  if (!isPresent(*source.rootPath))
    throw OrrinError::sourceUnavailable(source.name + " (" + *source.rootPath + ") – ist das Volume eingebunden?");
  checkVolume(source, *source.rootPath, environment);
  return {fs::path(*source.rootPath), std::nullopt};
}

// --- overlap -------------------------------------------------------------------------

std::string normalizedComponent(const std::string& component) {
  if (!isValidUTF8(component)) return lowerCased(component);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return lowerCased(component);
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(component.data(), static_cast<std::int32_t>(component.size())));
  const icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return lowerCased(component);
  std::string out;
  composed.toUTF8String(out);
  return lowerCased(out);
}

fs::path absoluteNormal(std::string_view text) {
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(std::string(text)), ec);
  if (ec) path = fs::path(std::string(text));
  return path.lexically_normal();
}

std::vector<std::string> comparableComponents(std::string_view text) {
  std::vector<std::string> parts;
  for (const auto& part : absoluteNormal(text))
    if (!part.empty() && part != "." && part != "..") parts.push_back(normalizedComponent(part));
  return parts;
}

/// Whether one list of components begins with the other.
bool prefixes(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  const std::size_t n = std::min(left.size(), right.size());
  return std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n), right.begin());
}

bool spelledOverlapping(std::string_view a, std::string_view b) {
  return prefixes(comparableComponents(a), comparableComponents(b));
}

/// Whether the folder `outer` (by device and inode) is `inner` or one of the
/// existing folders above it.
bool isAtOrAbove(const struct stat& outer, std::string_view inner) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(absoluteNormal(inner), ec);
  if (ec) return false;
  for (;;) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && info.st_dev == outer.st_dev &&
        info.st_ino == outer.st_ino)
      return true;
    if (path == path.parent_path()) return false;
    path = path.parent_path();
  }
}

bool reallyOverlapping(std::string_view a, std::string_view b) {
  struct stat info {};
  const std::string left(a), right(b);
  if (::stat(left.c_str(), &info) == 0 && isAtOrAbove(info, b)) return true;
  return ::stat(right.c_str(), &info) == 0 && isAtOrAbove(info, a);
}

/// One existing folder as it is on disk: its device and inode, and the UUID
/// of its file system where known.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::string> uuid;
};

/// Whether an examined folder is the one a bookmark was made of. Device
/// numbers are handed out again and the root folders of file systems share
/// their inode numbers (the root of every FAT card is 1), so where the
/// bookmark names its file system, another file system does not match.
bool isBookmarked(const Identity& identity, const Bookmark& bookmark) {
  return identity.device == bookmark.device && identity.inode == bookmark.inode &&
         (bookmark.uuid.empty() || !identity.uuid || *identity.uuid == bookmark.uuid);
}

/// A folder path without "." and ".." steps and without a trailing separator.
fs::path plainFolder(std::string_view text) {
  auto normal = absoluteNormal(text);
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

/// The folder an action works on, examined once: as spelled, as it really
/// is (links resolved) and the identity of it and of every existing folder
/// above it.
struct Examined {
  fs::path plain;
  std::vector<std::string> spelled;
  std::optional<fs::path> real;
  std::optional<std::vector<std::string>> realComponents;
  std::optional<Identity> itself;
  std::vector<Identity> identities;  ///< itself where it exists, then the folders above
};

Examined examined(std::string_view path, const Environment& environment) {
  Examined out{plainFolder(path), comparableComponents(path), std::nullopt, std::nullopt, std::nullopt, {}};
  std::error_code ec;
  fs::path real = fs::weakly_canonical(absoluteNormal(path), ec);
  if (ec) return out;
  out.real = plainFolder(real.string());
  out.realComponents = comparableComponents(real.string());
  // One mount-table look-up per file system on the way up.
  std::optional<std::uint64_t> lastDevice;
  std::optional<std::string> lastUUID;
  for (bool first = true;; first = false) {
    struct stat info {};
    if (::stat(real.c_str(), &info) == 0) {
      if (info.st_dev != lastDevice) {
        lastUUID = volumeIdentity(real, environment).uuid;
        lastDevice = info.st_dev;
      }
      out.identities.push_back({info.st_dev, info.st_ino, lastUUID});
      if (first) out.itself = out.identities.back();
    }
    if (real == real.parent_path()) return out;
    real = real.parent_path();
  }
}

/// The bookmarks recorded for a registered source that can be read.
std::vector<Bookmark> recordedBookmarks(const Source& source) {
  std::vector<Bookmark> bookmarks;
  for (const auto& blob : {source.bookmark, source.writeBookmark})
    if (blob)
      if (auto bookmark = decode(*blob)) bookmarks.push_back(std::move(*bookmark));
  return bookmarks;
}

/// Whether the examined folder is the registered folder itself, told from
/// what was recorded when it was registered: its root path, the resolved
/// folder its bookmarks were made of, and that folder's identity.
bool isRecordedFolder(const Examined& target, const Source& source, const std::vector<Bookmark>& bookmarks) {
  std::vector<fs::path> recorded{plainFolder(*source.rootPath)};
  for (const auto& bookmark : bookmarks) recorded.push_back(plainFolder(bookmark.path));
  for (const auto& folder : recorded)
    if (target.plain == folder || target.real == folder) return true;
  return target.itself && std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Bookmark& bookmark) {
           return isBookmarked(*target.itself, bookmark);
         });
}

/// Whether the registered folder overlaps the examined one, told from what
/// was recorded when it was registered: its root path and the folder its
/// bookmarks were made of (resolved path, device and inode). The registered
/// folder itself is never touched: its disk may not answer.
bool overlapsRecorded(const Examined& target, const Source& source, const std::vector<Bookmark>& bookmarks) {
  std::vector<std::vector<std::string>> recorded{comparableComponents(*source.rootPath)};
  for (const auto& bookmark : bookmarks) recorded.push_back(comparableComponents(bookmark.path));
  for (const auto& folder : recorded)
    if (prefixes(target.spelled, folder) || (target.realComponents && prefixes(*target.realComponents, folder)))
      return true;
  // A link or bind mount leading into the registered folder.
  return std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Bookmark& bookmark) {
    return std::any_of(target.identities.begin(), target.identities.end(),
                       [&](const Identity& identity) { return isBookmarked(identity, bookmark); });
  });
}

bool involvesStore(SourceKind kind) {
  return kind == SourceKind::nas || kind == SourceKind::backup;
}

}  // namespace

Bytes makeBookmark(const fs::path& url, bool readOnly, const Environment& environment) {
  const fs::path real = fs::canonical(url);
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0)
    throw fs::filesystem_error("stat", real, std::error_code(errno, std::generic_category()));
  Bookmark bookmark;
  bookmark.readOnly = readOnly;
  bookmark.device = info.st_dev;
  bookmark.inode = info.st_ino;
  bookmark.path = real.string();
  const auto mount = mountFor(real, environment);
  const auto inside = mount ? pathInside(real, *mount) : std::nullopt;
  if (mount && inside && !mount->fsType.empty()) {
    if (mount->uuid && !mount->uuid->empty()) bookmark.uuid = *mount->uuid;
    bookmark.pathInFilesystem = *inside;
    bookmark.mountSource = mount->source;
    bookmark.fsType = mount->fsType;
    bookmark.mountPoint = fs::path(mount->mountPoint).lexically_normal().string();
  }
  return encode(bookmark);
}

bool liesOnRecordedFilesystem(const Source& source, const fs::path& url, const Environment& environment) {
  if (!source.bookmark) {
    if (!source.volumeUUID) return true;
    return volumeIdentity(url, environment).uuid == source.volumeUUID;
  }
  const auto bookmark = decode(*source.bookmark);
  if (!bookmark) return false;
  const auto mount = mountFor(url, environment);
  return mount && liesOnRecordedFilesystem(*bookmark, *mount, url);
}

bool liesOnShare(const Source& source) {
  if (!source.bookmark) return false;
  const auto bookmark = decode(*source.bookmark);
  return bookmark && bookmark->knowsMount() && MountTable::isNetworkFilesystem(bookmark->fsType);
}

std::string notConnectedWords(const Source& source) {
  return liesOnShare(source) ? "Freigabe nicht eingebunden" : "Datenträger nicht angeschlossen";
}

bool liesAtEmptyMountPoint(const Source& source, const fs::path& url, const Environment& environment) {
  if (!source.bookmark) return false;
  const auto bookmark = decode(*source.bookmark);
  if (!bookmark || !bookmark->knowsMount() || !relativeInside(url, bookmark->mountPoint)) return false;
  // The mount holding `url` lies above the recorded mount point: nothing is
  // mounted there, and what `url` shows is the file system below.
  const auto mount = mountFor(url, environment);
  return mount && !relativeInside(mount->mountPoint, bookmark->mountPoint) &&
         !liesOnRecordedFilesystem(*bookmark, *mount, url);
}

bool isBookmarkedFolder(const Source& source, bool forWriting, const fs::path& url) {
  const auto& blob = forWriting ? source.writeBookmark : source.bookmark;
  if (!blob) return false;
  const auto bookmark = decode(*blob);
  return bookmark && isSameObject(url, bookmark->device, bookmark->inode);
}

Resolved resolve(const Source& source, bool forWriting, const Environment& environment) {
  if (const Bytes* blob = chosenBookmark(source, forWriting))
    return resolveBookmark(source, *blob, forWriting, environment);
  return resolvePlainPath(source, environment);
}

VolumeIdentity volumeIdentity(const fs::path& url, const Environment& environment) {
  const auto mount = mountFor(url, environment);
  if (!mount) return {};
  VolumeIdentity identity;
  if (mount->uuid && !mount->uuid->empty()) identity.uuid = mount->uuid;
  const std::string pointName = fs::path(mount->mountPoint).filename().string();
  if (mount->label && !mount->label->empty())
    identity.name = mount->label;
  else if (!pointName.empty())
    identity.name = pointName;
  return identity;
}

void stop(const fs::path&) {}

Status status(const Source& source, const Environment& environment) {
  if (source.kind == SourceKind::applePhotos) return Status::online();
  try {
    stop(resolve(source, false, environment).url);
    return Status::online();
  } catch (const OrrinError& error) {
    if (error.kind() == OrrinError::Case::wrongVolume) return Status::wrongVolume(error.message());
    return Status::offline(error.description());
  } catch (const std::exception& error) {
    return Status::offline(errorText(error));
  }
}

bool overlaps(std::string_view a, std::string_view b) {
  return spelledOverlapping(a, b) || reallyOverlapping(a, b);
}

std::optional<Conflict> conflict(std::string_view path, SourceKind kind,
                                 std::optional<std::int64_t> excluding,
                                 const std::vector<Source>& sources, const Environment& environment) {
  std::optional<Examined> target;
  std::optional<Source> overlapping;
  for (const auto& source : sources) {
    if (excluding && *excluding == source.id) continue;
    if (!source.rootPath) continue;
    if (!target) target = examined(path, environment);
    const auto bookmarks = recordedBookmarks(source);
    // The very folder of any source first: a second source on it would
    // count every file twice.
    if (isRecordedFolder(*target, source, bookmarks)) return Conflict{Conflict::Case::sameFolder, source};
    if (!overlapping && (involvesStore(kind) || involvesStore(source.kind)) &&
        overlapsRecorded(*target, source, bookmarks))
      overlapping = source;
  }
  if (overlapping) return Conflict{Conflict::Case::overlap, *overlapping};
  return std::nullopt;
}

}  // namespace orrin::SourceAccess
