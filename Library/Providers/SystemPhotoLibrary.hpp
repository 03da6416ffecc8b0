#pragma once
// The photo library over the platform's callback interface: platform assets
// and resources become records, resource data is streamed through SHA-256 or
// written to a file, assets are deleted, and the platform's statuses and
// errors become `PhotosAccess` and `PhotosError`. Each call blocks until the
// platform's completion arrives; a stop token cancels the wait. What a call
// shares with the platform's callbacks lives in small lock-protected objects
// of its own that the callbacks keep alive, so late callbacks stay harmless
// and one library may serve any number of concurrent calls.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "HashEngine/FileHasher.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Providers/PhotoPlatform.hpp"

namespace orrin {

namespace PhotoPlatform {

/// A platform failure passed on as the platform reported it (a deletion
/// that failed for another reason than the user declining).
class PlatformFailure : public std::exception {
 public:
  explicit PlatformFailure(Error error) : error_(std::move(error)) {}
  const Error& error() const { return error_; }
  /// The platform's localized description.
  const char* what() const noexcept override { return error_.localizedDescription.c_str(); }

 private:
  Error error_;
};

}  // namespace PhotoPlatform

class SystemPhotoLibrary final : public PhotoLibrary {
 public:
  /// One-shot resumption of a caller that waits for a platform callback.
  /// The first value wins; later ones are dropped, so a callback that
  /// arrives twice or after a cancellation cannot disturb the caller.
  /// Values are plain data: the waiting caller alone turns a failure into
  /// an exception, so no exception object is shared between threads.
  template <class T>
  class Continuation {
   public:
    /// Resumes the caller; false when it was already resumed.
    bool resume(T value) {
      std::lock_guard guard(lock_);
      if (value_) return false;
      value_.emplace(std::move(value));
      resumed_.notify_all();
      return true;
    }

    /// Blocks until resumed.
    T wait() {
      std::unique_lock guard(lock_);
      resumed_.wait(guard, [&] { return value_.has_value(); });
      return std::move(*value_);
    }

   private:
    std::mutex lock_;
    std::condition_variable resumed_;
    std::optional<T> value_;
  };

  /// The running digest of one data request and the bytes it has seen.
  class HashBox {
   public:
    void add(const std::byte* data, std::size_t size);
    /// Digest and size of everything added; the first call closes the box,
    /// so data arriving after the completion changes nothing.
    FileDigest result();

   private:
    std::mutex lock_;
    FileHasher::Streaming hasher_;
    std::int64_t size_ = 0;
    std::optional<FileDigest> digest_;
  };

  /// What the cancellation of a data request and the request itself share:
  /// whichever comes second calls `cancelDataRequest`, so a cancellation
  /// that arrives before the request id is never lost.
  class RequestBox {
   public:
    /// Marks the request cancelled; the id to cancel when it is known.
    std::optional<PhotoPlatform::RequestID> cancel();
    /// Records the id; true when a cancellation came first and the request
    /// has not completed yet.
    bool issued(PhotoPlatform::RequestID id);
    /// The request completed: its id may be given to another request now,
    /// so it is never cancelled any more.
    void finished();

   private:
    std::mutex lock_;
    std::optional<PhotoPlatform::RequestID> id_;
    bool cancelled_ = false;
    bool finished_ = false;
  };

  /// Passes the first outcome of a write (its completion or the caller's
  /// cancellation) to the waiting caller exactly once, whether the outcome
  /// comes before or after the caller is installed.
  class OnceGate {
   public:
    /// How the write ended: success, the platform's error, or the caller's cancellation.
    struct Outcome {
      std::optional<PhotoPlatform::Error> error;
      bool cancelled = false;
    };
    using Waiter = Continuation<Outcome>;

    /// Stores the caller, or resumes it at once when an outcome is recorded.
    void install(std::shared_ptr<Waiter> cont);
    /// Records the outcome unless one is recorded already, and resumes an
    /// installed caller.
    void finish(Outcome outcome);

   private:
    std::mutex lock_;
    std::shared_ptr<Waiter> cont_;
    std::optional<Outcome> result_;
  };

  explicit SystemPhotoLibrary(std::shared_ptr<PhotoPlatform::Backend> platform);

  PhotosAccess authorizationStatus() override;
  PhotosAccess requestAccess() override;
  void enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop = {}) override;
  std::optional<PhotoAssetInfo> asset(const std::string& id) override;
  FileDigest streamHash(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                        bool allowNetwork, std::stop_token stop = {}) override;
  void write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
             const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop = {}) override;
  std::optional<std::filesystem::path> localFile(const std::string& assetID, PhotoResourceKind kind,
                                                 const std::string& fileName) override;
  void deleteAssets(const std::vector<std::string>& ids) override;

  /// The platform's authorization status; unknown values read as not determined.
  static PhotosAccess access(int status);
  /// The kind of a platform resource type; none for audio and unknown types.
  static std::optional<PhotoResourceKind> kind(std::int64_t type);
  /// The media kind of a platform media type.
  static std::string mediaKind(std::int64_t mediaType);
  /// The size a resource reports: only a positive number counts.
  static std::optional<std::int64_t> reportedSize(const PhotoPlatform::Resource& resource);
  /// The asset's subtype names in the vocabulary's order.
  static std::vector<std::string> subtypes(const PhotoPlatform::Asset& asset);
  /// The error a failed request raises for the resource named by `subject`.
  /// Called by the waiting caller, so exception objects never cross threads.
  static std::exception_ptr map(const PhotoPlatform::Error& error, const std::string& subject);

 private:
  PhotoAssetInfo info(const PhotoPlatform::Asset& asset) const;
  std::shared_ptr<const PhotoPlatform::FetchResult> fetch(const std::vector<std::string>& ids) const;
  /// The first resource of the asset with that kind and file name; throws
  /// PhotosError::resourceMissing.
  PhotoPlatform::Resource resource(const std::string& assetID, PhotoResourceKind kind,
                                   const std::string& fileName) const;

  std::shared_ptr<PhotoPlatform::Backend> platform_;
};

}  // namespace orrin
