/*
 * Turns a photo platform that answers through callbacks into blocking calls with the program's own
 * types and errors. Content requests look up their resource by asset id, kind and file name, then
 * wait on a shared object that the completion callback fills. A stop works in two ways: streamHash
 * asks the platform to cancel and still waits for the completion, while write stops waiting at
 * once through OnceGate. Errors of both go through map, which decides what callers see as
 * cancelled, retryable or failed.
 */
#include "Providers/SystemPhotoLibrary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>

namespace orrin {

namespace {

using PhotoPlatform::Error;

// One platform type number and its kind. The lookup takes the first match, so a number may appear
// only once in the table.
struct TypeRow {
  std::int64_t type;
  PhotoResourceKind kind;
};

// Audio (3) and every type above 12 have no kind and stay invisible.
constexpr std::array typeTable{
    TypeRow{1, PhotoResourceKind::photo},
    TypeRow{2, PhotoResourceKind::video},
    TypeRow{4, PhotoResourceKind::alternatePhoto},
    TypeRow{5, PhotoResourceKind::fullSizePhoto},
    TypeRow{6, PhotoResourceKind::fullSizeVideo},
    TypeRow{7, PhotoResourceKind::adjustmentData},
    TypeRow{8, PhotoResourceKind::adjustmentBasePhoto},
    TypeRow{9, PhotoResourceKind::pairedVideo},
    TypeRow{10, PhotoResourceKind::fullSizePairedVideo},
    TypeRow{11, PhotoResourceKind::adjustmentBasePairedVideo},
    TypeRow{12, PhotoResourceKind::adjustmentBaseVideo},
};

// One subtype bit and its name. Rows are tested independently, so an asset can get several names:
// the bits 0x9 give "live", then "panorama".
struct SubtypeRow {
  std::uint64_t bit;
  std::string_view name;
};

// Tested in this order, which is the vocabulary's order.
constexpr std::array subtypeTable{
    SubtypeRow{0x8, "live"},
    SubtypeRow{0x1, "panorama"},
    SubtypeRow{0x4, "screenshot"},
    SubtypeRow{0x2, "hdr"},
    SubtypeRow{0x10, "depth"},
    SubtypeRow{0x20000, "high_frame_rate"},
    SubtypeRow{0x40000, "timelapse"},
    SubtypeRow{0x10000, "streamed"},
    SubtypeRow{0x200000, "cinematic"},
};

/// Every fetch sees hidden assets and every member of a burst.
PhotoPlatform::FetchOptions everyAsset() {
  // Lookups by id use these options as well as the enumeration; otherwise a hidden asset or burst
  // member recorded by a scan might not be found again.
  PhotoPlatform::FetchOptions options;
  options.includeHiddenAssets = true;
  options.includeAllBurstAssets = true;
  return options;
}

std::exception_ptr cancellation() { return std::make_exception_ptr(CancellationError()); }

using Completed = std::variant<FileDigest, PhotoPlatform::Error>;

/// The value behind a "fileSize" key as a 64-bit integer, when it is a
/// number that fits.
std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
  // Must come before the integer test, which in this JSON library also accepts unsigned values;
  // 2^63 would then be converted to a signed number instead of being refused.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // The limits lie just inside the 64-bit range, so the cast below is always defined. Fractions
    // are cut off: 1234.9 gives 1234.
    const double d = value.get<double>();
    // 2^63 itself does not fit; NaN fails both tests.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

void SystemPhotoLibrary::HashBox::add(const std::byte* data, std::size_t size) {
  // The lock covers hasher, size and digest together, since data and result may come from
  // different threads. Once the digest is fixed, further data is ignored, so the size and digest
  // handed out stay valid.
  std::lock_guard guard(lock_);
  if (digest_) return;
  hasher_.update({reinterpret_cast<const std::uint8_t*>(data), size});
  size_ += static_cast<std::int64_t>(size);
}

// Finishes the hasher on the first call only and returns the stored digest afterwards. Without any
// data it is the digest of empty input with size 0.
FileDigest SystemPhotoLibrary::HashBox::result() {
  std::lock_guard guard(lock_);
  if (!digest_) digest_ = FileDigest{hasher_.finish(), size_};
  return *digest_;
}

// Returns the id the caller must cancel at the platform. Before the id is known only the flag is
// kept, and issued reports it later; after the completion there is nothing left to cancel.
std::optional<PhotoPlatform::RequestID> SystemPhotoLibrary::RequestBox::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
  return finished_ ? std::nullopt : id_;
}

// The completion may run before the platform call has even returned the id, and then the id is not
// kept. A true result means the stop came first and the caller has to cancel this id itself.
bool SystemPhotoLibrary::RequestBox::issued(PhotoPlatform::RequestID id) {
  std::lock_guard guard(lock_);
  if (finished_) return false;
  id_ = id;
  return cancelled_;
}

void SystemPhotoLibrary::RequestBox::finished() {
  std::lock_guard guard(lock_);
  finished_ = true;
  id_.reset();
}

// Keeps the waiter until finish, or resumes it at once when the outcome is already there. Only one
// waiter is held, so a second install before the outcome would replace the first. The resume
// happens outside the lock, so the woken side cannot meet it still held.
void SystemPhotoLibrary::OnceGate::install(std::shared_ptr<Waiter> cont) {
  Outcome outcome;
  {
    std::lock_guard guard(lock_);
    if (!result_) {
      cont_ = std::move(cont);
      return;
    }
    outcome = *result_;
  }
  cont->resume(std::move(outcome));
}

// The first outcome wins, since a stop and the platform's completion can race. It is stored as
// well as passed on, so that a later install still finds it, and the waiter is moved out under the
// lock so that it is resumed once.
void SystemPhotoLibrary::OnceGate::finish(Outcome outcome) {
  std::shared_ptr<Waiter> cont;
  {
    std::lock_guard guard(lock_);
    if (result_) return;
    result_ = outcome;
    cont = std::move(cont_);
  }
  if (cont) cont->resume(std::move(outcome));
}

// ---------------------------------------------------------------------------

SystemPhotoLibrary::SystemPhotoLibrary(std::shared_ptr<PhotoPlatform::Backend> platform)
    : platform_(std::move(platform)) {
  // The methods use the platform without testing it, so null is refused here.
  if (!platform_) throw std::invalid_argument("Fotomediathek ohne Plattform");
}

// Any other number, 0 included, reads as not determined, so an unfamiliar status does not turn
// into full or limited access.
PhotosAccess SystemPhotoLibrary::access(int status) {
  switch (status) {
    case 1: return PhotosAccess::restricted;
    case 2: return PhotosAccess::denied;
    case 3: return PhotosAccess::full;
    case 4: return PhotosAccess::limited;
    default: return PhotosAccess::notDetermined;
  }
}

// Nothing for a number without a row: info then leaves the resource out, and resource cannot match
// it.
std::optional<PhotoResourceKind> SystemPhotoLibrary::kind(std::int64_t type) {
  for (const auto& row : typeTable)
    if (row.type == type) return row.kind;
  return std::nullopt;
}

std::string SystemPhotoLibrary::mediaKind(std::int64_t mediaType) {
  switch (mediaType) {
    case 1: return "photo";
    case 2: return "video";
    case 3: return "audio";
    default: return "unknown";
  }
}

// A missing, non-numeric, oversized, zero or negative value counts as not reported instead of
// becoming a size.
std::optional<std::int64_t> SystemPhotoLibrary::reportedSize(const PhotoPlatform::Resource& resource) {
  if (!resource.fileSize) return std::nullopt;
  const auto size = integerValue(*resource.fileSize);
  if (!size || *size <= 0) return std::nullopt;
  return size;
}

std::vector<std::string> SystemPhotoLibrary::subtypes(const PhotoPlatform::Asset& asset) {
  const std::uint64_t bits = asset.mediaSubtypes;
  std::vector<std::string> names;
  for (const auto& row : subtypeTable)
    if (bits & row.bit) names.emplace_back(row.name);
  // Burst is no bit of the mask; a burst identifier alone is enough, so members other than the
  // representative get the name too.
  if (asset.representsBurst || asset.burstIdentifier) names.emplace_back("burst");
  return names;
}

// The chosen error steers the hashing pass: networkRequired leads to a download or a cloud-only
// mark, networkFailed to retries, resourceMissing to its own counter. Whatever is not recognised
// becomes downloadFailed.
std::exception_ptr SystemPhotoLibrary::map(const PhotoPlatform::Error& error, const std::string& subject) {
  namespace P = PhotoPlatform;
  if (error.domain == P::photosErrorDomain) {
    switch (error.code) {
      case P::userCancelledCode: return cancellation();
      case P::networkAccessRequiredCode: return std::make_exception_ptr(PhotosError::networkRequired(subject));
      case P::networkErrorCode:
        return std::make_exception_ptr(PhotosError::networkFailed(subject, error.localizedDescription));
      case P::resourceMissingCode: return std::make_exception_ptr(PhotosError::resourceMissing(subject));
      default: break;  // classified like any other domain
    }
  }
  // The code counts only together with its domain; the same number from a domain not tested here
  // is no cancellation.
  if (error.domain == P::cocoaErrorDomain && error.code == P::userCancelledCode) return cancellation();
  if (error.domain == P::urlErrorDomain)
    return std::make_exception_ptr(PhotosError::networkFailed(subject, error.localizedDescription));
  return std::make_exception_ptr(PhotosError::downloadFailed(subject, error.localizedDescription));
}

// ---------------------------------------------------------------------------

PhotoAssetInfo SystemPhotoLibrary::info(const PhotoPlatform::Asset& asset) const {
  std::vector<PhotoResourceInfo> resources;
  for (const auto& resource : platform_->assetResources(asset)) {
    const auto resourceKind = kind(resource.type);
    if (!resourceKind) continue;
    resources.push_back({*resourceKind, resource.originalFilename, resource.uniformTypeIdentifier,
                         reportedSize(resource)});
  }
  return PhotoAssetInfo(asset.localIdentifier, asset.creationDate, asset.modificationDate, asset.pixelWidth,
                        asset.pixelHeight, std::move(resources), mediaKind(asset.mediaType), subtypes(asset),
                        asset.burstIdentifier, asset.hasAdjustments);
}

std::shared_ptr<const PhotoPlatform::FetchResult> SystemPhotoLibrary::fetch(
    const std::vector<std::string>& ids) const {
  return platform_->fetchAssetsWithLocalIdentifiers(ids, everyAsset());
}

// Kind and file name must both match, and the first match is taken. An unknown asset and an asset
// without such a resource give the same error. The parameter hides the static function kind, hence
// the qualified call.
PhotoPlatform::Resource SystemPhotoLibrary::resource(const std::string& assetID, PhotoResourceKind kind,
                                                     const std::string& fileName) const {
  if (const auto asset = fetch({assetID})->firstObject()) {
    for (auto& candidate : platform_->assetResources(*asset))
      if (SystemPhotoLibrary::kind(candidate.type) == kind && candidate.originalFilename == fileName)
        return std::move(candidate);
  }
  throw PhotosError::resourceMissing(PhotosError::subjectOf(assetID, fileName));
}

// ---------------------------------------------------------------------------

PhotosAccess SystemPhotoLibrary::authorizationStatus() {
  return access(platform_->authorizationStatus(PhotoPlatform::readWriteAccessLevel));
}

// Blocks until the platform has answered. The callback shares ownership of the continuation, so it
// stays alive for whichever side needs it last.
PhotosAccess SystemPhotoLibrary::requestAccess() {
  auto answer = std::make_shared<Continuation<int>>();
  platform_->requestAuthorization(PhotoPlatform::readWriteAccessLevel,
                                  [answer](int status) { answer->resume(status); });
  return access(answer->wait());
}

void SystemPhotoLibrary::enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop) {
  auto options = everyAsset();
  options.sortKey = "creationDate";
  options.ascending = true;
  const auto assets = platform_->fetchAssets(options);
  const std::int64_t total = assets->count();
  if (total < 1) return;
  // Never more than the total, so that advancing cannot overflow.
  const std::int64_t step = std::min(std::max<std::int64_t>(batchSize, 1), total);
  // With 250 assets and a batch size of 100 the ranges are 0 to 100, 100 to 200 and 200 to 250. A
  // batch size below 1 gives batches of one asset.
  for (std::int64_t start = 0; start < total; start += step) {
    if (stop.stop_requested()) throw CancellationError();
    std::vector<PhotoAssetInfo> batch;
    {
      // The platform's objects of this batch are gone before the body runs.
      const auto objects = assets->objectsAt(start, std::min(total, start + step));
      batch.reserve(objects.size());
      for (const auto& asset : objects) batch.push_back(info(asset));
    }
    body(batch, total);
  }
}

