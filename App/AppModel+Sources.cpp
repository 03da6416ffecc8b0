// Registering, reassigning and removing sources. A registered folder is
// only read: nothing here touches a file in it.

#include <QPointer>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Core/Counted.hpp"
#include "Platform/CheckedPath.hpp"

namespace orrin {

namespace {

QString dialogMessage(SourceKind kind) {
  switch (kind) {
    case SourceKind::nas:
      return QStringLiteral("Ordner für das Archiv wählen (NAS-Freigabe oder externe Festplatte). Importe werden "
                            "dort direkt in Jahres- und Monatsordnern (JJJJ/MM) abgelegt.");
    case SourceKind::googleTakeout:
      return QStringLiteral("Entpackten Google-Takeout-Ordner wählen (ZIP vorher im Dateimanager entpacken).");
    case SourceKind::oneDrive:
      return QStringLiteral("OneDrive-Ordner wählen (den Ordner, den der OneDrive-Client abgleicht, meist "
                            "„OneDrive“ im persönlichen Ordner). Fotos dort vollständig herunterladen lassen – "
                            "Platzhalter werden nicht gelesen.");
    default:
      return QStringLiteral("Ordner für „%1“ wählen").arg(toQString(title(kind)));
  }
}

/// Where OneDrive clients keep their folder: "OneDrive" in the home folder
/// of the user's account entry (not $HOME), else that home folder. Reads
/// the account database and the disk: never on the UI thread.
std::optional<std::filesystem::path> oneDriveStartFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      *found->pw_dir != '/')
    return std::nullopt;
  const std::filesystem::path home = found->pw_dir;
  std::error_code ec;
  if (std::filesystem::is_directory(home / "OneDrive", ec)) return home / "OneDrive";
  return home;
}

/// The chosen folder as it is stored and named: without "." and ".." steps
/// and without a trailing separator.
std::filesystem::path chosenFolder(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

/// How many of a source's recorded files a reassignment looks for in the
/// chosen folder: one found is enough, none of these is taken as none.
constexpr std::int64_t reassignmentSample = 1000;

std::string sourceName(SourceKind kind, const std::filesystem::path& folder,
                       const SourceAccess::VolumeIdentity& volume) {
  const auto last = folder.filename().string();
  if (kind != SourceKind::externalArchive) return last;
  return volume.name.value_or("Datenträger") + " – " + last;
}

}  // namespace

void AppModel::addSource(SourceKind kind, const std::optional<QString>& message) {
  if (!db_) return;
  if (kind == SourceKind::applePhotos) return connectApplePhotos();
  if (kind == SourceKind::nas && archive()) {
    setErrorMessage(QStringLiteral("Es ist bereits ein Archiv festgelegt. Zuerst das bestehende Archiv im Bereich "
                                   "„Archiv“ entfernen."));
    return;
  }
  FolderRequest request{message.value_or(dialogMessage(kind)), QStringLiteral("Hinzufügen"), std::nullopt};
  if (kind != SourceKind::oneDrive) return chooseNewFolder(kind, std::move(request));
  postFileWork([this, to = receiver(this), kind, request]() mutable {
    request.startFolder = oneDriveStartFolder();
    deliver(to, [this, kind, request] { chooseNewFolder(kind, request); });
  });
}

void AppModel::chooseNewFolder(SourceKind kind, FolderRequest request) {
  QPointer<QObject> self(this);
  chooseFolder(request, [this, self, kind](std::optional<std::filesystem::path> chosen) {
    if (!self || !chosen) return;
    const auto folder = chosenFolder(*chosen);
    rejectOverlap(folder.string(), kind, std::nullopt, toQString(folder), this, [this, kind, folder](bool rejected) {
      if (rejected) return;
      examineFolder(folder, [this, kind, folder](Bytes bookmark, SourceAccess::VolumeIdentity volume) {
        change<std::int64_t>(
            this,
            [kind, folder, bookmark, volume](OrrinDatabase& db) {
              return db.addSource(kind, sourceName(kind, folder, volume), folder.string(), bookmark, volume.uuid,
                                  volume.name);
            },
            [this](std::int64_t id) {
              // Ids of removed sources come back; a root cached under one
              // belongs to the removed source.
              roots_->forget(id);
              refresh();
            },
            [this](const Failure& failure) {
              setErrorMessage(failure.text);
              refresh();
            });
      });
    });
  });
}

void AppModel::reassignSource(const Source& source) {
  if (!db_ || source.kind == SourceKind::applePhotos) return;
  // A folder known to be away is not waited for: the dialog opens at home.
  FolderRequest request{QStringLiteral("Ordner für „%1“ erneut zuordnen").arg(toQString(source.name)),
                        QStringLiteral("Zuordnen"),
                        source.rootPath && isOnline(source) ? std::optional<std::filesystem::path>(*source.rootPath)
                                                            : std::nullopt};
  QPointer<QObject> self(this);
  chooseFolder(request, [this, self, source](std::optional<std::filesystem::path> chosen) {
    if (!self || !chosen) return;
    const auto folder = chosenFolder(*chosen);
    rejectOverlap(folder.string(), source.kind, source.id, toQString(folder), this,
                  [this, source, folder](bool rejected) {
                    if (rejected) return;
                    load<OrrinDatabase::RecordedFiles>(
                        this, [id = source.id](OrrinDatabase& db) { return db.recordedFiles(id, reassignmentSample); },
                        [this, source, folder](OrrinDatabase::RecordedFiles recorded) {
                          examineReassignment(source, folder, std::move(recorded));
                        },
                        [this](const Failure& failure) { setErrorMessage(failure.text); });
                  });
  });
}

