/*
 * Checks as tables of cases three decisions that say whether archive and backup are far enough
 * apart for deleting. One decides whether a list of copies includes an archive copy and a backup
 * copy on different identifiable devices, one whether a device id identifies a device at all, and
 * one which German sentence explains a missing separation. Each row leads from literal device ids
 * to the expected answer, without database or disk. The last table describes whole stores instead
 * of copies, so it can also tell a device not scanned yet from one the system cannot identify.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ReconciliationEngine/DeletionPolicy.hpp"

using namespace orrin;
using DeletionPolicy::CopyDescriptor;

namespace {

// The kind nas plays the archive here; externalArchive is a different kind and does not count as
// one, as a row below shows.
CopyDescriptor archive(std::optional<std::string> device) { return {SourceKind::nas, std::move(device)}; }
CopyDescriptor backup(std::optional<std::string> device) { return {SourceKind::backup, std::move(device)}; }

// An id is a prefix, "local:" or "remote:", followed by the part that tells one device from
// another.
const std::string diskA = "local:WD-WX12345";
const std::string diskB = "local:S4EVNF0M";
const std::string nas = "remote:192.168.1.20";

}  // namespace

// ---------------------------------------------------------------------------

TEST(DeletionPolicyTest, SeparatedNeedsArchiveAndBackupOnDifferentKnownDevices) {
  // One good pair is enough and further copies do not spoil it. With the archive on A and backups
  // on A and B, the pair A/A fails but A/B has two known, different ids, so the result is true.
  const struct {
    std::string name;
    std::vector<CopyDescriptor> copies;
    bool separated;
  } rows[] = {
      {"no copies", {}, false},
      {"archive only", {archive(diskA), archive(diskB)}, false},
      {"backups only", {backup(diskA), backup(diskB)}, false},
      {"same device", {archive(diskA), backup(diskA)}, false},
      {"different local disks", {archive(diskA), backup(diskB)}, true},
      {"local disk and network server", {archive(nas), backup(diskA)}, true},
      {"a second backup elsewhere", {archive(diskA), backup(diskA), backup(diskB)}, true},
      {"a second archive copy elsewhere", {archive(diskA), archive(diskB), backup(diskB)}, true},
      {"archive without device", {archive(std::nullopt), backup(diskB)}, false},
      {"archive without device and one on A", {archive(std::nullopt), archive(diskA), backup(diskB)}, true},
      {"backup without device", {archive(diskA), backup(std::nullopt)}, false},
      {"other kinds elsewhere change nothing",
       {archive(diskA), backup(diskA), {SourceKind::oneDrive, diskB}, {SourceKind::externalArchive, nas},
        {SourceKind::applePhotos, diskB}, {SourceKind::googleTakeout, diskB}},
       false},
      {"other kinds never stand in for archive or backup",
       {{SourceKind::externalArchive, diskA}, backup(diskB), {SourceKind::oneDrive, diskA}},
       false},
      // Ids that name no device: equal or not, they prove nothing.
      {"empty archive id", {archive(""), backup(diskB)}, false},
      {"empty backup id", {archive(diskA), backup("")}, false},
      {"bare local prefixes", {archive("local:"), backup(diskB)}, false},
      {"bare remote prefix", {archive(diskA), backup("remote:")}, false},
      {"two different bare prefixes", {archive("local:"), backup("remote:")}, false},
      {"empty and bare prefix", {archive(""), backup("local:")}, false},
      {"unknown beside a real pair", {archive("local:"), archive(diskA), backup(""), backup(diskB)}, true},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& row : rows) EXPECT_EQ(DeletionPolicy::isSeparated(row.copies), row.separated) << row.name;
}

TEST(DeletionPolicyTest, KnownDevices) {
  // Something has to follow the prefix: "local:disk3" is known, while "local:" has a prefix and
  // still names nothing.
  const struct {
    std::optional<std::string> id;
    bool known;
  } rows[] = {
      {std::nullopt, false}, {"", false},        {"local:", false},           {"remote:", false},
      {diskA, true},         {"local:disk3", true}, {"remote:10.0.0.2", true}, {"remote:nas", true},
  };
  for (const auto& row : rows) EXPECT_EQ(DeletionPolicy::isKnownDevice(row.id), row.known) << row.id.value_or("<none>");
}

TEST(DeletionPolicyTest, ObstacleToSeparationSaysWhatToDo) {
  using Store = DeletionPolicy::StoreDevice;
  using Stores = std::vector<Store>;
  // Neither value has an id; the flag alone separates a device that cannot be identified from one
  // that no scan has looked at yet.
  const Store unscanned{};
  const Store unidentifiable{.unidentifiable = true};
  const std::string noBackup = "Kein Backup eingerichtet";
  const std::string unknown = "Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen";
  const std::string sameDevice = "Das Backup liegt auf demselben Gerät wie das Archiv";
  const std::string cannotTell = " lässt sich auf diesem System nicht bestimmen";
  // The rows also fix which obstacle wins. A separated pair beats everything else, and a missing
  // backup beats an unscanned archive. With the archive on A and one backup on A, a second backup
  // of unknown device makes the answer uncertain, since it may yet turn out to lie elsewhere. An
  // unidentifiable sole backup is certain even while the archive is unscanned, because scanning
  // the archive would not help.
  const struct {
    std::string name;
    Store archive;
    Stores backups;
    std::optional<std::string> startsWith;  ///< none: nothing stands in the way
    bool certain;
  } rows[] = {
      {"separated", {diskA}, {{diskB}}, std::nullopt, false},
      {"one of two backups elsewhere", {diskA}, {{diskA}, {diskB}}, std::nullopt, false},
      {"separated beside a backup that cannot be identified", {diskA}, {unidentifiable, {diskB}}, std::nullopt, false},
      {"no backup", {diskA}, {}, noBackup, true},
      {"no backup, archive never scanned", unscanned, {}, noBackup, true},
      {"same device", {diskA}, {{diskA}}, sameDevice, true},
      {"backup never scanned", {diskA}, {unscanned}, unknown, false},
      {"archive never scanned", unscanned, {{diskB}}, unknown, false},
      {"one backup on the same device, the other unknown", {diskA}, {{diskA}, {"local:"}}, unknown, false},
      {"backup cannot be identified", {diskA}, {unidentifiable}, "Das Gerät des Backups" + cannotTell, true},
      {"archive cannot be identified", unidentifiable, {{diskB}}, "Das Gerät des Archivs" + cannotTell, true},
      {"backup cannot be identified, archive never scanned", unscanned, {unidentifiable},
       "Das Gerät des Backups" + cannotTell, true},
      {"archive cannot be identified, backup never scanned", unidentifiable, {unscanned},
       "Das Gerät des Archivs" + cannotTell, true},
      {"neither can be identified", unidentifiable, {unidentifiable}, "Das Gerät von Archiv und Backup" + cannotTell,
       true},
      {"one backup not scanned yet, the other cannot be identified", {diskA}, {unidentifiable, unscanned}, unknown,
       false},
      {"one backup on the same device, the other cannot be identified", {diskA}, {{diskA}, unidentifiable},
       "Das Gerät des Backups" + cannotTell, true},
  };
  for (const auto& row : rows) {
    const auto obstacle = DeletionPolicy::separationObstacle(row.archive, row.backups);
    // ASSERT guards the dereferences below: once both sides agree, a present obstacle means the
    // row has an expected text too.
    ASSERT_EQ(obstacle.has_value(), row.startsWith.has_value()) << row.name;
    if (!obstacle) continue;
    // Comparing the beginning leaves the wording after it free to change.
    EXPECT_TRUE(obstacle->text.starts_with(*row.startsWith)) << row.name << ": " << obstacle->text;
    EXPECT_EQ(obstacle->certain, row.certain) << row.name;
  }
}