std::optional<PhotoAssetInfo> SystemPhotoLibrary::asset(const std::string& id) {
  const auto found = fetch({id})->firstObject();
  if (!found) return std::nullopt;
  return info(*found);
}

FileDigest SystemPhotoLibrary::streamHash(const std::string& assetID, PhotoResourceKind kind,
                                          const std::string& fileName, bool allowNetwork, std::stop_token stop) {
  // Throws for a missing resource before any request is made, so there is nothing to cancel.
  const auto target = resource(assetID, kind, fileName);
  const PhotoPlatform::RequestOptions options{.networkAccessAllowed = allowNetwork};
  const std::string subject = PhotosError::subjectOf(assetID, fileName);
  // The callbacks hold copies of these pointers, so one that the platform keeps after this call
  // has returned still refers to live objects.
  auto hash = std::make_shared<HashBox>();
  auto request = std::make_shared<RequestBox>();
  auto done = std::make_shared<Continuation<Completed>>();

  // Ends the wait only through the platform: a cancelled request still
  // completes, with the platform's cancellation error.
  std::stop_callback onStop(stop, [&] {
    // Runs on the thread that requests the stop, or right here when the stop came earlier. In that
    // case there is no id yet and only the flag is set, to be picked up after the request is
    // issued.
    if (const auto id = request->cancel()) platform_->cancelDataRequest(*id);
  });
  const auto id = platform_->requestData(
      target, options, [hash](const std::byte* data, std::size_t size) { hash->add(data, size); },
      [hash, done, request](std::optional<PhotoPlatform::Error> error) {
        // Closed before the wait is released, so a stop arriving from now on finds no id to
        // cancel.
        request->finished();
        if (error)
          done->resume(std::move(*error));
        else
          done->resume(hash->result());
      });
  // Covers a stop that came before the id was known: the stop callback could not cancel then, so
  // it is done here.
  if (request->issued(id)) platform_->cancelDataRequest(id);
  auto outcome = done->wait();
  if (const auto* error = std::get_if<PhotoPlatform::Error>(&outcome)) std::rethrow_exception(map(*error, subject));
  return std::get<FileDigest>(std::move(outcome));
}

