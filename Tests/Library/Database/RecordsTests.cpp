/*
 * Checks the base name derived from a file path, and that the record types below count every field
 * of their tie in equality and in hash. Both parts run over tables of cases. For the records, a
 * shared template changes one field at a time on a copy of a base value and compares the copy with
 * the base. It also compares the number of changes with the size of the tie, so a field added to a
 * tie without a change here fails the test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"

using namespace orrin;

TEST(BaseName, LastComponentWithoutExtensionUpperCased) {
  struct Case { const char* path; const char* base; };
  // The extension starts at the last dot of the last component, except when that dot is its first
  // character. So "archive.tar.gz" loses just ".gz", ".hidden" stays whole, and dots in folder
  // names do not matter. Upper-casing covers more than ASCII and can lengthen the name, as with
  // "ß" to "SS".
  const Case cases[] = {
      {"2023/05/IMG_0001.JPG", "IMG_0001"},
      {"IMG_0001.heic", "IMG_0001"},
      {"archive.tar.gz", "ARCHIVE.TAR"},
      {"readme", "README"},
      {".hidden", ".HIDDEN"},
      {"a/.hidden", ".HIDDEN"},
      {"straße.jpg", "STRASSE"},
      {"Fotos/Ölbild.PNG", "ÖLBILD"},
      {"folder.with.dots/name", "NAME"},
      {"trailing.", "TRAILING"},
      {"", ""},
      {"ABC123/photo/IMG_7.HEIC", "IMG_7"},  // a photo-library resource path
      {"bytes/\xFFname.jpg", "\xFFNAME"},      // not UTF-8: bytes kept, ASCII mapped
  };
  for (const auto& c : cases) EXPECT_EQ(ScannedEntry::baseName(c.path), c.base) << c.path;
}

namespace {

// The name is for the failure message; the function changes one field of the copy it is given.
template <class T>
using Change = std::pair<const char*, std::function<void(T&)>>;

/// Each change of one field must show in == and in the hash: a field left
/// out of a record's hand-written tie would be equal in the hash only.
template <class T>
void expectEveryFieldCounts(const T& base, const std::vector<Change<T>>& changes) {
  // Compares counts alone: nine changes for the nine fields of Source, for instance. It does not
  // notice one field changed twice while another is left out, so each field needs exactly one
  // entry.
  EXPECT_EQ(changes.size(), std::tuple_size_v<decltype(base.tie())>) << "one change per field of the tie";
  for (const auto& [field, change] : changes) {
    // Every change starts from a new copy. If changes piled up, an earlier difference would hide a
    // later field that is not compared.
    T changed = base;
    change(changed);
    EXPECT_NE(changed, base) << field;
    // Unequal values may share a hash in principle, so a value picked for a change must also hash
    // apart from the base.
    EXPECT_NE(std::hash<T>{}(changed), std::hash<T>{}(base)) << field;
  }
}

// Turns the field into both its name and an assignment. Braces do not protect commas in macro
// arguments, so a value such as Bytes{1, 3} needs parentheses around it. The field is pasted as
// text, which makes nested ones like file.size possible.
#define CHANGE(field, value) {#field, [](auto& r) { r.field = value; }}

}  // namespace

TEST(Records, EveryFieldCountsInEqualityAndHash) {
  // Fields not named in the base keep their defaults, so each change must differ from the default
  // too, or the copy would equal the base.
  expectEveryFieldCounts<Source>(
      {.id = 1, .kind = SourceKind::nas, .name = "Archiv"},
      {CHANGE(id, 2), CHANGE(kind, SourceKind::backup), CHANGE(name, "Backup"), CHANGE(rootPath, "/srv"),
       CHANGE(bookmark, Bytes{1}), CHANGE(writeBookmark, Bytes{2}), CHANGE(deviceID, "dev"),
       CHANGE(volumeUUID, "uuid"), CHANGE(volumeName, "T7")});
  expectEveryFieldCounts<ContentSummary>(
      {.id = 1, .sha256 = "ab", .size = 3, .fileName = "a.jpg"},
      {CHANGE(id, 2), CHANGE(sha256, "cd"), CHANGE(size, 4), CHANGE(fileName, "b.jpg"),
       CHANGE(mediaType, "public.jpeg"), CHANGE(pixelWidth, 640), CHANGE(pixelHeight, 480), CHANGE(takenAt, 5.0),
       CHANGE(cameraModel, "X100"), CHANGE(lens, "23mm"), CHANGE(software, "Darktable"),
       CHANGE(integrity, IntegrityStatus::ok), CHANGE(integrityDetail, "Endmarke"), CHANGE(role, MediaRole::raw),
       CHANGE(captureID, 7), CHANGE(qualityScore, 0.5), CHANGE(isBest, true), CHANGE(captureNote, "Serie")});
  // Has a name because the deletion item further down contains it.
  const FileLocation file{.id = 1, .sourceID = 2, .sourceName = "Archiv", .relPath = "a.jpg", .size = 3};
  expectEveryFieldCounts<FileLocation>(
      file, {CHANGE(id, 9), CHANGE(sourceID, 9), CHANGE(sourceName, "Backup"), CHANGE(sourceKind, SourceKind::backup),
             CHANGE(relPath, "b.jpg"), CHANGE(size, 9), CHANGE(availability, Availability::remote),
             CHANGE(missingSince, 5.0), CHANGE(contentID, 9), CHANGE(takenAt, 5.0), CHANGE(hashMismatch, true),
             CHANGE(verifiedAt, 5.0), CHANGE(firstSeen, 1.0),
             CHANGE(integrity, IntegrityStatus::truncated)});
  expectEveryFieldCounts<ScanRun>(
      {.id = 1, .sourceID = 2, .startedAt = 3, .status = "running", .coverage = "full"},
      {CHANGE(id, 9), CHANGE(sourceID, 9), CHANGE(startedAt, 9), CHANGE(finishedAt, 9.0),
       CHANGE(status, "completed"), CHANGE(filesSeen, 9), CHANGE(error, "E/A-Fehler"), CHANGE(coverage, "limited")});
  // The new digest keeps its length and first byte, so comparison and hash must take in the bytes
  // to the end.
  expectEveryFieldCounts<ProtectedCopy>(
      {.fileID = 1, .sourceID = 2, .relPath = "a.jpg", .sha256 = Bytes{1, 2}},
      {CHANGE(fileID, 9), CHANGE(sourceID, 9), CHANGE(kind, SourceKind::backup), CHANGE(deviceID, "dev"),
       CHANGE(relPath, "b.jpg"), CHANGE(sha256, (Bytes{1, 3}))});
  // Changing the size inside the contained file from 3 to 4 shows that the item compares the whole
  // location and not just its own fields.
  expectEveryFieldCounts<DeletionItem>(
      {.id = 1, .file = file, .reason = "r", .status = "proposed"},
      {CHANGE(id, 9), CHANGE(file.size, 4), CHANGE(reason, "s"), CHANGE(verifiedCopies, 2),
       CHANGE(status, "approved"), CHANGE(createdAt, 9), CHANGE(error, "weg")});
  expectEveryFieldCounts<AuditEntry>(
      {.id = 1, .at = 2, .action = "a", .subject = "b"},
      {CHANGE(id, 9), CHANGE(at, 9), CHANGE(action, "c"), CHANGE(subject, "d"), CHANGE(detail, "e")});
  expectEveryFieldCounts<DuplicateCopy>({.fileID = 1, .sourceID = 2, .contentID = 3, .size = 4},
                                        {CHANGE(fileID, 9), CHANGE(sourceID, 9), CHANGE(contentID, 9), CHANGE(size, 9)});
  expectEveryFieldCounts<ImportRunSummary>(
      {.id = 1, .sourceID = 2, .sourceName = "Kamera", .startedAt = 3, .status = "running"},
      {CHANGE(id, 9), CHANGE(sourceID, 9), CHANGE(sourceName, "Platte"), CHANGE(startedAt, 9),
       CHANGE(finishedAt, 9.0), CHANGE(status, "completed"), CHANGE(copied, 1), CHANGE(duplicates, 1),
       CHANGE(renamed, 1), CHANGE(failed, 1), CHANGE(skipped, 1), CHANGE(bytes, 1)});
  expectEveryFieldCounts<ImportItemRecord>(
      {.id = 1, .fileID = 2, .status = "copied", .originalName = "a.jpg"},
      {CHANGE(id, 9), CHANGE(fileID, 9), CHANGE(status, "failed"), CHANGE(originalName, "b.jpg"),
       CHANGE(archiveRelPath, "2023/a.jpg"), CHANGE(renamed, true), CHANGE(dateSource, "exif"),
       CHANGE(detail, "voll")});
  expectEveryFieldCounts<AINote>(
      {.id = 1, .contentID = 2, .kind = "description", .text = "t", .inputs = "i", .model = "keins"},
      {CHANGE(id, 9), CHANGE(contentID, 9), CHANGE(kind, "x"), CHANGE(text, "u"), CHANGE(inputs, "j"),
       CHANGE(model, "m"), CHANGE(logicVersion, 2), CHANGE(createdAt, 9)});
}
