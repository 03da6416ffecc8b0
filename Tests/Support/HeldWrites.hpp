#pragma once
// A photo platform whose writes wait until the test lets them go: a write
// that its caller gave up on still lands, later, when the test says so
// rather than when a delay has run out.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Providers/PhotoPlatform.hpp"

namespace orrin::test {

class HeldWrites final : public PhotoPlatform::Backend {
 public:
  explicit HeldWrites(std::shared_ptr<PhotoPlatform::Backend> platform) : platform_(std::move(platform)) {}
  /// What is still held goes to the platform, which ends it as it ends.
  ~HeldWrites() override { release(); }

  int authorizationStatus(int accessLevel) override { return platform_->authorizationStatus(accessLevel); }
  void requestAuthorization(int accessLevel, PhotoPlatform::StatusHandler handler) override {
    platform_->requestAuthorization(accessLevel, std::move(handler));
  }
  std::shared_ptr<const PhotoPlatform::FetchResult> fetchAssets(const PhotoPlatform::FetchOptions& options) override {
    return platform_->fetchAssets(options);
  }
  std::shared_ptr<const PhotoPlatform::FetchResult> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers, const PhotoPlatform::FetchOptions& options) override {
    return platform_->fetchAssetsWithLocalIdentifiers(localIdentifiers, options);
  }
  std::vector<PhotoPlatform::Resource> assetResources(const PhotoPlatform::Asset& asset) override {
    return platform_->assetResources(asset);
  }
  PhotoPlatform::RequestID requestData(const PhotoPlatform::Resource& resource,
                                       const PhotoPlatform::RequestOptions& options,
                                       PhotoPlatform::DataReceived dataReceived,
                                       PhotoPlatform::Completion completion) override {
    return platform_->requestData(resource, options, std::move(dataReceived), std::move(completion));
  }
  void cancelDataRequest(PhotoPlatform::RequestID id) override { platform_->cancelDataRequest(id); }
  std::optional<std::filesystem::path> localFile(const PhotoPlatform::Resource& resource) override {
    return platform_->localFile(resource);
  }
  void deleteAssets(std::shared_ptr<const PhotoPlatform::FetchResult> assets,
                    PhotoPlatform::Completion completion) override {
    platform_->deleteAssets(std::move(assets), std::move(completion));
  }

  void writeData(const PhotoPlatform::Resource& resource, const std::filesystem::path& destination,
                 const PhotoPlatform::RequestOptions& options, PhotoPlatform::Completion completion) override {
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.push_back({resource, destination, options, std::move(completion)});
        return;
      }
    }
    platform_->writeData(resource, destination, options, std::move(completion));
  }

  /// The writes waiting for `release`.
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  /// Hands every held write to the platform; later ones pass at once.
  void release() {
    std::vector<Write> writes;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      writes.swap(held_);
    }
    for (auto& w : writes) platform_->writeData(w.resource, w.destination, w.options, std::move(w.completion));
  }

 private:
  struct Write {
    PhotoPlatform::Resource resource;
    std::filesystem::path destination;
    PhotoPlatform::RequestOptions options;
    PhotoPlatform::Completion completion;
  };

  std::shared_ptr<PhotoPlatform::Backend> platform_;
  mutable std::mutex mutex_;
  bool holding_ = true;
  std::vector<Write> held_;
};

}  // namespace orrin::test
