#pragma once
// A photo-library platform backed by a folder: a description file
// ("library.json") lists the access state, the assets and their resources,
// and each resource names its data file relative to the folder. It stands in
// for the system's photo library on Linux and serves as a scriptable backend
// in tests: resources may lie "only in the cloud", and faults can be planned
// per resource and request (network errors, missing data, cancellation by
// the system, short deliveries, delays).
//
// Data and write requests run on worker threads of the backend and call
// their completion exactly once. Deleting assets asks a (settable)
// confirmation, rewrites the description atomically and moves the data
// files aside into "Zuletzt gelöscht/" inside the folder; data is never
// removed. One mutex guards the state; no callback runs while it is held.
//
// library.json (null counts as absent everywhere):
//   { "access": { "status": 3 | "notDetermined" | "restricted" | "denied" | "authorized" | "limited",
//                 "promptAnswer": <same, what a prompt results in> },          default authorized
//     "confirmDeletion": true,                                                 the user's answer
//     "assets": [ { "localIdentifier": "AB12/L0/001",                          required, unique
//                   "creationDate": 1700000000.5, "modificationDate": ...,     seconds since 1970
//                   "pixelWidth": 4032, "pixelHeight": 3024, "mediaType": 1, "mediaSubtypes": 8,
//                   "burstIdentifier": "B1", "representsBurst": false, "hidden": false, "hasAdjustments": false,
//                   "resources": [ { "type": 1, "originalFilename": "IMG_1.HEIC", "uti": "public.heic",
//                                    "fileSize": <any JSON value; the key may be absent>,
//                                    "data": "media/IMG_1.HEIC",  relative; absent: the data is gone (3303)
//                                    "cloudOnly": false,
//                                    "faults": [ { "attempt": 2,  absent: every attempt without its own
//                                                  "error": "network" | "url" | "missing" | "cancelled" |
//                                                           { "domain": "...", "code": 1, "description": "..." },
//                                                  "deliverBytes": 100, "delayMs": 50 } ] } ] } ] }
// Fetching by identifiers gives each found asset once, in the description's
// order; without read access (status 3 or 4) the library looks empty.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/FileDescriptor.hpp"
#include "Providers/PhotoPlatform.hpp"

namespace orrin {

class FolderPhotoPlatform final : public PhotoPlatform::Backend {
 public:
  /// The description file inside the library folder.
  static constexpr std::string_view descriptionFileName = "library.json";
  /// Where deleted assets' data files are moved, inside the library folder.
  static constexpr std::string_view deletedFolderName = "Zuletzt gelöscht";
  static constexpr std::size_t defaultPieceSize = 64 * 1024;

  /// What happens on one request of a resource instead of a plain delivery.
  /// The parts combine: first up to `deliverBytes` bytes are delivered (all
  /// when absent and no error is set, none when absent and an error is set),
  /// then the request waits `delay`, then it completes with `error` (or
  /// without one). A write writes the delivered bytes to its file, unless it
  /// fails. A cancelled data request stops waiting and reports cancellation.
  struct Fault {
    std::optional<PhotoPlatform::Error> error;
    std::optional<std::uint64_t> deliverBytes;
    std::chrono::milliseconds delay{0};

    /// PHPhotosErrorDomain 3169.
    static Fault networkFailure();
    /// NSURLErrorDomain -1009 (offline).
    static Fault urlFailure();
    /// PHPhotosErrorDomain 3303.
    static Fault missing();
    /// PHPhotosErrorDomain 3072: the system ended the request.
    static Fault systemCancelled();
    /// Only the first `bytes` bytes, then a completion without error.
    static Fault shortDelivery(std::uint64_t bytes);
    /// Completes after `delay`; a write still writes its file afterwards,
    /// also when its caller has given up meanwhile.
    static Fault delayed(std::chrono::milliseconds delay);

    bool operator==(const Fault&) const = default;
  };

