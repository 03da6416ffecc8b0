/*
 * Checks how a path is traced to the machine or disk that holds it. MountTable parses mount lines
 * and finds the mount of a path; DeviceIdentity turns that mount into a "remote:" or "local:"
 * identity, or into none. The cases are mostly driven by fixed text, a fake resolver and a small
 * tree of files that mimics sysfs and /dev, so expected values do not depend on the hardware. Two
 * tests ask the running system instead and therefore claim only what holds on any machine.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <map>

#include "Platform/MountTable.hpp"
#include "Storage/DeviceIdentity.hpp"
#include "Support/TempDir.hpp"

namespace fs = std::filesystem;
using namespace orrin;
using orrin::test::TempDir;
using orrin::test::writeFile;

namespace {

// --- mount table ---------------------------------------------------------------------

constexpr const char* mountinfoFixture =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 27 8:1 / /orrin-fixture/media/usb\\040disk rw - exfat /dev/sdb1 rw\n"
    "41 27 8:2 /photos /orrin-fixture/bind rw - ext4 /dev/sdb2 rw\n"
    "42 27 0:50 / /orrin-fixture/nas rw - cifs //nas/fotos rw,vers=3.1.1\n"
    "43 42 0:51 / /orrin-fixture/nas rw - nfs4 server:/export rw\n"
    "44 27 0:52 / /orrin-fixture/nas/inner rw - tmpfs tmpfs rw\n";

// Every line of the fixture yields one mount in the order of the text; the checks below rely on
// that order for their indexes.
TEST(MountTable, ParsesMountinfoWithEscapesAndBindRoots) {
  const auto mounts = MountTable::parse(mountinfoFixture);
  ASSERT_EQ(mounts.size(), 6u);
  // The table writes a blank in a path as the octal escape \040, which has to be decoded before
  // paths can be compared with it.
  EXPECT_EQ(mounts[1].mountPoint, "/orrin-fixture/media/usb disk");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].fsType, "exfat");
  EXPECT_EQ(mounts[1].device, makedev(8, 1));
  // For a bind mount the root field names the folder of the filesystem that is mounted, here
  // "/photos", instead of "/".
  EXPECT_EQ(mounts[2].root, "/photos");
  EXPECT_EQ(mounts[3].source, "//nas/fotos");
  // The mount lines carry no filesystem UUID, so parsing leaves it unset; filesystemIDs looks it
  // up separately.
  EXPECT_FALSE(mounts[1].uuid);
  EXPECT_TRUE(MountTable::parse("").empty());
  // Lines that do not have the form of the table are dropped without an error.
  EXPECT_TRUE(MountTable::parse("not a mount table\n\x01\x02").empty());
}

// The mount with the longest matching path wins, compared by whole path components. Among equal
// mount points the later line wins, as it covers the earlier one. The case with ".." shows that
// the path is normalised first: "/orrin-fixture/nas/../bind/a" belongs to the bind mount, not to
// the share.
TEST(MountTable, InnermostMountHoldsThePath) {
  const auto table = MountTable::parse(mountinfoFixture);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/orrin-fixture/media/usb disk/DCIM/100", "/dev/sdb1"},
      {"/orrin-fixture/media/usb disk", "/dev/sdb1"},
      {"/orrin-fixture/media/usb diskette", "/dev/vda"},  // not below "usb disk"
      {"/orrin-fixture/nas/2020", "server:/export"},      // stacked: the later one is on top
      {"/orrin-fixture/nas/inner/x", "tmpfs"},
      {"/orrin-fixture/nas/../bind/a", "/dev/sdb2"},
      {"/", "/dev/vda"},
  };
  for (const auto& [path, source] : cases) {
    const auto mount = MountTable::mountOf(path, table);
    ASSERT_TRUE(mount) << path;
    EXPECT_EQ(mount->source, source) << path;
  }
  // With an empty table there is no mount to return, not even for the root.
  EXPECT_FALSE(MountTable::mountOf("/x", {}));
}

// Plain empty files stand in for the device nodes. The ids can therefore only come from the names
// of the links that point to them, not from reading a device.
TEST(MountTable, FilesystemIDsComeFromUdevLinksWithoutDeviceAccess) {
  TempDir dir;
  const fs::path dev = dir / "dev";
  writeFile(dev / "sdb1", "");
  writeFile(dev / "sdc1", "");
  fs::create_directories(dev / "disk" / "by-uuid");
  fs::create_directories(dev / "disk" / "by-label");
  // This link leads to the dev folder itself and matches no device, so the search has to pass over
  // it.
  fs::create_directory_symlink("../..", dev / "disk" / "by-uuid" / "unrelated");
  // A second UUID that belongs to sdc1: the link target has to be compared, since taking just any
  // entry could give the wrong id.
  fs::create_symlink("../../sdc1", dev / "disk" / "by-uuid" / "0000-0001");
  fs::create_symlink("../../sdb1", dev / "disk" / "by-uuid" / "1234-ABCD");
  // udev writes a blank in a label as \x20, which must come back as a blank: "Meine\x20Fotos" is
  // expected as "Meine Fotos".
  fs::create_symlink("../../sdb1", dev / "disk" / "by-label" / "Meine\\x20Fotos");

  MountTable::Mount usb{"/media/usb", "/dev/sdb1", "exfat", "/", makedev(8, 17), {}, {}};
  const auto ids = MountTable::filesystemIDs(usb, dev);
  EXPECT_EQ(ids.uuid, "1234-ABCD");
  EXPECT_EQ(ids.label, "Meine Fotos");

  // The source of a share is not a device below /dev, and the next mount names a device that does
  // not exist there. Both end without a UUID instead of an error.
  MountTable::Mount share{"/mnt/nas", "//nas/fotos", "cifs", "/", 0, {}, {}};
  EXPECT_FALSE(MountTable::filesystemIDs(share, dev).uuid);
  MountTable::Mount gone{"/mnt/x", "/dev/sdx9", "ext4", "/", 0, {}, {}};
  EXPECT_FALSE(MountTable::filesystemIDs(gone, dev).uuid);
}

// Reads the mount table of the running system, so it checks only relations that hold wherever the
// temporary folder lies.
TEST(MountTable, TheSystemTableHoldsEveryPath) {
  TempDir dir;
  const auto mount = MountTable::mountOf(dir.path());
  ASSERT_TRUE(mount);
  // The table lists resolved paths, so the folder is made canonical first; a symbolic link on the
  // way to it would otherwise break the prefix comparison.
  EXPECT_TRUE(fs::canonical(dir.path()).string().starts_with(mount->mountPoint));
  EXPECT_EQ(MountTable::mountOf("/")->mountPoint, "/");
}

// Plain "fuse" says nothing about a network and counts as local, while "fuse.sshfs" names a remote
// filesystem.
TEST(MountTable, NetworkFilesystemTypes) {
  for (const char* type : {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs", "davfs"})
    EXPECT_TRUE(MountTable::isNetworkFilesystem(type)) << type;
  for (const char* type : {"ext4", "btrfs", "exfat", "tmpfs", "fuse", "overlay", ""})
    EXPECT_FALSE(MountTable::isNetworkFilesystem(type)) << type;
}

// --- the decision --------------------------------------------------------------------

/// A resolver that knows a few names and turns numeric texts into themselves.
std::vector<std::string> fakeResolver(const std::string& host) {
  static const std::map<std::string, std::vector<std::string>> names{
      {"nas", {"fe80::10", "192.168.1.20"}},
      {"twin", {"10.0.0.9", "10.0.0.10"}},
      {"six", {"fe80::2", "2001:db8::1"}},
  };
  if (auto it = names.find(host); it != names.end()) return it->second;
  // Only texts made of digits, dots, colons and the letters a to f go on to the address function.
  // "server" contains an "s" and gets an empty list, so its row expects the name itself as
  // identity; "fe80::1" passes.
  if (host.find_first_not_of("0123456789.:abcdef") == std::string::npos)
    return DeviceIdentity::addresses(host);
  return {};
}

// Feeds identify() with a mount source and a filesystem type, while the resolver and the disk
// lookup are both replaced, so no network or device is needed.
TEST(DeviceIdentity, DecisionTable) {
  // Both partitions report the same disk id, as two partitions of one disk do. An empty id and no
  // id are different answers here, but the rows expect no identity from either.
  const auto disk = [](const std::string& from) -> std::optional<std::string> {
    if (from == "/dev/sda1" || from == "/dev/sda2") return "WD-123";
    if (from == "/dev/blank") return "";
    return std::nullopt;
  };
  struct Row {
    std::string mountFrom, fsType;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows{
      {"//NAS._smb._tcp.local/Fotos", "smbfs", "remote:192.168.1.20"},
      {"//nas/fotos", "CIFS", "remote:192.168.1.20"},
      {"//192.168.1.20/backup", "cifs", "remote:192.168.1.20"},
      {"//user@server/share", "smb3", "remote:server"},
      {"server:/export", "nfs", "remote:server"},
      {"alice@nas:/srv/fotos", "fuse.sshfs", "remote:192.168.1.20"},
      {"https://Dav.Example.org:8443/remote.php/dav", "davfs", "remote:dav.example.org"},
      {"[fe80::1]:/export", "nfs4", "remote:fe80::1"},
      {"//twin/x", "cifs", "remote:10.0.0.10"},
      {"//six/x", "cifs", "remote:2001:db8::1"},
      {"//My%20NAS/x", "cifs", "remote:my nas"},
      {"///", "cifs", std::nullopt},
      {"/dev/sda1", "ext4", "local:WD-123"},
      {"/dev/sda2", "EXT4", "local:WD-123"},
      {"/dev/sdz1", "ext4", std::nullopt},
      {"/dev/blank", "ext4", std::nullopt},
      {"tmpfs", "tmpfs", std::nullopt},
      {"map auto_home", "autofs", std::nullopt},
      {"overlay", "overlay", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DeviceIdentity::identify(row.mountFrom, row.fsType, fakeResolver, disk), row.expected)
        << row.mountFrom << " " << row.fsType;
}

// A host is lower-cased and loses a trailing dot, ".local" and a service suffix, so that spellings
// of one server agree. A percent escape is decoded only if the result is usable text: "100%" has
// no digits after the sign, and the bytes FF FE are not UTF-8, so both keep their percent signs.
TEST(DeviceIdentity, NormalizeHost) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"host.local.", "host"},
      {"host.local", "host"},
      {"host.", "host"},
      {"mynas._smb._tcp.local", "mynas"},
      {"My%20NAS", "my nas"},
      {"NAS.Fritz.Box", "nas.fritz.box"},
      {"100%", "100%"},
      {"%FF%FE", "%ff%fe"},
      {"", ""},
  };
  for (const auto& [host, expected] : cases)
    EXPECT_EQ(DeviceIdentity::normalizeHost(host), expected) << host;
}

TEST(DeviceIdentity, AddressesAreNumericWithoutScope) {
  EXPECT_EQ(DeviceIdentity::addresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  // The part after "%" names a network interface of this machine and would make the same address
  // differ between machines.
  EXPECT_EQ(DeviceIdentity::addresses("fe80::1%lo"), std::vector<std::string>{"fe80::1"});
  // The top-level name "invalid" is reserved and does not resolve, so this covers the failing
  // lookup.
  EXPECT_TRUE(DeviceIdentity::addresses("no-such-host.invalid").empty());
}

// --- local disks behind a machine described by files ------------------------------------

/// A machine of files: mount table, sysfs and /dev, with
///   sda (WWN) holding sda1, sda2, and a LUKS volume dm-1 on sda2;
///   sdb (serial with blanks) holding sdb1; sdc (no ids) mounted as /dev/root;
///   sdd named only by /dev/disk/by-id; dm-0 spanning sdb and sdc; loop0;
///   a btrfs on sde1 and sde2 (one disk) and one on sdf1 and sdg (two disks).
class DeviceIdentityMachine : public ::testing::Test {
 protected:
  // Builds the tree first and then the mount table that refers to it. Tests name a mount point,
  // and its line leads through the device number or the source to a folder in the tree.
  void SetUp() override {
    roots_.sysfs = dir_ / "sys";
    roots_.dev = dir_ / "dev";
    disk("ata1", "sda", "8:0", {{"device/wwid", "naa.5000c500a1b2c3d4\n"}});
    partition("ata1", "sda", "sda1", "8:1");
    partition("ata1", "sda", "sda2", "8:2");
    // The blanks around the serial are to be cut and the inner one replaced, which gives
    // "WD-WX1_2345".
    disk("ata2", "sdb", "8:16", {{"device/serial", "  WD-WX1 2345 \n"}});
    partition("ata2", "sdb", "sdb1", "8:17");
    disk("ata3", "sdc", "8:32", {});
    disk("ata4", "sdd", "8:48", {});
    stacked("dm-0", "253:0", {"sdb", "sdc"});
    stacked("dm-1", "253:1", {"sda2"});
    // A loop device without slaves has no disk behind it and therefore no identity.
    stacked("loop0", "7:0", {});
    disk("ata5", "sde", "8:64", {{"device/wwid", "naa.5000000000000e\n"}});
    partition("ata5", "sde", "sde1", "8:65");
    partition("ata5", "sde", "sde2", "8:66");
    disk("ata6", "sdf", "8:80", {{"device/wwid", "naa.5000000000000f\n"}});
    partition("ata6", "sdf", "sdf1", "8:81");
    disk("ata7", "sdg", "8:96", {{"device/wwid", "naa.5000000000000a\n"}});
    // Both members are partitions of sde, so this pool still lies on one disk; the next one spans
    // sdf and sdg.
    pool("one-disk", {"sde1", "sde2"});
    pool("two-disks", {"sdf1", "sdg"});
    writeFile(roots_.dev / "sdd", "");
    fs::create_directories(roots_.dev / "disk" / "by-id");
    // Two names lead to sdd. The "wwn-" name is the one expected, although "ata-" sorts before it.
    fs::create_symlink("../../sdd", roots_.dev / "disk" / "by-id" / "ata-Foo_SSD_42");
    fs::create_symlink("../../sdd", roots_.dev / "disk" / "by-id" / "wwn-0x50014ee2");
    fs::create_directories(roots_.dev / "mapper");
    fs::create_symlink("../dm-0", roots_.dev / "mapper" / "span");
    fs::create_symlink("../dm-1", roots_.dev / "mapper" / "crypt");
    writeFile(roots_.dev / "dm-0", "");
    writeFile(roots_.dev / "dm-1", "");
    // The line for /dev/root names a device that the tree does not have, so only the number 8:32
    // can lead to sdc. The btrfs lines have numbers such as 0:43 that the tree does not know
    // either; there the source device leads to the pool. The bcachefs line joins its two devices
    // with a colon.
    table_ = MountTable::parse(
        "30 1 8:1 / /m/a rw - ext4 /dev/sda1 rw\n"
        "31 1 8:2 / /m/b rw - ext4 /dev/sda2 rw\n"
        "32 1 253:1 / /m/crypt rw - ext4 /dev/mapper/crypt rw\n"
        "33 1 8:17 / /m/serial rw - ext4 /dev/sdb1 rw\n"
        "34 1 8:32 / /m/root rw - ext4 /dev/root rw\n"
        "35 1 8:48 / /m/byid rw - xfs /dev/sdd rw\n"
        "36 1 253:0 / /m/span rw - xfs /dev/mapper/span rw\n"
        "37 1 7:0 / /m/loop rw - ext4 /dev/loop0 rw\n"
        "38 1 0:40 / /m/tmp rw - tmpfs tmpfs rw\n"
        "39 1 0:41 / /m/nas rw - cifs //nas/fotos rw\n"
        "40 1 0:42 / /m/nas-ip rw - cifs //192.168.1.20/backup rw\n"
        "41 1 0:43 / /m/pool1 rw - btrfs /dev/sde2 rw\n"
        "42 1 0:44 / /m/pool2 rw - btrfs /dev/sdf1 rw\n"
        "43 1 0:45 / /m/bcachefs rw - bcachefs /dev/sde1:/dev/sdf1 rw\n");
  }

  // mountOf() returns the innermost mount that holds the path, which could be a different one if
  // the line were absent. The comparison turns such a slip into a failure; the final check is
  // still needed because ADD_FAILURE does not leave the function.
  std::optional<std::string> identityAt(const std::string& mountPoint) {
    const auto mount = MountTable::mountOf(mountPoint, table_);
    if (!mount || mount->mountPoint != mountPoint) ADD_FAILURE() << "no mount " << mountPoint;
    return mount ? DeviceIdentity::identify(*mount, roots_, fakeResolver) : std::nullopt;
  }

 private:
  fs::path devices() const { return roots_.sysfs / "devices"; }

  // Makes a device reachable by name and by number, both leading to the same folder, as sysfs
  // does.
  void link(const fs::path& target, const std::string& name, const std::string& number) {
    fs::create_directories(roots_.sysfs / "class" / "block");
    fs::create_directories(roots_.sysfs / "dev" / "block");
    fs::create_directory_symlink(target, roots_.sysfs / "class" / "block" / name);
    fs::create_directory_symlink(target, roots_.sysfs / "dev" / "block" / number);
  }

  // The keys of files are paths relative to the disk's folder, such as "device/wwid"; a disk
  // without entries has no id in sysfs.
  void disk(const std::string& bus, const std::string& name, const std::string& number,
            const std::map<std::string, std::string>& files) {
    const fs::path folder = devices() / "pci0" / bus / "block" / name;
    fs::create_directories(folder / "device");
    fs::create_directories(folder / "slaves");
    writeFile(folder / "dev", number + "\n");
    for (const auto& [file, text] : files) writeFile(folder / file, text);
    link(folder, name, number);
  }

  void partition(const std::string& bus, const std::string& diskName, const std::string& name,
                 const std::string& number) {
    const fs::path folder = devices() / "pci0" / bus / "block" / diskName / name;
    // The partition folder lies inside the folder of its disk, so the parent folder is the disk.
    // The number is the last character of the name, "sda2" giving "2", which limits the fixture to
    // single-digit partitions.
    writeFile(folder / "partition", name.substr(name.size() - 1) + "\n");
    writeFile(folder / "dev", number + "\n");
    link(folder, name, number);
  }

  // Describes a volume on top of other devices: the links in "slaves" name what lies beneath it
  // and can be followed down to the disks.
  void stacked(const std::string& name, const std::string& number,
               const std::vector<std::string>& slaves) {
    const fs::path folder = devices() / "virtual" / "block" / name;
    fs::create_directories(folder / "slaves");
    writeFile(folder / "dev", number + "\n");
    for (const auto& slave : slaves)
      fs::create_directory_symlink(roots_.sysfs / "class" / "block" / slave,
                                   folder / "slaves" / slave);
    link(folder, name, number);
  }

  // btrfs lists the members of a filesystem under its UUID, which is how one mounted device leads
  // to all the others.
  void pool(const std::string& uuid, const std::vector<std::string>& members) {
    const fs::path devices = roots_.sysfs / "fs" / "btrfs" / uuid / "devices";
    fs::create_directories(devices);
    for (const auto& member : members)
      fs::create_directory_symlink(roots_.sysfs / "class" / "block" / member, devices / member);
  }

  TempDir dir_;
  DeviceIdentity::SystemRoots roots_;
  std::vector<MountTable::Mount> table_;
};

// The encrypted volume is traced from dm-1 over its slave sda2 to sda, so it shares the identity
// of the plain partitions.
TEST_F(DeviceIdentityMachine, PartitionsAndVolumesOfOneDiskShareItsIdentity) {
  const std::optional<std::string> sda = "local:naa.5000c500a1b2c3d4";
  EXPECT_EQ(identityAt("/m/a"), sda);
  EXPECT_EQ(identityAt("/m/b"), sda);
  EXPECT_EQ(identityAt("/m/crypt"), sda);  // LUKS on sda2
}

// Data spread over two disks cannot be assigned to one of them, so no identity is better than an
// arbitrary one. What counts is the number of disks, not of devices: pool1 has two devices and
// keeps its identity.
TEST_F(DeviceIdentityMachine, VolumeOverSeveralDisksHasNoIdentity) {
  EXPECT_EQ(identityAt("/m/span"), std::nullopt);
  EXPECT_EQ(identityAt("/m/pool2"), std::nullopt);
  EXPECT_EQ(identityAt("/m/bcachefs"), std::nullopt);
  EXPECT_EQ(identityAt("/m/pool1"), "local:naa.5000000000000e");  // both devices on sde
}

TEST_F(DeviceIdentityMachine, ShareByNameAndByAddressIsOneServer) {
  EXPECT_EQ(identityAt("/m/nas"), "remote:192.168.1.20");
  EXPECT_EQ(identityAt("/m/nas-ip"), identityAt("/m/nas"));
}

// Covers a disk's possible ids: its serial in sysfs, a name in by-id and, with neither, its device
// number.
TEST_F(DeviceIdentityMachine, WholeDiskIdSources) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/m/serial", "local:WD-WX1_2345"},  // blanks of a serial become "_"
      {"/m/byid", "local:wwn-0x50014ee2"},
      {"/m/root", "local:dev8:32"},  // found by number; no id of its own
      {"/m/loop", std::nullopt},
      {"/m/tmp", std::nullopt},
  };
  for (const auto& [mountPoint, expected] : cases)
    EXPECT_EQ(identityAt(mountPoint), expected) << mountPoint;
}

// Whether this system offers an identity depends on its disks, so an empty answer is accepted; one
// that exists must hold more than the bare prefix.
TEST(DeviceIdentity, FoldersOfThisSystem) {
  TempDir dir;
  const auto identity = DeviceIdentity::identify(dir.path());
  if (identity) {
    EXPECT_GT(identity->size(), std::string("local:").size());
  }
  EXPECT_EQ(DeviceIdentity::identify(dir / "missing"), std::nullopt);
  // The path exists, but it lies on a virtual filesystem without a disk or a server.
  EXPECT_EQ(DeviceIdentity::identify("/proc/self"), std::nullopt);
}

}  // namespace
