#pragma once
// The system's mount table (libmount): which mounted file system holds a
// path, and whether a file-system type reaches over the network.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::MountTable {

struct Mount {
  std::string mountPoint;  ///< where it is mounted
  std::string source;      ///< what is mounted: "/dev/sda1", "//nas/fotos", "nas:/export", ...
  std::string fsType;      ///< "ext4", "cifs", "nfs4", "fuse.sshfs", ...
  std::string root;        ///< the folder of the file system mounted there ("/" for a whole one)
  dev_t device = 0;        ///< st_dev of the mount point
  std::optional<std::string> uuid;   ///< file-system UUID, where known
  std::optional<std::string> label;  ///< file-system label, where known

  bool operator==(const Mount&) const = default;
};

/// The mount that holds `path` (the innermost one), read from
/// /proc/self/mountinfo; nothing when it cannot be determined. Its UUID and
/// label are filled in (see `filesystemIDs`).
std::optional<Mount> mountOf(const std::filesystem::path& path);

/// The one list of file-system types that reach over the network (cifs,
/// smb3, smbfs, nfs, nfs4, fuse.sshfs, davfs, 9p, ceph, glusterfs, ...).
bool isNetworkFilesystem(std::string_view fsType);

// ---------------------------------------------------------------------------
// The steps of `mountOf`, each usable on its own (and with a table or device
// folder of the caller's choosing, which is how tests describe a machine).

/// Every mount of a text in the format of /proc/self/mountinfo, in its order
/// (later entries lie on top of earlier ones). UUIDs and labels stay empty.
std::vector<Mount> parse(std::string_view mountinfo);

/// The mounts of this process (/proc/self/mountinfo); empty when unreadable.
/// UUIDs and labels stay empty.
std::vector<Mount> current();

/// The innermost mount of `table` whose mount point holds `path`: the longest
/// matching mount point, the last one listed when several are stacked. The
/// path is made absolute and its symbolic links are resolved as far as it
/// exists.
std::optional<Mount> mountOf(const std::filesystem::path& path, const std::vector<Mount>& table);

struct FilesystemIDs {
  std::optional<std::string> uuid;
  std::optional<std::string> label;
};

/// UUID and label of the file system of a mount whose source is a block
/// device: first probed with libblkid (needs read access to the device), else
/// taken from the udev links `<devRoot>/disk/by-uuid` and `by-label`, else
/// nothing. Mounts of other sources (network shares, virtual file systems)
/// have none.
FilesystemIDs filesystemIDs(const Mount& mount, const std::filesystem::path& devRoot = "/dev");

/// `current()` with every mount's UUID and label filled in.
std::vector<Mount> currentWithIDs();

}  // namespace orrin::MountTable
