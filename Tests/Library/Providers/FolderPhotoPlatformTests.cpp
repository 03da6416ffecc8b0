/*
 * Checks a photo platform backed by a folder with a library.json, and the SystemPhotoLibrary
 * adapter on top of it, against real files in a temporary directory. A test builds a
 * LibraryFolder, may edit its description and save it, and then opens a platform; the constructor
 * loads the description, so edits have to be saved first. Requests report through callbacks, which
 * a Recorder gathers under a mutex so that the test thread can wait for them. Faults are scripted
 * per attempt on one resource. Destroying a platform cancels a waiting request and joins the
 * worker, which makes completion counts final.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Models.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "Support/TempDir.hpp"
#include "Support/Failures.hpp"
#include "Support/HeldWrites.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/Patience.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Fault = FolderPhotoPlatform::Fault;
using PhotoPlatform::Error;

namespace {

// The numbers a resource's "type" carries in library.json. Faults and request counts are addressed
// by the same number, together with the asset identifier and the file name.
constexpr std::int64_t photoType = 1;
constexpr std::int64_t pairedVideoType = 9;

/// Bytes that differ from piece to piece, so a reordered or repeated piece shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The factor 131 is odd, so 256 neighbouring bytes run through 256 different values before the
  // cycle repeats; adding i / 977 shifts the cycle every 977 bytes. Without that shift, pieces
  // whose offsets differ by a multiple of 256 would look alike.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return out;
}

// The size given here, 1234, matches none of the files that LibraryFolder writes. Code that
// trusted it instead of the data would therefore deliver the wrong number of bytes and fail the
// content checks.
json resourceEntry(std::int64_t type, const std::string& name, const std::string& data, bool cloudOnly = false) {
  return {{"type", type}, {"originalFilename", name}, {"uti", "public.heic"}, {"fileSize", 1234},
          {"data", data}, {"cloudOnly", cloudOnly}};
}

/// A library folder (one level below a temp dir, so that there is an
/// outside): A (photo + cloud-only paired video), B hidden, burst K with
/// representative C (no date) and member D (empty data), E whose data file
/// has the name of A's photo in another folder.
struct LibraryFolder {
  // Declared first because dir is built from it, and members are initialised in declaration order.
  // It is also destroyed last.
  test::TempDir temp;
  std::filesystem::path dir = temp / "lib";
  // 204923 bytes, deliberately no multiple of 1000 or of a power of two above 1, so the last piece
  // of a streamed photo is a short one.
  std::string photo = pattern(200 * 1024 + 123);
  std::string video = pattern(3000);
  // Kept as JSON so that a test can change single keys before save(). Tests address assets by
  // position: 0 is A, 1 is B, 2 is C, 3 is D and 4 is E.
  json description;

  // Writes the data files before the description that names them, since loading rejects a
  // description whose data file is missing. The folder is loadable as soon as the constructor
  // returns.
  LibraryFolder() {
    test::writeFile(dir / "media/a/IMG_A.HEIC", photo);
    test::writeFile(dir / "media/a/IMG_A.MOV", video);
    test::writeFile(dir / "media/b.jpg", "b");
    test::writeFile(dir / "media/c.jpg", "c");
    test::writeFile(dir / "media/e/IMG_A.HEIC", "e");
    test::writeFile(dir / "media/empty.jpg", "");
    description = {
        {"access", {{"status", "authorized"}, {"promptAnswer", 3}}},
        {"assets",
         json::array({
             {{"localIdentifier", "A/L0/001"}, {"creationDate", 300.5}, {"pixelWidth", 4032}, {"mediaType", 1},
              {"mediaSubtypes", 8},
              {"resources", json::array({resourceEntry(photoType, "IMG_A.HEIC", "media/a/IMG_A.HEIC"),
                                         resourceEntry(pairedVideoType, "IMG_A.MOV", "media/a/IMG_A.MOV", true)})}},
             {{"localIdentifier", "B"}, {"creationDate", 100}, {"hidden", true},
              {"resources", json::array({resourceEntry(photoType, "b.jpg", "media/b.jpg")})}},
             {{"localIdentifier", "C"}, {"burstIdentifier", "K"}, {"representsBurst", true},
              {"resources", json::array({resourceEntry(photoType, "c.jpg", "media/c.jpg")})}},
             {{"localIdentifier", "D"}, {"creationDate", 200}, {"burstIdentifier", "K"},
              {"resources", json::array({resourceEntry(photoType, "empty.jpg", "media/empty.jpg")})}},
             {{"localIdentifier", "E"}, {"creationDate", 400},
              {"resources", json::array({resourceEntry(photoType, "IMG_A.HEIC", "media/e/IMG_A.HEIC")})}},
         })}};
    save();
  }

  // Replaces library.json with the current description. Changing the description alone has no
  // effect on disk, so a test that edits it calls this before opening a platform.
  void save() { test::writeFile(dir / "library.json", description.dump(2)); }
  // Each call loads the folder afresh into an independent platform, with its own faults and
  // attempt counts. A small piece size forces many data callbacks for one resource.
  std::unique_ptr<FolderPhotoPlatform> open(std::size_t pieceSize = FolderPhotoPlatform::defaultPieceSize) {
    return std::make_unique<FolderPhotoPlatform>(dir, pieceSize);
  }
};

// Keeps the order of the result, so comparisons check sorting as well as content. The range passed
// to objectsAt excludes its end: 0 to count() covers the whole result.
std::vector<std::string> idsOf(const PhotoPlatform::FetchResult& result) {
  std::vector<std::string> out;
  for (const auto& asset : result.objectsAt(0, result.count())) out.push_back(asset.localIdentifier);
  return out;
}

// Lifts both default filters. Without it B, which is hidden, and D, a burst member that does not
// represent its burst, would not be found.
PhotoPlatform::FetchOptions everything() {
  PhotoPlatform::FetchOptions options;
  options.includeHiddenAssets = true;
  options.includeAllBurstAssets = true;
  return options;
}

/// The resource of `assetID` with `fileName`, as the platform lists it.
PhotoPlatform::Resource resourceOf(FolderPhotoPlatform& platform, const std::string& assetID,
                                   const std::string& fileName) {
  // Fetches with everything() so that resources of B and D can be looked up too. An unknown asset
  // or file name throws instead of returning something empty, because a gtest ASSERT cannot be
  // used in a function that returns a value.
  const auto asset = platform.fetchAssetsWithLocalIdentifiers({assetID}, everything())->firstObject();
  if (!asset) throw std::runtime_error("no asset " + assetID);
  for (const auto& resource : platform.assetResources(*asset))
    if (resource.originalFilename == fileName) return resource;
  throw std::runtime_error("no resource " + fileName);
}

/// Records the callbacks of one request.
class Recorder {
 public:
  // The callback holds a plain pointer to this Recorder, so the Recorder has to live until the
  // request has completed or the platform is destroyed. It copies the bytes into its own string
  // and keeps nothing of the buffer it was given.
  PhotoPlatform::DataReceived onData() {
    return [this](const std::byte* data, std::size_t size) {
      std::lock_guard lock(mutex_);
      bytes_.append(reinterpret_cast<const char*>(data), size);
      ++pieces_;
      // Notified with the lock still held: a waiter needs the mutex to return, so it cannot go on
      // and destroy a Recorder on its stack while notify_all is still running.
      changed_.notify_all();
    };
  }
  PhotoPlatform::Completion onDone() {
    return [this](std::optional<Error> error) {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
      // Counted rather than kept as a flag, so that a second completion of the same request shows
      // up as 2.
      ++completions_;
      changed_.notify_all();
    };
  }
  /// Waits for the first completion and returns its error.
  std::optional<Error> wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a completion that arrived before this call is
    // not missed. On a timeout the test is marked as failed and the function goes on, returning an
    // empty error; the recorded failure is what tells this apart from a success.
    if (!changed_.wait_for(lock, patience, [&] { return completions_ > 0; })) ADD_FAILURE() << "no completion";
    return error_;
  }
  void waitForPieces(int count) {
    std::unique_lock lock(mutex_);
    // Uses "at least", because further pieces may arrive between the notification and the moment
    // this thread gets the mutex.
    if (!changed_.wait_for(lock, patience, [&] { return pieces_ >= count; })) ADD_FAILURE() << "no data";
  }
  // Returns a copy made under the lock; a reference could be read while the worker is still
  // appending.
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  int completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  int pieces_ = 0;
  int completions_ = 0;
  std::optional<Error> error_;
};

PhotoPlatform::RequestOptions network(bool allowed) {
  PhotoPlatform::RequestOptions options;
  options.networkAccessAllowed = allowed;
  return options;
}

// Turns the asynchronous write into a call that returns its error, or nothing on success. Network
// access is denied unless the caller asks for it, so data marked cloudOnly fails by default.
std::optional<Error> writeAndWait(FolderPhotoPlatform& platform, const PhotoPlatform::Resource& resource,
                                  const std::filesystem::path& destination, bool allowNetwork = false) {
  Recorder recorder;
  platform.writeData(resource, destination, network(allowNetwork), recorder.onDone());
  return recorder.wait();
}

// Joins domain, code and text into one line, such as "OtherDomain 7 kaputt", for failure messages
// and for comparing all three parts at once.
std::string describe(const std::optional<Error>& error) {
  return error ? error->domain + " " + std::to_string(error->code) + " " + error->localizedDescription : "none";
}

}  // namespace

// --- Loading ------------------------------------------------------------------------

TEST(FolderPhotoPlatformLoad, RejectsMalformedOrEscapingDescriptions) {
  struct Case {
    std::string name;
    // Gets a folder that is already valid on disk and breaks one thing in it. Cases that edit the
    // description have to save it themselves; the malformed JSON case writes the file directly, as
    // a json value cannot express it.
    std::function<void(LibraryFolder&)> spoil;
    std::string message;
  };
  // The return type is spelled out because a lambda would otherwise deduce json by value, and the
  // assignments below would then change a temporary copy instead of the description.
  const auto dataOfA = [](LibraryFolder& f) -> json& { return f.description["assets"][0]["resources"][0]["data"]; };
  const std::vector<Case> cases{
      {"malformed JSON", [](LibraryFolder& f) { test::writeFile(f.dir / "library.json", "{\"assets\": ["); },
       "library.json ist kein gültiges JSON"},
      {"no asset list", [](LibraryFolder& f) { f.description.erase("assets"); f.save(); }, "„assets“ fehlt"},
      {"parent component", [&](LibraryFolder& f) { dataOfA(f) = "../x"; f.save(); }, "enthält „..“"},
      {"inner parent component", [&](LibraryFolder& f) { dataOfA(f) = "media/../../x"; f.save(); }, "enthält „..“"},
      {"absolute path", [&](LibraryFolder& f) { dataOfA(f) = "/etc/hostname"; f.save(); }, "ist absolut"},
      {"symlink to a file outside",
       [&](LibraryFolder& f) {
         // The target really exists, so the expected message shows that the link itself is refused
         // and not merely a missing file. The relative target is resolved from the media folder:
         // two levels up leads from lib/media to the temp dir, outside the library.
         test::writeFile(f.temp / "outside.txt", "secret");
         std::filesystem::create_symlink("../../outside.txt", f.dir / "media/link.heic");
         dataOfA(f) = "media/link.heic";
         f.save();
       },
       "symbolischen Link"},
      {"symlinked folder leading outside",
       [&](LibraryFolder& f) {
         // Here the file at the end of the path is a regular one and the link is a folder in the
         // middle, so checking the last component alone would not catch it.
         test::writeFile(f.temp / "elsewhere/x.heic", "secret");
         std::filesystem::create_symlink(f.temp / "elsewhere", f.dir / "media/elsewhere");
         dataOfA(f) = "media/elsewhere/x.heic";
         f.save();
       },
       "symbolischen Link"},
      {"missing data file", [&](LibraryFolder& f) { dataOfA(f) = "media/gone.heic"; f.save(); }, "Datei fehlt"},
      {"folder as data file", [&](LibraryFolder& f) { dataOfA(f) = "media/a"; f.save(); }, "keine reguläre Datei"},
      {"wrong type", [](LibraryFolder& f) { f.description["assets"][1]["pixelWidth"] = "wide"; f.save(); },
       "Asset 2 (B): „pixelWidth“ muss eine ganze Zahl ab 0 sein"},
      {"duplicate identifier", [](LibraryFolder& f) { f.description["assets"][1]["localIdentifier"] = "C"; f.save(); },
       "„localIdentifier“ kommt doppelt vor"},
      {"unknown status name", [](LibraryFolder& f) { f.description["access"]["status"] = "maybe"; f.save(); },
       "„status“ ist kein bekannter Status"},
      {"fractional status", [](LibraryFolder& f) { f.description["access"]["status"] = 1.5; f.save(); },
       "„status“ muss eine ganze Zahl oder ein Statusname sein"},
      {"confirmation as text", [](LibraryFolder& f) { f.description["confirmDeletion"] = "ja"; f.save(); },
       "„confirmDeletion“ muss true oder false sein"},
      {"unknown fault",
       [](LibraryFolder& f) {
         // Fault messages count from 1, like those for assets: the first entry of the array is
         // reported as "Störung 1", and assets[1] above as "Asset 2 (B)".
         f.description["assets"][0]["resources"][0]["faults"] = json::array({{{"error", "gremlins"}}});
         f.save();
       },
       "Störung 1: „error“ ist keiner von"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, so damage done by one case cannot cause the error expected from the
    // next.
    LibraryFolder folder;
    c.spoil(folder);
    try {
      FolderPhotoPlatform platform(folder.dir);
      // Reached when the constructor accepted the spoiled folder. ADD_FAILURE does not leave the
      // function, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const OrrinError& e) {
      EXPECT_EQ(e.kind(), OrrinError::Case::sourceUnavailable);
      // Checks the common opening of the message separately from the part that names the cause, so
      // an error raised for another reason does not pass as the expected one.
      EXPECT_NE(std::string(e.what()).find("Quelle nicht erreichbar: Fotomediathek "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// --- Authorization and fetching --------------------------------------------------------

TEST(FolderPhotoPlatformAccess, PromptsOnlyWhenUndecidedAndHidesTheLibraryWithoutAccess) {
  struct Case {
    json status;  // as the description gives it
    int promptAnswer;
    int resulting;
    int prompts;
    std::int64_t visibleAssets;
  };
  // An undecided status takes on the prompt's answer, whether it is written as a name or as 0. A
  // decided one stays and ignores promptAnswer: "limited" with answer 2 remains 4. The unlisted
  // number 7 is passed on unchanged but shows no assets. Where access is given, 3 of the 5 assets
  // are visible, since default options leave out B and D.
  const std::vector<Case> cases{
      {"notDetermined", 4, 4, 1, 3},
      {0, 2, 2, 1, 0},
      {"denied", 3, 2, 0, 0},
      {"restricted", 3, 1, 0, 0},
      {"limited", 2, 4, 0, 3},
      {7, 3, 7, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.dump());
    LibraryFolder folder;
    folder.description["access"] = {{"status", c.status}, {"promptAnswer", c.promptAnswer}};
    folder.save();
    auto platform = folder.open();
    // The second round must report the same status without another prompt, which is why the
    // expected prompt count is at most 1 although two requests are made.
    for (int round = 0; round < 2; ++round) {
      // Shared with the callback so that the promise still exists if the callback runs after the
      // ASSERT below has given up waiting and left the test.
      auto answer = std::make_shared<std::promise<int>>();
      auto future = answer->get_future();
      platform->requestAuthorization(PhotoPlatform::readWriteAccessLevel, [answer](int s) { answer->set_value(s); });
      ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
      EXPECT_EQ(future.get(), c.resulting);
    }
    EXPECT_EQ(platform->promptCount(), c.prompts);
    EXPECT_EQ(platform->authorizationStatus(PhotoPlatform::readWriteAccessLevel), c.resulting);
    EXPECT_EQ(platform->fetchAssets(PhotoPlatform::FetchOptions{})->count(), c.visibleAssets);
  }
}

TEST(FolderPhotoPlatformFetch, HonoursHiddenBurstAndSortOptions) {
  struct Case {
    std::string name;
    bool hidden;
    bool bursts;
    std::optional<std::string> sortKey;
    bool ascending;
    std::vector<std::string> expected;
  };
  // Without a sort key the order is that of library.json. With creationDate, C counts as earlier
  // than every dated asset, so it is first when ascending and last when descending; the dated ones
  // run B 100, D 200, A 300.5, E 400.
  const std::vector<Case> cases{
      {"platform order, representatives only", false, false, {}, true, {"A/L0/001", "C", "E"}},
      {"hidden", true, false, {}, true, {"A/L0/001", "B", "C", "E"}},
      {"all burst members", false, true, {}, true, {"A/L0/001", "C", "D", "E"}},
      {"by creation date, undated first", true, true, "creationDate", true, {"C", "B", "D", "A/L0/001", "E"}},
      {"by creation date descending", true, true, "creationDate", false, {"E", "A/L0/001", "D", "B", "C"}},
  };
  LibraryFolder folder;
  auto platform = folder.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoPlatform::FetchOptions options;
    options.includeHiddenAssets = c.hidden;
    options.includeAllBurstAssets = c.bursts;
    options.sortKey = c.sortKey;
    options.ascending = c.ascending;
    EXPECT_EQ(idsOf(*platform->fetchAssets(options)), c.expected);
  }
  // By identifiers: each found asset once; hidden and burst members only with the flags.
  EXPECT_EQ(idsOf(*platform->fetchAssetsWithLocalIdentifiers({"D", "A/L0/001", "D", "X", "B"}, everything())),
            (std::vector<std::string>{"A/L0/001", "B", "D"}));
  EXPECT_EQ(idsOf(*platform->fetchAssetsWithLocalIdentifiers({"D", "B", "E"}, PhotoPlatform::FetchOptions{})),
            std::vector<std::string>{"E"});
  // Paging outside the result is refused; the empty page at its end is not.
  const auto all = platform->fetchAssets(everything());
  // Three ways to leave the valid range: an end beyond count(), a start behind its end, and a
  // negative start, which is refused even though its end lies inside.
  EXPECT_THROW(all->objectsAt(0, all->count() + 1), std::out_of_range);
  EXPECT_THROW(all->objectsAt(2, 1), std::out_of_range);
  EXPECT_THROW(all->objectsAt(-1, 0), std::out_of_range);
  EXPECT_TRUE(all->objectsAt(all->count(), all->count()).empty());
}

TEST(FolderPhotoPlatformFetch, DescribesAssetsAndResourcesAsWritten) {
  LibraryFolder folder;
  // Three variations on how a value can be given: a missing key, an explicit null and a size
  // written as text. Index 3 is D.
  folder.description["assets"][0]["resources"][1].erase("fileSize");
  folder.description["assets"][0]["modificationDate"] = nullptr;
  folder.description["assets"][3]["resources"][0]["fileSize"] = "12";
  folder.save();
  auto platform = folder.open();
  const auto a = platform->fetchAssetsWithLocalIdentifiers({"A/L0/001"}, everything())->firstObject();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->creationDate, 300.5);
  // An explicit null reads the same as an absent key.
  EXPECT_EQ(a->modificationDate, std::nullopt);
  EXPECT_EQ(a->pixelWidth, 4032);
  EXPECT_EQ(a->mediaType, 1);
  EXPECT_EQ(a->mediaSubtypes, 8u);
  const auto resources = platform->assetResources(*a);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].type, photoType);
  EXPECT_EQ(resources[0].assetLocalIdentifier, "A/L0/001");
  // fileSize is handed on as raw JSON instead of being converted: the number stays a number, and
  // the text "12" of D further down stays text.
  EXPECT_EQ(resources[0].fileSize, json(1234));
  EXPECT_EQ(resources[1].originalFilename, "IMG_A.MOV");
  EXPECT_EQ(resources[1].fileSize, std::nullopt);  // the key is absent
  EXPECT_EQ(resourceOf(*platform, "D", "empty.jpg").fileSize, json("12"));
  const auto d = platform->fetchAssetsWithLocalIdentifiers({"D"}, everything())->firstObject();
  EXPECT_EQ(d->burstIdentifier, "K");
  EXPECT_FALSE(d->representsBurst);
}

// --- Data requests ---------------------------------------------------------------------

TEST(FolderPhotoPlatformData, StreamsTheExactBytesInPiecesAndCompletesOnce) {
  struct Case {
    std::string assetID;
    std::string fileName;
    std::size_t pieceSize;
    int pieces;
  };
  LibraryFolder folder;
  // The photo's 204923 bytes at 1000 per piece make 204 full pieces and one of 923, so 205. An
  // empty file completes without any data callback, hence 0 pieces.
  const std::vector<Case> cases{
      {"A/L0/001", "IMG_A.HEIC", FolderPhotoPlatform::defaultPieceSize, 4},
      {"A/L0/001", "IMG_A.HEIC", 1000, 205},
      {"D", "empty.jpg", FolderPhotoPlatform::defaultPieceSize, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName + " in pieces of " + std::to_string(c.pieceSize));
    auto platform = folder.open(c.pieceSize);
    Recorder recorder;
    platform->requestData(resourceOf(*platform, c.assetID, c.fileName), network(false), recorder.onData(),
                          recorder.onDone());
    // Has to come before the reset, because destroying the platform would end a request that is
    // still waiting as cancelled.
    EXPECT_EQ(recorder.wait(), std::nullopt);
    platform.reset();  // joins the worker: a second completion would show now
    EXPECT_EQ(recorder.completions(), 1);
    EXPECT_EQ(recorder.pieces(), c.pieces);
    EXPECT_EQ(recorder.bytes(), c.fileName == "empty.jpg" ? "" : folder.photo);
  }
}

TEST(FolderPhotoPlatformData, CloudOnlyDataNeedsNetworkAccess) {
  LibraryFolder folder;
  auto platform = folder.open();
  const auto video = resourceOf(*platform, "A/L0/001", "IMG_A.MOV");
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Recorder recorder;
    platform->requestData(video, network(allowed), recorder.onData(), recorder.onDone());
    const auto error = recorder.wait();
    // A missing error is mapped to 0, so both rounds of the loop fit one comparison. The refused
    // round must also deliver no bytes at all, not just fail at the end.
    EXPECT_EQ(error ? error->code : 0, allowed ? 0 : PhotoPlatform::networkAccessRequiredCode) << describe(error);
    EXPECT_EQ(recorder.bytes(), allowed ? folder.video : "");
    // to_string turns the flag into 0 or 1, which gives each round its own destination. The same
    // rule is checked for writing, where a refusal must leave no file behind.
    const auto written = writeAndWait(*platform, video, folder.temp / ("out" + std::to_string(allowed)), allowed);
    EXPECT_EQ(written ? written->code : 0, allowed ? 0 : PhotoPlatform::networkAccessRequiredCode);
    EXPECT_EQ(std::filesystem::exists(folder.temp / ("out" + std::to_string(allowed))), allowed);
  }
}

TEST(FolderPhotoPlatformData, DataSwappedForAFifoFailsItsRequestsAtOnce) {
  LibraryFolder folder;
  auto platform = folder.open();
  const auto resource = resourceOf(*platform, "B", "b.jpg");
  const auto fifo = folder.dir / "media/b.jpg";
  // Swapped after loading, so the check made by the constructor has already passed and each
  // request has to look at the file type itself. An ordinary open of a FIFO for reading blocks
  // until a writer appears, which would hang the request.
  test::replaceWithFifo(fifo);
  const auto expected = "NSPOSIXErrorDomain 22 Keine reguläre Datei: " + fifo.string();
  // Both ways of reading the data, streaming and writing to a destination, run inside the time
  // limit and must report the identical error.
  test::finishesInTime({fifo}, [&] {
    Recorder recorder;
    platform->requestData(resource, network(false), recorder.onData(), recorder.onDone());
    EXPECT_EQ(describe(recorder.wait()), expected);
    EXPECT_EQ(describe(writeAndWait(*platform, resource, folder.temp / "out")), expected);
  });
  EXPECT_FALSE(std::filesystem::exists(folder.temp / "out"));
}

TEST(FolderPhotoPlatformData, ScriptedFaultStrikesOnlyItsAttempt) {
  struct Case {
    std::string name;
    Fault fault;
    std::optional<Error> error;  // of the second attempt
    std::size_t bytes;           // delivered on the second attempt
  };
  const std::size_t all = 200 * 1024 + 123;
  // A fault can combine a byte limit with an error: the first 70000 bytes are delivered and then
  // the request fails. The plain short delivery in the table stops at the same point but completes
  // without an error.
  auto failingAfterSomeData = Fault::shortDelivery(70000);
  failingAfterSomeData.error = Fault::networkFailure().error;
  const std::vector<Case> cases{
      {"network", Fault::networkFailure(), Fault::networkFailure().error, 0},
      {"url", Fault::urlFailure(), Fault::urlFailure().error, 0},
      {"missing", Fault::missing(), Fault::missing().error, 0},
      {"system cancellation", Fault::systemCancelled(), Fault::systemCancelled().error, 0},
      {"short delivery", Fault::shortDelivery(70000), std::nullopt, 70000},
      {"network after some data", failingAfterSomeData, Fault::networkFailure().error, 70000},
      // Complete once it has passed; that it holds the completion back shows
      // where nothing but a cancellation ends it.
      {"delay", Fault::delayed(150ms), std::nullopt, all},
  };
  LibraryFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = folder.open();
    // Set for attempt 2, so the first request shows that the fault does not strike early and the
    // third that it does not linger.
    platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 2, c.fault);
    const auto photo = resourceOf(*platform, "A/L0/001", "IMG_A.HEIC");
    for (int attempt = 1; attempt <= 3; ++attempt) {
      SCOPED_TRACE(attempt);
      Recorder recorder;
      platform->requestData(photo, network(false), recorder.onData(), recorder.onDone());
      const auto error = recorder.wait();
      EXPECT_EQ(error, attempt == 2 ? c.error : std::nullopt) << describe(error);
      EXPECT_EQ(recorder.bytes(), folder.photo.substr(0, attempt == 2 ? c.bytes : all));
    }
    // The failed attempt is counted like the two successful ones.
    EXPECT_EQ(platform->requestCount("A/L0/001", photoType, "IMG_A.HEIC"), 3);
  }
}

TEST(FolderPhotoPlatformData, FaultsFromTheDescriptionCountWritesAsAttempts) {
  LibraryFolder folder;
  // The entry without an attempt number applies wherever no numbered entry matches. The write
  // below is attempt 1 and gets 10 bytes, the second attempt gets the scripted error, and the
  // third falls back to 10 bytes. If writes were not counted, the error would hit the third
  // request instead.
  folder.description["assets"][0]["resources"][0]["faults"] = json::array({
      {{"attempt", 2}, {"error", {{"domain", "OtherDomain"}, {"code", 7}, {"description", "kaputt"}}}},
      {{"deliverBytes", 10}},  // every other attempt
  });
  folder.save();
  auto platform = folder.open();
  const auto photo = resourceOf(*platform, "A/L0/001", "IMG_A.HEIC");
  EXPECT_EQ(writeAndWait(*platform, photo, folder.temp / "first"), std::nullopt);
  EXPECT_EQ(test::readFile(folder.temp / "first"), folder.photo.substr(0, 10));
  Recorder second;
  platform->requestData(photo, network(false), second.onData(), second.onDone());
  EXPECT_EQ(second.wait(), (Error{"OtherDomain", 7, "kaputt"}));
  Recorder third;
  platform->requestData(photo, network(false), third.onData(), third.onDone());
  EXPECT_EQ(third.wait(), std::nullopt);
  EXPECT_EQ(third.bytes(), folder.photo.substr(0, 10));
}

// --- Cancellation --------------------------------------------------------------------------

TEST(FolderPhotoPlatformCancel, CancelledRequestCompletesOnceWithCode3072) {
  LibraryFolder folder;
  // Compared as a whole below, so domain, code and text all have to match.
  const Error cancelled{"PHPhotosErrorDomain", PhotoPlatform::userCancelledCode, "Der Vorgang wurde abgebrochen."};

  {  // while the data streams: no piece after the one that saw the cancellation
    auto platform = folder.open(1000);
    Recorder recorder;
    std::promise<void> cancelledNow;
    // A shared future can be copied into the callback, and once it is set it stays ready, so a
    // later piece would pass through without blocking and be counted.
    auto resume = cancelledNow.get_future().share();
    auto record = recorder.onData();
    const auto id = platform->requestData(
        resourceOf(*platform, "A/L0/001", "IMG_A.HEIC"), network(false),
        [&, resume](const std::byte* data, std::size_t size) {
          record(data, size);
          // Holds the worker inside the delivery of the first piece. The cancellation is therefore
          // certain to arrive in the middle of the stream, with about 204 pieces still to come.
          resume.wait();
        },
        recorder.onDone());
    recorder.waitForPieces(1);
    // The order matters: wait for the first piece, cancel, and only then release the callback.
    // Releasing first would let the worker send more pieces before it sees the cancellation.
    platform->cancelDataRequest(id);
    cancelledNow.set_value();
    EXPECT_EQ(recorder.wait(), cancelled);
    // The Recorder is declared after the platform and would be destroyed before it at the end of
    // the block. Resetting here joins the worker while the Recorder still exists and makes both
    // counts final.
    platform.reset();
    EXPECT_EQ(recorder.pieces(), 1);
    EXPECT_EQ(recorder.completions(), 1);
  }
  {  // while the completion is held back for longer than any test runs: it comes at once
    auto platform = folder.open();
    // If the cancellation did not cut the delay short, wait() would run into its time limit and
    // report a missing completion.
    platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 1, Fault::delayed(24h));
    Recorder recorder;
    const auto id = platform->requestData(resourceOf(*platform, "A/L0/001", "IMG_A.HEIC"), network(false),
                                          recorder.onData(), recorder.onDone());
    platform->cancelDataRequest(id);
    EXPECT_EQ(recorder.wait(), cancelled);
    platform.reset();
    EXPECT_EQ(recorder.completions(), 1);
  }
  {  // after the completion: nothing changes
    auto platform = folder.open();
    Recorder recorder;
    const auto id = platform->requestData(resourceOf(*platform, "D", "empty.jpg"), network(false), recorder.onData(),
                                          recorder.onDone());
    EXPECT_EQ(recorder.wait(), std::nullopt);
    // The identifier belongs to a finished request by now, so cancelling it must neither fail nor
    // trigger a second completion.
    platform->cancelDataRequest(id);
    platform.reset();
    EXPECT_EQ(recorder.completions(), 1);
  }
  {  // destroying the backend ends a waiting request as cancelled
    auto platform = folder.open();
    platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 1, Fault::delayed(24h));
    Recorder recorder;
    platform->requestData(resourceOf(*platform, "A/L0/001", "IMG_A.HEIC"), network(false), recorder.onData(),
                          recorder.onDone());
    platform.reset();
    // Checked before wait() on purpose: the count is already 1 when the destructor has returned,
    // which shows that the completion was delivered during destruction and not some time later.
    EXPECT_EQ(recorder.completions(), 1);
    EXPECT_EQ(recorder.wait(), cancelled);
  }
}

// --- Writing ----------------------------------------------------------------------------------

TEST(FolderPhotoPlatformWrite, WritesANewFileAndNeverReplacesOne) {
  struct Case {
    std::string name;
    std::optional<Fault> fault;
    std::optional<std::string> existing;
    std::optional<std::int64_t> errorCode;
    std::optional<std::string> content;  // of the destination afterwards; absent: no file
  };
  LibraryFolder folder;
  // A short delivery counts as a success and leaves a 5-byte file, so the error alone does not
  // tell a caller that the content is complete. An existing destination is reported with code 516
  // and keeps its content; the two failing faults leave no file.
  const std::vector<Case> cases{
      {"plain", {}, {}, {}, folder.photo},
      {"existing file", {}, "keep me", 516, "keep me"},
      {"short delivery", Fault::shortDelivery(5), {}, {}, folder.photo.substr(0, 5)},
      {"network failure", Fault::networkFailure(), {}, PhotoPlatform::networkErrorCode, {}},
      {"missing", Fault::missing(), {}, PhotoPlatform::resourceMissingCode, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform per case starts the attempt count again, so each fault can be set for attempt
    // 1.
    auto platform = folder.open();
    if (c.fault) platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 1, *c.fault);
    const auto destination = folder.temp / ("out-" + c.name);
    if (c.existing) test::writeFile(destination, *c.existing);
    const auto error = writeAndWait(*platform, resourceOf(*platform, "A/L0/001", "IMG_A.HEIC"), destination);
    EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, c.errorCode) << describe(error);
    EXPECT_EQ(std::filesystem::exists(destination), c.content.has_value());
    if (c.content) {
      EXPECT_EQ(test::readFile(destination), *c.content);
    }
  }
}

TEST(FolderPhotoPlatformWrite, DelayedWriteStillWritesItsFileLate) {
  LibraryFolder folder;
  auto platform = folder.open();
  // Long enough that looking for the file straight after issuing the write normally falls within
  // the delay.
  constexpr auto delay = 500ms;
  platform->setFault("D", photoType, "empty.jpg", 1, Fault::delayed(delay));
  const auto destination = folder.temp / "late.jpg";
  Recorder recorder;
  // Taken before the write is issued, and compared with a reading taken after the look at the
  // file. The measured span thus covers both, and a span shorter than the delay proves that the
  // look came in time.
  const auto issued = std::chrono::steady_clock::now();
  platform->writeData(resourceOf(*platform, "D", "empty.jpg"), destination, network(false), recorder.onDone());
  const bool early = std::filesystem::exists(destination);
  // The caller may give up here. A machine that took longer than the delay
  // to look proves nothing either way.
  if (std::chrono::steady_clock::now() - issued < delay) {
    EXPECT_FALSE(early);
  }
  EXPECT_EQ(recorder.wait(), std::nullopt);
  // The source is an empty file, so this also shows that a write without any data still creates
  // its destination.
  EXPECT_TRUE(std::filesystem::exists(destination));
  platform.reset();
  EXPECT_EQ(recorder.completions(), 1);
}

// --- Deleting ------------------------------------------------------------------------------------

TEST(FolderPhotoPlatformDelete, AcceptedDeletionRewritesTheDescriptionAndMovesDataAside) {
  LibraryFolder folder;
  auto platform = folder.open();
  // The inode number is noted before the deletion. Writing into the existing file would keep it,
  // while a new file renamed over the old one brings its own.
  struct stat before {};
  ASSERT_EQ(::stat((folder.dir / "library.json").c_str(), &before), 0);
  const auto doomed = platform->fetchAssetsWithLocalIdentifiers({"A/L0/001", "E"}, everything());
  // Looked up now because resourceOf throws once the asset is gone. It serves further down as a
  // resource that a caller kept too long.
  const auto photoOfA = resourceOf(*platform, "A/L0/001", "IMG_A.HEIC");

  Recorder recorder;
  // No answer to the confirmation has been set and the description gives none, so this relies on
  // the default, which is to accept. The question is still counted.
  platform->deleteAssets(doomed, recorder.onDone());
  EXPECT_EQ(recorder.wait(), std::nullopt);
  EXPECT_EQ(platform->confirmationCount(), 1);

  // Rewritten by a rename (a new file), with the other assets and keys unchanged.
  struct stat after {};
  ASSERT_EQ(::stat((folder.dir / "library.json").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  auto expected = folder.description;
  // The higher index goes first: erasing 0 before 4 would move E to index 3 and leave index 4 out
  // of range.
  expected["assets"].erase(4);
  expected["assets"].erase(0);
  EXPECT_EQ(json::parse(test::readFile(folder.dir / "library.json")), expected);
  // Looks at the top level of the library only. Folders there have no extension and the one kind
  // of file allowed is .json, so a temporary file left over with another extension would show.
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir))
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".json") << entry.path();

  // Data moved aside, none lost; equal names do not replace each other.
  const auto aside = folder.dir / "Zuletzt gelöscht";
  // Which of the two files gets the " 2" is left open. Adding the sizes, 204923 for A and 1 for E,
  // proves that both survived without depending on the order of the moves.
  EXPECT_EQ(test::readFile(aside / "IMG_A.HEIC").size() + test::readFile(aside / "IMG_A 2.HEIC").size(),
            folder.photo.size() + 1);
  EXPECT_EQ(test::readFile(aside / "IMG_A.MOV"), folder.video);
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "media/a/IMG_A.HEIC"));
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "media/e/IMG_A.HEIC"));

  // The old result stays a snapshot; the library no longer serves the assets.
  EXPECT_EQ(idsOf(*doomed), (std::vector<std::string>{"A/L0/001", "E"}));
  EXPECT_EQ(idsOf(*platform->fetchAssets(everything())), (std::vector<std::string>{"B", "C", "D"}));
  Recorder late;
  platform->requestData(photoOfA, network(false), late.onData(), late.onDone());
  EXPECT_EQ(late.wait()->code, PhotoPlatform::resourceMissingCode);
  // Opens the folder again to show that the deletion is on disk and not just in the memory of the
  // first platform.
  EXPECT_EQ(idsOf(*folder.open()->fetchAssets(everything())), (std::vector<std::string>{"B", "C", "D"}));

  // Assets gone meanwhile are skipped: a stale result of B and C deletes B alone once C went.
  const auto stale = platform->fetchAssetsWithLocalIdentifiers({"B", "C"}, everything());
  Recorder first, second;
  platform->deleteAssets(platform->fetchAssetsWithLocalIdentifiers({"C"}, everything()), first.onDone());
  EXPECT_EQ(first.wait(), std::nullopt);
  platform->deleteAssets(stale, second.onDone());
  EXPECT_EQ(second.wait(), std::nullopt);
  EXPECT_EQ(idsOf(*platform->fetchAssets(everything())), std::vector<std::string>{"D"});
  // The folder for deleted data is used again by later deletions, next to what the first one put
  // there.
  EXPECT_EQ(test::readFile(aside / "b.jpg"), "b");
}

TEST(FolderPhotoPlatformDelete, DeclinedDeletionChangesNothing) {
  LibraryFolder folder;
  // Kept as raw text, so even a rewrite with equal content but different formatting would be
  // noticed.
  const std::string description = test::readFile(folder.dir / "library.json");
  auto platform = folder.open();
  platform->setConfirmationAnswer(false);
  Recorder recorder;
  platform->deleteAssets(platform->fetchAssetsWithLocalIdentifiers({"A/L0/001"}, everything()), recorder.onDone());
  const auto error = recorder.wait();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "PHPhotosErrorDomain");
  EXPECT_EQ(error->code, PhotoPlatform::userCancelledCode);
  // Shows that the question was asked and declined, as opposed to the deletion failing before it
  // got that far.
  EXPECT_EQ(platform->confirmationCount(), 1);
  EXPECT_EQ(test::readFile(folder.dir / "library.json"), description);
  EXPECT_EQ(test::readFile(folder.dir / "media/a/IMG_A.HEIC"), folder.photo);
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "Zuletzt gelöscht"));
  EXPECT_EQ(platform->fetchAssets(everything())->count(), 5);
}

// --- The adapter over the folder ---------------------------------------------------------------

TEST(FolderPhotoPlatformAdapter, StreamsLocalAndCloudResourcesThroughTheAdapter) {
  LibraryFolder folder;
  // Held by the test as well as by the adapter, so that faults can be set and counters read while
  // the adapter uses the same platform.
  std::shared_ptr<FolderPhotoPlatform> platform = folder.open();
  SystemPhotoLibrary library(platform);
  using Kind = PhotoResourceKind;

  // This is attempt 1 for the photo. The faults below are set for attempts 2 and 3, so another
  // photo request added in between would shift them. Requests for the video are counted
  // separately.
  EXPECT_EQ(library.streamHash("A/L0/001", Kind::photo, "IMG_A.HEIC", false),
            FileHasher::sha256(folder.dir / "media/a/IMG_A.HEIC"));
  const auto error =
      thrown<PhotosError>([&] { library.streamHash("A/L0/001", Kind::pairedVideo, "IMG_A.MOV", false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, PhotosError::networkRequired("A/L0/001/IMG_A.MOV"));
  EXPECT_EQ(library.streamHash("A/L0/001", Kind::pairedVideo, "IMG_A.MOV", true),
            FileHasher::sha256(folder.dir / "media/a/IMG_A.MOV"));

  platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 2, Fault::networkFailure());
  const auto failed = thrown<PhotosError>([&] { library.streamHash("A/L0/001", Kind::photo, "IMG_A.HEIC", false); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), PhotosError::Case::networkFailed);

  // A stop during a held-back completion ends the call as cancelled.
  platform->setFault("A/L0/001", photoType, "IMG_A.HEIC", 3, Fault::delayed(24h));
  std::stop_source stop;
  // The stop comes once the request is under way, while its completion is held back.
  std::thread stopper([&] {
    const auto start = std::chrono::steady_clock::now();
    // Polls until the request is pending, because a stop that came earlier would test a different
    // path. The loop is bounded and the stop is requested in either case, so the hashing call is
    // not left waiting for its 24-hour delay.
    while (platform->pendingRequests() == 0 && std::chrono::steady_clock::now() - start < patience)
      std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  EXPECT_TRUE(thrown<CancellationError>(
      [&] { library.streamHash("A/L0/001", Kind::photo, "IMG_A.HEIC", false, stop.get_token()); }));
  // A std::thread that is still joinable when destroyed terminates the program, and this one
  // refers to local variables.
  stopper.join();
}

// Only data on this machine, reached as every request reaches it, is handed
// out to be read in place, and handing it out is no request.
TEST(FolderPhotoPlatformAdapter, HandsOutOnlyLocalDataFilesToReadInPlace) {
  LibraryFolder folder;
  std::shared_ptr<FolderPhotoPlatform> platform = folder.open();
  SystemPhotoLibrary library(platform);
  using Kind = PhotoResourceKind;
  EXPECT_EQ(library.localFile("A/L0/001", Kind::photo, "IMG_A.HEIC"), folder.dir / "media/a/IMG_A.HEIC");
  EXPECT_EQ(platform->requestCount("A/L0/001", photoType, "IMG_A.HEIC"), 0);
  EXPECT_EQ(library.localFile("A/L0/001", Kind::pairedVideo, "IMG_A.MOV"), std::nullopt);  // only in the cloud
  EXPECT_EQ(library.localFile("A/L0/001", Kind::photo, "IMG_B.HEIC"), std::nullopt);       // no such resource
  // A data file swapped for a link since loading is not handed out.
  std::filesystem::remove(folder.dir / "media/b.jpg");
  // The link points to a regular file inside the library, so it is refused for being a link and
  // not for where it leads.
  std::filesystem::create_symlink(folder.dir / "media/c.jpg", folder.dir / "media/b.jpg");
  EXPECT_EQ(library.localFile("B", Kind::photo, "b.jpg"), std::nullopt);
  // Nor anything once access is gone.
  platform->setAuthorizationStatus(2);
  EXPECT_EQ(library.localFile("A/L0/001", Kind::photo, "IMG_A.HEIC"), std::nullopt);
}

TEST(FolderPhotoPlatformAdapter, WritesThroughTheAdapterWithoutReplacing) {
  LibraryFolder folder;
  std::shared_ptr<FolderPhotoPlatform> platform = folder.open();
  SystemPhotoLibrary library(platform);
  const auto destination = folder.temp / "staged.heic";

  library.write("A/L0/001", PhotoResourceKind::photo, "IMG_A.HEIC", destination, false);
  EXPECT_EQ(test::readFile(destination), folder.photo);
  // E's photo holds the single byte "e", so an overwrite would be visible in the comparison that
  // follows. Through the adapter the occupied destination appears as a failed download.
  const auto error = thrown<PhotosError>(
      [&] { library.write("E", PhotoResourceKind::photo, "IMG_A.HEIC", destination, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), PhotosError::Case::downloadFailed);
  EXPECT_EQ(test::readFile(destination), folder.photo);
}

TEST(FolderPhotoPlatformAdapter, DeletesAllOrNothingThroughTheAdapter) {
  LibraryFolder folder;
  const std::string description = test::readFile(folder.dir / "library.json");
  std::shared_ptr<FolderPhotoPlatform> platform = folder.open();
  SystemPhotoLibrary library(platform);

  // The repeated A counts once, which is why the message speaks of 1 out of 2 although three
  // identifiers are passed. One unknown identifier stops the whole deletion before the
  // confirmation is asked for, so A stays too.
  const auto missing = thrown<PhotosError>([&] { library.deleteAssets({"A/L0/001", "A/L0/001", "X"}); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, PhotosError::resourceMissing("1 von 2 Assets nicht gefunden – nichts gelöscht"));
  EXPECT_EQ(platform->confirmationCount(), 0);
  EXPECT_EQ(test::readFile(folder.dir / "library.json"), description);

  platform->setConfirmationAnswer(false);
  // A declined confirmation reaches the caller as a cancellation and not as a PhotosError.
  EXPECT_TRUE(thrown<CancellationError>([&] { library.deleteAssets({"A/L0/001", "D"}); }));
  EXPECT_EQ(test::readFile(folder.dir / "library.json"), description);

  platform->setConfirmationAnswer(true);
  library.deleteAssets({"A/L0/001", "D", "A/L0/001"});
  // One for the declined deletion and one for the accepted one; the attempt with the unknown
  // identifier added none.
  EXPECT_EQ(platform->confirmationCount(), 2);
  EXPECT_FALSE(library.asset("A/L0/001"));
  EXPECT_FALSE(library.asset("D"));
  EXPECT_TRUE(library.asset("B"));
  EXPECT_EQ(test::readFile(folder.dir / "Zuletzt gelöscht/IMG_A.HEIC"), folder.photo);
}

TEST(FolderPhotoPlatformAdapter, CancelledWriteReturnsAtOnceWhileTheFileStillAppears) {
  LibraryFolder folder;
  std::shared_ptr<FolderPhotoPlatform> platform = folder.open();
  // Placed between adapter and platform, so the write issued by the adapter stays held until
  // release() is called, and the test decides when it proceeds.
  auto writes = std::make_shared<HeldWrites>(platform);
  SystemPhotoLibrary library(writes);
  const auto destination = folder.temp / "late.jpg";
  std::stop_source stop;
  // Requested before the call starts, so the call finds the stop already set. The write is issued
  // all the same, as the held count of 1 below shows.
  stop.request_stop();
  auto call = std::async(std::launch::async, [&] {
    library.write("D", PhotoResourceKind::photo, "empty.jpg", destination, false, stop.get_token());
  });
  // Returned while the platform still holds the write back.
  EXPECT_EQ(call.wait_for(patience), std::future_status::ready) << "the call waited for the write";
  EXPECT_EQ(writes->held(), 1u);
  writes->release();
  // get() rethrows what the call threw on the other thread.
  EXPECT_TRUE(thrown<CancellationError>([&] { call.get(); }));
  const auto start = std::chrono::steady_clock::now();
  // The call has long returned, so its end says nothing about the file. The platform's own count
  // of pending requests is watched instead, with a time limit.
  while (platform->pendingRequests() > 0 && std::chrono::steady_clock::now() - start < patience)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(destination));
}
