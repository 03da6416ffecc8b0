/*
 * Derives a stable text id for the device behind a path or mount, so that two mounts can be
 * compared by it. A network mount becomes "remote:" plus its server's address, or the host name if
 * no address is found. A local one becomes "local:" plus the id of its disk, found by walking
 * sysfs from the mount's block device through file system members, stacked devices and partitions
 * down to whole disks. The result is empty when that walk does not end at exactly one disk with a
 * usable id. The system folders and both lookups are passed in, and only the overload that takes a
 * path fills in the real ones.
 */
#include "Storage/DeviceIdentity.hpp"

#include <arpa/inet.h>
#include <blkid/blkid.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <set>

#include "Platform/ReadOnlyFile.hpp"
#include "Platform/TextCase.hpp"

namespace fs = std::filesystem;

namespace orrin::DeviceIdentity {

namespace {

// --- network shares ------------------------------------------------------------

bool isIPv6Literal(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

/// The server named by a network mount's source, before normalisation:
/// scheme, user, share path and port are dropped.
std::string hostOf(std::string from) {
  if (auto scheme = from.find("://"); scheme != std::string::npos) from.erase(0, scheme + 3);
  from.erase(0, from.find_first_not_of('/'));
  // A user name sits in front of the host, never inside the share path.
  std::string authority = from.substr(0, from.find('/'));
  // The last "@" counts, so a user name that contains one is still removed whole. The authority is
  // a prefix of the remaining text, so the same position fits both strings.
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    from.erase(0, at + 1);
    authority.erase(0, at + 1);
  }
  // Brackets hold an IPv6 address whose colons are not port separators: "[::1]:/x" gives "::1".
  if (from.starts_with('[')) return from.substr(1, from.find(']') - 1);
  // Must come before the cut at ":", which would shorten a bare "fd00::5" to "fd00".
  if (isIPv6Literal(authority)) return authority;
  const auto end = from.find_first_of("/:");
  return from.substr(0, end);
}

std::optional<std::string> smallest(const std::vector<std::string>& texts, bool ipv6) {
  std::optional<std::string> best;
  for (const auto& text : texts) {
    if (text.empty() || (text.find(':') != std::string::npos) != ipv6) continue;
    if (!best || text < *best) best = text;
  }
  return best;
}

std::optional<std::string> remoteIdentity(const std::string& mountFrom,
                                          const HostLookup& resolveHost) {
  // Prefers IPv4, then IPv6, then the normalised name, so a server mounted once by name and once
  // by address gets one id when both resolve to the same addresses.
  const std::string host = normalizeHost(hostOf(mountFrom));
  if (host.empty()) return std::nullopt;
  const auto found = resolveHost ? resolveHost(host) : std::vector<std::string>{};
  if (auto v4 = smallest(found, false)) return "remote:" + *v4;
  if (auto v6 = smallest(found, true)) return "remote:" + *v6;
  return "remote:" + host;
}

// --- sysfs ---------------------------------------------------------------------

/// A small system file's text without surrounding white space; nothing when
/// it is missing, unreadable or blank.
std::optional<std::string> readAttribute(const fs::path& path) {
  const ReadOnlyFile file(path);
  if (!file) return std::nullopt;
  std::array<char, 4096> buffer{};
  // A single read, so text beyond the buffer's 4096 bytes is cut off.
  const ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
  if (n <= 0) return std::nullopt;
  std::string text(buffer.data(), static_cast<std::size_t>(n));
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

/// An id text fit for storing: every run of blanks or control characters
/// becomes one "_".
std::string cleanedID(const std::string& raw) {
  std::string out;
  bool gap = false;
  // Unsigned, because bytes above 0x7f would be negative in a signed char and be taken for blanks.
  for (unsigned char c : raw) {
    if (c <= ' ' || c == 0x7f) {
      gap = true;
      continue;
    }
    // The "_" is written only when a visible character follows, so blanks at either end leave no
    // trace: " WD  12 " becomes "WD_12".
    if (gap && !out.empty()) out.push_back('_');
    gap = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

/// The sysfs folder of the block device a mount's source names.
std::optional<fs::path> blockEntry(const std::string& mountFrom, dev_t device,
                                   const SystemRoots& roots) {
  std::error_code ec;
  if (mountFrom.starts_with("/dev/")) {
    // The five characters of "/dev/" are cut off because joining an absolute path would discard
    // roots.dev. Resolving links turns a name such as "/dev/mapper/data" into its kernel node, the
    // name sysfs uses.
    const fs::path node = fs::weakly_canonical(roots.dev / mountFrom.substr(5), ec);
    const fs::path entry = roots.sysfs / "class" / "block" / node.filename();
    if (!ec && !node.filename().empty() && fs::exists(entry, ec)) return entry;
  }
  // Major number 0 belongs to file systems without a block device of their own, so there is
  // nothing to look up.
  if (major(device) == 0) return std::nullopt;
  const fs::path entry = roots.sysfs / "dev" / "block" /
                         (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  if (fs::exists(entry, ec)) return entry;
  return std::nullopt;
}

// Bounds the recursion; partition steps count as well as stacked devices.
constexpr int maxStackDepth = 8;

/// The whole disks (their real sysfs folders) beneath a block device: a
/// partition's disk, the disks under a stacked device's slaves, or the disk
/// itself. Nothing when the stack cannot be followed.
std::optional<std::set<fs::path>> disksBeneath(const fs::path& entry, const SystemRoots& roots,
                                               int depth) {
  std::error_code ec;
  const fs::path real = fs::canonical(entry, ec);
  if (ec || depth > maxStackDepth) return std::nullopt;
  // In sysfs a partition's folder lies inside its disk's folder, so the parent of "sda1" is "sda".
  if (fs::exists(real / "partition", ec)) return disksBeneath(real.parent_path(), roots, depth + 1);
  std::set<fs::path> disks;
  for (fs::directory_iterator it(real / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    const auto below =
        disksBeneath(roots.sysfs / "class" / "block" / it->path().filename(), roots, depth + 1);
    // One branch that cannot be followed voids the whole answer, since a partial set could look
    // like a single disk.
    if (!below) return std::nullopt;
    disks.insert(below->begin(), below->end());
  }
  // No slaves means the device is not stacked on others and counts as the disk itself.
  if (disks.empty()) disks.insert(real);
  return disks;
}

/// Every device of the multi-device file system (btrfs) the block device
/// belongs to, or the device alone.
std::vector<fs::path> poolMembers(const fs::path& entry, const SystemRoots& roots) {
  std::error_code ec;
  const fs::path name = fs::canonical(entry, ec).filename();
  for (fs::directory_iterator it(roots.sysfs / "fs" / "btrfs", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path devices = it->path() / "devices";
    // Kept apart from ec, because an error on one entry would otherwise end the outer loop, which
    // tests ec.
    std::error_code memberError;
    // An empty name would turn the test into one for the devices folder itself and match the first
    // file system found.
    if (name.empty() || !fs::exists(devices / name, memberError)) continue;
    std::vector<fs::path> members;
    for (fs::directory_iterator m(devices, memberError), last; !memberError && m != last;
         m.increment(memberError))
      members.push_back(m->path());
    return members;
  }
  return {entry};
}

/// The udev link in /dev/disk/by-id naming the disk: a "wwn-" link first,
/// else the first in name order.
std::optional<std::string> byIDName(const std::string& disk, const SystemRoots& roots) {
  std::error_code ec;
  const fs::path node = fs::weakly_canonical(roots.dev / disk, ec);
  std::vector<std::string> names;
  for (fs::directory_iterator it(roots.dev / "disk" / "by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code linkError;
    // Links to partitions resolve to the partition's node, not the disk's, so they drop out here.
    if (fs::canonical(it->path(), linkError) == node && !linkError)
      names.push_back(it->path().filename().string());
  }
  // Folder order is unspecified; sorting makes the choice repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    if (name.starts_with("wwn-")) return name;
  if (names.empty()) return std::nullopt;
  return names.front();
}

/// The partition-table UUID of a disk, probed with libblkid (needs read
/// access to the device).
std::optional<std::string> partitionTableUUID(const std::string& disk, const SystemRoots& roots) {
  std::error_code ec;
  const fs::path node = fs::canonical(roots.dev / disk, ec);
  if (ec) return std::nullopt;
  // The path is already resolved, so a link at this point is refused. O_NONBLOCK keeps the open
  // from hanging on a special file; the block device check follows on the open descriptor.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> uuid;
  struct stat info {};
  blkid_probe probe = nullptr;
  if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode)) probe = blkid_new_probe();
  if (probe && blkid_probe_set_device(probe, fd, 0, 0) == 0) {
    // Superblock probing is on by default; only the partition table matters here.
    blkid_probe_enable_superblocks(probe, 0);
    blkid_probe_enable_partitions(probe, 1);
    const char* data = nullptr;
    std::size_t length = 0;
    // A return of 0 means one clear result; nothing found, an ambiguous finding and an error all
    // leave uuid empty.
    if (blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, "PTUUID", &data, &length) == 0 && data) {
      // The value belongs to the probe, so it is copied before the probe is freed.
      std::string text(data, ::strnlen(data, length));
      if (!text.empty()) uuid = text;
    }
  }
  if (probe) blkid_free_probe(probe);
  ::close(fd);
  return uuid;
}

// The order of the paths is their priority; a missing or blank attribute passes on to the next.
std::optional<std::string> firstAttribute(std::initializer_list<fs::path> paths) {
  for (const auto& path : paths)
    if (auto value = readAttribute(path)) {
      auto id = cleanedID(*value);
      if (!id.empty()) return id;
    }
  return std::nullopt;
}

/// The stable id of a whole disk (its real sysfs folder).
std::optional<std::string> diskID(const fs::path& disk, const SystemRoots& roots) {
  std::error_code ec;
  if (!fs::exists(disk / "device", ec)) return std::nullopt;  // no hardware behind it
  // Ids reported by the hardware come first. The fallbacks below are the by-id link, the partition
  // table's UUID and last the device number, where "8:0" becomes "dev8:0".
  if (auto id = firstAttribute(
          {disk / "device" / "wwid", disk / "wwid", disk / "device" / "serial", disk / "serial"}))
    return id;
  const std::string name = disk.filename().string();
  if (auto link = byIDName(name, roots)) return cleanedID(*link);
  if (auto uuid = partitionTableUUID(name, roots)) return "pt-" + cleanedID(*uuid);
  if (auto number = readAttribute(disk / "dev")) return "dev" + cleanedID(*number);
  return std::nullopt;
}

}  // namespace

// Brings the spellings of one server together: "My%20NAS._smb._tcp.local" is decoded and
// lowercased, then cut at the service type to "my nas". Text that cannot be decoded is used as it
// is.
std::string normalizeHost(const std::string& host) {
  std::string text = lowerCased(percentDecoded(host).value_or(host));
  static const std::regex bonjour(R"(\._[a-z0-9-]+\._(tcp|udp)\.?)");
  std::smatch match;
  if (std::regex_search(text, match, bonjour))
    text.erase(static_cast<std::size_t>(match.position(0)));
  // Each suffix is tried in turn, so "nas.local." becomes "nas" and "nas.example." becomes
  // "nas.example".
  for (std::string_view suffix : {".local.", ".local", "."}) {
    if (text.ends_with(suffix)) text.erase(text.size() - suffix.size());
  }
  return text;
}

std::vector<std::string> addresses(const std::string& host) {
  // The second try restores the ".local" that normalizeHost removed; it runs only if the plain
  // name gives no address.
  for (const std::string& candidate : {host, host + ".local"}) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids getting each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(candidate.c_str(), nullptr, &hints, &list) != 0 || !list) continue;
    std::set<std::string> found;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
      std::array<char, 1025> buffer{};
      if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer.data(), buffer.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0)
        continue;
      std::string text(buffer.data());
      // Drops the zone, which names a local interface: "fe80::1%eth0" becomes "fe80::1".
      text = text.substr(0, text.find('%'));
      if (!text.empty()) found.insert(text);
    }
    ::freeaddrinfo(list);
    if (!found.empty()) return {found.begin(), found.end()};
  }
  return {};
}

std::optional<std::string> wholeDiskID(const std::string& mountFrom, dev_t device,
                                       const SystemRoots& roots) {
  // "/dev/sda:/dev/sdb" names the devices of one multi-device file system.
  if (mountFrom.find(':') != std::string::npos) return std::nullopt;
  const auto entry = blockEntry(mountFrom, device, roots);
  if (!entry) return std::nullopt;
  std::set<fs::path> disks;
  for (const auto& member : poolMembers(*entry, roots)) {
    const auto below = disksBeneath(member, roots, 0);
    if (!below) return std::nullopt;
    disks.insert(below->begin(), below->end());
  }
  // Two partitions of one disk merge into one entry of the set and pass; a pool across two disks
  // has no single id.
  if (disks.size() != 1) return std::nullopt;
  return diskID(*disks.begin(), roots);
}

// Decides by file system type first. Without a disk lookup, or with a source outside /dev/, a
// local mount has no id.
std::optional<std::string> identify(const std::string& mountFrom, const std::string& fsType,
                                    const HostLookup& resolveHost,
                                    const WholeDiskLookup& wholeDiskID) {
  if (MountTable::isNetworkFilesystem(lowerCased(fsType)))
    return remoteIdentity(mountFrom, resolveHost);
  if (!mountFrom.starts_with("/dev/") || !wholeDiskID) return std::nullopt;
  const auto disk = wholeDiskID(mountFrom);
  if (!disk || disk->empty()) return std::nullopt;
  return "local:" + *disk;
}

std::optional<std::string> identify(const MountTable::Mount& mount, const SystemRoots& roots,
                                    const HostLookup& resolveHost) {
  return identify(mount.source, mount.fsType, resolveHost,
                  [&](const std::string& from) { return wholeDiskID(from, mount.device, roots); });
}

// Reads the current mount table at each call and, for a network mount, may wait for name
// resolution. A path that does not exist gives nothing.
std::optional<std::string> identify(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  const auto mount = MountTable::mountOf(path, MountTable::current());
  if (!mount) return std::nullopt;
  return identify(*mount, SystemRoots{}, &addresses);
}

}  // namespace orrin::DeviceIdentity
