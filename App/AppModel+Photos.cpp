// The photo library as a source: its authorization, the one "Apple Fotos"
// source and its scan. Asking the library may block (a prompt, a folder
// read), so it never happens on the UI thread.

#include <QPointer>

#include <algorithm>

#include "AppModel.hpp"
#include "Providers/PhotosProvider.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

const std::string photoLibraryName = "Apple Fotos";

std::string scanSentence(const PhotosProvider::ScanOutcome& outcome) {
  auto sentence = std::to_string(outcome.assets) + " Assets mit " + std::to_string(outcome.summary.filesSeen) +
                  " Ressourcen erfasst, " + std::to_string(outcome.incompleteAssets) +
                  " ohne Original. Als Nächstes „Originale prüfen“.";
  // On Linux the stand-in library's description file grants the access.
  if (outcome.access == PhotosAccess::limited)
    sentence += " Nur eingeschränkter Zugriff: Ergebnis unvollständig, nichts wird als fehlend gewertet. "
                "Vollzugriff in der Mediathek-Beschreibung „library.json“ erteilen.";
  return sentence;
}

}  // namespace

std::optional<Source> AppModel::applePhotos() const {
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [](const Source& s) { return s.kind == SourceKind::applePhotos; });
  if (it == sources_.end()) return std::nullopt;
  return *it;
}

void AppModel::checkPhotosAccess() {
  postFileWork([this, library = photoLibrary_] {
    const auto access = library ? library->authorizationStatus() : PhotosAccess::restricted;
    deliver(this, [this, access] { setPhotosAccess(access); });
  });
}

void AppModel::connectApplePhotos() {
  if (!db_ || job_) return;
  postFileWork([this, library = photoLibrary_] {
    const auto access = library ? library->requestAccess() : PhotosAccess::restricted;
    deliver(this, [this, access] { connectWith(access); });
  });
}

void AppModel::connectWith(PhotosAccess access) {
  setPhotosAccess(access);
  if (!canRead(access)) {
    warn(QStringLiteral("Apple Fotos nicht verbunden: %1. %2")
             .arg(toQString(title(access)), toQString(explanation(access))));
    return;
  }
  if (const auto existing = applePhotos()) return run(toQString("Scan " + existing->name), photoLibraryScan(*existing));
  // Looked up again on the writer, after every earlier registration: two
  // quick connections still make one source.
  change<bool>(
      this,
      [](OrrinDatabase& db) {
        const auto sources = db.sources();
        if (std::none_of(sources.begin(), sources.end(),
                         [](const Source& s) { return s.kind == SourceKind::applePhotos; }))
          db.addSource(SourceKind::applePhotos, photoLibraryName, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt);
        return true;
      },
      [this](bool) {
        refresh([this] {
          if (const auto added = applePhotos()) run(toQString("Scan " + added->name), photoLibraryScan(*added));
        });
      },
      [this](const Failure& failure) { setErrorMessage(failure.text); });
}

AppModel::Work AppModel::photoLibraryScan(const Source& source) const {
  return [library = photoLibrary_, source](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
    if (!library) throw OrrinError::photosAccessDenied();
    return scanSentence(PhotosProvider(db, *library).scan(source, 500, progress, stop));
  };
}

void AppModel::openPhotosPrivacySettings() {}

}  // namespace orrin