  /// Loads `folder`/library.json. Throws OrrinError::sourceUnavailable with
  /// a German reason when the folder or the description cannot be read, the
  /// description is malformed, or a data path is absolute, contains "..",
  /// passes a symbolic link, or names no regular file.
  explicit FolderPhotoPlatform(std::filesystem::path folder, std::size_t pieceSize = defaultPieceSize);
  /// Cuts waiting requests short (they complete as cancelled) and joins
  /// every worker thread.
  ~FolderPhotoPlatform() override;
  FolderPhotoPlatform(const FolderPhotoPlatform&) = delete;
  FolderPhotoPlatform& operator=(const FolderPhotoPlatform&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // --- Scripting ------------------------------------------------------------

  /// The raw status the platform reports (0 ... 4, other values allowed).
  void setAuthorizationStatus(int status);
  /// The status a prompt results in when the status is undecided (0).
  void setPromptAnswer(int status);
  /// Whether the user confirms deletions.
  void setConfirmationAnswer(bool confirm);
  /// Plans `fault` for the `attempt`-th request (data or write, counted from
  /// 1 since loading) of the resource, or for every request without a
  /// fault of its own when `attempt` is absent. Throws std::invalid_argument
  /// for an unknown resource.
  void setFault(const std::string& assetID, std::int64_t type, const std::string& fileName, std::optional<int> attempt,
                Fault fault);

  // --- Observing ------------------------------------------------------------

  /// How often a prompt for authorization was shown.
  int promptCount() const;
  /// How often a deletion was put to the user for confirmation.
  int confirmationCount() const;
  /// Data and write requests of the resource so far (0 for an unknown one).
  int requestCount(const std::string& assetID, std::int64_t type, const std::string& fileName) const;
  /// Data and write requests not finished yet (the count drops just before
  /// the completion runs).
  std::size_t pendingRequests() const;

  // --- PhotoPlatform::Backend -------------------------------------------------

  int authorizationStatus(int accessLevel) override;
  void requestAuthorization(int accessLevel, PhotoPlatform::StatusHandler handler) override;
  std::shared_ptr<const PhotoPlatform::FetchResult> fetchAssets(const PhotoPlatform::FetchOptions& options) override;
  std::shared_ptr<const PhotoPlatform::FetchResult> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers, const PhotoPlatform::FetchOptions& options) override;
  std::vector<PhotoPlatform::Resource> assetResources(const PhotoPlatform::Asset& asset) override;
  PhotoPlatform::RequestID requestData(const PhotoPlatform::Resource& resource,
                                       const PhotoPlatform::RequestOptions& options,
                                       PhotoPlatform::DataReceived dataReceived,
                                       PhotoPlatform::Completion completion) override;
  void cancelDataRequest(PhotoPlatform::RequestID id) override;
  void writeData(const PhotoPlatform::Resource& resource, const std::filesystem::path& destination,
                 const PhotoPlatform::RequestOptions& options, PhotoPlatform::Completion completion) override;
  /// The data file in the folder, when access allows reading and the data
  /// is neither gone nor only in the cloud. No request: planned faults and
  /// request counts stay untouched.
  std::optional<std::filesystem::path> localFile(const PhotoPlatform::Resource& resource) override;
  void deleteAssets(std::shared_ptr<const PhotoPlatform::FetchResult> assets,
                    PhotoPlatform::Completion completion) override;

 private:
  struct StoredResource {
    PhotoPlatform::Resource info;
    std::optional<std::string> dataPath;  // relative to the folder; absent: the data is gone
    bool cloudOnly = false;
    std::map<int, Fault> faults;  // by attempt
    std::optional<Fault> everyFault;
    int requests = 0;
  };
  struct StoredAsset {
    PhotoPlatform::Asset info;
    bool hidden = false;
    std::vector<StoredResource> resources;
    nlohmann::json description;  // the asset's entry, written back unchanged
  };
  /// What a worker needs of one request, taken under the lock.
  struct Job {
    std::optional<PhotoPlatform::Error> refusal;  // fails before any data: no access, missing, cloud only
    std::optional<std::string> dataPath;
    std::optional<Fault> fault;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set once the work has returned
  };

  void load();
  StoredResource* findResource(std::int64_t handle);  // lock held
  StoredResource* findResource(const std::string& assetID, std::int64_t type, const std::string& fileName);
  /// Counts the request and takes what its worker needs. Lock held.
  Job takeJob(const PhotoPlatform::Resource& resource, const PhotoPlatform::RequestOptions& options);
  std::vector<PhotoPlatform::Asset> snapshot(const std::vector<const StoredAsset*>& assets,
                                             const PhotoPlatform::FetchOptions& options) const;  // lock held
  bool readable() const;                                                                         // lock held
  void spawn(std::function<void()> work);

  std::optional<PhotoPlatform::Error> streamData(PhotoPlatform::RequestID id, const Job& job,
                                                 const PhotoPlatform::DataReceived& dataReceived);
  std::optional<PhotoPlatform::Error> writeFile(const Job& job, const std::filesystem::path& destination);
  /// Waits up to `delay`; false when the request was cancelled or the
  /// backend is shutting down meanwhile (no request: only the latter).
  bool wait(std::chrono::milliseconds delay, std::optional<PhotoPlatform::RequestID> id);
  bool cancelled(PhotoPlatform::RequestID id) const;
  /// Drops the assets and rewrites the description; `aside` gets the data
  /// files no remaining asset uses. Lock held.
  std::optional<PhotoPlatform::Error> removeAssets(const std::vector<std::int64_t>& handles,
                                                   std::vector<std::string>& aside);
  std::optional<PhotoPlatform::Error> saveDescription(const std::vector<StoredAsset>& assets);  // lock held
  void moveAside(const std::string& dataPath);

  std::filesystem::path folder_;
  std::size_t pieceSize_;
  FileDescriptor root_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  nlohmann::json document_;  // the description without its assets
  std::vector<StoredAsset> assets_;
  int status_ = 3;
  int promptAnswer_ = 3;
  bool confirm_ = true;
  int prompts_ = 0;
  int confirmations_ = 0;
  std::int64_t nextHandle_ = 1;
  PhotoPlatform::RequestID nextRequest_ = 1;
  std::map<PhotoPlatform::RequestID, bool> requests_;  // pending data requests → cancelled
  std::size_t pending_ = 0;                            // pending data and write requests
  bool stopping_ = false;
  std::vector<Worker> workers_;
};

}  // namespace orrin