void AppModel::examineReassignment(const Source& source, const std::filesystem::path& folder,
                                   OrrinDatabase::RecordedFiles recorded) {
  struct Examined {
    std::optional<Bytes> bookmark;
    SourceAccess::VolumeIdentity volume;
    bool emptyMountPoint = false;
    bool holdsRecorded = false;
  };
  postFileWork([this, to = receiver(this), source, folder, recorded, mounts = machine_.mounts] {
    Examined found;
    std::exception_ptr error;
    try {
      found.emptyMountPoint = SourceAccess::liesAtEmptyMountPoint(source, folder, mounts);
      found.bookmark = SourceAccess::makeBookmark(folder, true, mounts);
      found.volume = SourceAccess::volumeIdentity(folder, mounts);
      found.holdsRecorded = std::any_of(recorded.relPaths.begin(), recorded.relPaths.end(), [&](const auto& relPath) {
        const auto file = joinChecked(folder, relPath);
        std::error_code ec;
        return file && std::filesystem::symlink_status(*file, ec).type() != std::filesystem::file_type::not_found &&
               !ec;
      });
    } catch (...) {
      error = std::current_exception();
    }
    deliver(to, [this, source, folder, found, error, count = recorded.count] {
      if (error) {
        setErrorMessage(describeFailure(error).text);
        return refresh();
      }
      // What lies below the mount point of a disk that is away is never
      // the store: taken, a scan would find none of its files and a restore
      // would fill the system disk where the share belongs.
      if (found.emptyMountPoint) {
        setErrorMessage(QStringLiteral("„%1“ ist nicht verbunden: „%2“ ist der leere Einhängepunkt seines "
                                       "Datenträgers. Bitte zuerst verbinden, dann erneut zuordnen.")
                            .arg(toQString(source.name), toQString(folder)));
        return;
      }
      const auto store = [this, id = source.id, folder, bookmark = *found.bookmark, volume = found.volume] {
        storeReassignment(id, folder, bookmark, volume);
      };
      if (count < 1 || found.holdsRecorded) return store();
      ports_.questions->ask(
          {QStringLiteral("Ordner ohne bekannte Dateien zuordnen?"),
           QStringLiteral("„%1“ enthält keine der Dateien, die für „%2“ erfasst sind. Ein Scan würde %3 als fehlend "
                          "vermerken.")
               .arg(toQString(folder), toQString(source.name),
                    toQString(count == 1 ? std::string("sie") : "alle " + counted(count, "Datei", "Dateien"))),
           QStringLiteral("Trotzdem zuordnen")},
          [self = QPointer<AppModel>(this), store](bool agreed) {
            if (self && agreed) store();
          });
    });
  });
}

void AppModel::storeReassignment(std::int64_t id, const std::filesystem::path& folder, const Bytes& bookmark,
                                 const SourceAccess::VolumeIdentity& volume) {
  change<std::vector<Source>>(
      this,
      [id, folder, bookmark, volume](OrrinDatabase& db) {
        db.reassignSource(id, folder.string(), bookmark, volume.uuid, volume.name);
        return db.sources();
      },
      [this, id](std::vector<Source> stored) {
        // The roots learn the new folder before the old one is dropped;
        // otherwise a resolution in between would cache the old again.
        setSources(std::move(stored));
        roots_->forget(id);
        refresh();
      },
      [this](const Failure& failure) {
        setErrorMessage(failure.text);
        refresh();
      });
}

void AppModel::examineFolder(const std::filesystem::path& folder,
                             std::function<void(Bytes, SourceAccess::VolumeIdentity)> then) {
  postFileWork([this, to = receiver(this), folder, then = std::move(then), mounts = machine_.mounts] {
    std::optional<Bytes> bookmark;
    SourceAccess::VolumeIdentity volume;
    std::exception_ptr error;
    try {
      bookmark = SourceAccess::makeBookmark(folder, true, mounts);
      volume = SourceAccess::volumeIdentity(folder, mounts);
    } catch (...) {
      error = std::current_exception();
    }
    deliver(to, [this, bookmark, volume, error, then] {
      if (bookmark) return then(*bookmark, volume);
      setErrorMessage(describeFailure(error).text);
      refresh();
    });
  });
}

void AppModel::removeSource(const Source& source) {
  // At once, even when the job below is refused: nothing reads the folder
  // of a source the user is removing.
  roots_->forget(source.id);
  run(QStringLiteral("Quelle „%1“ entfernen").arg(toQString(source.name)),
      [id = source.id, name = source.name, thumbnails = thumbnailDirectory_](OrrinDatabase& db, const Progress&,
                                                                             std::stop_token) {
        db.removeSource(id);
        const auto cleaned = db.cleanup();
        const auto pruned = pruneThumbnailCache(thumbnails, db.contentHashes());
        return "„" + name + "“ entfernt, Datenbank bereinigt: " + counted(cleaned.contents, "Inhalt", "Inhalte") + " und " +
               counted(pruned, "Vorschau", "Vorschauen") + " gelöscht, " + fileByteCount(cleaned.bytesBefore) + " → " +
               fileByteCount(cleaned.bytesAfter) + ". Dateien auf dem Datenträger sind unverändert.";
      });
}

}  // namespace orrin
