/*
 * Turns the text of /proc/self/mountinfo into plain Mount records, picks the one that holds a
 * path, and finds the UUID and label of its file system. The text is filtered line by line, parsed
 * by libmount from memory and copied into strings, so no libmount object outlives the parsing. A
 * path is resolved first and then compared with the mount points component by component.
 * Identifiers come from the device itself, and from udev's links only when the device yields
 * neither. Failed steps give empty results or fall back to a simpler source.
 */
#include "Platform/MountTable.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/ReadOnlyFile.hpp"

namespace fs = std::filesystem;

namespace orrin::MountTable {

namespace {

// --- reading the table -------------------------------------------------------

std::string text(const char* value) { return value ? std::string(value) : std::string(); }

Mount makeMount(libmnt_fs* entry) {
  Mount mount;
  mount.mountPoint = text(mnt_fs_get_target(entry));
  mount.source = text(mnt_fs_get_source(entry));
  mount.fsType = text(mnt_fs_get_fstype(entry));
  const char* root = mnt_fs_get_root(entry);
  // A missing or empty root is taken as the whole file system.
  mount.root = (root && *root) ? std::string(root) : std::string(1, '/');
  mount.device = mnt_fs_get_devno(entry);
  return mount;
}

std::vector<Mount> mountsOf(libmnt_table* table) {
  std::vector<Mount> mounts;
  libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
  if (!iter) return mounts;
  libmnt_fs* entry = nullptr;
  while (mnt_table_next_fs(table, iter, &entry) == 0) mounts.push_back(makeMount(entry));
  mnt_free_iter(iter);
  return mounts;
}

bool isNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Whether a line has the shape of /proc/self/mountinfo ("ID PARENT MAJOR:MINOR
/// ..."): libmount guesses the format from the first line, so no other
/// format may slip in.
bool isMountinfoLine(std::string_view line) {
  // Each field must be followed by a space, so "36 35 98:0 /" passes while "36 35 98:0" fails at
  // the third field.
  std::array<std::string_view, 3> fields;
  for (auto& field : fields) {
    const auto end = line.find(' ');
    if (end == std::string_view::npos) return false;
    field = line.substr(0, end);
    line.remove_prefix(end + 1);
  }
  const auto colon = fields[2].find(':');
  return isNumber(fields[0]) && isNumber(fields[1]) && colon != std::string_view::npos &&
         isNumber(fields[2].substr(0, colon)) && isNumber(fields[2].substr(colon + 1));
}

// Keeps the well-shaped lines in order and ends each with a newline, even when the last line of
// the input had none.
std::string mountinfoLines(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    if (isMountinfoLine(line)) kept.append(line).push_back('\n');
    // Without the test for npos, adding 1 would wrap to 0 and the loop would never get past a last
    // line without a newline.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return kept;
}

// Files in /proc report no usable size, so the text is collected in chunks until a read brings
// nothing more.
std::string readWhole(const char* path) {
  const ReadOnlyFile file(path);
  if (!file) return {};
  std::string out;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// --- finding the mount of a path ---------------------------------------------

std::vector<std::string> componentsOf(const fs::path& path) {
  // The root directory stays as a component of its own: "/mnt/usb/" gives "/", "mnt" and "usb",
  // and the mount point "/" gives just "/", which every absolute path begins with.
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  return parts;
}

// When a step fails, the path is normalised by its text alone, so a lookup can still go on, but
// with symbolic links unresolved.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

// Comparing whole components lets "/mnt/usb" hold "/mnt/usb/a" but not "/mnt/usb2", which a plain
// string prefix would accept.
bool holds(const std::vector<std::string>& mountPoint, const std::vector<std::string>& path) {
  if (mountPoint.size() > path.size()) return false;
  for (std::size_t i = 0; i < mountPoint.size(); ++i)
    if (mountPoint[i] != path[i]) return false;
  return true;
}

// --- file-system UUID and label ----------------------------------------------

bool isDeviceSource(const Mount& mount) { return mount.source.starts_with("/dev/"); }

/// The device node of a mount's source, below `devRoot`.
fs::path deviceNode(const Mount& mount, const fs::path& devRoot) {
  // Cuts off the five characters of "/dev/", so isDeviceSource must hold for the mount. With
  // devRoot "/tmp/dev", "/dev/sda1" becomes "/tmp/dev/sda1".
  return devRoot / std::string_view(mount.source).substr(5);
}

std::optional<std::string> probedValue(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  std::size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data) return std::nullopt;
  // The reported length can include the terminating NUL, so the value ends at the first NUL within
  // it.
  std::string value(data, ::strnlen(data, length));
  if (value.empty()) return std::nullopt;
  return value;
}

FilesystemIDs probe(const fs::path& node) {
  std::error_code ec;
  const fs::path real = fs::canonical(node, ec);
  if (ec) return {};
  // The path is already canonical, so O_NOFOLLOW refuses only a link put there since. O_NONBLOCK
  // keeps the open from waiting, for instance on a FIFO.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  FilesystemIDs ids;
  struct stat info {};
  blkid_probe probe = nullptr;
  // The type is checked on the open descriptor, not on the path, so it describes exactly what
  // would be probed. Anything but a block device leaves probe null and the result empty.
  if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode)) probe = blkid_new_probe();
  if (probe && blkid_probe_set_device(probe, fd, 0, 0) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    // The safe probe returns 0 only for an unambiguous result; finding nothing or conflicting
    // signatures leaves both values unset.
    if (blkid_do_safeprobe(probe) == 0) {
      ids.uuid = probedValue(probe, "UUID");
      ids.label = probedValue(probe, "LABEL");
    }
  }
  // The probe works on fd without owning it, so it is freed first and the descriptor closed
  // separately.
  if (probe) blkid_free_probe(probe);
  ::close(fd);
  return ids;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// udev writes unsafe bytes of link names as "\xHH".
std::string decodeUdevName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The length test ensures that both hex digits exist. "My\x20Disk" becomes "My Disk", while an
    // incomplete or malformed escape is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        hexDigit(name[i + 2]) >= 0 && hexDigit(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3])));
      // Skips three characters; the loop's own step skips the fourth.
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

/// The device a mount's source names: its real path and, for a real block
/// device, its number (the mount table's number when the node is missing,
/// as with "/dev/root").
struct DeviceRef {
  fs::path real;
  std::optional<dev_t> number;
};

DeviceRef deviceRef(const Mount& mount, const fs::path& devRoot) {
  DeviceRef ref;
  std::error_code ec;
  const fs::path node = deviceNode(mount, devRoot);
  ref.real = fs::weakly_canonical(node, ec);
  struct stat info {};
  // Major number 0 belongs to file systems without a block device behind their number, so such a
  // number could not match any device node and is left out.
  if (::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
    ref.number = info.st_rdev;
  else if (major(mount.device) != 0)
    ref.number = mount.device;
  return ref;
}

// Compares resolved paths first, then device numbers, which also match when the same device has
// another node or its own node is missing.
bool linkNames(const fs::path& link, const DeviceRef& ref) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (!ec && !ref.real.empty() && target == ref.real) return true;
  struct stat info {};
  return ref.number && ::stat(link.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
         info.st_rdev == *ref.number;
}

/// The name of the first link in `folder` that leads to the device.
std::optional<std::string> linkedName(const fs::path& folder, const DeviceRef& ref) {
  std::error_code ec;
  // A folder that is missing or unreadable sets ec, which ends the loop before its first pass; an
  // error while advancing ends the search likewise.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (linkNames(it->path(), ref)) return decodeUdevName(it->path().filename().string());
  }
  return std::nullopt;
}

FilesystemIDs fromUdevLinks(const Mount& mount, const fs::path& devRoot) {
  const DeviceRef ref = deviceRef(mount, devRoot);
  return {linkedName(devRoot / "disk" / "by-uuid", ref),
          linkedName(devRoot / "disk" / "by-label", ref)};
}

}  // namespace

// Matches the whole type name, case included: "fuse.sshfs" is found, a bare "fuse" is not.
bool isNetworkFilesystem(std::string_view fsType) {
  static constexpr std::array<std::string_view, 22> types{
      "cifs",     "smb3",  "smbfs",      "smb2",        "nfs",        "nfs4",      "ncpfs",
      "afs",      "coda",  "9p",         "ceph",        "fuse.ceph",  "glusterfs", "fuse.glusterfs",
      "lustre",   "davfs", "fuse.davfs", "fuse.davfs2", "fuse.sshfs", "sshfs",     "fuse.rclone",
      "fuse.s3fs"};
  for (auto type : types)
    if (type == fsType) return true;
  return false;
}

std::vector<Mount> parse(std::string_view mountinfo) {
  std::string buffer = mountinfoLines(mountinfo);
  if (buffer.empty()) return {};
  // The stream reads directly from buffer, which is declared earlier and therefore outlives it.
  std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(buffer.data(), buffer.size(), "r"),
                                               &fclose);
  libmnt_table* table = mnt_new_table();
  if (!stream || !table) {
    if (table) mnt_unref_table(table);
    return {};
  }
  std::vector<Mount> mounts;
  if (mnt_table_parse_stream(table, stream.get(), "mountinfo") == 0) mounts = mountsOf(table);
  // mountsOf has copied every string, so the table can be released before the mounts are returned.
  mnt_unref_table(table);
  return mounts;
}