// A stop releases the caller at once while the platform may still be writing. After
// CancellationError the destination can therefore still appear or change.
void SystemPhotoLibrary::write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                               const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop) {
  const auto target = resource(assetID, kind, fileName);
  const PhotoPlatform::RequestOptions options{.networkAccessAllowed = allowNetwork};
  auto gate = std::make_shared<OnceGate>();

  // When the stop came earlier this finishes the gate before the waiter is installed, and install
  // then resumes it from the stored outcome.
  std::stop_callback onStop(stop, [&gate] { gate->finish({.cancelled = true}); });
  auto waiter = std::make_shared<OnceGate::Waiter>();
  gate->install(waiter);
  // Issued even when already cancelled: the platform's write is never
  // stopped, only no longer awaited, and its late completion finds the gate closed.
  platform_->writeData(target, destination, options,
                       [gate](std::optional<PhotoPlatform::Error> error) { gate->finish({std::move(error)}); });
  // Whichever finished the gate first decides: a write completed before the stop returns normally,
  // even if a stop has been requested since.
  const auto outcome = waiter->wait();
  if (outcome.cancelled) throw CancellationError();
  if (outcome.error) std::rethrow_exception(map(*outcome.error, PhotosError::subjectOf(assetID, fileName)));
}

std::optional<std::filesystem::path> SystemPhotoLibrary::localFile(const std::string& assetID, PhotoResourceKind kind,
                                                                   const std::string& fileName) {
  // A missing asset or resource becomes nothing; exceptions of other types pass through to the
  // caller.
  try {
    return platform_->localFile(resource(assetID, kind, fileName));
  } catch (const PhotosError&) {
    return std::nullopt;
  }
}

