/*
 * Judges a still image in steps, where the first one to fail decides the verdict: opening it,
 * completeness of the source, the JPEG end marker, and finally a decode.
 */
#include "MetadataEngine/ImageSource.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Platform/TextCase.hpp"

namespace orrin::MetadataReader {

MediaAnalysis analyzeImage(const std::filesystem::path& url) {
  initializeMediaLibraries();
  const auto source = ImageSource::open(url);
  if (!source || source->imageCount() < 1)
    return MediaAnalysis{std::nullopt, IntegrityStatus::undecodable, std::string(detailNoImage), std::nullopt};

  auto meta = metadata(source->properties());
  // Copies `meta` into each result, so a truncated or undecodable image still keeps the metadata
  // read before the check failed.
  auto verdict = [&](IntegrityStatus status, std::optional<std::string_view> detail) {
    return MediaAnalysis{meta, status, detail ? std::optional<std::string>(*detail) : std::nullopt, std::nullopt};
  };
  if (!source->isComplete()) return verdict(IntegrityStatus::truncated, detailIncomplete);

  const auto ext = lowerCased(extensionOf(url.native()));
  // A movie appended to the still can push FF D9 out of the searched tail, so a missing marker
  // alone proves nothing.
  if ((ext == "jpg" || ext == "jpeg") && !jpegHasEndMarker(url) && !isMotionPhoto(url))
    return verdict(IntegrityStatus::truncated, detailNoEndMarker);

  switch (source->decode(256)) {
    case ImageSource::Decode::ok: return verdict(IntegrityStatus::ok, std::nullopt);
    case ImageSource::Decode::truncated: return verdict(IntegrityStatus::truncated, detailIncomplete);
    case ImageSource::Decode::undecodable: break;
  }
  return verdict(IntegrityStatus::undecodable, detailUndecodable);
}

}  // namespace orrin::MetadataReader
