/*
 * Checks the photo provider's path format, records, access states and errors, and the in-memory
 * library that stands behind other reads and writes. The first groups are mostly tables of inputs
 * and expected values, walked row by row under a trace that names the failing row. The fixture
 * tests usually fill an empty library with addThree and then enumerate, read, write or delete.
 * Steps inside one test build on each other, since used-up failure counts, stopped tokens and
 * removed assets carry over. Expected exceptions are captured with thrown and compared as values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <stop_token>
#include <thread>

#include "HashEngine/FileHasher.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Support/Content.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/TempDir.hpp"
#include "Support/Failures.hpp"

namespace orrin {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in namespace
// orrin, next to PhotosProvider, and not in the anonymous namespace below. The two strings go
// through PrintToString, which quotes and escapes them, so an empty part or an embedded NUL stays
// visible in a failure message.
void PrintTo(const PhotosProvider::ResourcePath& p, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(p.assetID) << ", " << text(p.kind) << ", "
      << ::testing::PrintToString(p.fileName) << "}";
}
}  // namespace orrin

using namespace orrin;
using namespace orrin::test;
using Kind = PhotoResourceKind;
using ResourcePath = PhotosProvider::ResourcePath;

namespace {

// The one date fills two consecutive constructor arguments. hasAdjustments is only the flag handed
// in; the finished record may still report true because of its resources, as the records test
// shows.
PhotoAssetInfo assetWith(std::string id, std::optional<Date> created, std::vector<PhotoResourceInfo> resources,
                         bool hasAdjustments = false) {
  return PhotoAssetInfo(std::move(id), created, created, 4032, 3024, std::move(resources), "photo", {},
                        std::nullopt, hasAdjustments);
}

// Type and size are fixed for every kind, so they need not match the content a test stores with
// setData. Reads report the stored bytes: a resource declared here with size 3 still hashes to
// size 12 when 12 bytes were set.
PhotoResourceInfo resource(Kind kind, std::string fileName) { return {kind, std::move(fileName), "public.jpeg", 3}; }

/// Identifier lists of every batch an enumeration delivers, and the totals.
struct Delivery {
  std::vector<std::vector<std::string>> batches;
  std::vector<std::int64_t> totals;
};

// Collects what the callback receives by reference into a local, which works because the callback
// runs before enumerateAssets returns. No stop token is passed, so runs through this helper are
// not cancelled.
Delivery enumerate(PhotoLibrary& library, std::int64_t batchSize) {
  Delivery out;
  library.enumerateAssets(batchSize, [&](const std::vector<PhotoAssetInfo>& batch, std::int64_t total) {
    std::vector<std::string> ids;
    for (const auto& a : batch) ids.push_back(a.localIdentifier);
    out.batches.push_back(ids);
    out.totals.push_back(total);
  });
  return out;
}

}  // namespace

// --- Relative paths -------------------------------------------------------------

TEST(PhotoLibraryPathTest, JoinsAssetKindAndFileNameAndParsesThemBack) {
  // Asset identifiers may themselves contain slashes, so the kind has no fixed position from the
  // left. In "AB12/L0/001/photo/IMG_1.JPG" the name follows the last slash, the kind sits between
  // the last two, and everything before that is the identifier.
  const struct {
    std::string assetID;
    Kind kind;
    std::string fileName;
    std::string relPath;
  } rows[] = {
      {"AB12/L0/001", Kind::photo, "IMG_1.JPG", "AB12/L0/001/photo/IMG_1.JPG"},
      {"AB12/L0/001", Kind::fullSizePhoto, "IMG_0042.HEIC", "AB12/L0/001/full_size_photo/IMG_0042.HEIC"},
      {"AB12", Kind::pairedVideo, "IMG_1.MOV", "AB12/paired_video/IMG_1.MOV"},
      {"AB12", Kind::adjustmentBasePairedVideo, "x", "AB12/adjustment_base_paired_video/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.relPath);
    // relPath returns an optional; comparing it with a plain string succeeds only if it holds a
    // value and that value is equal, so a refusal fails here too.
    EXPECT_EQ(PhotosProvider::relPath(row.assetID, row.kind, row.fileName), row.relPath);
    EXPECT_EQ(PhotosProvider::parse(row.relPath), (ResourcePath{row.assetID, row.kind, row.fileName}));
  }
}

TEST(PhotoLibraryPathTest, RoundTripsEveryKindWithAwkwardIdentifiersAndNames) {
  // Several identifiers contain the text of a kind or stray slashes, which would mislead a parser
  // searching from the left. With kind and name both "photo", "x/photo" becomes
  // "x/photo/photo/photo" and must still come back as "x/photo". The explicit length 6 keeps the
  // characters after the NUL.
  const std::vector<std::string> ids{"AB12/L0/001", "", "/", "A//B", "/leading", "trailing/", "photo",
                                     "x/photo",     "x/photo/y", "Ümlaut ID", std::string("nul\0id", 6)};
  // Dots are accepted anywhere but at the start, and a backslash is an ordinary character.
  // "\xff\xfe.raw" is not valid UTF-8, so names have to pass through as raw bytes.
  const std::vector<std::string> names{"IMG_1.JPG", "a b.c", "photo", "IMG..jpg", "x.", "x..",
                                       "\xff\xfe.raw", "Grüße (1).heic", "a\\b"};
  for (const auto kind : allCases<Kind>())
    for (const auto& id : ids)
      for (const auto& name : names) {
        SCOPED_TRACE(::testing::PrintToString(id) + " " + std::string(text(kind)) + " " + name);
        const auto path = PhotosProvider::relPath(id, kind, name);
        // Must be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(PhotosProvider::parse(*path), (ResourcePath{id, kind, name}));
      }
}

// A path needs two slashes and an exactly spelled kind between the last two. "photo/IMG_1.JPG" has
// one slash and is refused, while "/photo/x.jpg" has two and yields an empty identifier.
// "photo//x.jpg" fails because the kind part is empty. Parsing does not judge the name:
// "A/B/video/.." returns "..", which isSafeFileName refuses, so a caller using the name on disk
// has to check it separately.
TEST(PhotoLibraryPathTest, ParseKeepsEmptyPartsAndRefusesMalformedPaths) {
  const struct {
    std::string relPath;
    std::optional<ResourcePath> expected;
  } rows[] = {
      {"photo/IMG_1.JPG", std::nullopt},
      {"AB12/Photo/IMG_1.JPG", std::nullopt},
      {"AB12/thumbnail/x.jpg", std::nullopt},
      {"AB12/photo /x.jpg", std::nullopt},
      {"AB12/photo/", ResourcePath{"AB12", Kind::photo, ""}},
      {"/photo/x.jpg", ResourcePath{"", Kind::photo, "x.jpg"}},
      {"A//photo/x.jpg", ResourcePath{"A/", Kind::photo, "x.jpg"}},
      {"A/B/video/..", ResourcePath{"A/B", Kind::video, ".."}},
      {"photo//x.jpg", std::nullopt},
      {"AB12/photo", std::nullopt},
      {"x.jpg", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"/photo/", ResourcePath{"", Kind::photo, ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.relPath);
    EXPECT_EQ(PhotosProvider::parse(row.relPath), row.expected);
  }
}

// relPath applies the same rule as isSafeFileName for every kind, so a path is never built from a
// refused name.
TEST(PhotoLibraryPathTest, RefusesNamesThatCouldActAsPaths) {
  // Refused are empty names, names with a slash or NUL, and names starting with a dot, which
  // covers "." and ".." as well. The explicit lengths matter: without the 8, the string would end
  // at the NUL and become the harmless "IMG".
  const std::vector<std::string> hostile{"",           ".",        "..",        "/",         "a/b",
                                         "../etc",     "IMG/",     "/IMG.JPG",  ".hidden.jpg", ".tam-1.tmp",
                                         std::string("IMG\0.JPG", 8), std::string(1, '\0')};
  for (const auto& name : hostile) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(PhotosProvider::isSafeFileName(name));
    for (const auto kind : allCases<Kind>()) EXPECT_EQ(PhotosProvider::relPath("AB12", kind, name), std::nullopt);
  }
  for (const std::string name : {"IMG.JPG", "a.", "IMG..JPG", "x"}) EXPECT_TRUE(PhotosProvider::isSafeFileName(name));
}

// Runs the round trip in the other direction, from path to parts and back. The double slash in
// "A//video/x.mov" must survive: it parses to the identifier "A/", and joining adds the second
// slash again.
TEST(PhotoLibraryPathTest, ParsedPathsWithSafeNamesAreWrittenBackUnchanged) {
  for (const std::string relPath : {"AB12/L0/001/photo/IMG_1.JPG", "/photo/x.jpg", "A//video/x.mov",
                                    "a/b/c/adjustment_data/Adjustments.plist"}) {
    SCOPED_TRACE(relPath);
    const auto parsed = PhotosProvider::parse(relPath);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(PhotosProvider::relPath(parsed->assetID, parsed->kind, parsed->fileName), relPath);
  }
}

// --- Records ------------------------------------------------------------------------

TEST(PhotoLibraryRecordsTest, AnAssetWithEditOrAdjustmentResourcesHasAdjustments) {
  // The result is true if the flag is set or if one resource is a full-size, adjustment or
  // adjustment-base kind. The flag alone is enough even without resources, and ordinary kinds such
  // as alternatePhoto or pairedVideo do not count as edits.
  const struct {
    std::vector<Kind> kinds;
    bool flag;
    bool expected;
  } rows[] = {
      {{Kind::photo, Kind::pairedVideo}, false, false},
      {{Kind::photo, Kind::video, Kind::alternatePhoto, Kind::pairedVideo}, false, false},
      {{}, false, false},
      {{}, true, true},
      {{Kind::photo}, true, true},
      {{Kind::photo, Kind::adjustmentData}, false, true},
      {{Kind::photo, Kind::fullSizePhoto}, false, true},
      {{Kind::fullSizeVideo}, false, true},
      {{Kind::fullSizePairedVideo}, false, true},
      {{Kind::adjustmentBasePhoto}, false, true},
      {{Kind::adjustmentBaseVideo}, false, true},
      {{Kind::adjustmentBasePairedVideo}, false, true},
  };
  for (const auto& row : rows) {
    std::vector<PhotoResourceInfo> resources;
    std::string trace;
    for (const auto kind : row.kinds) {
      resources.push_back(resource(kind, "IMG_1"));
      trace += std::string(text(kind)) + " ";
    }
    SCOPED_TRACE(trace + (row.flag ? "flagged" : "unflagged"));
    EXPECT_EQ(assetWith("A", 0, resources, row.flag).hasAdjustments, row.expected);
  }
}

TEST(PhotoLibraryRecordsTest, RecordsCompareFieldByField) {
  // Each inequality below changes exactly one field, so a field left out of the comparison makes
  // its own line fail. The name check differs only in letter case, and a missing type or size is
  // unequal to a present one.
  const PhotoResourceInfo base{Kind::photo, "IMG_1.JPG", "public.jpeg", 100};
  EXPECT_EQ(base, (PhotoResourceInfo{Kind::photo, "IMG_1.JPG", "public.jpeg", 100}));
  EXPECT_NE(base, (PhotoResourceInfo{Kind::video, "IMG_1.JPG", "public.jpeg", 100}));
  EXPECT_NE(base, (PhotoResourceInfo{Kind::photo, "IMG_1.jpg", "public.jpeg", 100}));
  EXPECT_NE(base, (PhotoResourceInfo{Kind::photo, "IMG_1.JPG", std::nullopt, 100}));
  EXPECT_NE(base, (PhotoResourceInfo{Kind::photo, "IMG_1.JPG", "public.jpeg", std::nullopt}));

  const auto asset = assetWith("A", 10, {base});
  auto other = asset;
  EXPECT_EQ(asset, other);
  other.subtypes = {"live"};
  EXPECT_NE(asset, other);
  // Resets the copy so that burstID is the only difference in the next check; otherwise the
  // changed subtypes would already make it pass.
  other = asset;
  other.burstID = "B1";
  EXPECT_NE(asset, other);
}

// --- Access ---------------------------------------------------------------------------

TEST(PhotoLibraryAccessTest, StatesCarryStoredTextTitleExplanationAndReadability) {
  // The text column is the stored form that fromText must turn back into the same state, while
  // title and explanation are the German display strings. Of the five states, only full and
  // limited are readable.
  const struct {
    PhotosAccess access;
    std::string_view text;
    std::string_view title;
    bool canRead;
    std::string_view explanation;
  } rows[] = {
      {PhotosAccess::notDetermined, "notDetermined", "Noch nicht angefragt", false,
       "Ambrelon hat noch nicht gefragt. „Apple Fotos verbinden“ zeigt die Systemabfrage – dort „Vollzugriff“ "
       "bzw. „Zugriff erlauben“ wählen."},
      {PhotosAccess::full, "full", "Vollzugriff", true,
       "Die gesamte Mediathek einschließlich iCloud-Fotos ist lesbar."},
      {PhotosAccess::limited, "limited", "Eingeschränkter Zugriff", true,
       "Nur ausgewählte Fotos sind sichtbar – die Mediathek wird nicht vollständig erfasst und nichts wird als "
       "fehlend gewertet. Vollzugriff in der Beschreibung der Mediathek („library.json“) erteilen."},
      {PhotosAccess::denied, "denied", "Zugriff verweigert", false,
       "Der Zugriff wurde abgelehnt. In der Beschreibung der Mediathek („library.json“) den Zugriff erlauben und "
       "erneut verbinden."},
      {PhotosAccess::restricted, "restricted", "Zugriff gesperrt", false,
       "Auf diesem Rechner ist keine Fotos-Mediathek eingerichtet oder ihr Zugriff ist gesperrt; Ambrelon kann ihn "
       "nicht freigeben. Eine Mediathek wird mit der Umgebungsvariablen ORRIN_PHOTO_LIBRARY angegeben."},
  };
  // Makes a newly added access state fail the test until it gets its own row.
  ASSERT_EQ(allCases<PhotosAccess>().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(text(row.access), row.text);
    EXPECT_EQ(fromText<PhotosAccess>(row.text), row.access);
    EXPECT_EQ(title(row.access), row.title);
    EXPECT_EQ(canRead(row.access), row.canRead);
    EXPECT_EQ(explanation(row.access), row.explanation);
  }
  // Lookup is exact: other capitalisation, a trailing space or an empty string gives no state
  // instead of a nearest match.
  for (const std::string_view other : {"Full", "not_determined", "", "authorized", "limited "})
    EXPECT_EQ(fromText<PhotosAccess>(other), std::nullopt) << other;
}

// --- Errors -----------------------------------------------------------------------------

TEST(PhotoLibraryErrorTest, DescriptionsNameSubjectAndPayloads) {
  // The subject leaves out the kind, unlike relPath, so two resources of one asset that share a
  // file name produce the same subject.
  const std::string subject = PhotosError::subjectOf("AB12/L0/001", "IMG_1.JPG");
  EXPECT_EQ(subject, "AB12/L0/001/IMG_1.JPG");
  // incomplete takes the expected size first and the received size second, but the message prints
  // them the other way round: (2048, 1024) reads "1024 von 2048". The 5000000000 row needs sizes
  // wider than 32 bits. In the last row the reason already ends in a full stop, and the message
  // must not show two.
  const struct {
    PhotosError error;
    std::string description;
  } rows[] = {
      {PhotosError::resourceMissing(subject),
       "Ressource nicht mehr vorhanden (in Apple Fotos gelöscht oder ersetzt): AB12/L0/001/IMG_1.JPG"},
      {PhotosError::networkRequired(subject),
       "Original liegt nur in iCloud und wurde nicht geladen: AB12/L0/001/IMG_1.JPG. Abruf aus iCloud erlauben "
       "und erneut prüfen."},
      {PhotosError::incomplete(subject, 2048, 1024),
       "Download unvollständig (1024 von 2048 Bytes): AB12/L0/001/IMG_1.JPG. Netzwerk prüfen und erneut "
       "versuchen."},
      {PhotosError::incomplete(subject, 5'000'000'000, 0),
       "Download unvollständig (0 von 5000000000 Bytes): AB12/L0/001/IMG_1.JPG. Netzwerk prüfen und erneut "
       "versuchen."},
      {PhotosError::downloadFailed(subject, "Zeitüberschreitung"),
       "Abruf fehlgeschlagen: AB12/L0/001/IMG_1.JPG – Zeitüberschreitung. Häufige Ursachen: keine "
       "Internetverbindung, iCloud nicht angemeldet oder iCloud-Speicher nicht erreichbar."},
      {PhotosError::networkFailed(subject, "offline"),
       "iCloud vorübergehend nicht erreichbar: AB12/L0/001/IMG_1.JPG – offline. Wird beim nächsten Lauf erneut "
       "versucht."},
      {PhotosError::networkFailed(subject, "Netzwerkfehler beim Laden aus iCloud."),
       "iCloud vorübergehend nicht erreichbar: AB12/L0/001/IMG_1.JPG – Netzwerkfehler beim Laden aus iCloud. Wird "
       "beim nächsten Lauf erneut versucht."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_STREQ(row.error.what(), row.description.c_str());
    EXPECT_EQ(row.error.subject(), subject);
  }
}

// The remaining tests compare caught errors by value, so equality has to cover the case and each
// payload. The pairs differ in payload order, reason, case or subject, one at a time.
TEST(PhotoLibraryErrorTest, ErrorsAreEqualWithSameCaseAndPayloads) {
  EXPECT_EQ(PhotosError::incomplete("s", 2, 1), PhotosError::incomplete("s", 2, 1));
  EXPECT_NE(PhotosError::incomplete("s", 2, 1), PhotosError::incomplete("s", 1, 2));
  EXPECT_EQ(PhotosError::networkFailed("s", "r"), PhotosError::networkFailed("s", "r"));
  EXPECT_NE(PhotosError::networkFailed("s", "r"), PhotosError::networkFailed("s", "q"));
  EXPECT_NE(PhotosError::networkFailed("s", "r"), PhotosError::downloadFailed("s", "r"));
  EXPECT_NE(PhotosError::resourceMissing("s"), PhotosError::networkRequired("s"));
  EXPECT_NE(PhotosError::resourceMissing("s"), PhotosError::resourceMissing("t"));
}

// --- In-memory library ------------------------------------------------------------------

class PhotoLibraryInMemoryTest : public ::testing::Test {
 protected:
  /// Three assets added out of date order; each has one photo "IMG_<n>.JPG".
  void addThree() {
    // Insertion order is B, C, A while the dates order them A, B, C, so a test can tell the two
    // orders apart.
    for (const auto& [id, date] : std::vector<std::pair<std::string, Date>>{{"B/1", 20}, {"C/2", 30}, {"A/0", 10}}) {
      // Dropping the first two characters leaves the number: "B/1" gives "IMG_1.JPG". The stored
      // text "bytes of B/1" is 12 bytes long, the size later checks expect.
      const std::string name = "IMG_" + id.substr(2) + ".JPG";
      library.add(assetWith(id, date, {resource(Kind::photo, name)}));
      library.setData(id, Kind::photo, name, bytesOf("bytes of " + id));
    }
  }

  // GoogleTest builds a new fixture for each test, so changes do not leak between tests. A
  // default-constructed library is already readable.
  InMemoryPhotoLibrary library;
};

TEST_F(PhotoLibraryInMemoryTest, EnumeratesInCreationOrderInBatchesOfAtLeastOne) {
  addThree();
  // Batch sizes below one are treated as one, so 0 and -5 deliver single assets instead of looping
  // forever or skipping everything.
  const struct {
    std::int64_t batchSize;
    std::vector<std::vector<std::string>> batches;
  } rows[] = {
      {0, {{"A/0"}, {"B/1"}, {"C/2"}}},
      {-5, {{"A/0"}, {"B/1"}, {"C/2"}}},
      {1, {{"A/0"}, {"B/1"}, {"C/2"}}},
      {2, {{"A/0", "B/1"}, {"C/2"}}},
      {3, {{"A/0", "B/1", "C/2"}}},
      {500, {{"A/0", "B/1", "C/2"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.batchSize);
    const auto delivered = enumerate(library, row.batchSize);
    EXPECT_EQ(delivered.batches, row.batches);
    // Each call gets the size of the whole library, not of its batch: batch size 2 yields two
    // calls, both with total 3.
    EXPECT_EQ(delivered.totals, std::vector<std::int64_t>(row.batches.size(), 3));
  }
}

TEST_F(PhotoLibraryInMemoryTest, AnEmptyOrUnreadableLibraryNeverCallsTheBody) {
  EXPECT_TRUE(enumerate(library, 500).batches.empty());
  addThree();
  for (const auto access : {PhotosAccess::notDetermined, PhotosAccess::denied, PhotosAccess::restricted}) {
    library.setAccess(access);
    EXPECT_TRUE(enumerate(library, 500).batches.empty()) << text(access);
    EXPECT_EQ(library.asset("A/0"), std::nullopt) << text(access);
  }
  // Changing the access hides the assets without removing them; once reading is allowed again, all
  // three arrive in a single batch.
  library.setAccess(PhotosAccess::limited);
  EXPECT_EQ(enumerate(library, 500).batches.size(), 1u);
}

TEST_F(PhotoLibraryInMemoryTest, EnumerationStopsBeforeTheNextBatchAndPassesBodyErrorsOn) {
  addThree();
  std::stop_source stop;
  int calls = 0;
  const auto cancelled = [&] {
    // The first callback requests the stop itself. Its batch still completes, and the check before
    // the second batch throws, so the count ends at 1.
    library.enumerateAssets(1, [&](const auto&, std::int64_t) { ++calls, stop.request_stop(); }, stop.get_token());
  };
  EXPECT_TRUE(thrown<CancellationError>(cancelled).has_value());
  EXPECT_EQ(calls, 1);

  // A stop request cannot be withdrawn, so the second run starts with a triggered token and must
  // throw before delivering the first batch.
  calls = 0;
  EXPECT_TRUE(thrown<CancellationError>(cancelled).has_value());
  EXPECT_EQ(calls, 0);

  const auto failing = [&] {
    library.enumerateAssets(1, [&](const auto&, std::int64_t) { throw PhotosError::networkFailed("x", "y"); });
  };
  EXPECT_EQ(thrown<PhotosError>(failing), PhotosError::networkFailed("x", "y"));
}

TEST_F(PhotoLibraryInMemoryTest, RequestPromptsOnlyWhileUndecided) {
  const struct {
    PhotosAccess before;
    PhotosAccess answer;
    PhotosAccess after;
    int prompts;
  } rows[] = {
      {PhotosAccess::notDetermined, PhotosAccess::full, PhotosAccess::full, 1},
      {PhotosAccess::notDetermined, PhotosAccess::denied, PhotosAccess::denied, 1},
      {PhotosAccess::limited, PhotosAccess::full, PhotosAccess::limited, 0},
      {PhotosAccess::denied, PhotosAccess::full, PhotosAccess::denied, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(text(row.before));
    // Uses its own library because each row needs a different starting state. The prompt answer is
    // set even for decided states, to show that it is ignored: limited stays limited although the
    // answer would be full.
    InMemoryPhotoLibrary lib(row.before);
    lib.setPromptAnswer(row.answer);
    EXPECT_EQ(lib.authorizationStatus(), row.before);
    EXPECT_EQ(lib.requestAccess(), row.after);
    // Asking again must return the decided state without another prompt, so promptCount stays at 1
    // or 0.
    EXPECT_EQ(lib.requestAccess(), row.after);
    EXPECT_EQ(lib.authorizationStatus(), row.after);
    EXPECT_EQ(lib.promptCount(), row.prompts);
  }
}

TEST_F(PhotoLibraryInMemoryTest, HashesTheAddressedResourceAndRefusesOthers) {
  addThree();
  const auto digest = library.streamHash("B/1", Kind::photo, "IMG_1.JPG", false);
  EXPECT_EQ(digest, (FileDigest{FileHasher::sha256(bytesOf("bytes of B/1")), 12}));

  // Both resources share a file name, so the kind has to be part of the lookup. Only the photo
  // gets data; the full-size one exists without any and hashes as zero bytes instead of raising an
  // error.
  library.add(assetWith("E", 1, {resource(Kind::photo, "abc.jpg"), resource(Kind::fullSizePhoto, "abc.jpg")}));
  library.setData("E", Kind::photo, "abc.jpg", bytesOf("abc"));
  // This is the well-known SHA-256 test value for "abc", which checks the digest independently of
  // FileHasher.
  EXPECT_EQ(hexString(library.streamHash("E", Kind::photo, "abc.jpg", true).sha256),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(library.streamHash("E", Kind::fullSizePhoto, "abc.jpg", true).size, 0);

  // One part of the address is wrong in each row: the kind, the letter case of the name, or the
  // asset. All end in the same resourceMissing error.
  const struct {
    std::string assetID;
    Kind kind;
    std::string fileName;
  } missing[] = {{"B/1", Kind::video, "IMG_1.JPG"}, {"B/1", Kind::photo, "img_1.jpg"}, {"Z", Kind::photo, "IMG_1.JPG"}};
  for (const auto& m : missing) {
    SCOPED_TRACE(m.assetID + " " + m.fileName);
    EXPECT_EQ(thrown<PhotosError>([&] { library.streamHash(m.assetID, m.kind, m.fileName, true); }),
              PhotosError::resourceMissing(m.assetID + "/" + m.fileName));
  }
}

TEST_F(PhotoLibraryInMemoryTest, CloudOnlyResourcesNeedTheNetworkAndInjectedFailuresPass) {
  addThree();
  library.setCloudOnly("A/0", Kind::photo, "IMG_0.JPG");
  // The last argument permits network use. With false a cloud-only resource is refused; with true
  // the same read delivers its 12 bytes.
  EXPECT_EQ(thrown<PhotosError>([&] { library.streamHash("A/0", Kind::photo, "IMG_0.JPG", false); }),
            PhotosError::networkRequired("A/0/IMG_0.JPG"));
  EXPECT_EQ(library.streamHash("A/0", Kind::photo, "IMG_0.JPG", true).size, 12);

  const auto failure = PhotosError::networkFailed("B/1/IMG_1.JPG", "offline");
  // The failure applies to the next two reads and is then used up. The count of 3 afterwards shows
  // that failed attempts are counted as reads too.
  library.failReads("B/1", Kind::photo, "IMG_1.JPG", failure, 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(thrown<PhotosError>([&] { library.streamHash("B/1", Kind::photo, "IMG_1.JPG", true); }), failure);
  EXPECT_EQ(library.streamHash("B/1", Kind::photo, "IMG_1.JPG", true).size, 12);
  EXPECT_EQ(library.readCount("B/1", Kind::photo, "IMG_1.JPG"), 3);

  // Without a count the failure does not wear off, so all three attempts throw. Passing an
  // exception_ptr allows errors other than PhotosError.
  library.failReads("C/2", Kind::photo, "IMG_2.JPG", std::make_exception_ptr(CancellationError()));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(thrown<CancellationError>([&] { library.streamHash("C/2", Kind::photo, "IMG_2.JPG", true); }));
}

TEST_F(PhotoLibraryInMemoryTest, ReadsStopWhenTheTokenIsTriggered) {
  addThree();
  std::stop_source stop;
  // The hook triggers the stop during the read, so the token must be checked after the hook has
  // run, not just on entry. The write below reuses the same source and starts with the stop
  // already requested; it must leave no file behind.
  library.setReadHook([&](const std::string&, Kind, const std::string&) { stop.request_stop(); });
  EXPECT_TRUE(thrown<CancellationError>(
      [&] { library.streamHash("A/0", Kind::photo, "IMG_0.JPG", true, stop.get_token()); }));
  test::TempDir dir;
  EXPECT_TRUE(thrown<CancellationError>(
      [&] { library.write("A/0", Kind::photo, "IMG_0.JPG", dir / "out", true, stop.get_token()); }));
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(PhotoLibraryInMemoryTest, WritesResourcesToNewFilesOnly) {
  addThree();
  test::TempDir dir;
  library.write("C/2", Kind::photo, "IMG_2.JPG", dir / "staged.jpg", false);
  EXPECT_EQ(test::readFile(dir / "staged.jpg"), "bytes of C/2");

  test::writeFile(dir / "taken.jpg", "keep");
  const auto error = thrown<PhotosError>([&] { library.write("C/2", Kind::photo, "IMG_2.JPG", dir / "taken.jpg", false); });
  ASSERT_TRUE(error.has_value());
  // Only the case is compared, since the reason text is not fixed here. What matters is that an
  // existing target is refused and keeps its content.
  EXPECT_EQ(error->kind(), PhotosError::Case::downloadFailed);
  EXPECT_EQ(test::readFile(dir / "taken.jpg"), "keep");

  EXPECT_EQ(thrown<PhotosError>([&] { library.write("C/2", Kind::video, "IMG_2.JPG", dir / "none", false); }),
            PhotosError::resourceMissing("C/2/IMG_2.JPG"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST_F(PhotoLibraryInMemoryTest, DeletesAllOrNothing) {
  addThree();
  // Duplicates count once: {A/0, A/0, X} is two distinct assets with one missing, hence "1 von 2".
  // The next list has four distinct identifiers and two missing. Either way nothing is deleted, as
  // the unchanged list below confirms.
  EXPECT_EQ(thrown<PhotosError>([&] { library.deleteAssets({"A/0", "A/0", "X"}); }),
            PhotosError::resourceMissing("1 von 2 Assets nicht gefunden – nichts gelöscht"));
  EXPECT_EQ(thrown<PhotosError>([&] { library.deleteAssets({"X", "Y", "A/0", "B/1", "X"}); }),
            PhotosError::resourceMissing("2 von 4 Assets nicht gefunden – nichts gelöscht"));
  EXPECT_EQ(library.assetIDs(), (std::vector<std::string>{"B/1", "C/2", "A/0"}));

  // The injected failure hits one deletion and leaves the asset in place; the following call then
  // goes through, duplicates included.
  library.failNextDeletion(std::make_exception_ptr(CancellationError()));
  EXPECT_TRUE(thrown<CancellationError>([&] { library.deleteAssets({"A/0"}); }));
  EXPECT_TRUE(library.asset("A/0").has_value());

  library.deleteAssets({"A/0", "C/2", "A/0"});
  EXPECT_EQ(library.assetIDs(), std::vector<std::string>{"B/1"});
  EXPECT_EQ(library.asset("C/2"), std::nullopt);
  EXPECT_EQ(thrown<PhotosError>([&] { library.streamHash("A/0", Kind::photo, "IMG_0.JPG", true); }),
            PhotosError::resourceMissing("A/0/IMG_0.JPG"));
}

TEST_F(PhotoLibraryInMemoryTest, FindsAssetsByIdentifierAndReplacesOnAdd) {
  addThree();
  const auto found = library.asset("B/1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->resources, std::vector<PhotoResourceInfo>{resource(Kind::photo, "IMG_1.JPG")});
  EXPECT_EQ(library.asset("B"), std::nullopt);

  // Adding an existing identifier replaces the record but keeps its place in assetIDs. Date 5 now
  // precedes A/0's 10, so it comes first in enumeration. The bytes set earlier stay attached,
  // hence size 12 without another setData.
  library.add(assetWith("B/1", 5, {resource(Kind::photo, "IMG_1.JPG"), resource(Kind::adjustmentData, "a.plist")}));
  EXPECT_EQ(library.assetIDs(), (std::vector<std::string>{"B/1", "C/2", "A/0"}));
  EXPECT_TRUE(library.asset("B/1")->hasAdjustments);
  EXPECT_EQ(enumerate(library, 500).batches.front().front(), "B/1");
  EXPECT_EQ(library.streamHash("B/1", Kind::photo, "IMG_1.JPG", true).size, 12);
}

TEST_F(PhotoLibraryInMemoryTest, ServesReadsFromSeveralThreadsAtOnce) {
  addThree();
  // Eight threads making 20 reads each give 160 reads of A/0. Exactly 40 must fail however the
  // threads interleave, so the library has to use up the failure count and update the read count
  // without races.
  library.failReads("A/0", Kind::photo, "IMG_0.JPG", PhotosError::networkFailed("A/0/IMG_0.JPG", "offline"), 40);
  const auto expected = FileHasher::sha256(bytesOf("bytes of C/2"));
  std::atomic<int> failures{0}, matches{0};
  {
    // Leaving this block destroys the vector and joins the jthreads, so the counters are final
    // when checked below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          // Caught inside the thread because an exception leaving a thread function ends the
          // process through std::terminate.
          try {
            library.streamHash("A/0", Kind::photo, "IMG_0.JPG", true);
          } catch (const PhotosError&) {
            ++failures;
          }
          if (library.streamHash("C/2", Kind::photo, "IMG_2.JPG", false).sha256 == expected) ++matches;
        }
      });
  }
  EXPECT_EQ(failures.load(), 40);
  EXPECT_EQ(matches.load(), 160);
  EXPECT_EQ(library.readCount("A/0", Kind::photo, "IMG_0.JPG"), 160);
}