void SystemPhotoLibrary::deleteAssets(const std::vector<std::string>& ids) {
  // Duplicates must go first because the number of ids is compared with the number of assets
  // found: a, a, b would want three and find two.
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) distinct.push_back(id);
  // Nothing to delete: no change, so no confirmation for nothing.
  if (distinct.empty()) return;

  const auto found = fetch(distinct);
  const auto wanted = static_cast<std::int64_t>(distinct.size());
  // All or nothing: if one of three assets is missing, the error says 1 of 3 and the platform is
  // not asked to delete the other two.
  const std::int64_t count = found->count();
  if (count != wanted)
    throw PhotosError::resourceMissing(std::to_string(wanted - count) + " von " + std::to_string(wanted) +
                                       " Assets nicht gefunden – nichts gelöscht");

  auto done = std::make_shared<Continuation<std::optional<PhotoPlatform::Error>>>();
  platform_->deleteAssets(found, [done](std::optional<PhotoPlatform::Error> error) { done->resume(std::move(error)); });
  const auto error = done->wait();
  if (!error) return;
  // The user declined the confirmation, whatever the domain says.
  if (error->code == PhotoPlatform::userCancelledCode) throw CancellationError();
  // Passes on the platform's own error instead of using map, which would report a failed deletion
  // as a failed download.
  throw PhotoPlatform::PlatformFailure(*error);
}

}  // namespace orrin
