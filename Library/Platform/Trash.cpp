#include "Platform/Trash.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Core/Models.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/FolderEntries.hpp"
#include "Platform/InFlightNames.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/SystemErrorText.hpp"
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

/// `name` below `parent`, created 0700 when missing, opened without
/// following a link.
FileDescriptor subfolder(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) failWith(errno);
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
Folder openTrash(const FileDescriptor& top, fs::path path, dev_t device) {
  if (deviceOf(top.get()) != device) failWith(EXDEV);
  Folder folder{std::move(path), subfolder(top.get(), "files"), subfolder(top.get(), "info")};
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
std::optional<FileDescriptor> sharedTrash(int top, const std::string& uidName, uid_t uid) {
  const FileDescriptor shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!shared || ::fstat(shared.get(), &st) != 0 || !(st.st_mode & S_ISVTX)) return std::nullopt;
  if (::mkdirat(shared.get(), uidName.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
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
// Orphaned infos

std::mutex orphanMutex;
InFlightNames infosInFlight;                ///< paths of the infos of moves running here
std::map<std::string, Date> infoFolderSwept;  ///< info folders by path, when last swept

std::string infoPath(const Folder& trash, const std::string& infoName) {
  return (trash.path / "info" / infoName).string();
}

/// Whether the folder is due for a sweep; if so, it counts as swept now.
bool sweepDue(const Folder& trash, Date now) {
  const std::lock_guard lock(orphanMutex);
  const auto [last, first] = infoFolderSwept.try_emplace((trash.path / "info").string(), now);
  if (first) return true;
  if (now - last->second <= orphanAge) return false;
  last->second = now;
  return true;
}

/// An old regular info file whose file is not in "files/".
bool isOrphan(const Folder& trash, const std::string& infoName, Date now) {
  if (infoName.size() <= infoSuffix.size() || !infoName.ends_with(infoSuffix)) return false;
  struct stat info {};
  if (::fstatat(trash.info.get(), infoName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      now - dateOf(info.st_mtim) <= orphanAge)
    return false;
  const std::string name = infoName.substr(0, infoName.size() - infoSuffix.size());
  struct stat file {};
  return ::fstatat(trash.files.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

void removeOrphanedInfos(const Folder& trash) {
  const Date now = currentDate();
  if (!sweepDue(trash, now)) return;
  for (const auto& infoName : entryNames(trash.info.get()))
    if (!infosInFlight.contains(infoPath(trash, infoName)) && isOrphan(trash, infoName, now))
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
}

// ---------------------------------------------------------------------------

Placed placeIn(const Folder& trash, const Target& target) {
  removeOrphanedInfos(trash);
  const std::string text = infoText(target.original, std::time(nullptr));
  for (int index = 1; index <= maxNames; ++index) {
    const std::string name = trashName(target.name, index);
    const std::string infoName = name + std::string(infoSuffix);
    const InFlightNames::Held inFlight(infosInFlight, infoPath(trash, infoName));
    FileDescriptor info(
        ::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info) {
      if (errno == EEXIST) continue;
      failWith(errno);
    }
    const auto discard = [&](int error) {
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      return error;
    };
    if (!writeAll(info.get(), text)) failWith(discard(errno));
    if (info.close() != 0) failWith(discard(errno));
    if (renameExclusive(target.folder.get(), target.name.c_str(), trash.files.get(), name.c_str()) == 0)
      return {trash.path / "files" / name, trash.path / "info" / infoName};
    const int error = discard(errno);
    if (error != EEXIST && error != ENOTEMPTY) failWith(error);
  }
  failWith(EEXIST, "kein freier Name im Papierkorb");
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

}  // namespace orrin::Trash
