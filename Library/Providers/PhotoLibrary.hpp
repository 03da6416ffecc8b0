#pragma once
// The photo library as the services see it: plain records for assets and
// their resources, the authorization state, the errors of reading a
// resource, the `PhotoLibrary` interface every backend implements, and the
// stored relative path of a resource ("<asset id>/<kind>/<file name>").

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Platform/Clock.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Providers/PhotoResourceKind.hpp"

namespace orrin {

/// One resource of an asset: the original photo, the paired video of a
/// Live Photo, an edited rendition, adjustment data and so on.
struct PhotoResourceInfo {
  PhotoResourceKind kind = PhotoResourceKind::photo;
  /// The resource's original file name as the library reports it. Outside
  /// input: it may be anything, see `PhotosProvider::isSafeFileName`.
  std::string fileName;
  /// Uniform type identifier of the resource's data.
  std::optional<std::string> uti;
  /// Size in bytes the library reports; absent when it reports no positive size.
  std::optional<std::int64_t> expectedSize;

  bool operator==(const PhotoResourceInfo&) const = default;
};

/// One asset of the library.
struct PhotoAssetInfo {
  /// The media kinds an asset can have.
  static constexpr std::array<std::string_view, 4> mediaKinds{"photo", "video", "audio", "unknown"};
  /// The subtype names, in the order in which `subtypes` lists them.
  static constexpr std::array<std::string_view, 10> subtypeVocabulary{
      "live", "panorama", "screenshot", "hdr", "depth", "high_frame_rate", "timelapse",
      "streamed", "cinematic", "burst"};

  /// The library's local identifier; may itself contain "/".
  std::string localIdentifier;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  /// In the order the library lists them.
  std::vector<PhotoResourceInfo> resources;
  /// One of `mediaKinds`.
  std::string mediaKind = "unknown";
  /// Names from `subtypeVocabulary`, in its order, each at most once.
  std::vector<std::string> subtypes;
  std::optional<std::string> burstID;
  /// The asset has been edited. The constructor sets it whenever an edit or
  /// adjustment resource is present, whatever flag it was given.
  bool hasAdjustments = false;

  PhotoAssetInfo() = default;
  PhotoAssetInfo(std::string localIdentifier, std::optional<Date> creationDate,
                 std::optional<Date> modificationDate, std::int64_t pixelWidth, std::int64_t pixelHeight,
                 std::vector<PhotoResourceInfo> resources, std::string mediaKind,
                 std::vector<std::string> subtypes, std::optional<std::string> burstID, bool hasAdjustments);

  bool operator==(const PhotoAssetInfo&) const = default;
};

// ---------------------------------------------------------------------------

/// The authorization for reading and writing the photo library.
enum class PhotosAccess { notDetermined, full, limited, denied, restricted };

template <>
struct EnumTable<PhotosAccess> {
  struct Row {
    PhotosAccess value;
    std::string_view text;
    std::string_view title;
    std::string_view explanation;
    bool canRead;
  };
  // Linux has no privacy settings for a photo library: the explanations
  // point to where the access of the folder-backed library is decided.
  static constexpr std::array rows{
      Row{PhotosAccess::notDetermined, "notDetermined", "Noch nicht angefragt",
          "Ambrelon hat noch nicht gefragt. „Apple Fotos verbinden“ zeigt die Systemabfrage – dort "
          "„Vollzugriff“ bzw. „Zugriff erlauben“ wählen.",
          false},
      Row{PhotosAccess::full, "full", "Vollzugriff",
          "Die gesamte Mediathek einschließlich iCloud-Fotos ist lesbar.", true},
      Row{PhotosAccess::limited, "limited", "Eingeschränkter Zugriff",
          "Nur ausgewählte Fotos sind sichtbar – die Mediathek wird nicht vollständig erfasst und nichts "
          "wird als fehlend gewertet. Vollzugriff in der Beschreibung der Mediathek („library.json“) erteilen.",
          true},
      Row{PhotosAccess::denied, "denied", "Zugriff verweigert",
          "Der Zugriff wurde abgelehnt. In der Beschreibung der Mediathek („library.json“) den Zugriff "
          "erlauben und erneut verbinden.",
          false},
      Row{PhotosAccess::restricted, "restricted", "Zugriff gesperrt",
          "Auf diesem Rechner ist keine Fotos-Mediathek eingerichtet oder ihr Zugriff ist gesperrt; Ambrelon "
          "kann ihn nicht freigeben. Eine Mediathek wird mit der Umgebungsvariablen ORRIN_PHOTO_LIBRARY angegeben.",
          false},
  };
};

/// The state's name on the photo-library screen.
constexpr std::string_view title(PhotosAccess a) { return row(a).title; }
/// The sentence shown under the title.
constexpr std::string_view explanation(PhotosAccess a) { return row(a).explanation; }
/// Full and limited access may read the library.
constexpr bool canRead(PhotosAccess a) { return row(a).canRead; }

// ---------------------------------------------------------------------------

/// A failure of reading, writing or deleting photo-library items. Every case
/// carries a subject first: for a resource its asset id, "/" and file name.
/// `what()` is the German description the user sees.
class PhotosError : public std::exception {
 public:
  enum class Case { resourceMissing, networkRequired, incomplete, downloadFailed, networkFailed };

