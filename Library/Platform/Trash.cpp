#include "Platform/Trash.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/FolderEntries.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/SystemErrorText.hpp"
#include "Platform/TemporaryName.hpp"
#include "Platform/XdgDirectories.hpp"

namespace orrin::Trash {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view infoSuffix = ".trashinfo";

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
};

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
Folder openTrash(const FileDescriptor& top, fs::path path, dev_t device, bool create = true) {
  if (deviceOf(top.get()) != device) failWith(EXDEV);
  Folder folder{std::move(path), subfolder(top.get(), "files", create), subfolder(top.get(), "info", create)};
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
  return openTrash(top, trash, device);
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
    return openTrash(*shared, topdir / ".Trash" / uidName, device);

  const std::string ownName = ".Trash-" + uidName;
  const FileDescriptor own = subfolder(top.get(), ownName.c_str());
  struct stat st {};
  if (::fstat(own.get(), &st) != 0) failWith(errno);
  // A folder of that name planted by someone else would receive our files.
  if (st.st_uid != environment.uid) failWith(EPERM, "der Papierkorb des Datenträgers gehört einem anderen Benutzer");
  return openTrash(own, topdir / ownName, device);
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

std::string infoText(const fs::path& original, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percentEncoded(original.string()) + "\nDeletionDate=" + date + "\n";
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
/// at the top of the folder's volume that a move would accept.
std::vector<Folder> existingFolders(const fs::path& folder, const Environment& environment) {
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
      return openTrash(top, environment.homeTrash, *device, false);
    });
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  const auto mount = environment.mountOf && !ec ? environment.mountOf(resolved) : std::nullopt;
  if (!mount) return folders;
  const fs::path topdir = mount->mountPoint;
  const FileDescriptor top(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return folders;
  const std::string uidName = std::to_string(environment.uid);
  if (const auto shared = sharedTrash(top.get(), uidName, environment.uid, false))
    attempt([&] { return openTrash(*shared, topdir / ".Trash" / uidName, *device, false); });
  attempt([&] {
    const std::string ownName = ".Trash-" + uidName;
    const FileDescriptor own = subfolder(top.get(), ownName.c_str(), false);
    struct stat st {};
    if (::fstat(own.get(), &st) != 0 || st.st_uid != environment.uid) failWith(EPERM);
    return openTrash(own, topdir / ownName, *device, false);
  });
  return folders;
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

/// Removes the leftover `name` unless a move still holds it. Where the file
/// system has no locks, only one older than `orphanAge` goes: another
/// program may be bringing its file in right now.
void removeIfLeftover(const Folder& trash, const std::string& name, Date now) {
  if (!isLeftover(trash, name)) return;
  const FileDescriptor fd(
      ::openat(trash.info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  if (!lockInfo(fd.get())) {
    if (errno == EWOULDBLOCK) return;  // a move under way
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

/// The "Path=" value of the info `name`; none when it is no regular file
/// or has none.
std::optional<std::string> pathOfInfo(const Folder& trash, const std::string& name) {
  constexpr std::size_t maxInfoSize = 64 * 1024;
  const FileDescriptor fd(::openat(trash.info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(maxInfoSize, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  constexpr std::string_view key = "\nPath=";
  const auto start = text.find(key);
  if (start == std::string::npos) return std::nullopt;
  const auto end = text.find('\n', start + key.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + key.size(), end - start - key.size());
}

// ---------------------------------------------------------------------------

/// Writes the info whole under a temporary name, then gives it its final
/// name: an info is complete or absent. Holds the info's lock until the
/// file is in place, so that no sweep takes it for a leftover.
Placed placeIn(const Folder& trash, const Target& target) {
  const std::string text = infoText(target.original, std::time(nullptr));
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

Placed moveToTrash(const fs::path& file, const Environment& environment) {
  try {
    const Target target = targetOf(file);
    const dev_t device = target.status.st_dev;
    if (deviceOfNearest(environment.homeTrash) == device) {
      try {
        return placeIn(homeTrash(environment.homeTrash, device), target);
      } catch (const Failure& failure) {
        // Another mount of the home trash's file system: a rename cannot
        // cross mounts, the trash at the top of that mount takes the file.
        if (failure.error != EXDEV) throw;
      }
    }
    return placeIn(volumeTrash(target, environment), target);
  } catch (const Failure& failure) {
    throw OrrinError::deletionNotSafe("„" + file.string() + "“ lässt sich nicht in den Papierkorb verschieben: " +
                                      reasonOf(failure));
  }
}

void moveToTrash(const fs::path& file) { moveToTrash(file, systemEnvironment()); }

void sweep(const fs::path& folder, const Environment& environment) {
  for (const auto& trash : existingFolders(folder, environment)) sweepFolder(trash);
}

std::vector<Placed> entriesFrom(const fs::path& original, const Environment& environment) {
  std::vector<Placed> found;
  std::error_code ec;
  const auto name = original.filename().string();
  fs::path folder = fs::canonical(original.parent_path(), ec);
  if (ec || name.empty()) return found;
  const std::string path = percentEncoded((folder / name).string());
  for (const auto& trash : existingFolders(folder, environment)) {
    for (const auto& infoName : entryNames(trash.info.get())) {
      if (infoName.size() <= infoSuffix.size() || !infoName.ends_with(infoSuffix)) continue;
      const std::string entry = infoName.substr(0, infoName.size() - infoSuffix.size());
      if (!isTrashNameOf(entry, name) || pathOfInfo(trash, infoName) != path) continue;
      struct stat st {};
      if (::fstatat(trash.files.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found.push_back({trash.path / "files" / entry, trash.path / "info" / infoName});
    }
  }
  return found;
}

}  // namespace orrin::Trash
