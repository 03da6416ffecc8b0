// Thumbnails of contents: from memory, the disk cache, the file, or the
// photo library, made off the UI thread.

#include <unistd.h>

#include <QImage>
#include <QPointer>
#include <QSaveFile>

#include <atomic>
#include <cctype>
#include <regex>
#include <set>

#include "AppModel.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/PathNames.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

std::string cacheFileName(const Bytes& digest, int size) {
  return hexString(digest) + "_" + std::to_string(size) + ".jpg";
}

/// Writes through a temporary file renamed into place, so a reader never
/// sees half a JPEG; a folder that cannot be written simply stays without.
void writeJPEG(const QImage& image, const std::filesystem::path& file) {
  QSaveFile out(toQString(file));
  if (!out.open(QIODevice::WriteOnly)) return;
  if (image.save(&out, "JPEG", 80)) out.commit();
  else out.cancelWriting();
}

/// The extension of a library resource's file name when it is a plain one;
/// the thumbnailer tells videos from stills by it.
std::string safeExtension(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || fileName.size() - dot > 6) return {};
  const auto extension = fileName.substr(dot + 1);
  for (unsigned char c : extension)
    if (!std::isalnum(c)) return {};
  return extension.empty() ? std::string() : "." + extension;
}

/// The thumbnail of the library asset's first resource, made where the
/// library keeps it or from a private copy of it.
std::optional<QImage> libraryThumbnail(PhotoLibrary& library, const std::string& assetID, std::int64_t contentID,
                                       int size, const std::filesystem::path& folder, std::int64_t copyLimit) {
  try {
    const auto access = library.authorizationStatus();
    if (access != PhotosAccess::full && access != PhotosAccess::limited) return std::nullopt;
    const auto asset = library.asset(assetID);
    if (!asset || asset->resources.empty()) return std::nullopt;
    const auto& resource = asset->resources.front();
    // A resource the library keeps as a file here is read in place, as a
    // source's file is: a video gives its first frame without being copied.
    // Its file name in the library tells a video, whatever the data file is called.
    if (const auto local = library.localFile(assetID, resource.kind, resource.fileName)) {
      const auto bitmap = MediaTypes::isVideo(extensionOf(resource.fileName))
                              ? Thumbnailer::videoThumbnail(*local, size)
                              : Thumbnailer::thumbnail(*local, size);
      return bitmap ? std::optional(toImage(*bitmap)) : std::nullopt;
    }
    // Otherwise the library hands out only whole resources: one goes to a
    // private temporary file, never over the network, and is thumbnailed
    // from there; only when its reported size is within the limit, so no
    // long video is copied for one frame.
    if (!resource.expectedSize || *resource.expectedSize > copyLimit) return std::nullopt;
    static std::atomic<std::uint64_t> counter{0};
    const auto temporary = folder / (".library-" + std::to_string(::getpid()) + "-" + std::to_string(contentID) + "-" +
                                     std::to_string(++counter) + safeExtension(resource.fileName));
    std::optional<QImage> image;
    try {
      library.write(assetID, resource.kind, resource.fileName, temporary, false);
      if (const auto bitmap = Thumbnailer::thumbnail(temporary, size)) image = toImage(*bitmap);
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return image;
  } catch (...) {
    return std::nullopt;
  }
}

/// What a thumbnail read uses, held by the read itself: a read left behind
/// on a storage place that does not answer may outlive the model.
struct ThumbnailReading {
  OrrinDatabase& db;
  AppModel::ContentFiles resolve;
  std::shared_ptr<SourceRoots> roots;
  std::function<std::optional<Bitmap>(const std::filesystem::path&, int maxPixelSize)> picture;
  HangGuard hang;
  std::shared_ptr<PhotoLibrary> library;
  std::filesystem::path folder;
  std::int64_t copyLimit;

  std::optional<QImage> fromLibrary(std::int64_t contentID, int size) const {
    if (!library) return std::nullopt;
    std::optional<std::string> assetID;
    try {
      assetID = db.photoAssetID(contentID);
    } catch (...) {
    }
    if (!assetID) return std::nullopt;
    // The library's folder may stop answering as a source's can: the read is
    // given up at the probe timeout.
    try {
      const auto into = folder.empty() ? std::filesystem::temp_directory_path() : folder;
      auto image = hang.run("library-thumbnail:" + std::to_string(contentID),
                            [library = library, assetID = *assetID, contentID, size, into, limit = copyLimit] {
                              return libraryThumbnail(*library, assetID, contentID, size, into, limit);
                            });
      return image ? *image : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  }
};

}  // namespace

void AppModel::thumbnail(std::int64_t contentID, int size, QObject* context, std::function<void(QImage)> done) {
  if (const auto* cached = thumbnails_.object(contentID)) return done(*cached);
  if (!db_) return done({});
  auto& waiters = thumbnailWaiters_[contentID];
  waiters.emplace_back(QPointer<QObject>(context), std::move(done));
  if (waiters.size() > 1) return;
  ThumbnailReading reading{reader_ ? *reader_ : *db_, contentFiles(), roots_, ports_.picture, probeGuard_, photoLibrary_,
                           thumbnailDirectory_, thumbnailCopyLimit_};
  postFileWork([this, to = receiver(this), reading = std::move(reading), contentID, size] {
    std::optional<Bytes> digest;
    try {
      digest = reading.db.sha256(contentID);
    } catch (...) {
    }
    const auto file = digest && !reading.folder.empty() ? reading.folder / cacheFileName(*digest, size)
                                                        : std::filesystem::path();
    QImage image;
    bool fresh = false;
    if (digest && (file.empty() || !image.load(toQString(file), "JPEG"))) {
      // A file on a storage place that stops answering must not keep this
      // thread: the read is given up at the probe timeout, that place is
      // skipped for every content from then on, and the picture comes from
      // the next copy. This request passes over the place at once, before
      // the probe that says so has reached anyone; the places are probed
      // again, so the screens say so.
      std::set<std::int64_t> givenUp;
      while (const auto found = reading.resolve(contentID, givenUp)) {
        std::optional<std::optional<Bitmap>> bitmap;
        try {
          bitmap = reading.roots->read(found->file, [picture = reading.picture, file = found->file, size] {
            return picture(file, size);
          });
        } catch (...) {
        }
        if (bitmap) {
          if (*bitmap) image = toImage(**bitmap);
          break;
        }
        deliver(to, [this] { recheckReachability(); });
        givenUp.insert(found->sourceID);
      }
      if (image.isNull()) image = reading.fromLibrary(contentID, size).value_or(QImage());
      fresh = !image.isNull();
    }
    deliver(to, [this, contentID, image] {
      if (!image.isNull()) thumbnails_.insert(contentID, new QImage(image));
      const auto waiters = thumbnailWaiters_.extract(contentID);
      if (waiters.empty()) return;
      for (const auto& [guard, done] : waiters.mapped())
        if (guard) done(image);
    });
    if (fresh && !file.empty()) writeJPEG(image, file);
  });
}

std::int64_t AppModel::pruneThumbnailCache(const std::filesystem::path& directory,
                                           const std::unordered_set<std::string>& keeping) {
  static const std::regex ownName("([0-9a-f]{64})_[0-9]+\\.jpg");
  std::int64_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::smatch match;
    // Only files this cache wrote are ever removed.
    if (!std::regex_match(name, match, ownName) || keeping.contains(match[1].str())) continue;
    std::error_code failed;
    if (std::filesystem::remove(it->path(), failed)) ++removed;
  }
  return removed;
}

}  // namespace orrin
