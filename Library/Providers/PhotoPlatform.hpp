#pragma once
// The photo-library platform as the adapter `SystemPhotoLibrary` talks to it:
// raw authorization statuses, fetch results paged by index, assets and
// resources with the platform's numeric types and subtype bits, data requests
// that deliver pieces and one completion on threads of the platform's own,
// and errors as domain + code + description. Linux has no such platform; the
// folder-backed library (`FolderPhotoPlatform`) stands in for it, and tests
// script their own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Models.hpp"

namespace orrin {

namespace PhotoPlatform {

/// Error domains and the codes the adapter classifies.
inline constexpr std::string_view photosErrorDomain = "PHPhotosErrorDomain";
inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view urlErrorDomain = "NSURLErrorDomain";
inline constexpr std::int64_t userCancelledCode = 3072;
inline constexpr std::int64_t networkAccessRequiredCode = 3164;
inline constexpr std::int64_t networkErrorCode = 3169;
inline constexpr std::int64_t resourceMissingCode = 3303;

/// The access level every call of the adapter asks for: read and write.
inline constexpr int readWriteAccessLevel = 2;

/// An error as the platform reports it.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;

  bool operator==(const Error&) const = default;
};

/// One asset as the platform describes it. `handle` is the backend's own
/// reference; the adapter hands it back unchanged.
struct Asset {
  std::int64_t handle = 0;
  std::string localIdentifier;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  /// 1 image, 2 video, 3 audio; anything else is unknown.
  std::int64_t mediaType = 0;
  /// Bit set of the platform's media subtypes.
  std::uint64_t mediaSubtypes = 0;
  std::optional<std::string> burstIdentifier;
  bool representsBurst = false;
  bool hasAdjustments = false;

  bool operator==(const Asset&) const = default;
};

/// One resource of an asset. `type` is the platform's numeric resource
/// type (1 photo, 2 video, 3 audio, 4 alternate photo, ... 12). `fileSize`
/// is the value behind the resource's "fileSize" key: absent when the
/// resource does not answer to the key; otherwise any value (a number, null,
/// a text, ...), which the adapter checks.
struct Resource {
  std::int64_t handle = 0;
  std::string assetLocalIdentifier;
  std::int64_t type = 0;
  std::string originalFilename;
  std::string uniformTypeIdentifier;
  std::optional<nlohmann::json> fileSize;

  bool operator==(const Resource&) const = default;
};

/// The options of a fetch. Only the enumeration sorts.
struct FetchOptions {
  bool includeHiddenAssets = false;
  bool includeAllBurstAssets = false;
  /// Sort key ("creationDate") and direction; absent: the platform's order.
  std::optional<std::string> sortKey;
  bool ascending = true;
};

/// A fetch result: stays valid, with the same count and order, while it is
/// paged through.
class FetchResult {
 public:
  virtual ~FetchResult() = default;
  virtual std::int64_t count() const = 0;
  /// The assets at the indexes [begin, end), in order. Throws
  /// std::out_of_range unless 0 <= begin <= end <= count().
  virtual std::vector<Asset> objectsAt(std::int64_t begin, std::int64_t end) const = 0;
  /// The first asset, or nothing for an empty result.
  virtual std::optional<Asset> firstObject() const = 0;
};

/// The options of a data or write request.
struct RequestOptions {
  bool networkAccessAllowed = false;
};

/// Unique among the data requests still pending, and never 0.
using RequestID = std::int32_t;
/// One piece of a resource's data; pieces arrive in order.
using DataReceived = std::function<void(const std::byte* data, std::size_t size)>;
/// Called exactly once per request: without an error on success.
using Completion = std::function<void(std::optional<Error> error)>;
using StatusHandler = std::function<void(int status)>;

/// The callback interface of the platform. Every callback may run on any
/// thread, also before the issuing call returned; callbacks of one request
/// never run at the same time.
class Backend {
 public:
  /// Ends what is still pending before it returns: every pending data
  /// request calls its completion once, with the cancellation error (3072).
  /// A write still waiting for its data ends so too; one already writing
  /// its file finishes it and reports its own outcome.
  virtual ~Backend() = default;

  /// Raw status for the access level, without prompting: 0 not determined,
  /// 1 restricted, 2 denied, 3 authorized, 4 limited; other values may occur.
  virtual int authorizationStatus(int accessLevel) = 0;
  /// Prompts when undecided; calls the handler once with the resulting status.
  virtual void requestAuthorization(int accessLevel, StatusHandler handler) = 0;

  /// Every asset the options let through.
  virtual std::shared_ptr<const FetchResult> fetchAssets(const FetchOptions& options) = 0;
  /// The assets with these identifiers that the options let through: each
  /// found asset once, however often it is named, in the library's order
  /// (not the list's); unknown identifiers are left out.
  virtual std::shared_ptr<const FetchResult> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers, const FetchOptions& options) = 0;
  /// The resources of an asset, in a stable order.
  virtual std::vector<Resource> assetResources(const Asset& asset) = 0;

  /// Starts a data request and returns its identifier at once; the data
  /// arrives through `dataReceived`, then `completion` runs once.
  virtual RequestID requestData(const Resource& resource, const RequestOptions& options, DataReceived dataReceived,
                                Completion completion) = 0;
  /// Ends the request; its completion then reports an error (code 3072).
  /// An id that is unknown or already completed is ignored.
  virtual void cancelDataRequest(RequestID id) = 0;
  /// Writes the resource to a new file at `destination`; `completion` runs
  /// once. A write cannot be cancelled: it runs to its end, and its file may
  /// appear after the caller has stopped waiting.
  virtual void writeData(const Resource& resource, const std::filesystem::path& destination,
                         const RequestOptions& options, Completion completion) = 0;

  /// The local file that holds the resource's data, when the platform keeps
  /// it on this machine and lets it be read in place; nothing otherwise.
  virtual std::optional<std::filesystem::path> localFile(const Resource& resource) {
    (void)resource;
    return std::nullopt;
  }

  /// One change that deletes exactly the assets of `assets` after the
  /// system's confirmation; `completion` runs once. Assets of the result
  /// that are already gone are skipped, which is no error.
  virtual void deleteAssets(std::shared_ptr<const FetchResult> assets, Completion completion) = 0;
};

}  // namespace PhotoPlatform

}  // namespace orrin