std::vector<Mount> current() { return parse(readWhole("/proc/self/mountinfo")); }

std::optional<Mount> mountOf(const fs::path& path, const std::vector<Mount>& table) {
  const auto wanted = componentsOf(resolved(path));
  const Mount* best = nullptr;
  std::size_t bestDepth = 0;
  for (const auto& mount : table) {
    const auto point = componentsOf(fs::path(mount.mountPoint));
    if (point.empty() || !holds(point, wanted)) continue;
    // Equal depth replaces the earlier choice. For "/mnt/a" and a table of "/", "/mnt", "/mnt" the
    // depths are 1, 2 and 2, and the second "/mnt" wins.
    if (!best || point.size() >= bestDepth) {
      best = &mount;
      bestDepth = point.size();
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

FilesystemIDs filesystemIDs(const Mount& mount, const fs::path& devRoot) {
  if (!isDeviceSource(mount)) return {};
  FilesystemIDs ids = probe(deviceNode(mount, devRoot));
  // One value is enough to keep the probe's answer; the two sources are not mixed, so a label the
  // probe did not find stays empty beside a probed UUID.
  if (ids.uuid || ids.label) return ids;
  return fromUdevLinks(mount, devRoot);
}

std::optional<Mount> mountOf(const fs::path& path) {
  auto mount = mountOf(path, current());
  if (!mount) return std::nullopt;
  auto ids = filesystemIDs(*mount);
  mount->uuid = std::move(ids.uuid);
  mount->label = std::move(ids.label);
  return mount;
}

std::vector<Mount> currentWithIDs() {
  auto mounts = current();
  // Each mount is looked up on its own, so a device mounted in several places is probed once for
  // each of them.
  for (auto& mount : mounts) {
    auto ids = filesystemIDs(mount);
    mount.uuid = std::move(ids.uuid);
    mount.label = std::move(ids.label);
  }
  return mounts;
}

}  // namespace orrin::MountTable
