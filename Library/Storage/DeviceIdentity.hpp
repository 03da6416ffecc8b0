#pragma once
// The physical device that holds a folder, as a short text that stays the
// same for every folder on that device: every share of one network server
// gives "remote:" and the server, every partition or volume of one local disk
// gives "local:" and an id of the whole disk. The texts are stored per source
// and compared later, so their forms are fixed:
//
//   "remote:" + address   the server's smallest IPv4 address (text order),
//                         else its smallest IPv6 address
//   "remote:" + host      a server whose name does not resolve (normalised)
//   "local:" + disk id    the whole disk's WWN or serial (blanks become "_"),
//                         else its /dev/disk/by-id name, else "pt-" and its
//                         partition-table UUID, else "dev" + major:minor
//
// When no identity can be told (virtual file systems, loop and RAM devices,
// volumes spanning several disks, failed look-ups) there is none, never an
// empty text; the deletion rules then treat a copy as not separated.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MountTable.hpp"

namespace orrin::DeviceIdentity {

/// Host name → numeric address texts.
using HostLookup = std::function<std::vector<std::string>(const std::string& host)>;
/// Mount source of a block device ("/dev/sda2", "/dev/mapper/crypt") → id
/// of the whole physical disk behind it, nothing when it cannot be told.
using WholeDiskLookup = std::function<std::optional<std::string>(const std::string& mountFrom)>;

/// Where the system's device information is read; tests point these at a
/// folder of their own.
struct SystemRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

/// The identity of the device holding `path`: its mount (innermost) decides.
std::optional<std::string> identify(const std::filesystem::path& path);

/// The identity of one mount, with the system look-ups below `roots` and
/// the given host look-up.
std::optional<std::string> identify(const MountTable::Mount& mount, const SystemRoots& roots,
                                    const HostLookup& resolveHost);

/// The decision, free of system calls apart from the two look-ups: a network
/// file system (`MountTable::isNetworkFilesystem`, any letter case) gives
/// "remote:" and its server taken from `mountFrom` ("//host/share",
/// "host:/export", "user@host:path", "[fe80::1]:/export", "https://host:8443/dav");
/// any other gives "local:" and the whole disk's id when `mountFrom` names a
/// device below /dev/.
std::optional<std::string> identify(const std::string& mountFrom, const std::string& fsType,
                                    const HostLookup& resolveHost,
                                    const WholeDiskLookup& wholeDiskID);

/// Percent-decoded (when valid), lower case, cut before a Bonjour service
/// name ("nas._smb._tcp.local" → "nas"), without one trailing ".local.",
/// ".local" or ".".
std::string normalizeHost(const std::string& host);

/// Numeric addresses of `host` (or else of `host` + ".local") through
/// getaddrinfo, without scope suffixes, distinct, in no particular order;
/// empty when neither resolves.
std::vector<std::string> addresses(const std::string& host);

/// The id of the whole physical disk behind a block device, read from sysfs:
/// a partition leads to its disk, a device-mapper or RAID device through its
/// slaves to the one disk beneath, a btrfs device through every device of its
/// file system (several disks: nothing). The device is
/// found by the name `mountFrom` leads to below `roots.dev`, else by the
/// number `device` (as the mount table gives it). A disk without hardware
/// behind it (loop, zram, nbd) has no id.
std::optional<std::string> wholeDiskID(const std::string& mountFrom, dev_t device,
                                       const SystemRoots& roots = {});

}  // namespace orrin::DeviceIdentity
