// From contents and recorded locations to files, and the desktop actions
// on them.

#include <QPointer>

#include <algorithm>
#include <set>

#include "AppModel.hpp"
#include "Platform/CheckedPath.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

// Content ids become paths through resolveContent, which contentFiles wraps with a database and
// the source roots and contentResolver narrows to a plain path lookup. The actions build that
// resolver first, resolve inside posted work and deliver the outcome back, where warnings are
// shown and the desktop is asked to reveal or open. A recorded location takes a shorter way: its
// source's root is requested and the relative path joined to it.
const QString noFileWarning = QStringLiteral("Keine Datei im Dateisystem gefunden (nur in Apple Fotos vorhanden).");

// Tries the preferred location first, then copies in other sources. A null database, an unknown
// location and an exception all end as an empty result, so callers cannot tell them apart.
std::optional<AppModel::ContentFile> resolveContent(OrrinDatabase* db, SourceRoots& roots, std::int64_t contentID,
                                                    const std::set<std::int64_t>& skipping) {
  if (!db) return std::nullopt;
  try {
    const auto location = db->readableLocation(contentID);
    // Without a preferred location the other copies are not looked at.
    if (!location) return std::nullopt;
    if (!skipping.contains(location->sourceID))
      if (const auto root = roots.root(location->sourceID))
        if (auto file = joinChecked(*root, location->relPath)) return AppModel::ContentFile{location->sourceID, *file};
    // The preferred copy lies on a place that is away or skipped: the first
    // other present copy whose place answers, matching copies first.
    auto others = db->locations(contentID);
    // Order within each half is kept: mismatching A, matching B, mismatching C, matching D become
    // B, D, A, C. Mismatching copies remain as a last resort.
    std::stable_partition(others.begin(), others.end(), [](const FileLocation& l) { return !l.hashMismatch; });
    for (const auto& other : others) {
      // The preferred source is passed over entirely, having been tried or skipped above. With the
      // preferred copy in source 3 and others in 3, 5 and 7, source 5 is asked first and 7 only if
      // 5 yields no path.
      if (other.sourceKind == SourceKind::applePhotos || other.availability != Availability::local ||
          other.missingSince || other.sourceID == location->sourceID || skipping.contains(other.sourceID))
        continue;
      if (const auto root = roots.root(other.sourceID))
        if (auto file = joinChecked(*root, other.relPath)) return AppModel::ContentFile{other.sourceID, *file};
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Skips no source and drops the source id, for callers that need just the path.
std::function<std::optional<std::filesystem::path>(std::int64_t)> AppModel::contentResolver() const {
  return [files = contentFiles()](std::int64_t contentID) -> std::optional<std::filesystem::path> {
    if (auto found = files(contentID, {})) return std::move(found->file);
    return std::nullopt;
  };
}

// The database is chosen when the function is made, the sources to skip at each call of it.
AppModel::ContentFiles AppModel::contentFiles() const {
  // Holds what it reads, not the model: a job or a read stuck on a storage
  // place may call it after the model has ended.
  return [db = reader_ ? reader_.get() : db_.get(), roots = roots_](std::int64_t contentID,
                                                                    const std::set<std::int64_t>& skipping) {
    return resolveContent(db, *roots, contentID, skipping);
  };
}

void AppModel::url(std::int64_t contentID, QObject* context,
                   std::function<void(std::optional<std::filesystem::path>)> done) {
  postActionWork([to = receiver(context), resolve = contentResolver(), contentID, done = std::move(done)] {
    auto url = resolve(contentID);
    deliver(to, [done, url] { done(url); });
  });
}

// An Apple Photos location has no path here and is answered before this returns; other answers
// come through the callback of root, so callers must cope with both orders.
void AppModel::url(const FileLocation& location, QObject* context,
                   std::function<void(std::optional<std::filesystem::path>)> done) {
  if (location.sourceKind == SourceKind::applePhotos) return done(std::nullopt);
  root(location.sourceID, context, [done, relPath = location.relPath](std::optional<std::filesystem::path> root) {
    done(root ? joinChecked(*root, relPath) : std::nullopt);
  });
}

void AppModel::revealContents(const std::vector<std::int64_t>& contentIDs) {
  // The posted part works on its captured resolver; the model is touched only in the part
  // delivered to it.
  postActionWork([this, to = receiver(this), resolve = contentResolver(), contentIDs] {
    std::vector<std::filesystem::path> files;
    for (const auto id : contentIDs)
      if (auto url = resolve(id)) files.push_back(std::move(*url));
    deliver(to, [this, files] {
      // Ids without a file are dropped quietly: of three ids with one unresolved, two files are
      // revealed. The warning comes only when none is left.
      if (files.empty()) return warn(noFileWarning);
      ports_.desktop->reveal(files);
    });
  });
}

void AppModel::openContent(std::int64_t contentID, const std::optional<DesktopApplication>& application) {
  postFileWork([this, to = receiver(this), resolve = contentResolver(), desktop = ports_.desktop, contentID,
                application] {
    const auto file = resolve(contentID);
    // The desktop's associations are read here, off the UI thread.
    const bool handled = file && (application || desktop->canOpen(*file));
    deliver(to, [this, file, handled, application] {
      if (!file) return warn(noFileWarning);
      const auto noApplication = [&] {
        warn(QStringLiteral("Keine App kann „%1“ öffnen – „Öffnen mit …“ wählen, z. B. VLC.")
                 .arg(toQString(file->filename())));
      };
      // A chosen application that fails shows nothing; the default one names the way out.
      if (application) ports_.desktop->openWith(*file, *application);
      else if (!handled || !ports_.desktop->open(*file)) noApplication();
    });
  });
}

// A content without a file gives an empty list, the same answer as a file no application is found
// for.
void AppModel::applications(std::int64_t contentID, QObject* context,
                            std::function<void(std::vector<DesktopApplication>)> done) {
  postActionWork([to = receiver(context), resolve = contentResolver(), desktop = ports_.desktop, contentID,
                  done = std::move(done)] {
    std::vector<DesktopApplication> found;
    if (const auto file = resolve(contentID)) found = desktop->applications(*file);
    deliver(to, [done, found = std::move(found)] { done(found); });
  });
}

// Stays silent when no path results, where revealContents would warn.
void AppModel::reveal(const FileLocation& location) {
  url(location, this, [this](std::optional<std::filesystem::path> file) {
    if (file) ports_.desktop->reveal({*file});
  });
}

}  // namespace orrin
