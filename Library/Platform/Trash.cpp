#include "Platform/Trash.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/FolderEntries.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/SystemErrorText.hpp"
#include "Platform/TemporaryName.hpp"
#include "Platform/TextCase.hpp"
#include "Platform/XdgDirectories.hpp"

namespace orrin::Trash {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view infoSuffix = ".trashinfo";
/// Our keys in an info (see `Removal`).
constexpr std::string_view actionKey = "X-TessaroAmbrelon-Removal";
constexpr std::string_view detailKey = "X-TessaroAmbrelon-Detail";

/// A step that failed: the system's error number and, where it says more
/// than the number, a German reason of our own.
struct Failure {
  int error = 0;
  std::string reason;
};

[[noreturn]] void failWith(int error, std::string reason = {}) { throw Failure{error, std::move(reason)}; }

std::string reasonOf(const Failure& failure) {
  if (!failure.reason.empty()) return failure.reason;
  switch (failure.error) {
    case EXDEV: return "der Papierkorb liegt auf einem anderen Datenträger";
    case ENOENT: return "die Datei ist nicht mehr vorhanden";
    default: return systemErrorText(failure.error);
  }
}

// ---------------------------------------------------------------------------
// The file

struct Target {
  FileDescriptor folder;  ///< the folder that holds the entry
  std::string name;
  fs::path original;      ///< absolute, with the folder's links resolved
  struct stat status {};  ///< of the entry itself, never of a link's target
};

Target targetOf(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) failWith(ec.value());
  std::string name = absolute.filename().string();
  if (name.empty() || name == "." || name == "..") failWith(EINVAL, "kein Dateiname");
  const fs::path folder = fs::canonical(absolute.parent_path(), ec);
  if (ec) failWith(ec.value());
  Target target;
  target.folder = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.folder) failWith(errno);
  if (::fstatat(target.folder.get(), name.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) failWith(errno);
  target.original = folder / name;
  target.name = std::move(name);
  return target;
}

// ---------------------------------------------------------------------------
// Trash folders

struct Folder {
  fs::path path;
  FileDescriptor files;
  FileDescriptor info;
  /// Where the "Path=" of its infos starts when it is relative: the top of
  /// the volume for a volume's trash, the data folder for the home trash.
  fs::path top;
  /// A volume's trash: its infos name the files below the top relatively,
  /// so they still name them when the volume is mounted elsewhere.
  bool volume = false;
};

Folder onVolume(Folder folder) {
  folder.volume = true;
  return folder;
}

/// `name` below `parent`, created 0700 when missing (unless `create` is
/// false), opened without following a link.
FileDescriptor subfolder(int parent, const char* name, bool create = true) {
  if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) failWith(errno);
  FileDescriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  if (errno == ELOOP || errno == ENOTDIR) failWith(errno, "der Papierkorb ist kein gewöhnlicher Ordner");
  failWith(errno);
}

dev_t deviceOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) failWith(errno);
  return st.st_dev;
}

/// "files" and "info" of a trash folder, which must lie on the file's
/// device: a rename never becomes a copy.
Folder openTrash(const FileDescriptor& top, fs::path path, dev_t device, fs::path pathsFrom, bool create = true) {
  if (deviceOf(top.get()) != device) failWith(EXDEV);
  Folder folder{std::move(path), subfolder(top.get(), "files", create), subfolder(top.get(), "info", create),
                std::move(pathsFrom)};
  if (deviceOf(folder.files.get()) != device || deviceOf(folder.info.get()) != device) failWith(EXDEV);
  return folder;
}

/// The device of the path, or of its nearest existing ancestor.
std::optional<dev_t> deviceOfNearest(fs::path path) {
  if (path.empty()) return std::nullopt;
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT || path == path.parent_path()) return std::nullopt;
    path = path.parent_path();
  }
}

/// The user's own trash, created as needed (it may be reached through a link).
Folder homeTrash(const fs::path& trash, dev_t device) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  if (ec) failWith(ec.value());
  if (::mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) failWith(errno);
  const FileDescriptor top(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) failWith(errno);
  return openTrash(top, trash, device, trash.parent_path());
}

/// The folder a volume's trash lies in, with its links resolved: the infos'
/// paths are relative to it, and so are the files' paths below it.
fs::path volumeTop(const std::string& mountPoint) {
  std::error_code ec;
  auto top = fs::canonical(mountPoint, ec);
  return ec ? fs::path(mountPoint) : top;
}

