#pragma once
// A photo library held in memory, for tests of everything above the
// `PhotoLibrary` interface: assets with the bytes of their resources, a
// settable authorization, resources that lie only in the cloud, and
// failures injected per resource or for a deletion. Safe to use from
// several threads at once; callbacks run without the library's lock held.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Providers/PhotoLibrary.hpp"

namespace orrin::test {

class InMemoryPhotoLibrary final : public PhotoLibrary {
 public:
  /// Called at the start of every read (`streamHash` and `write`), before
  /// the resource is looked up; a test may trigger a stop source from it.
  using ReadHook = std::function<void(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName)>;

  explicit InMemoryPhotoLibrary(PhotosAccess access = PhotosAccess::full);

  // --- Setting up -----------------------------------------------------------

  /// Adds the asset, or replaces the one with the same identifier (its
  /// stored bytes stay). Resources without bytes of their own read as empty.
  void add(PhotoAssetInfo asset);
  /// Sets the bytes of the resource addressed by (asset, kind, file name).
  void setData(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName, Bytes data);
  /// Removes an asset as if it were deleted in the library itself.
  void remove(const std::string& assetID);

  /// The current authorization. Without read access the library looks
  /// empty, as the platform's does.
  void setAccess(PhotosAccess access);
  /// What the user answers when `requestAccess` prompts (full by default).
  void setPromptAnswer(PhotosAccess answer);

  /// The resource lies only in the cloud: reading it without network
  /// access throws PhotosError::networkRequired.
  void setCloudOnly(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                    bool cloudOnly = true);
  /// The next `times` reads of the resource throw `error` (every read when
  /// `times` is absent); later reads succeed again.
  void failReads(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                 std::exception_ptr error, std::optional<int> times = std::nullopt);
  void failReads(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                 const PhotosError& error, std::optional<int> times = std::nullopt);
  /// The next deletion that finds all its assets throws `error` and deletes
  /// nothing (CancellationError: the user declined). Nothing: no failure.
  void failNextDeletion(std::exception_ptr error);
  void setReadHook(ReadHook hook);

  // --- Observing ------------------------------------------------------------

  /// How often `requestAccess` showed the prompt.
  int promptCount() const;
  /// How often the resource was read, failed reads included.
  int readCount(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName) const;
  /// Identifiers of the assets present, in the order they were added.
  std::vector<std::string> assetIDs() const;

  // --- PhotoLibrary -----------------------------------------------------------

  PhotosAccess authorizationStatus() override;
  PhotosAccess requestAccess() override;
  void enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop = {}) override;
  std::optional<PhotoAssetInfo> asset(const std::string& id) override;
  FileDigest streamHash(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                        bool allowNetwork, std::stop_token stop = {}) override;
  void write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
             const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop = {}) override;
  void deleteAssets(const std::vector<std::string>& ids) override;

 private:
  using Key = std::tuple<std::string, PhotoResourceKind, std::string>;

  struct Failure {
    std::exception_ptr error;
    std::optional<int> remaining;  // absent: every read
  };

  struct Resource {
    Bytes data;
    bool cloudOnly = false;
    std::optional<Failure> failure;
    int reads = 0;
  };

  /// The bytes of a resource after every check of a read, in order: the
  /// resource exists, the stop token, cloud-only without network, an
  /// injected failure.
  Bytes read(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName, bool allowNetwork,
             const std::stop_token& stop);
  bool hasResource(const Key& key) const;  // lock held
  bool readable() const;                   // lock held
  const PhotoAssetInfo* find(const std::string& id) const;  // lock held; nothing without read access
  std::vector<PhotoAssetInfo> snapshot() const;

  mutable std::mutex mutex_;
  PhotosAccess access_;
  PhotosAccess promptAnswer_ = PhotosAccess::full;
  int prompts_ = 0;
  std::vector<PhotoAssetInfo> assets_;  // in the order they were added
  std::map<Key, Resource> resources_;
  std::exception_ptr deletionFailure_;
  ReadHook readHook_;
};

}  // namespace orrin::test
