/*
 * Keeps assets and the bytes of their resources in two separate containers behind one mutex and
 * answers the library interface from them. `streamHash` and `write` both get their bytes from
 * `read`, which decides whether a resource can be delivered, while lookups by identifier go
 * through `find`, which sees nothing without read access. The mutex is not recursive: `find`,
 * `hasResource` and `readable` expect it held, whereas `read` and `snapshot` lock it themselves
 * and must be called without it. The read hook and the batch bodies run unlocked, so they may call
 * back into the library.
 */
#include "Support/InMemoryPhotoLibrary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace orrin::test {

namespace {

/// Writes all of `data` to a file that must not exist yet; the error text
/// of the failing call, or nothing on success.
std::optional<std::string> writeNewFile(const std::filesystem::path& destination, const Bytes& data) {
  // O_EXCL makes an existing destination an error instead of overwriting it; a symbolic link at
  // that path counts as existing, even a dangling one.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  std::size_t written = 0;
  while (written < data.size()) {
    // A write may take fewer bytes than asked, so each round continues at the offset reached so
    // far.
    const auto n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before `close`, which may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return reason;
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}

// Both counts are of distinct identifiers: deleting a, a and b with only b absent reads "1 von 2".
std::string deletionSubject(std::size_t missing, std::size_t distinct) {
  return std::to_string(missing) + " von " + std::to_string(distinct) + " Assets nicht gefunden – nichts gelöscht";
}

}  // namespace

InMemoryPhotoLibrary::InMemoryPhotoLibrary(PhotosAccess access) : access_(access) {}

// --- Setting up ---------------------------------------------------------------

void InMemoryPhotoLibrary::add(PhotoAssetInfo asset) {
  std::lock_guard lock(mutex_);
  // Replacing in place keeps the asset's position in `assetIDs`.
  const auto same = std::find_if(assets_.begin(), assets_.end(), [&](const PhotoAssetInfo& a) {
    return a.localIdentifier == asset.localIdentifier;
  });
  if (same != assets_.end())
    *same = std::move(asset);
  else
    assets_.push_back(std::move(asset));
}

void InMemoryPhotoLibrary::setData(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                                   Bytes data) {
  std::lock_guard lock(mutex_);
  // Creates the entry if needed and changes only its bytes; cloud flag, injected failure and read
  // count stay. The entry alone makes nothing readable: the asset must also list the resource, but
  // the two may be set up in either order.
  resources_[Key{assetID, kind, fileName}].data = std::move(data);
}

void InMemoryPhotoLibrary::remove(const std::string& assetID) {
  std::lock_guard lock(mutex_);
  std::erase_if(assets_, [&](const PhotoAssetInfo& a) { return a.localIdentifier == assetID; });
  // Dropping the entries means an asset added again under this identifier starts with empty bytes
  // and a read count of 0.
  std::erase_if(resources_, [&](const auto& entry) { return std::get<0>(entry.first) == assetID; });
}

void InMemoryPhotoLibrary::setAccess(PhotosAccess access) {
  std::lock_guard lock(mutex_);
  access_ = access;
}

void InMemoryPhotoLibrary::setPromptAnswer(PhotosAccess answer) {
  std::lock_guard lock(mutex_);
  promptAnswer_ = answer;
}

void InMemoryPhotoLibrary::setCloudOnly(const std::string& assetID, PhotoResourceKind kind,
                                        const std::string& fileName, bool cloudOnly) {
  std::lock_guard lock(mutex_);
  resources_[Key{assetID, kind, fileName}].cloudOnly = cloudOnly;
}

void InMemoryPhotoLibrary::failReads(const std::string& assetID, PhotoResourceKind kind,
                                     const std::string& fileName, std::exception_ptr error,
                                     std::optional<int> times) {
  std::lock_guard lock(mutex_);
  auto& failure = resources_[Key{assetID, kind, fileName}].failure;
  // An absent `times` passes this test and is stored as unlimited; a null error or a count of 0 or
  // less clears an earlier failure.
  if (error && times.value_or(1) > 0)
    failure = Failure{std::move(error), times};
  else
    failure.reset();
}

void InMemoryPhotoLibrary::failReads(const std::string& assetID, PhotoResourceKind kind,
                                     const std::string& fileName, const PhotosError& error,
                                     std::optional<int> times) {
  failReads(assetID, kind, fileName, std::make_exception_ptr(error), times);
}

void InMemoryPhotoLibrary::failNextDeletion(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  deletionFailure_ = std::move(error);
}

void InMemoryPhotoLibrary::setReadHook(ReadHook hook) {
  std::lock_guard lock(mutex_);
  readHook_ = std::move(hook);
}

// --- Observing ------------------------------------------------------------------

int InMemoryPhotoLibrary::promptCount() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

int InMemoryPhotoLibrary::readCount(const std::string& assetID, PhotoResourceKind kind,
                                    const std::string& fileName) const {
  std::lock_guard lock(mutex_);
  // Looks up without creating an entry, so a resource that was never set up simply reports 0.
  const auto it = resources_.find(Key{assetID, kind, fileName});
  return it == resources_.end() ? 0 : it->second.reads;
}

// Ignores the authorization, so a test can check what is left even while the library looks empty
// to its users.
std::vector<std::string> InMemoryPhotoLibrary::assetIDs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& a : assets_) ids.push_back(a.localIdentifier);
  return ids;
}

// --- PhotoLibrary -------------------------------------------------------------------

PhotosAccess InMemoryPhotoLibrary::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return access_;
}