/// "$topdir/.Trash/$uid" when "$topdir/.Trash" is a sticky folder and not
/// a link, and the user's folder in it is the user's own.
std::optional<FileDescriptor> sharedTrash(int top, const std::string& uidName, uid_t uid, bool create = true) {
  const FileDescriptor shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!shared || ::fstat(shared.get(), &st) != 0 || !(st.st_mode & S_ISVTX)) return std::nullopt;
  if (create && ::mkdirat(shared.get(), uidName.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  FileDescriptor own(::openat(shared.get(), uidName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!own || ::fstat(own.get(), &st) != 0 || st.st_uid != uid) return std::nullopt;
  return own;
}

/// The trash at the top of the file's volume.
Folder volumeTrash(const Target& target, const Environment& environment) {
  const auto mount = environment.mountOf ? environment.mountOf(target.original.parent_path()) : std::nullopt;
  if (!mount) failWith(ENODEV, "kein Papierkorb für diesen Datenträger gefunden");
  const fs::path topdir = mount->mountPoint;
  const FileDescriptor top(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) failWith(errno);
  const dev_t device = target.status.st_dev;
  if (deviceOf(top.get()) != device) failWith(EXDEV);

  const std::string uidName = std::to_string(environment.uid);
  if (const auto shared = sharedTrash(top.get(), uidName, environment.uid))
    return onVolume(openTrash(*shared, topdir / ".Trash" / uidName, device, volumeTop(mount->mountPoint)));

  const std::string ownName = ".Trash-" + uidName;
  const FileDescriptor own = subfolder(top.get(), ownName.c_str());
  struct stat st {};
  if (::fstat(own.get(), &st) != 0) failWith(errno);
  // A folder of that name planted by someone else would receive our files.
  if (st.st_uid != environment.uid) failWith(EPERM, "der Papierkorb des Datenträgers gehört einem anderen Benutzer");
  return onVolume(openTrash(own, topdir / ownName, device, volumeTop(mount->mountPoint)));
}

// ---------------------------------------------------------------------------
// Placing

/// "name" for index 1, "name.2", "name.3", ... after; shortened (never
/// inside a UTF-8 sequence) so that its ".trashinfo" fits a name's limit.
std::string trashName(std::string_view base, int index) {
  const std::string suffix = index < 2 ? std::string() : "." + std::to_string(index);
  const std::size_t room = NAME_MAX - infoSuffix.size() - suffix.size();
  return std::string(utf8Prefix(base, room)) + suffix;
}

/// `path` relative to `top` when it lies below it, else nothing.
std::optional<fs::path> below(const fs::path& path, const fs::path& top) {
  if (top.empty() || !path.is_absolute()) return std::nullopt;
  auto relative = path.lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

/// The path an info names: relative to the trash's top where the layout
/// allows (a volume's trash), so that it survives a remount; else absolute.
std::string pathText(const Folder& trash, const fs::path& original) {
  const auto relative = trash.volume ? below(original, trash.top) : std::nullopt;
  return percentEncoded((relative ? *relative : original).string());
}

std::string infoText(const std::string& path, std::time_t now, const Removal& removal) {
  std::tm local{};
  localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n" +
         std::string(actionKey) + "=" + percentEncoded(removal.action) + "\n" + std::string(detailKey) + "=" +
         percentEncoded(removal.detail) + "\n";
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Renames without ever replacing an entry; -1 with errno on failure, EEXIST
/// when the name is taken. File systems without an exclusive rename get a
/// second name first, then lose the first one.
int renameExclusive(int fromDir, const char* from, int toDir, const char* to) {
  if (::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (::linkat(fromDir, from, toDir, to, 0) == 0) {
    if (::unlinkat(fromDir, from, 0) == 0) return 0;
    const int error = errno;
    ::unlinkat(toDir, to, 0);
    errno = error;
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
  // Neither exclusive rename nor hard links: the name is ours through its
  // exclusively created ".trashinfo"; only an entry left without one could
  // stand in the way.
  struct stat st {};
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(fromDir, from, toDir, to);
}

// ---------------------------------------------------------------------------
// Trash folders that exist, for sweeping and searching (nothing is created)

/// The trash folders a file below `folder` goes to, as far as they exist:
/// the home trash when it lies on the folder's device, and the trash folders
/// at the top of the folder's volume that a move would accept. The top of
/// the volume, when known, goes to `top`.
std::vector<Folder> existingFolders(const fs::path& folder, const Environment& environment,
                                    std::optional<fs::path>* top = nullptr) {
  std::vector<Folder> folders;
  const auto device = deviceOfNearest(folder);
  if (!device) return folders;
  const auto attempt = [&](auto&& open) {
    try {
      folders.push_back(open());
    } catch (const Failure&) {
      // Missing, not ours, or on another device: no move went there.
    }
  };
  if (!environment.homeTrash.empty() && deviceOfNearest(environment.homeTrash) == device)
    attempt([&] {
      const FileDescriptor top(::open(environment.homeTrash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!top) failWith(errno);
      return openTrash(top, environment.homeTrash, *device, environment.homeTrash.parent_path(), false);
    });
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  const auto mount = environment.mountOf && !ec ? environment.mountOf(resolved) : std::nullopt;
  if (!mount) return folders;
  const fs::path topdir = mount->mountPoint;
  const fs::path pathsFrom = volumeTop(mount->mountPoint);
  if (top) *top = pathsFrom;
  const FileDescriptor opened(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return folders;
  const std::string uidName = std::to_string(environment.uid);
  if (const auto shared = sharedTrash(opened.get(), uidName, environment.uid, false))
    attempt([&] { return onVolume(openTrash(*shared, topdir / ".Trash" / uidName, *device, pathsFrom, false)); });
  attempt([&] {
    const std::string ownName = ".Trash-" + uidName;
    const FileDescriptor own = subfolder(opened.get(), ownName.c_str(), false);
    struct stat st {};
    if (::fstat(own.get(), &st) != 0 || st.st_uid != environment.uid) failWith(EPERM);
    return onVolume(openTrash(own, topdir / ownName, *device, pathsFrom, false));
  });
  return folders;
}

// ---------------------------------------------------------------------------
// Infos

/// The keys of an info that tell whose it is and where its file came from.
struct InfoKeys {
  std::optional<std::string> path;  ///< "Path=" as written, percent-encoded
  std::optional<Removal> removal;   ///< ours: the removal it records
};

/// The keys of the open info (read from its start); the first of each key
/// counts, and only lines that end.
InfoKeys keysOf(int fd) {
  constexpr std::size_t maxInfoSize = 64 * 1024;
  InfoKeys keys;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return keys;
  std::string text(std::min(static_cast<std::size_t>(st.st_size), maxInfoSize), '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + length, text.size() - length, static_cast<off_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  std::optional<std::string> action, detail;
  const auto take = [](std::optional<std::string>& key, std::string_view value) {
    if (!key) key = std::string(value);
  };
  std::string_view rest(text);
  rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the group header
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "Path") take(keys.path, value);
    if (key == actionKey) take(action, value);
    if (key == detailKey) take(detail, value);
  }
  if (action)
    keys.removal = Removal{percentDecoded(*action).value_or(""), percentDecoded(detail.value_or("")).value_or("")};
  return keys;
}

/// The keys of the info `name`; none when it is no regular file.
InfoKeys keysOf(const Folder& trash, const std::string& name) {
  const FileDescriptor fd(::openat(trash.info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd ? keysOf(fd.get()) : InfoKeys{};
}

// ---------------------------------------------------------------------------
// Leftovers of stopped moves

/// A move holds an exclusive lock on its info from before the info has its
/// name until its file is in place; a process that is stopped drops it.
bool lockInfo(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

/// Whether the entry `name` of "info/" is a leftover: a temporary info, or
/// an info whose file is not in "files/". Regular files only.
bool isLeftover(const Folder& trash, const std::string& name) {
  struct stat info {};
  if (::fstatat(trash.info.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return false;
  if (isTemporaryName(name)) return true;
  if (name.size() <= infoSuffix.size() || !name.ends_with(infoSuffix)) return false;
  const std::string fileName = name.substr(0, name.size() - infoSuffix.size());
  struct stat file {};
  return ::fstatat(trash.files.get(), fileName.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

/// Removes the leftover `name` unless a move still holds it: at once when it
/// is ours and its lock is free, else only once it is older than
/// `orphanAge` (another program may be bringing its file in right now; a
/// file system without locks cannot tell a move of ours under way).
void removeIfLeftover(const Folder& trash, const std::string& name, Date now) {
  if (!isLeftover(trash, name)) return;
  const FileDescriptor fd(
      ::openat(trash.info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  const bool locked = lockInfo(fd.get());
  if (!locked && errno == EWOULDBLOCK) return;  // a move under way
  // Complete once its lock is free: ours are written whole before they
  // get their name.
  const bool ours = isTemporaryName(name) || keysOf(fd.get()).removal.has_value();
  if (!(ours && locked)) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || now - dateOf(st.st_mtim) <= orphanAge) return;
  }
  // Its move may have finished before the lock was ours.
  if (isLeftover(trash, name)) ::unlinkat(trash.info.get(), name.c_str(), 0);
}

void sweepFolder(const Folder& trash) {
  const Date now = currentDate();
  for (const auto& name : entryNames(trash.info.get())) removeIfLeftover(trash, name, now);
}

// ---------------------------------------------------------------------------
// Entries by their original path

/// Whether `stem` (an info name without its suffix) is a name `trashName`
/// gives `base`.
bool isTrashNameOf(std::string_view stem, std::string_view base) {
  if (stem == trashName(base, 1)) return true;
  const auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == stem.size() || stem.size() - dot > 5) return false;
  int index = 0;
  for (const char c : stem.substr(dot + 1)) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + (c - '0');
  }
  return index >= 2 && index <= maxNames && stem == trashName(base, index);
}

// ---------------------------------------------------------------------------

/// Writes the info whole under a temporary name, then gives it its final
/// name: an info is complete or absent. Holds the info's lock until the
/// file is in place, so that no sweep takes it for a leftover.
Placed placeIn(const Folder& trash, const Target& target, const Removal& removal) {
  const std::string text = infoText(pathText(trash, target.original), std::time(nullptr), removal);
  const std::string temporary = temporaryName();
  FileDescriptor info(
      ::openat(trash.info.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!info) failWith(errno);
  lockInfo(info.get());  // where the file system has no locks, sweeps go by age
  const auto dropTemporary = [&](int error) {
    ::unlinkat(trash.info.get(), temporary.c_str(), 0);
    return error;
  };
  if (!writeAll(info.get(), text) || ::fsync(info.get()) != 0) failWith(dropTemporary(errno));
  for (int index = 1; index <= maxNames; ++index) {
    const std::string name = trashName(target.name, index);
    const std::string infoName = name + std::string(infoSuffix);
    // A link names the info exclusively and keeps the temporary for the next
    // name; without hard links, an exclusive rename moves it.
    bool linked = ::linkat(trash.info.get(), temporary.c_str(), trash.info.get(), infoName.c_str(), 0) == 0;
    if (!linked) {
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        failWith(dropTemporary(errno));
      if (renameExclusive(trash.info.get(), temporary.c_str(), trash.info.get(), infoName.c_str()) != 0) {
        if (errno == EEXIST) continue;
        failWith(dropTemporary(errno));
      }
    }
    if (linked) dropTemporary(0);
    if (renameExclusive(target.folder.get(), target.name.c_str(), trash.files.get(), name.c_str()) == 0)
      return {trash.path / "files" / name, trash.path / "info" / infoName};
    const int error = errno;
    // The name is taken in "files/": the info goes back to its temporary
    // name for the next one.
    if ((error != EEXIST && error != ENOTEMPTY) ||
        ::renameat(trash.info.get(), infoName.c_str(), trash.info.get(), temporary.c_str()) != 0) {
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      failWith(error);
    }
  }
  failWith(dropTemporary(EEXIST), "kein freier Name im Papierkorb");
}

}  // namespace

std::string percentEncoded(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~' || b == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0xF]);
    }
  }
  return out;
}

Environment systemEnvironment() {
  Environment environment;
  try {
    environment.homeTrash = XdgDirectories::dataHome() / "Trash";
  } catch (const OrrinError&) {
    // No home folder: only the volumes' own trash folders remain.
  }
  environment.uid = ::getuid();
  environment.mountOf = [](const fs::path& path) { return MountTable::mountOf(path, MountTable::current()); };
  return environment;
}

Placed moveToTrash(const fs::path& file, const Environment& environment, const Removal& removal) {
  try {
    const Target target = targetOf(file);
    const dev_t device = target.status.st_dev;
    if (deviceOfNearest(environment.homeTrash) == device) {
      try {
        return placeIn(homeTrash(environment.homeTrash, device), target, removal);
      } catch (const Failure& failure) {
        // Another mount of the home trash's file system: a rename cannot
        // cross mounts, the trash at the top of that mount takes the file.
        if (failure.error != EXDEV) throw;
      }
    }
    return placeIn(volumeTrash(target, environment), target, removal);
  } catch (const Failure& failure) {
    throw OrrinError::deletionNotSafe("„" + file.string() + "“ lässt sich nicht in den Papierkorb verschieben: " +
                                      reasonOf(failure));
  }
}

void moveToTrash(const fs::path& file, const Removal& removal) { moveToTrash(file, systemEnvironment(), removal); }

bool reaches(const fs::path& folder, const Environment& environment) {
  const auto device = deviceOfNearest(folder);
  if (!device) return false;
  if (!environment.homeTrash.empty() && deviceOfNearest(environment.homeTrash) == device) return true;
  if (!existingFolders(folder, environment).empty()) return true;
  // No trash there yet: a move makes ".Trash-$uid" at the top of the volume.
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  const auto mount = environment.mountOf && !ec ? environment.mountOf(resolved) : std::nullopt;
  return mount && deviceOfNearest(mount->mountPoint) == device && ::access(mount->mountPoint.c_str(), W_OK) == 0;
}

void sweep(const fs::path& folder, const Environment& environment) {
  for (const auto& trash : existingFolders(folder, environment)) sweepFolder(trash);
}

/// Each listed trash folder with its infos by the names of the files they
/// could belong to.
struct Listing::Folders {
  struct Listed {
    Folder folder;
    /// Info names by their entry's name, and by that name without a
    /// numbered suffix (".2") when it has one.
    std::multimap<std::string, std::string> infos;
  };
  std::vector<Listed> listed;
  /// The top of the listed folder's volume, when known.
  std::optional<fs::path> top;
};

Listing::Listing(const fs::path& folder, const Environment& environment) : folders_(std::make_unique<Folders>()) {
  for (auto& trash : existingFolders(folder, environment, &folders_->top)) {
    Folders::Listed listed{std::move(trash), {}};
    for (auto& infoName : entryNames(listed.folder.info.get())) {
      if (infoName.size() <= infoSuffix.size() || !infoName.ends_with(infoSuffix)) continue;
      const std::string entry = infoName.substr(0, infoName.size() - infoSuffix.size());
      if (const auto dot = entry.rfind('.'); dot != std::string::npos && dot > 0 &&
                                             entry.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        listed.infos.emplace(entry.substr(0, dot), infoName);
      listed.infos.emplace(entry, std::move(infoName));
    }
    folders_->listed.push_back(std::move(listed));
  }
}

Listing::~Listing() = default;
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;

bool Listing::empty() const {
  for (const auto& listed : folders_->listed)
    if (!listed.infos.empty()) return false;
  return true;
}

std::vector<Entry> Listing::entriesFrom(const fs::path& original) const {
  std::vector<Entry> found;
  std::error_code ec;
  const auto name = original.filename().string();
  const fs::path folder = fs::canonical(original.parent_path(), ec);
  if (ec || name.empty()) return found;
  const fs::path path = folder / name;
  // The path below the volume's top: an info written while the volume was
  // mounted elsewhere names it after another mount point.
  const auto belowTop = folders_->top ? below(path, *folders_->top) : std::nullopt;
  std::string suffix;  // "/" and that path
  if (belowTop) suffix.append(1, '/').append(belowTop->native());
  const auto namesOriginal = [&](const Folder& trash, const std::optional<std::string>& text) {
    const auto decoded = text ? percentDecoded(*text) : std::nullopt;
    if (!decoded || decoded->empty()) return false;
    fs::path named(*decoded);
    if (named.is_relative()) {
      // The layout allows no ".." in a relative path.
      if (trash.top.empty() || std::find(named.begin(), named.end(), "..") != named.end()) return false;
      return trash.top / named == path;
    }
    if (named == path) return true;
    // Only a path written under another mount point is matched by its tail:
    // one below the current top names another file of this volume.
    if (folders_->top && below(named, *folders_->top)) return false;
    return !suffix.empty() && named.native().size() > suffix.size() && named.native().ends_with(suffix);
  };
  // The entry names `trashName` gives, without their numbered suffix: one
  // per length of suffix, as a long name is shortened to make room for it.
  std::set<std::string> stems;
  for (const int index : {1, 2, 10, 100, maxNames}) {
    const auto given = trashName(name, index);
    stems.insert(index < 2 ? given : given.substr(0, given.rfind('.')));
  }
  for (const auto& listed : folders_->listed) {
    std::set<std::string> candidates;
    for (const auto& stem : stems)
      for (auto [at, end] = listed.infos.equal_range(stem); at != end; ++at) candidates.insert(at->second);
    for (const auto& infoName : candidates) {
      const std::string entry = infoName.substr(0, infoName.size() - infoSuffix.size());
      if (!isTrashNameOf(entry, name)) continue;
      auto keys = keysOf(listed.folder, infoName);
      if (!namesOriginal(listed.folder, keys.path)) continue;
      struct stat st {};
      if (::fstatat(listed.folder.files.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found.push_back({{listed.folder.path / "files" / entry, listed.folder.path / "info" / infoName},
                       std::move(keys.removal)});
    }
  }
  return found;
}

std::vector<Entry> entriesFrom(const fs::path& original, const Environment& environment) {
  std::error_code ec;
  const fs::path folder = fs::canonical(original.parent_path(), ec);
  if (ec) return {};
  return Listing(folder, environment).entriesFrom(original);
}

}  // namespace orrin::Trash