  /// The resource no longer exists (deleted or replaced in the library).
  static PhotosError resourceMissing(std::string subject);
  /// The data lies only in the cloud and the network was not allowed.
  static PhotosError networkRequired(std::string subject);
  /// Fewer (or more) bytes arrived than the library announced.
  static PhotosError incomplete(std::string subject, std::int64_t expected, std::int64_t received);
  /// The download failed for good.
  static PhotosError downloadFailed(std::string subject, std::string reason);
  /// The cloud could not be reached for now; worth retrying.
  static PhotosError networkFailed(std::string subject, std::string reason);

  /// The subject of an error about one resource: asset id, "/", file name.
  static std::string subjectOf(std::string_view assetID, std::string_view fileName);

  Case kind() const { return case_; }
  const std::string& subject() const { return subject_; }
  std::int64_t expected() const { return expected_; }
  std::int64_t received() const { return received_; }
  const std::string& reason() const { return reason_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  /// Same case and equal payloads.
  bool operator==(const PhotosError& other) const {
    return case_ == other.case_ && subject_ == other.subject_ && expected_ == other.expected_ &&
           received_ == other.received_ && reason_ == other.reason_;
  }

 private:
  PhotosError(Case c, std::string subject, std::int64_t expected, std::int64_t received, std::string reason);

  Case case_;
  std::string subject_;
  std::int64_t expected_ = 0;
  std::int64_t received_ = 0;
  std::string reason_;
  std::string description_;
};

// ---------------------------------------------------------------------------

/// The system photo library behind an interface of its own, so that scan,
/// hashing, import and deletion run against any backend. A backend keeps no
/// mutable state shared between calls: every operation may run on several
/// threads at once. Operations that wait for the library take a stop token
/// and throw CancellationError once it is triggered.
class PhotoLibrary {
 public:
  /// Called once per batch of an enumeration: the batch and the library's
  /// asset count when the enumeration began.
  using BatchBody = std::function<void(const std::vector<PhotoAssetInfo>& batch, std::int64_t total)>;

  virtual ~PhotoLibrary() = default;

  /// The current authorization for reading and writing; never prompts.
  virtual PhotosAccess authorizationStatus() = 0;

  /// Asks for read-write access: prompts when the user has not decided yet
  /// and returns the answer, otherwise returns the current state at once.
  virtual PhotosAccess requestAccess() = 0;

  /// Delivers every asset the library holds when the call begins exactly
  /// once (hidden assets and burst members included), sorted by creation
  /// date, in batches of max(batchSize, 1); the next batch is built only
  /// after `body` returned. An empty library never calls `body`. The stop
  /// token is checked before each batch; whatever `body` throws ends the
  /// enumeration and passes through unchanged.
  virtual void enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop = {}) = 0;

  /// The asset with that local identifier, hidden and burst assets included.
  virtual std::optional<PhotoAssetInfo> asset(const std::string& id) = 0;

  /// SHA-256 and byte count of the first resource of the asset whose kind
  /// and file name match exactly. Does not compare against the expected
  /// size. Throws PhotosError (resourceMissing when there is no such
  /// resource) or CancellationError.
  virtual FileDigest streamHash(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                                bool allowNetwork, std::stop_token stop = {}) = 0;

  /// Writes the bytes of the addressed resource to a new file at
  /// `destination`. Errors as `streamHash`. On cancellation the call
  /// returns at once; the file may still appear afterwards, so callers
  /// write to a temporary name of their own.
  virtual void write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                     const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop = {}) = 0;

  /// The file on this machine that holds the addressed resource's data, to
  /// be read in place and never written; nothing when the library keeps
  /// none that it hands out (data only in the cloud, no such resource, no
  /// access), and then only `write` gives the bytes.
  virtual std::optional<std::filesystem::path> localFile(const std::string& assetID, PhotoResourceKind kind,
                                                         const std::string& fileName) {
    (void)assetID, (void)kind, (void)fileName;
    return std::nullopt;
  }

  /// Deletes the assets in one change, all or nothing, after the user's
  /// confirmation. When not every distinct id is found nothing is deleted
  /// and PhotosError::resourceMissing("<n> von <m> Assets nicht gefunden –
  /// nichts gelöscht") is thrown; a declined confirmation throws
  /// CancellationError; other failures pass through as the library reports them.
  virtual void deleteAssets(const std::vector<std::string>& ids) = 0;
};

}  // namespace orrin
