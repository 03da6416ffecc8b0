/*
 * Checks SystemPhotoLibrary against a scripted photo platform that delivers data, errors and
 * completions on demand. A test sets the script, calls the library and compares the returned
 * records, or the call's ending as text, with a table; the platform also records request ids,
 * cancellations and flags for later checks. Callbacks arrive on the platform's own threads, on the
 * caller's thread before the request id is returned, or when the test releases them, which covers
 * the orders a blocking call must cope with. A closing stress test mixes these orders with random
 * cancellation. The script must be set before the call that uses it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "HashEngine/FileHasher.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "Support/Content.hpp"
#include "Support/Patience.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
using orrin::test::bytesOf;
namespace P = orrin::PhotoPlatform;
using Kind = PhotoResourceKind;
using namespace std::chrono_literals;

namespace {

// The engine is fully determined by its seed, so equal size and seed give equal bytes and a
// failure can be repeated.
Bytes patterned(std::size_t size, unsigned seed) {
  Bytes out(size);
  std::minstd_rand rng(seed);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

P::Error photosError(std::int64_t code, std::string description = "Fehler") {
  return {std::string(P::photosErrorDomain), code, std::move(description)};
}

/// Spins (briefly sleeping) until `done` holds; fails when it never does.
void waitUntil(const std::function<bool()>& done) {
  // FAIL returns from this function alone, so the caller goes on after a timeout. A cancelling
  // thread then still requests its stop, and the call it was meant to end does not block for good.
  const auto deadline = std::chrono::steady_clock::now() + test::patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) FAIL() << "timed out";
    std::this_thread::sleep_for(50us);
  }
}

/// A few threads of the platform's own that run callbacks in order of posting.
class PlatformThreads {
 public:
  // Tasks start in order of posting, but with more than one thread they can overlap. With three
  // threads, a later completion may finish before an earlier one.
  explicit PlatformThreads(int count) {
    for (int i = 0; i < count; ++i) workers_.emplace_back([this] { run(); });
  }
  ~PlatformThreads() {
    {
      // The flag is set under the lock; otherwise a worker could test its condition, miss the
      // notification and sleep on while the destructor waits for it.
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();  // joins after the queue ran dry
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock_);
        // Stopping wakes a worker but does not end it: it leaves once the queue is empty, so
        // completions already posted still run and no caller is left waiting.
        wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so a task may post further tasks and other workers can go on
      // meanwhile.
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// A snapshot of the assets a fetch found; later additions and deletions on the platform do not
// show in it. The page counter belongs to the platform, which must outlive the result.
class ScriptedResult final : public P::FetchResult {
 public:
  ScriptedResult(std::vector<P::Asset> assets, std::atomic<int>& pages) : assets_(std::move(assets)), pages_(pages) {}
  std::int64_t count() const override { return static_cast<std::int64_t>(assets_.size()); }
  std::vector<P::Asset> objectsAt(std::int64_t begin, std::int64_t end) const override {
    // The range is half open and must lie within the count: five assets in pairs are read as 0 to
    // 2, 2 to 4 and 4 to 5, while an end of 6 throws.
    if (begin < 0 || end < begin || end > count()) throw std::out_of_range("objectsAt");
    // Counts reads of ranges, but not firstObject, so a test can tell how far an enumeration has
    // fetched.
    ++pages_;
    return {assets_.begin() + begin, assets_.begin() + end};
  }
  std::optional<P::Asset> firstObject() const override {
    if (assets_.empty()) return std::nullopt;
    return assets_.front();
  }
  const std::vector<P::Asset>& assets() const { return assets_; }

 private:
  std::vector<P::Asset> assets_;
  std::atomic<int>& pages_;
};

/// The platform as a test scripts it. Requests complete on the platform's
/// own threads (`async`), on the caller's thread before the id is returned
/// (`sync`), or only when cancelled or released by the test (`held`). A held
/// request that nobody ends times out with a network error once a test has
/// waited long enough for it, so a lost cancellation fails a test instead
/// of hanging it.
/// Hidden assets and burst members are visible only to fetches that ask
/// for them, as on the real platform.
class ScriptedPlatform final : public P::Backend {
 public:
  // Under held, data and write requests wait for a cancellation, a release or the deadline. An
  // authorization request has no held form and then completes like an async one.
  enum class Delivery { async, sync, held };

  struct Entry {
    P::Asset asset;
    std::vector<P::Resource> resources;
    bool hidden = false;
    bool burstMember = false;
  };

  // --- Script (set before the calls) -----------------------------------------
  int status = 0;
  // The status the access prompt reports, kept apart from the current status so that a test can
  // make the two disagree.
  int answer = 3;
  Delivery delivery = Delivery::async;
  /// Each request picks sync or async delivery at random and pauses between chunks.
  bool chaos = false;
  std::size_t chunkSize = 4096;
  /// Completion error of every data and write request.
  std::optional<P::Error> requestError;
  std::optional<P::Error> deletionError;
  /// Runs inside `requestData` right before the id is returned.
  std::function<void()> beforeReturn;

  // Overwrites the handles given by the caller. Assets and resources draw on one counter starting
  // at 1, so a handle identifies a single object, and each resource learns which asset it belongs
  // to.
  void add(Entry entry) {
    std::lock_guard guard(lock_);
    entry.asset.handle = ++nextHandle_;
    for (auto& resource : entry.resources) {
      resource.handle = ++nextHandle_;
      resource.assetLocalIdentifier = entry.asset.localIdentifier;
    }
    entries_.push_back(std::move(entry));
  }
  // Reaches every resource of the asset with that file name. Where several share a name, setDataAt
  // picks one by position instead.
  void setData(const std::string& assetID, const std::string& fileName, Bytes bytes) {
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_)
      for (const auto& resource : entry.resources)
        if (entry.asset.localIdentifier == assetID && resource.originalFilename == fileName)
          data_[resource.handle] = bytes;
  }

  /// Sets the bytes of the asset's resource at that position of its list.
  void setDataAt(const std::string& assetID, std::size_t index, Bytes bytes) {
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_)
      if (entry.asset.localIdentifier == assetID) data_[entry.resources.at(index).handle] = bytes;
  }

  // --- Observation -----------------------------------------------------------
  std::vector<P::RequestID> issued() const { return locked([&] { return issued_; }); }
  std::vector<P::RequestID> cancels() const { return locked([&] { return cancels_; }); }
  int writes() const { return locked([&] { return writes_; }); }
  std::vector<bool> networkFlags() const { return locked([&] { return networkFlags_; }); }
  std::vector<int> accessLevels() const { return locked([&] { return accessLevels_; }); }
  std::vector<std::vector<std::string>> deletions() const { return locked([&] { return deletions_; }); }
  int pages() const { return pages_; }
  std::size_t heldWrites() const { return locked([&] { return heldWrites_.size(); }); }

  /// Completes the writes that are still held, on the caller's thread.
  void completeHeldWrites(std::optional<P::Error> error) {
    std::vector<Held> held;
    {
      std::lock_guard guard(lock_);
      // Emptying the list under the lock ensures that the watchdog cannot complete the same writes
      // as well, and that a second call finds nothing to do. The completions run after unlocking
      // because they may call back into the platform, whose mutex is not recursive.
      held.swap(heldWrites_);
    }
    for (auto& h : held) h.completion(error);
  }

  // --- Backend -----------------------------------------------------------------
  int authorizationStatus(int accessLevel) override {
    std::lock_guard guard(lock_);
    accessLevels_.push_back(accessLevel);
    return status;
  }
  void requestAuthorization(int accessLevel, P::StatusHandler handler) override {
    locked([&] { accessLevels_.push_back(accessLevel); });
    // The answer is copied now, so a test may change it for the next request without affecting
    // this one.
    run(delivery, [handler, status = answer] { handler(status); });
  }

  std::shared_ptr<const P::FetchResult> fetchAssets(const P::FetchOptions& options) override {
    auto assets = visible(options, [](const Entry&) { return true; });
    // The stable sort keeps assets of equal date in order of addition. An asset without a date
    // compares as smaller than a dated one and comes first when ascending.
    if (options.sortKey == "creationDate")
      std::stable_sort(assets.begin(), assets.end(), [&](const P::Asset& a, const P::Asset& b) {
        return options.ascending ? a.creationDate < b.creationDate : b.creationDate < a.creationDate;
      });
    return std::make_shared<ScriptedResult>(std::move(assets), pages_);
  }
  // Filters the stored entries, so the result has their order and no repeats: asking for A, H, A
  // yields A and H. Unknown ids are left out without an error.
  std::shared_ptr<const P::FetchResult> fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& ids,
                                                                        const P::FetchOptions& options) override {
    return std::make_shared<ScriptedResult>(visible(options, [&](const Entry& e) {
      return std::find(ids.begin(), ids.end(), e.asset.localIdentifier) != ids.end();
    }), pages_);
  }
  // Finds the asset by handle, not by identifier; an asset deleted since the fetch yields an empty
  // list.
  std::vector<P::Resource> assetResources(const P::Asset& asset) override {
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_)
      if (entry.asset.handle == asset.handle) return entry.resources;
    return {};
  }

  P::RequestID requestData(const P::Resource& resource, const P::RequestOptions& options,
                           P::DataReceived received, P::Completion completion) override {
    P::RequestID id = 0;
    Bytes bytes;
    {
      std::lock_guard guard(lock_);
      // Ids count from 1 and are recorded before delivery starts, so a test that sees an id in
      // issued() may be ahead of the caller still waiting for it.
      id = ++nextRequest_;
      issued_.push_back(id);
      networkFlags_.push_back(options.networkAccessAllowed);
      // A resource without data set counts as empty: the request completes without a single chunk.
      bytes = data_[resource.handle];
    }
    auto deliver = [this, id, bytes = std::move(bytes), received, completion] {
      // Splits the data in order: 10000 bytes at a chunk size of 4096 arrive as 4096, 4096 and
      // 1808.
      for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        // Checked before each chunk but not after the last, so a cancellation that comes too late
        // still ends in the regular completion. Either way the completion is called once.
        if (isCancelled(id)) return completion(photosError(P::userCancelledCode, "abgebrochen"));
        pause();
        received(reinterpret_cast<const std::byte*>(bytes.data() + at), std::min(chunkSize, bytes.size() - at));
      }
      // A scripted error arrives after all the data, so the receiver must discard what it has
      // hashed so far.
      completion(requestError);
    };
    // A held request keeps just its completion and delivers no data, whatever bytes were set.
    if (delivery == Delivery::held)
      locked([&] { heldRequests_[id] = hold(completion); });
    else
      run(delivery, std::move(deliver));
    // Under sync delivery the request has already completed here, while its id is still unknown to
    // the caller.
    if (beforeReturn) beforeReturn();
    return id;
  }

  void cancelDataRequest(P::RequestID id) override {
    P::Completion held;
    {
      std::lock_guard guard(lock_);
      // Recorded even when the id has already finished, so a needless cancellation shows up in the
      // tests.
      cancels_.push_back(id);
      cancelled_.insert(id);
      if (auto it = heldRequests_.find(id); it != heldRequests_.end()) {
        // Moved out and erased in one step under the lock, so that neither the watchdog nor a
        // second cancellation can complete the request again.
        held = std::move(it->second.completion);
        heldRequests_.erase(it);
      }
    }
    // Completes on a platform thread and not inside the cancel call, where it would reenter the
    // caller. A request already delivering ends through its own check before the next chunk.
    if (held) threads_.post([held] { held(photosError(P::userCancelledCode, "abgebrochen")); });
  }

  // Hands out no request id, so a write cannot be cancelled on the platform; a caller that wants
  // to stop can only cease waiting for it.
  void writeData(const P::Resource& resource, const std::filesystem::path& destination,
                 const P::RequestOptions& options, P::Completion completion) override {
    Bytes bytes;
    {
      std::lock_guard guard(lock_);
      ++writes_;
      networkFlags_.push_back(options.networkAccessAllowed);
      bytes = data_[resource.handle];
    }
    if (delivery == Delivery::held) return locked([&] { heldWrites_.push_back(hold(completion)); });
    run(delivery, [this, bytes = std::move(bytes), destination, completion] {
      pause();
      // A failing write leaves no file. A successful one has the file in place before its
      // completion runs, so the caller may read it straight away.
      if (!requestError) test::writeFile(destination, std::string(bytes.begin(), bytes.end()));
      completion(requestError);
    });
  }

  void deleteAssets(std::shared_ptr<const P::FetchResult> assets, P::Completion completion) override {
    std::vector<std::string> ids;
    // The cast relies on the result coming from this platform, which creates ScriptedResult and
    // nothing else.
    for (const auto& asset : static_cast<const ScriptedResult&>(*assets).assets())
      ids.push_back(asset.localIdentifier);
    // A scripted error leaves the entries untouched, so a failed deletion removes nothing.
    if (!deletionError) {
      std::lock_guard guard(lock_);
      deletions_.push_back(ids);
      std::erase_if(entries_, [&](const Entry& e) { return std::ranges::count(ids, e.asset.localIdentifier) > 0; });
    }
    threads_.post([completion, error = deletionError] { completion(error); });
  }

 private:
  // The function must not call anything that takes the lock again, as the mutex is not recursive.
  // Callers return members by value, so no reference escapes the lock.
  template <class F>
  std::invoke_result_t<F> locked(F f) const {
    std::lock_guard guard(lock_);
    return f();
  }

  template <class Keep>
  std::vector<P::Asset> visible(const P::FetchOptions& options, Keep keep) const {
    std::lock_guard guard(lock_);
    std::vector<P::Asset> out;
    for (const auto& entry : entries_)
      if (keep(entry) && (options.includeHiddenAssets || !entry.hidden) &&
          (options.includeAllBurstAssets || !entry.burstMember))
        out.push_back(entry.asset);
    return out;
  }

  // With chaos, one task in four on average runs on the caller's thread and the delivery mode is
  // ignored. Called without the lock, because a task run on the spot takes it itself.
  void run(Delivery mode, std::function<void()> task) {
    const bool sync = chaos ? std::uniform_int_distribution(0, 3)(rng()) == 0 : mode == Delivery::sync;
    if (sync)
      task();
    else
      threads_.post(std::move(task));
  }

  void pause() const {
    if (!chaos) return;
    // Mostly a yield; now and then a short sleep that lets a cancellation overtake.
    if (std::uniform_int_distribution(0, 15)(rng()) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    else
      std::this_thread::yield();
  }

  // One engine per thread, so random choices need no lock that would itself order the threads. The
  // seed comes from the thread id, so the sequence can differ between runs.
  static std::minstd_rand& rng() {
    thread_local std::minstd_rand engine(std::hash<std::thread::id>()(std::this_thread::get_id()));
    return engine;
  }

  struct Held {
    P::Completion completion;
    std::chrono::steady_clock::time_point deadline;
  };

  /// Under the lock: a held completion with its deadline; starts the watchdog.
  Held hold(P::Completion completion) {
    // Started with the first held request, so tests without one do without this thread. Its first
    // pass waits for the lock that the caller of hold still has.
    if (!watchdog_.joinable()) watchdog_ = std::jthread([this](std::stop_token quit) { watch(quit); });
    return {std::move(completion), std::chrono::steady_clock::now() + test::patience};
  }

  // Looks for overdue requests about every 20 milliseconds and completes them with a timeout. They
  // are removed from the lists under the lock, so a cancellation or release arriving at the same
  // time cannot complete them twice.
  void watch(std::stop_token quit) {
    std::unique_lock guard(lock_);
    while (!quit.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      std::vector<P::Completion> expired;
      std::erase_if(heldRequests_, [&](auto& entry) {
        if (entry.second.deadline > now) return false;
        expired.push_back(std::move(entry.second.completion));
        return true;
      });
      std::erase_if(heldWrites_, [&](Held& h) {
        if (h.deadline > now) return false;
        expired.push_back(std::move(h.completion));
        return true;
      });
      // Released while the completions run, since these may call back into the platform.
      guard.unlock();
      const P::Error timedOut{std::string(P::urlErrorDomain), -1001, "Zeitüberschreitung"};
      for (auto& completion : expired) completion(timedOut);
      guard.lock();
      // The predicate stays false, so the wait ends by timeout or stop request; thanks to the
      // token, destruction does not have to sit out the interval.
      tick_.wait_for(guard, quit, 20ms, [] { return false; });
    }
  }

  bool isCancelled(P::RequestID id) const { return locked([&] { return cancelled_.count(id) > 0; }); }

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  // Keyed by resource handle, so resources with equal names keep separate contents.
  std::map<std::int64_t, Bytes> data_;
  std::int64_t nextHandle_ = 0;
  P::RequestID nextRequest_ = 0;
  std::vector<P::RequestID> issued_;
  std::vector<P::RequestID> cancels_;
  std::set<P::RequestID> cancelled_;
  std::map<P::RequestID, Held> heldRequests_;
  std::vector<Held> heldWrites_;
  std::condition_variable_any tick_;
  std::vector<bool> networkFlags_;
  std::vector<int> accessLevels_;
  std::vector<std::vector<std::string>> deletions_;
  int writes_ = 0;
  mutable std::atomic<int> pages_{0};
  PlatformThreads threads_{3};  // joined before the state above goes away
  std::jthread watchdog_;        // stopped first
};

// Media type 1 reads as "photo" in the library's records.
P::Asset platformAsset(std::string id, std::optional<Date> created = 1000) {
  P::Asset asset;
  asset.localIdentifier = std::move(id);
  asset.creationDate = created;
  asset.mediaType = 1;
  return asset;
}

// The size is a JSON value because the platform may report something other than a number; nullopt
// stands for a missing key.
P::Resource platformResource(std::int64_t type, std::string name, std::optional<nlohmann::json> fileSize = 1) {
  P::Resource resource;
  resource.type = type;
  resource.originalFilename = std::move(name);
  resource.uniformTypeIdentifier = "public.jpeg";
  resource.fileSize = std::move(fileSize);
  return resource;
}

std::string caseName(PhotosError::Case c) {
  switch (c) {
    case PhotosError::Case::resourceMissing: return "resourceMissing";
    case PhotosError::Case::networkRequired: return "networkRequired";
    case PhotosError::Case::incomplete: return "incomplete";
    case PhotosError::Case::downloadFailed: return "downloadFailed";
    case PhotosError::Case::networkFailed: return "networkFailed";
  }
  return "?";
}

/// How a call ended, as text a table can hold.
std::string outcome(const std::function<void()>& call) {
  // Specific types are caught before std::exception, which would otherwise swallow their details.
  // A PhotosError with a reason reads "networkFailed: A/1/IMG_1.HEIC | Beschreibung"; without one
  // the part from the bar on is dropped.
  try {
    call();
    return "ok";
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const PhotosError& e) {
    return caseName(e.kind()) + ": " + e.subject() + (e.reason().empty() ? "" : " | " + e.reason());
  } catch (const P::PlatformFailure& e) {
    return "platform " + e.error().domain + " " + std::to_string(e.error().code) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

/// A library over a scripted platform holding asset "A/1" with one photo.
struct Fixture {
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  SystemPhotoLibrary library{platform};
  Bytes photo = patterned(10000, 7);

  Fixture() {
    platform->add({platformAsset("A/1"), {platformResource(1, "IMG_1.HEIC")}});
    platform->setData("A/1", "IMG_1.HEIC", photo);
  }
  FileDigest hash(std::stop_token stop = {}, bool allowNetwork = false) {
    return library.streamHash("A/1", Kind::photo, "IMG_1.HEIC", allowNetwork, stop);
  }
  void write(const std::filesystem::path& to, std::stop_token stop = {}) {
    library.write("A/1", Kind::photo, "IMG_1.HEIC", to, false, stop);
  }
};

// ---------------------------------------------------------------------------

TEST(SystemPhotoLibraryRecords, AuthorizationStatusesMapByTable) {
  // Codes outside 0 to 4 count as notDetermined, so an unknown status does not grant access.
  const std::vector<std::pair<int, PhotosAccess>> table{
      {0, PhotosAccess::notDetermined}, {1, PhotosAccess::restricted},    {2, PhotosAccess::denied},
      {3, PhotosAccess::full},          {4, PhotosAccess::limited},       {5, PhotosAccess::notDetermined},
      {42, PhotosAccess::notDetermined}, {-1, PhotosAccess::notDetermined},
  };
  for (auto delivery : {ScriptedPlatform::Delivery::async, ScriptedPlatform::Delivery::sync}) {
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->delivery = delivery;
    SystemPhotoLibrary library(platform);
    for (const auto& [raw, expected] : table) {
      SCOPED_TRACE(raw);
      platform->status = raw;
      EXPECT_EQ(library.authorizationStatus(), expected);
      // The prompt's answer counts, not the status before it.
      platform->status = expected == PhotosAccess::denied ? 3 : 2;
      platform->answer = raw;
      EXPECT_EQ(library.requestAccess(), expected);
    }
    // Covers both the status queries and the prompts of the whole table.
    const auto levels = platform->accessLevels();
    EXPECT_TRUE(std::ranges::all_of(levels, [](int level) { return level == P::readWriteAccessLevel; }));
  }
}

TEST(SystemPhotoLibraryRecords, ResourceTypesMapByTableAndOthersAreLeftOut) {
  ScriptedPlatform::Entry entry{platformAsset("A/1"), {}};
  // Types 1 to 12 except 3 have a kind. 3, 13, 0 and 99 are dropped without an error, and the rest
  // keep the platform's order.
  for (std::int64_t type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 99})
    entry.resources.push_back(platformResource(type, "R" + std::to_string(type)));
  auto platform = std::make_shared<ScriptedPlatform>();
  platform->add(entry);
  platform->add({platformAsset("AUDIO"), {platformResource(3, "a.m4a"), platformResource(3, "b.m4a")}});
  SystemPhotoLibrary library(platform);

  const auto asset = library.asset("A/1");
  ASSERT_TRUE(asset);
  std::vector<std::pair<std::string, Kind>> got;
  for (const auto& r : asset->resources) got.emplace_back(r.fileName, r.kind);
  const std::vector<std::pair<std::string, Kind>> expected{
      {"R1", Kind::photo},
      {"R2", Kind::video},
      {"R4", Kind::alternatePhoto},
      {"R5", Kind::fullSizePhoto},
      {"R6", Kind::fullSizeVideo},
      {"R7", Kind::adjustmentData},
      {"R8", Kind::adjustmentBasePhoto},
      {"R9", Kind::pairedVideo},
      {"R10", Kind::fullSizePairedVideo},
      {"R11", Kind::adjustmentBasePairedVideo},
      {"R12", Kind::adjustmentBaseVideo},
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(asset->hasAdjustments);  // edit resources present although the platform flag is false

  const auto audio = library.asset("AUDIO");
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->resources.empty());
  EXPECT_FALSE(audio->hasAdjustments);
  EXPECT_EQ(library.asset("nope"), std::nullopt);
}

TEST(SystemPhotoLibraryRecords, ReportedSizeIsOnlyAPositiveNumber) {
  // A boolean or a numeric string is not taken for a number, and the largest unsigned value does
  // not fit a signed 64-bit size. 6000000000 is there to exceed 32 bits, and 4096.0 shows that a
  // whole number stored as floating point is accepted.
  const std::vector<std::pair<std::optional<nlohmann::json>, std::optional<std::int64_t>>> table{
      {std::nullopt, std::nullopt},        // the key is missing
      {nlohmann::json(), std::nullopt},    // no value
      {nlohmann::json("2048"), std::nullopt},
      {nlohmann::json(true), std::nullopt},
      {nlohmann::json(0), std::nullopt},
      {nlohmann::json(-5), std::nullopt},
      {nlohmann::json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {nlohmann::json(1), 1},
      {nlohmann::json(6000000000), 6000000000},
      {nlohmann::json(4096.0), 4096},
  };
  ScriptedPlatform::Entry entry{platformAsset("A"), {}};
  for (std::size_t i = 0; i < table.size(); ++i) entry.resources.push_back(platformResource(1, "R", table[i].first));
  auto platform = std::make_shared<ScriptedPlatform>();
  platform->add(entry);
  const auto asset = SystemPhotoLibrary(platform).asset("A");
  ASSERT_TRUE(asset);
  ASSERT_EQ(asset->resources.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].first ? table[i].first->dump() : "missing key");
    EXPECT_EQ(asset->resources[i].expectedSize, table[i].second);
  }
}

TEST(SystemPhotoLibraryRecords, AssetFieldsMediaKindsAndSubtypes) {
  struct Row {
    std::int64_t mediaType;
    std::uint64_t bits;
    std::optional<std::string> burstID;
    bool representsBurst;
    std::string mediaKind;
    std::vector<std::string> subtypes;
  };
  // Names come in a fixed order, not by bit value: 0x8 yields "live" ahead of "panorama" for 0x1.
  // "burst" is added last, by a burst id as in the first row or by representsBurst as in the last
  // two. The fourth row sets eleven bits but gets nine names besides "burst", so unknown bits are
  // passed over.
  const std::vector<Row> table{
      {1, 0x8 | 0x1, "B1", false, "photo", {"live", "panorama", "burst"}},
      {2, 0, std::nullopt, false, "video", {}},
      {3, 0x200000 | 0x2, std::nullopt, false, "audio", {"hdr", "cinematic"}},
      {0, 0x8 | 0x1 | 0x4 | 0x2 | 0x10 | 0x20000 | 0x40000 | 0x10000 | 0x200000 | 0x100 | (1ull << 40),
       std::nullopt, true, "unknown",
       {"live", "panorama", "screenshot", "hdr", "depth", "high_frame_rate", "timelapse", "streamed", "cinematic",
        "burst"}},
      {7, 0x400, std::nullopt, true, "unknown", {"burst"}},
  };
  auto platform = std::make_shared<ScriptedPlatform>();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Row 1 has no creation date, which must stay absent instead of turning into 0; row 2 is
    // created at 21.
    auto asset = platformAsset("X" + std::to_string(i), i == 1 ? std::nullopt : std::optional<Date>(10.5 * i));
    asset.mediaType = table[i].mediaType;
    asset.mediaSubtypes = table[i].bits;
    asset.burstIdentifier = table[i].burstID;
    asset.representsBurst = table[i].representsBurst;
    asset.modificationDate = 99.25;
    asset.pixelWidth = 4032;
    asset.pixelHeight = 3024;
    asset.hasAdjustments = i == 2;
    platform->add({asset, {platformResource(1, "P.JPG", 12)}});
  }
  SystemPhotoLibrary library(platform);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const auto got = library.asset("X" + std::to_string(i));
    ASSERT_TRUE(got);
    const PhotoAssetInfo expected("X" + std::to_string(i), i == 1 ? std::nullopt : std::optional<Date>(10.5 * i),
                                  99.25, 4032, 3024, {{Kind::photo, "P.JPG", "public.jpeg", 12}},
                                  table[i].mediaKind, table[i].subtypes, table[i].burstID, i == 2);
    EXPECT_EQ(*got, expected);
  }
}

// ---------------------------------------------------------------------------

TEST(SystemPhotoLibraryStreaming, DigestOfAllChunksEqualsDigestOfWhole) {
  // Covers no chunk at all, one short chunk, 129 chunks with a last one of 544 bytes, and a size
  // that is an exact multiple of the chunk size.
  const std::vector<std::pair<std::size_t, std::size_t>> sizes{{0, 4096}, {1, 4096}, {100000, 777}, {8192, 4096}};
  for (auto delivery : {ScriptedPlatform::Delivery::async, ScriptedPlatform::Delivery::sync}) {
    for (const auto& [size, chunk] : sizes) {
      for (bool allowNetwork : {false, true}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << chunk << " network " << allowNetwork
                                        << " sync " << (delivery == ScriptedPlatform::Delivery::sync));
        Fixture f;
        f.platform->delivery = delivery;
        f.platform->chunkSize = chunk;
        const Bytes data = patterned(size, static_cast<unsigned>(size));
        f.platform->setData("A/1", "IMG_1.HEIC", data);
        const auto digest = f.hash({}, allowNetwork);
        EXPECT_EQ(digest.sha256, FileHasher::sha256(data));
        EXPECT_EQ(digest.size, static_cast<std::int64_t>(size));
        if (size == 0) {
          // The well-known SHA-256 of empty input: without chunks the hash must still be finished.
          EXPECT_EQ(hexString(digest.sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        }
        // A list of one element also proves that a single request was issued.
        EXPECT_EQ(f.platform->networkFlags(), std::vector<bool>{allowNetwork});
      }
    }
  }
}

TEST(SystemPhotoLibraryStreaming, AddressesTheFirstResourceWithKindAndExactName) {
  auto platform = std::make_shared<ScriptedPlatform>();
  // Same file name, different types. Type 3 has no kind and is skipped, and of the two entries of
  // type 1 the first must win; X.HEIC exists but its type has no kind, so it cannot be addressed.
  platform->add({platformAsset("A/1"),
                 {platformResource(3, "IMG.HEIC"), platformResource(1, "IMG.HEIC"), platformResource(1, "IMG.HEIC"),
                  platformResource(5, "IMG.HEIC"), platformResource(13, "X.HEIC")}});
  platform->add({platformAsset("H"), {platformResource(1, "H.JPG")}, true});
  platform->add({platformAsset("B"), {platformResource(1, "B.JPG")}, false, true});
  const std::vector<std::string> contents{"audio", "first", "second", "edit", "unknown"};
  // Each resource has its own content, so the digest reveals which one was read.
  for (std::size_t i = 0; i < contents.size(); ++i) platform->setDataAt("A/1", i, bytesOf(contents[i]));
  platform->setDataAt("H", 0, bytesOf("hidden"));
  platform->setDataAt("B", 0, bytesOf("burst member"));
  SystemPhotoLibrary library(platform);

  struct Row {
    std::string asset;
    Kind kind;
    std::string name;
    std::string expected;  // the bytes read, or the error
  };
  const std::vector<Row> table{
      {"A/1", Kind::photo, "IMG.HEIC", "first"},
      {"A/1", Kind::fullSizePhoto, "IMG.HEIC", "edit"},
      {"H", Kind::photo, "H.JPG", "hidden"},
      {"B", Kind::photo, "B.JPG", "burst member"},
      {"A/1", Kind::photo, "img.heic", "resourceMissing: A/1/img.heic"},
      {"A/1", Kind::video, "IMG.HEIC", "resourceMissing: A/1/IMG.HEIC"},
      {"A/1", Kind::photo, "X.HEIC", "resourceMissing: A/1/X.HEIC"},
      {"A/2", Kind::photo, "IMG.HEIC", "resourceMissing: A/2/IMG.HEIC"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.asset + " " + row.name);
    const auto before = platform->issued().size();
    std::optional<FileDigest> digest;
    const auto result = outcome([&] { digest = library.streamHash(row.asset, row.kind, row.name, false); });
    // Set only if the call returned, so it decides whether expected holds the content or the error
    // text.
    if (digest) {
      EXPECT_EQ(digest->sha256, FileHasher::sha256(bytesOf(row.expected)));
      EXPECT_EQ(platform->issued().size(), before + 1);
    } else {
      EXPECT_EQ(result, row.expected);
      // A missing resource is found out before any request is issued.
      EXPECT_EQ(platform->issued().size(), before);
    }
  }
}

TEST(SystemPhotoLibraryStreaming, PlatformErrorsMapByTableForReadAndWrite) {
  const std::string subject = "A/1/IMG_1.HEIC";
  const std::string photos(P::photosErrorDomain), cocoa(P::cocoaErrorDomain), url(P::urlErrorDomain);
  struct Row {
    std::string domain;
    std::int64_t code;
    std::string expected;
  };
  // The domain decides before the code does: 3072 is a cancellation in the photos and cocoa
  // domains, a network failure in the URL domain and a failed download elsewhere. 3164 means
  // networkRequired in the photos domain alone.
  const std::vector<Row> table{
      {photos, 3072, "cancelled"},
      {photos, 3164, "networkRequired: " + subject},
      {photos, 3169, "networkFailed: " + subject + " | Beschreibung"},
      {photos, 3303, "resourceMissing: " + subject},
      {photos, 3300, "downloadFailed: " + subject + " | Beschreibung"},
      {photos, -1, "downloadFailed: " + subject + " | Beschreibung"},
      {cocoa, 3072, "cancelled"},
      {cocoa, 3164, "downloadFailed: " + subject + " | Beschreibung"},
      {url, -1009, "networkFailed: " + subject + " | Beschreibung"},
      {url, 3072, "networkFailed: " + subject + " | Beschreibung"},
      {url, 3164, "networkFailed: " + subject + " | Beschreibung"},
      {"com.example", 3072, "downloadFailed: " + subject + " | Beschreibung"},
  };
  test::TempDir dir;
  for (const auto& row : table) {
    SCOPED_TRACE(row.domain + " " + std::to_string(row.code));
    Fixture f;
    f.platform->requestError = P::Error{row.domain, row.code, "Beschreibung"};
    EXPECT_EQ(outcome([&] { f.hash(); }), row.expected);
    EXPECT_EQ(outcome([&] { f.write(dir / "out"); }), row.expected);
    // The request has ended by itself, so the library must not cancel it, not even where the error
    // reads as a cancellation.
    EXPECT_TRUE(f.platform->cancels().empty());
  }
}

TEST(SystemPhotoLibraryStreaming, CancellationBeforeTheRequestIDStillCancelsOnce) {
  Fixture f;
  f.platform->delivery = ScriptedPlatform::Delivery::held;
  std::stop_source stop;
  // Stops at the moment when the request exists but its id has not reached the library. The stop
  // has to be remembered and carried out once the id is known; otherwise the held request would
  // run into its timeout and end as networkFailed.
  f.platform->beforeReturn = [&] { stop.request_stop(); };
  EXPECT_EQ(outcome([&] { f.hash(stop.get_token()); }), "cancelled");
  // Comparing the lists shows that the right id was cancelled and that it happened once.
  EXPECT_EQ(f.platform->cancels(), f.platform->issued());
  EXPECT_EQ(f.platform->cancels().size(), 1u);
}

TEST(SystemPhotoLibraryStreaming, CancellationOfARunningRequestEndsThroughItsCompletion) {
  Fixture f;
  f.platform->delivery = ScriptedPlatform::Delivery::held;
  std::stop_source stop;
  std::jthread canceller([&] {
    // Waits for the request to be recorded, so the stop cannot come before it exists. The id may
    // or may not have been returned by then; both must end the same way.
    waitUntil([&] { return !f.platform->issued().empty(); });
    stop.request_stop();
  });
  EXPECT_EQ(outcome([&] { f.hash(stop.get_token()); }), "cancelled");
  EXPECT_EQ(f.platform->cancels(), f.platform->issued());
}

TEST(SystemPhotoLibraryStreaming, AlreadyCancelledLooksUpTheResourceFirstThenCancelsTheRequest) {
  Fixture f;
  f.platform->delivery = ScriptedPlatform::Delivery::held;
  std::stop_source stop;
  stop.request_stop();
  // The wrong kind makes the lookup fail, and that error wins over the pending stop. With a valid
  // resource the request is still issued and then cancelled, so the outcome comes from its
  // completion.
  EXPECT_EQ(outcome([&] { f.library.streamHash("A/1", Kind::video, "IMG_1.HEIC", false, stop.get_token()); }),
            "resourceMissing: A/1/IMG_1.HEIC");
  EXPECT_TRUE(f.platform->issued().empty());
  EXPECT_EQ(outcome([&] { f.hash(stop.get_token()); }), "cancelled");
  EXPECT_EQ(f.platform->issued().size(), 1u);
  EXPECT_EQ(f.platform->cancels(), f.platform->issued());
}

TEST(SystemPhotoLibraryStreaming, CancellationAfterTheCompletionChangesNothing) {
  Fixture f;
  // The data arrives and completes before the request id is returned;
  // the cancellation comes in between.
  f.platform->delivery = ScriptedPlatform::Delivery::sync;
  std::stop_source late;
  f.platform->beforeReturn = [&] { late.request_stop(); };
  const auto digest = f.hash(late.get_token());
  EXPECT_EQ(digest.sha256, FileHasher::sha256(f.photo));
  EXPECT_EQ(digest.size, static_cast<std::int64_t>(f.photo.size()));
  // The finished request's id may already belong to another request.
  EXPECT_TRUE(f.platform->cancels().empty());

  // Stopping after the call returned reaches no request at all.
  f.platform->beforeReturn = nullptr;
  f.platform->delivery = ScriptedPlatform::Delivery::async;
  std::stop_source after;
  const auto cancelsBefore = f.platform->cancels().size();
  EXPECT_EQ(f.hash(after.get_token()), digest);
  // By now the library must have dropped its link between the stop token and the request, or this
  // would cancel a finished id.
  after.request_stop();
  EXPECT_EQ(f.platform->cancels().size(), cancelsBefore);
}

// ---------------------------------------------------------------------------

TEST(SystemPhotoLibraryWrite, WritesTheResourceAndPassesTheNetworkFlag) {
  test::TempDir dir;
  for (auto delivery : {ScriptedPlatform::Delivery::async, ScriptedPlatform::Delivery::sync}) {
    Fixture f;
    f.platform->delivery = delivery;
    const auto target = dir / ("out" + std::to_string(static_cast<int>(delivery)));
    f.library.write("A/1", Kind::photo, "IMG_1.HEIC", target, true);
    EXPECT_EQ(test::readFile(target), std::string(f.photo.begin(), f.photo.end()));
    EXPECT_EQ(f.platform->networkFlags(), std::vector<bool>{true});
    EXPECT_EQ(outcome([&] { f.library.write("A/9", Kind::photo, "IMG_1.HEIC", target, true); }),
              "resourceMissing: A/9/IMG_1.HEIC");
    // The missing asset is found out before the platform is asked, so the count stays at the one
    // real write.
    EXPECT_EQ(f.platform->writes(), 1);
  }
}

TEST(SystemPhotoLibraryWrite, CancellationReturnsAtOnceAndALateCompletionIsIgnored) {
  // Declared before the fixture and hence removed after it, once the platform's threads have
  // ended.
  test::TempDir dir;
  for (const auto& late : {std::optional<P::Error>(), std::optional<P::Error>(photosError(3169))}) {
    SCOPED_TRACE(late ? "late error" : "late success");
    Fixture f;
    f.platform->delivery = ScriptedPlatform::Delivery::held;
    std::stop_source stop;
    std::jthread canceller([&] {
      // Stops only when the platform has the write in hand, so it is truly abandoned halfway.
      waitUntil([&] { return f.platform->heldWrites() == 1; });
      stop.request_stop();
    });
    EXPECT_EQ(outcome([&] { f.write(dir / "out", stop.get_token()); }), "cancelled");
    // The platform has not completed yet: the caller did not wait for it.
    EXPECT_EQ(f.platform->heldWrites(), 1u);
    // The caller has left, so the completion must not touch anything from its stack, nor turn a
    // late error into an exception. The second call finds an empty list, as the first took the
    // write out.
    f.platform->completeHeldWrites(late);
    f.platform->completeHeldWrites(late);
  }
}

TEST(SystemPhotoLibraryWrite, AlreadyCancelledLooksUpTheResourceFirstAndStillIssuesTheWrite) {
  test::TempDir dir;
  Fixture f;
  f.platform->delivery = ScriptedPlatform::Delivery::held;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(outcome([&] { f.library.write("A/1", Kind::photo, "nope", dir / "out", false, stop.get_token()); }),
            "resourceMissing: A/1/nope");
  EXPECT_EQ(f.platform->writes(), 0);
  // An early stop does not prevent the write from being issued; it just ends the waiting at once.
  EXPECT_EQ(outcome([&] { f.write(dir / "out", stop.get_token()); }), "cancelled");
  EXPECT_EQ(f.platform->writes(), 1);
  f.platform->completeHeldWrites(std::nullopt);
}

// ---------------------------------------------------------------------------

TEST(SystemPhotoLibraryDelete, CountsDistinctIdentifiersAndDeletesAllOrNothing) {
  auto platform = std::make_shared<ScriptedPlatform>();
  platform->add({platformAsset("A"), {}});
  platform->add({platformAsset("H"), {}, true});
  platform->add({platformAsset("K"), {}});
  SystemPhotoLibrary library(platform);

  // Repeats count once: A, A, B are two ids of which B is unknown. In the next call X, A, Y, X are
  // three with two unknown.
  EXPECT_EQ(outcome([&] { library.deleteAssets({"A", "A", "B"}); }),
            "resourceMissing: 1 von 2 Assets nicht gefunden – nichts gelöscht");
  EXPECT_EQ(outcome([&] { library.deleteAssets({"X", "A", "Y", "X"}); }),
            "resourceMissing: 2 von 3 Assets nicht gefunden – nichts gelöscht");
  // One unknown id blocks the whole deletion, including A, which does exist.
  EXPECT_TRUE(platform->deletions().empty());

  EXPECT_EQ(outcome([&] { library.deleteAssets({"A", "H", "A"}); }), "ok");
  // H is hidden and still found, and A is passed on once although it was named twice.
  EXPECT_EQ(platform->deletions(), (std::vector<std::vector<std::string>>{{"A", "H"}}));
  EXPECT_EQ(library.asset("A"), std::nullopt);
  EXPECT_TRUE(library.asset("K"));
}

TEST(SystemPhotoLibraryDelete, DeclinedIsCancellationOtherFailuresPassUnchanged) {
  // Unlike reading and writing, deleting treats 3072 as a cancellation in any of these domains.
  // Other errors arrive as a PlatformFailure with domain, code and text unchanged, not as a
  // PhotosError.
  const std::vector<std::pair<P::Error, std::string>> table{
      {photosError(3072, "abgelehnt"), "cancelled"},
      {{std::string(P::cocoaErrorDomain), 3072, "abgelehnt"}, "cancelled"},
      {{"com.example", 3072, "abgelehnt"}, "cancelled"},
      {photosError(3169, "Netz weg"), "platform PHPhotosErrorDomain 3169: Netz weg"},
      {{std::string(P::urlErrorDomain), -1009, "offline"}, "platform NSURLErrorDomain -1009: offline"},
  };
  for (const auto& [error, expected] : table) {
    SCOPED_TRACE(expected);
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->add({platformAsset("A"), {}});
    platform->deletionError = error;
    SystemPhotoLibrary library(platform);
    EXPECT_EQ(outcome([&] { library.deleteAssets({"A"}); }), expected);
    // The asset is still there, whether the deletion was declined or failed.
    EXPECT_TRUE(library.asset("A"));
  }
}

// ---------------------------------------------------------------------------

class SystemPhotoLibraryEnumeration : public testing::Test {
 protected:
  void SetUp() override {
    // Added out of order; a hidden asset and a burst member belong to the snapshot too.
    platform->add({platformAsset("C", 30), {platformResource(1, "c.jpg")}});
    platform->add({platformAsset("A", 10), {platformResource(1, "a.jpg")}});
    platform->add({platformAsset("H", 15), {}, true});
    platform->add({platformAsset("B", 20), {platformResource(3, "b.m4a")}});
    platform->add({platformAsset("M", 25), {}, false, true});
  }

  struct Batches {
    std::vector<std::vector<std::string>> ids;
    std::vector<std::int64_t> totals;
  };

  Batches enumerate(std::int64_t batchSize) {
    Batches out;
    library.enumerateAssets(batchSize, [&](const std::vector<PhotoAssetInfo>& batch, std::int64_t total) {
      // Each batch is built only when it is due.
      EXPECT_EQ(platform->pages(), pagesBefore + static_cast<int>(out.ids.size()) + 1);
      out.ids.emplace_back();
      for (const auto& asset : batch) out.ids.back().push_back(asset.localIdentifier);
      out.totals.push_back(total);
    });
    return out;
  }

  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  SystemPhotoLibrary library{platform};
  int pagesBefore = 0;
};

TEST_F(SystemPhotoLibraryEnumeration, BatchesOfAtLeastOneInCreationOrder) {
  using Ids = std::vector<std::vector<std::string>>;
  // Sizes below 1 act as 1. The largest 64-bit value must not overflow when an end position is
  // worked out from it; like 5 and 500 it gives a single batch.
  const std::vector<std::pair<std::int64_t, Ids>> table{
      {0, {{"A"}, {"H"}, {"B"}, {"M"}, {"C"}}},
      {-7, {{"A"}, {"H"}, {"B"}, {"M"}, {"C"}}},
      {2, {{"A", "H"}, {"B", "M"}, {"C"}}},
      {5, {{"A", "H", "B", "M", "C"}}},
      {500, {{"A", "H", "B", "M", "C"}}},
      {std::numeric_limits<std::int64_t>::max(), {{"A", "H", "B", "M", "C"}}},
  };
  for (const auto& [size, expected] : table) {
    SCOPED_TRACE(size);
    // The page counter runs on through all cases, so each case notes where it starts.
    pagesBefore = platform->pages();
    const auto got = enumerate(size);
    EXPECT_EQ(got.ids, expected);
    // The total is that of the whole snapshot, the same 5 with each batch and not the size of the
    // batch.
    EXPECT_EQ(got.totals, std::vector<std::int64_t>(expected.size(), 5));
  }
}

TEST_F(SystemPhotoLibraryEnumeration, EmptyLibraryNeverCallsTheBody) {
  auto empty = std::make_shared<ScriptedPlatform>();
  int calls = 0;
  SystemPhotoLibrary(empty).enumerateAssets(10, [&](const auto&, std::int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(SystemPhotoLibraryEnumeration, StopsBetweenBatchesAndPassesBodyErrorsThrough) {
  std::stop_source stop;
  int calls = 0;
  EXPECT_EQ(outcome([&] {
              // The stop comes from within the first batch, which is still handed over in full;
              // the two batches left are not.
              library.enumerateAssets(2, [&](const auto&, std::int64_t) {
                ++calls;
                stop.request_stop();
              }, stop.get_token());
            }),
            "cancelled");
  EXPECT_EQ(calls, 1);

  calls = 0;
  // The token is already stopped, so not even the first batch is delivered.
  EXPECT_EQ(outcome([&] { library.enumerateAssets(2, [&](const auto&, std::int64_t) { ++calls; }, stop.get_token()); }),
            "cancelled");
  EXPECT_EQ(calls, 0);

  // Not derived from std::exception, so it gets through only if the library does not translate or
  // swallow what the body throws. The test catches it directly because outcome has no handler for
  // it.
  struct BodyFailure {
    int batch;
  };
  calls = 0;
  try {
    library.enumerateAssets(1, [&](const auto&, std::int64_t) {
      if (++calls == 2) throw BodyFailure{calls};
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const BodyFailure& failure) {
    EXPECT_EQ(failure.batch, 2);
  }
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------

/// Stops its partner's current call after a random short delay, from a
/// thread of its own (threads are costly to start here, so it lives long).
class Canceller {
 public:
  explicit Canceller(unsigned seed) : rng_(seed) {}

  // The copied stop source shares its state with the caller's, so a request made here reaches the
  // running call. Aiming again before the thread has picked up the last target replaces that
  // target.
  void aim(std::stop_source target) {
    {
      std::lock_guard guard(lock_);
      target_ = std::move(target);
      ++generation_;
    }
    wake_.notify_one();
  }

 private:
  void run(std::stop_token quit) {
    std::uint64_t seen = 0;
    for (;;) {
      std::stop_source target(std::nostopstate);
      {
        std::unique_lock guard(lock_);
        // Returns false when the object is being destroyed and no new target is waiting, which
        // ends the thread.
        if (!wake_.wait(guard, quit, [&] { return generation_ != seen; })) return;
        // Comparing generations instead of testing a flag makes each new target noticed once, even
        // if several arrive during the sleep.
        seen = generation_;
        target = target_;
      }
      // Sleeps 0 to 149 microseconds without the lock, so aim does not have to wait. The call may
      // be over by then; the stop then changes nothing, as the copy keeps the stop state alive.
      std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 150));
      target.request_stop();
    }
  }

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::stop_source target_{std::nostopstate};
  std::uint64_t generation_ = 0;
  std::minstd_rand rng_;
  std::jthread thread_{[this](std::stop_token quit) { run(quit); }};  // last: stopped and joined first
};

// Meant for ThreadSanitizer: many reads and writes at once, the platform's
// callbacks on its own threads or before the id is returned, and
// cancellations at random moments, also while a request is being issued.
TEST(SystemPhotoLibraryStress, ConcurrentCallsWithRandomCancellation) {
  // Declared before the platform, so it is removed after the platform's threads are joined: a
  // write abandoned by its caller may still create its file late.
  test::TempDir dir;
  auto platform = std::make_shared<ScriptedPlatform>();
  platform->chaos = true;
  platform->chunkSize = 1024;
  // At 1024 bytes a chunk these take 0, 3 and 20 chunks, so a cancellation can land before,
  // between or after them.
  const std::vector<Bytes> data{Bytes{}, patterned(3000, 1), patterned(20000, 2)};
  std::vector<Bytes> digests;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto id = "S" + std::to_string(i);
    platform->add({platformAsset(id), {platformResource(1, "F.JPG")}});
    platform->setData(id, "F.JPG", data[i]);
    digests.push_back(FileHasher::sha256(data[i]));
  }
  SystemPhotoLibrary library(platform);

  constexpr int callers = 6;
  constexpr int rounds = 300;
  std::atomic<int> completed{0}, cancelled{0}, wrong{0};
  // Runs one read or write with a random resource and cancellation. The random engine and
  // canceller belong to the calling thread; the shared counters are atomic.
  auto call = [&](int caller, int round, std::minstd_rand& rng, Canceller& canceller) {
    const std::size_t which = rng() % data.size();
    const auto id = "S" + std::to_string(which);
    std::stop_source stop;
    // On average a quarter of the calls run undisturbed, a quarter start already stopped and half
    // are stopped after a random delay.
    switch (rng() % 4) {
      case 0: break;  // never cancelled
      case 1: stop.request_stop(); break;
      default: canceller.aim(stop);
    }
    try {
      // Each caller alternates between reading and writing, and neighbouring callers are out of
      // step, so both kinds overlap.
      if ((caller + round) % 2 == 0) {
        const auto digest = library.streamHash(id, Kind::photo, "F.JPG", true, stop.get_token());
        if (digest.sha256 != digests[which] || digest.size != static_cast<std::int64_t>(data[which].size())) ++wrong;
      } else {
        // A name for each caller and round: a cancelled write may still be finished later by the
        // platform and must not overwrite a file that another call checks.
        const auto target = dir / (std::to_string(caller) + "-" + std::to_string(round));
        library.write(id, Kind::photo, "F.JPG", target, true, stop.get_token());
        if (test::readFile(target) != std::string(data[which].begin(), data[which].end())) ++wrong;
      }
      ++completed;
    } catch (const CancellationError&) {
      ++cancelled;
    } catch (...) {
      ++wrong;
    }
  };
  {
    // The inner scope joins the callers before the counters are read.
    std::vector<std::jthread> threads;
    for (int caller = 0; caller < callers; ++caller)
      threads.emplace_back([&, caller] {
        std::minstd_rand rng(static_cast<unsigned>(caller + 1));
        Canceller canceller(static_cast<unsigned>(caller + 100));
        for (int round = 0; round < rounds; ++round) call(caller, round, rng, canceller);
      });
  }
  EXPECT_EQ(wrong, 0);
  // Accounts for all 1800 calls, so none ended in another way.
  EXPECT_EQ(completed + cancelled, callers * rounds);
  // Both endings must occur, or the run would not have exercised the race between completion and
  // cancellation.
  EXPECT_GT(completed, 0);
  EXPECT_GT(cancelled, 0);
}

}  // namespace
