// The photo library as a source: its authorization, the one "Apple Fotos"
// source and its scan. Asking the library may block (a prompt, a folder
// read), so it never happens on the UI thread.

#include <QPointer>

#include <algorithm>

#include "AppModel.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

const std::string photoLibraryName = "Apple Fotos";

}  // namespace

std::optional<Source> AppModel::applePhotos() const {
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [](const Source& s) { return s.kind == SourceKind::applePhotos; });
  if (it == sources_.end()) return std::nullopt;
  return *it;
}

void AppModel::checkPhotosAccess() {
  postFileWork([this, to = receiver(this), library = photoLibrary_] {
    const auto access = library ? library->authorizationStatus() : PhotosAccess::restricted;
    deliver(to, [this, access] { setPhotosAccess(access); });
  });
}

void AppModel::connectApplePhotos() {
  if (!db_ || job_) return;
  postFileWork([this, to = receiver(this), library = photoLibrary_] {
    const auto access = library ? library->requestAccess() : PhotosAccess::restricted;
    deliver(to, [this, access] { connectWith(access); });
  });
}

void AppModel::connectWith(PhotosAccess access) {
  setPhotosAccess(access);
  if (!canRead(access)) {
    warn(QStringLiteral("Apple Fotos nicht verbunden: %1. %2")
             .arg(toQString(title(access)), toQString(explanation(access))));
    return;
  }
  if (const auto existing = applePhotos()) return run(toQString("Scan " + existing->name), scanWork(*existing));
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
          if (const auto added = applePhotos()) run(toQString("Scan " + added->name), scanWork(*added));
        });
      },
      [this](const Failure& failure) { setErrorMessage(failure.text); });
}

void AppModel::openPhotosPrivacySettings() {}

}  // namespace orrin
