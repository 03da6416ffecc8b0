/*
 * Builds the asset record and the photo error values that carry their finished German message.
 * Each error factory fills only the payload its case needs and passes through one private
 * constructor, which composes the text once from the stored fields. Later reads such as what()
 * therefore return a stored string and format nothing. Nothing here touches a library or keeps
 * shared state.
 */
#include "Providers/PhotoLibrary.hpp"

#include <algorithm>

namespace orrin {

namespace {

bool hasEditOrAdjustment(const std::vector<PhotoResourceInfo>& resources) {
  return std::any_of(resources.begin(), resources.end(),
                     [](const PhotoResourceInfo& r) { return isEdit(r.kind) || isAdjustment(r.kind); });
}

/// The platform's reason is often a sentence of its own; ours follows it with ". ".
std::string withoutFullStop(std::string reason) {
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  // "Offline. " becomes "Offline", so the appended ". " does not double the stop. A reason made
  // only of stops and spaces ends up empty.
  return reason;
}

// The constructor passes its already initialised members, not the moved-from parameters; this
// relies on description_ being declared after the other fields.
std::string describe(PhotosError::Case c, const std::string& subject, std::int64_t expected,
                     std::int64_t received, const std::string& reason) {
  using Case = PhotosError::Case;
  switch (c) {
    case Case::resourceMissing:
      return "Ressource nicht mehr vorhanden (in Apple Fotos gelöscht oder ersetzt): " + subject;
    case Case::networkRequired:
      return "Original liegt nur in iCloud und wurde nicht geladen: " + subject +
             ". Abruf aus iCloud erlauben und erneut prüfen.";
    // The received count is printed first: expected 1000 and received 400 give "400 von 1000
    // Bytes".
    case Case::incomplete:
      return "Download unvollständig (" + std::to_string(received) + " von " + std::to_string(expected) +
             " Bytes): " + subject + ". Netzwerk prüfen und erneut versuchen.";
    case Case::downloadFailed:
      return "Abruf fehlgeschlagen: " + subject + " – " + withoutFullStop(reason) +
             ". Häufige Ursachen: keine Internetverbindung, iCloud nicht angemeldet oder "
             "iCloud-Speicher nicht erreichbar.";
    case Case::networkFailed:
      return "iCloud vorübergehend nicht erreichbar: " + subject + " – " + withoutFullStop(reason) +
             ". Wird beim nächsten Lauf erneut versucht.";
  }
  // Reached only for a value outside the enumerators, so a new case without its own branch would
  // show the bare subject.
  return subject;
}

}  // namespace

// The flag is computed from this->resources because the parameter of the same name has been moved
// from by then. This needs resources to be declared before hasAdjustments. Changing resources
// later does not update the flag.
PhotoAssetInfo::PhotoAssetInfo(std::string localIdentifier, std::optional<Date> creationDate,
                               std::optional<Date> modificationDate, std::int64_t pixelWidth,
                               std::int64_t pixelHeight, std::vector<PhotoResourceInfo> resources,
                               std::string mediaKind, std::vector<std::string> subtypes,
                               std::optional<std::string> burstID, bool hasAdjustments)
    : localIdentifier(std::move(localIdentifier)),
      creationDate(creationDate),
      modificationDate(modificationDate),
      pixelWidth(pixelWidth),
      pixelHeight(pixelHeight),
      resources(std::move(resources)),
      mediaKind(std::move(mediaKind)),
      subtypes(std::move(subtypes)),
      burstID(std::move(burstID)),
      hasAdjustments(hasAdjustments || hasEditOrAdjustment(this->resources)) {}

// ---------------------------------------------------------------------------

PhotosError::PhotosError(Case c, std::string subject, std::int64_t expected, std::int64_t received,
                         std::string reason)
    : case_(c),
      subject_(std::move(subject)),
      expected_(expected),
      received_(received),
      reason_(std::move(reason)),
      description_(describe(case_, subject_, expected_, received_, reason_)) {}

// Unused sizes stay 0 and the reason empty, so two such errors are equal exactly when their
// subjects match.
PhotosError PhotosError::resourceMissing(std::string subject) {
  return {Case::resourceMissing, std::move(subject), 0, 0, {}};
}

PhotosError PhotosError::networkRequired(std::string subject) {
  return {Case::networkRequired, std::move(subject), 0, 0, {}};
}

PhotosError PhotosError::incomplete(std::string subject, std::int64_t expected, std::int64_t received) {
  return {Case::incomplete, std::move(subject), expected, received, {}};
}

// The reason is stored untrimmed; only the message drops its trailing stop, so equality still
// tells "Offline" from "Offline.".
PhotosError PhotosError::downloadFailed(std::string subject, std::string reason) {
  return {Case::downloadFailed, std::move(subject), 0, 0, std::move(reason)};
}

PhotosError PhotosError::networkFailed(std::string subject, std::string reason) {
  return {Case::networkFailed, std::move(subject), 0, 0, std::move(reason)};
}

// "AB12/L0/001" and "IMG_1.HEIC" give "AB12/L0/001/IMG_1.HEIC". As the identifier may contain
// slashes itself, the first slash does not mark where the file name begins.
std::string PhotosError::subjectOf(std::string_view assetID, std::string_view fileName) {
  std::string subject(assetID);
  subject += '/';
  subject += fileName;
  return subject;
}

}  // namespace orrin