PhotosAccess InMemoryPhotoLibrary::requestAccess() {
  std::lock_guard lock(mutex_);
  // Once answered, later calls return the stored access without prompting; setting the access back
  // to `notDetermined` makes the next call prompt again.
  if (access_ == PhotosAccess::notDetermined) {
    ++prompts_;
    access_ = promptAnswer_;
  }
  return access_;
}

void InMemoryPhotoLibrary::enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop) {
  // Iterates over a sorted copy, so changes made by `body` do not affect this pass.
  const auto assets = snapshot();
  const auto total = static_cast<std::int64_t>(assets.size());
  // A batch size below 1 would keep the loop from advancing.
  const auto step = std::max<std::int64_t>(batchSize, 1);
  for (std::int64_t start = 0; start < total; start += step) {
    if (stop.stop_requested()) throw CancellationError();
    // Five assets in batches of 2 give the ranges 0-2, 2-4 and 4-5, each reported with a total of
    // 5.
    const auto end = std::min(total, start + step);
    const std::vector<PhotoAssetInfo> batch(assets.begin() + start, assets.begin() + end);
    body(batch, total);
  }
}

std::optional<PhotoAssetInfo> InMemoryPhotoLibrary::asset(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto* found = find(id);
  if (!found) return std::nullopt;
  return *found;
}

FileDigest InMemoryPhotoLibrary::streamHash(const std::string& assetID, PhotoResourceKind kind,
                                            const std::string& fileName, bool allowNetwork, std::stop_token stop) {
  const auto data = read(assetID, kind, fileName, allowNetwork, stop);
  return FileDigest{FileHasher::sha256(data), static_cast<std::int64_t>(data.size())};
}

void InMemoryPhotoLibrary::write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                                 const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop) {
  // Reading comes first, so a refused read creates no file.
  const auto data = read(assetID, kind, fileName, allowNetwork, stop);
  if (const auto reason = writeNewFile(destination, data))
    throw PhotosError::downloadFailed(PhotosError::subjectOf(assetID, fileName), *reason);
}

void InMemoryPhotoLibrary::deleteAssets(const std::vector<std::string>& ids) {
  const std::set<std::string> distinct(ids.begin(), ids.end());
  std::lock_guard lock(mutex_);
  // All or nothing: one missing asset stops the whole deletion. Without read access `find` yields
  // nothing, so every identifier counts as missing.
  const auto missing = std::count_if(distinct.begin(), distinct.end(),
                                     [&](const std::string& id) { return find(id) == nullptr; });
  if (missing > 0)
    throw PhotosError::resourceMissing(deletionSubject(static_cast<std::size_t>(missing), distinct.size()));
  // Cleared while being thrown, so it fails one deletion only; a deletion refused for missing
  // assets leaves it pending.
  if (deletionFailure_) std::rethrow_exception(std::exchange(deletionFailure_, nullptr));
  std::erase_if(assets_, [&](const PhotoAssetInfo& a) { return distinct.contains(a.localIdentifier); });
  std::erase_if(resources_, [&](const auto& entry) { return distinct.contains(std::get<0>(entry.first)); });
}

// --- Internals ------------------------------------------------------------------

Bytes InMemoryPhotoLibrary::read(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                                 bool allowNetwork, const std::stop_token& stop) {
  ReadHook hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can run unlocked, even if another thread replaces it meanwhile.
    hook = readHook_;
  }
  if (hook) hook(assetID, kind, fileName);
  // Checked after the hook, so a stop requested there cancels this very read, and before the
  // lookup, so a cancelled read is not counted.
  if (stop.stop_requested()) throw CancellationError();

  const Key key{assetID, kind, fileName};
  const auto subject = PhotosError::subjectOf(assetID, fileName);
  std::lock_guard lock(mutex_);
  // Must precede the `operator[]` below, which would create an entry for an unknown resource; for
  // a listed one without bytes that entry is the empty content.
  if (!hasResource(key)) throw PhotosError::resourceMissing(subject);
  auto& resource = resources_[key];
  ++resource.reads;
  // Refused before the injected failure is looked at, so such a read is counted but uses up none
  // of its `times`.
  if (resource.cloudOnly && !allowNetwork) throw PhotosError::networkRequired(subject);
  if (resource.failure) {
    // Held separately because the reset below destroys the stored failure. With `times` 2 the
    // first read leaves 1, the second reaches 0 and clears it, and the third succeeds.
    const auto error = resource.failure->error;
    auto& remaining = resource.failure->remaining;
    if (remaining && --*remaining <= 0) resource.failure.reset();
    std::rethrow_exception(error);
  }
  return resource.data;
}

bool InMemoryPhotoLibrary::hasResource(const Key& key) const {
  const auto& [assetID, kind, fileName] = key;
  const auto* asset = find(assetID);
  return asset && std::any_of(asset->resources.begin(), asset->resources.end(), [&](const PhotoResourceInfo& r) {
           return r.kind == kind && r.fileName == fileName;
         });
}

bool InMemoryPhotoLibrary::readable() const { return canRead(access_); }

const PhotoAssetInfo* InMemoryPhotoLibrary::find(const std::string& id) const {
  if (!readable()) return nullptr;
  const auto it = std::find_if(assets_.begin(), assets_.end(),
                               [&](const PhotoAssetInfo& a) { return a.localIdentifier == id; });
  return it == assets_.end() ? nullptr : &*it;
}

std::vector<PhotoAssetInfo> InMemoryPhotoLibrary::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!readable()) return {};
  // Sorting a copy leaves `assets_` in the order of adding.
  auto assets = assets_;
  // Assets without a creation date come first, as in the platform's sort.
  std::stable_sort(assets.begin(), assets.end(),
                   [](const PhotoAssetInfo& a, const PhotoAssetInfo& b) { return a.creationDate < b.creationDate; });
  return assets;
}

}  // namespace orrin::test
