#pragma once
// The photo library as a source: the stored relative path of a resource
// ("<asset id>/<kind>/<file name>"), the scan that inventories the library
// and the pass that hashes its resources.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Platform/Clock.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "ScannerEngine/InventoryService.hpp"

namespace orrin {

/// The photo-library service. A value: copies share the database, the
/// library and the clock, and it keeps no state between calls.
class PhotosProvider {
 public:
  /// The stored relative path of a photo-library resource: asset id, "/", the
  /// kind's stored text, "/", the file name. The asset id may contain "/"; the
  /// kind and the file name never do.
  struct ResourcePath {
    std::string assetID;
    PhotoResourceKind kind = PhotoResourceKind::photo;
    std::string fileName;

    bool operator==(const ResourcePath&) const = default;
  };

  /// What a scan of the library recorded.
  struct ScanOutcome {
    /// `filesSeen`: resource entries stored; `markedMissing`: rows newly
    /// missing (only with full access); the other counters stay 0.
    ScanSummary summary;
    PhotosAccess access = PhotosAccess::notDetermined;
    /// Assets delivered by the library and stored.
    std::int64_t assets = 0;
    /// Assets without a recorded original resource.
    std::int64_t incompleteAssets = 0;

    bool operator==(const ScanOutcome&) const = default;
  };

  /// What a hashing pass did with the pending resources.
  struct HashOutcome {
    std::int64_t hashed = 0;      ///< digests recorded, downloaded ones included
    std::int64_t downloaded = 0;  ///< of these, fetched over the network
    std::int64_t cloudOnly = 0;   ///< skipped: only in the cloud, network not allowed
    std::int64_t failed = 0;      ///< failed for any reason but a missing resource
    std::int64_t missingResources = 0;
    bool stoppedForNetwork = false;

    bool operator==(const HashOutcome&) const = default;
  };

  using Progress = std::function<void(const ScanProgress&)>;

  /// The waits before the retries of a transfer that failed for network reasons.
  inline static const std::vector<Clock::Duration> networkRetryDelays{Clock::Duration(10), Clock::Duration(60),
                                                                      Clock::Duration(300)};
  /// Resources in a row failing for network reasons at which a hashing pass
  /// stops (at the fifth, not after it).
  static constexpr int maxConsecutiveNetworkFailures = 5;

  /// `clock` times the waits between network retries.
  PhotosProvider(OrrinDatabase& db, PhotoLibrary& library, Clock& clock = Clock::system());

  OrrinDatabase& db() const { return *db_; }
  PhotoLibrary& library() const { return *library_; }

  /// Inventories the library: one file row per resource (remote, size 0),
  /// one asset row per asset, one scan run; with full access afterwards the
  /// resources no longer there are marked missing. Throws
  /// OrrinError::photosAccessDenied without read access (nothing recorded),
  /// database and library errors, and CancellationError (the run is then
  /// closed "cancelled").
  ScanOutcome scan(const Source& source, std::int64_t batchSize, const Progress& progress,
                   std::stop_token stop = {});

  /// Streams at most `limit` pending resources one at a time and records
  /// their digests. A resource only in the cloud is skipped without
  /// `allowNetwork`, otherwise downloaded with a retry after each wait of
  /// `retryDelays` when the network fails; the pass stops at the
  /// `maxConsecutiveNetworkFailures`-th resource in a row failing so. A
  /// failing resource is recorded and the pass goes on. Throws
  /// OrrinError::photosAccessDenied, database errors and CancellationError.
  HashOutcome hashResources(const Source& source, bool allowNetwork, std::int64_t limit,
                            const std::vector<Clock::Duration>& retryDelays, const Progress& progress,
                            std::stop_token stop = {});

  /// A resource name that may become a path component: not empty, no "/"
  /// or NUL, and not starting with "." (which also rules out "." and "..",
  /// hidden files and our own temporary files).
  static bool isSafeFileName(std::string_view fileName);

  /// The relative path of a resource; nothing when the file name is not
  /// safe (the caller counts the asset as incomplete). Whatever this
  /// returns, `parse` gives back the same three values.
  static std::optional<std::string> relPath(std::string_view assetID, PhotoResourceKind kind,
                                            std::string_view fileName);

  /// Asset id, kind and file name of a relative path; nothing with fewer
  /// than three "/"-separated components or when the second-to-last one is
  /// not a kind's stored text. Empty components are kept, so the file name and the
  /// asset id may come back empty: callers that turn the name into a path
  /// check it with `isSafeFileName`.
  static std::optional<ResourcePath> parse(std::string_view relPath);

 private:
  struct HashPass;

  OrrinDatabase* db_;
  PhotoLibrary* library_;
  Clock* clock_;
};

}  // namespace orrin
