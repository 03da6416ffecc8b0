// Source roots, folder access and free space.

#include <QPointer>

#include <algorithm>
#include <string>
#include <utility>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "HandOff.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

/// A folder path compared as the user sees it: absolute, without "." and
/// ".." steps and without a trailing separator.
std::filesystem::path standardised(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

QString notOnStoreText(const Source& source) {
  return QStringLiteral("Der gewählte Ordner liegt nicht auf dem Datenträger von „%1“; es wurde kein Schreibzugriff "
                        "erteilt.")
      .arg(toQString(source.name));
}

}  // namespace

void AppModel::rejectOverlap(const std::string& path, SourceKind kind, std::optional<std::int64_t> excluding,
                             const QString& name, QObject* context, std::function<void(bool rejected)> done) {
  probePool_.start(handedOff([this, guard = receiver(context), hang = probeGuard_, path, kind, excluding, name,
                              sources = sources_, test = ports_.overlap, done = std::move(done)] {
    // Only the folder itself is examined; the registered folders are
    // compared by what was recorded of them, so one whose disk does not
    // answer never holds up an action on another.
    std::optional<std::optional<SourceAccess::Conflict>> answer;
    try {
      answer = hang.run("overlap:" + path, [test, path, kind, excluding, sources] {
        return test(path, kind, excluding, sources);
      });
    } catch (...) {
      answer.emplace();
    }
    const bool silent = !answer;
    const auto conflict = answer ? *answer : std::nullopt;
    deliver(guard, [this, conflict, silent, name, done] {
      if (conflict && conflict->kind == SourceAccess::Conflict::Case::sameFolder) {
        setErrorMessage(QStringLiteral("Dieser Ordner ist bereits als Quelle „%1“ eingerichtet.")
                            .arg(toQString(conflict->source.name)));
      } else if (conflict) {
        setErrorMessage(QStringLiteral("Ordner überschneidet sich mit „%1“ (%2). Archiv und Backup brauchen eigene, "
                                       "getrennte Ordner.")
                            .arg(toQString(conflict->source.name), toQString(title(conflict->source.kind))));
      } else if (silent) {
        warn(QStringLiteral("„%1“ antwortet nicht; es wurde nichts gestartet.").arg(name));
      }
      done(conflict || silent);
    });
  }));
}

void AppModel::chooseFolder(FolderRequest request, std::function<void(std::optional<std::filesystem::path>)> done) {
  // The chooser looks at its start folder on its own workers and shows one
  // that does not answer as such: it opens at once, wherever it starts.
  ports_.folders->choose(request, std::move(done));
}

void AppModel::root(std::int64_t sourceID, QObject* context,
                    std::function<void(std::optional<std::filesystem::path>)> done) {
  probePool_.start(handedOff([guard = receiver(context), roots = roots_, sourceID, done = std::move(done)] {
    auto url = roots->root(sourceID);
    deliver(guard, [done, url] { done(url); });
  }));
}

void AppModel::grantWriteAccess(const Source& source, QObject* context,
                                std::function<void(std::optional<Source>)> done) {
  if (!source.rootPath) return done(source);
  QPointer<QObject> guard(context);
  rejectOverlap(*source.rootPath, source.kind, source.id, toQString(source.name), this,
                [this, guard, source, done](bool rejected) {
                  if (!guard) return;
                  if (rejected) return done(std::nullopt);
                  if (source.writeBookmark || !db_) return done(source);
                  confirmWriteFolder(source, guard, done);
                });
}

void AppModel::confirmWriteFolder(const Source& source, QPointer<QObject> guard,
                                  std::function<void(std::optional<Source>)> done) {
  root(source.id, this, [this, guard, source, done](std::optional<std::filesystem::path> resolved) {
    if (!guard) return;
    // The panel opens only on the store itself: of a store that is not
    // connected at most the empty mount point of its share is left, which
    // must never receive a grant.
    if (!resolved) {
      refuseUnreachable(source);
      return done(std::nullopt);
    }
    const auto stored = standardised(*source.rootPath);
    const auto expected = standardised(*resolved);
    FolderRequest request{
        QStringLiteral("Schreibzugriff für „%1“ erteilen: bitte genau diesen Ordner bestätigen.")
            .arg(toQString(source.name)),
        QStringLiteral("Schreibzugriff erteilen"), expected};
    chooseFolder(request, [this, guard, source, done, expected, stored](std::optional<std::filesystem::path> chosen) {
      if (!guard) return;
      if (!chosen) return done(std::nullopt);
      const auto picked = standardised(*chosen);
      if (picked != expected && picked != stored) {
        setErrorMessage(QStringLiteral("Es wurde ein anderer Ordner gewählt. Erwartet: ") + toQString(expected));
        return done(std::nullopt);
      }
      // Making the bookmark examines the folder and storing it waits for the
      // writer: both off the UI thread.
      postFileWork([this, to = receiver(guard), db = db_.get(), source, done, picked, mounts = machine_.mounts] {
        std::exception_ptr error;
        // The recorded path may be the empty mount point of a share mounted
        // elsewhere now: only a folder on the store's own file system is it.
        bool onStore = false;
        try {
          onStore = SourceAccess::liesOnRecordedFilesystem(source, picked, mounts);
          if (onStore) db->setWriteBookmark(source.id, SourceAccess::makeBookmark(picked, false, mounts));
        } catch (...) {
          error = std::current_exception();
        }
        deliver(to, [this, source, done, error, onStore] {
          if (error || !onStore) {
            setErrorMessage(error ? describeFailure(error).text : notOnStoreText(source));
            return done(std::nullopt);
          }
          refresh([this, source, done] {
            const auto it = std::find_if(sources_.begin(), sources_.end(),
                                         [&](const Source& s) { return s.id == source.id; });
            done(it == sources_.end() ? std::nullopt : std::optional<Source>(*it));
          });
        });
      });
    });
  });
}

void AppModel::space(const Source& source, QObject* context,
                     std::function<void(std::optional<VolumeSpace>)> done) {
  auto read = ports_.volumeSpace;
  probePool_.start(handedOff([guard = receiver(context), roots = roots_, hang = probeGuard_, id = source.id, read,
                              done = std::move(done)] {
    std::optional<VolumeSpace> space;
    if (const auto url = roots->root(id)) {
      try {
        space = hang.run("space:" + std::to_string(id), [read, url = *url] { return read(url); })
                    .value_or(std::nullopt);
      } catch (...) {
      }
    }
    deliver(guard, [done, space] { done(space); });
  }));
}

void AppModel::storesWithoutTrash(const std::vector<std::int64_t>& sourceIDs, QObject* context,
                                  std::function<void(std::vector<std::string>)> done) {
  std::vector<Source> stores;
  for (const auto& source : sources_)
    if (std::find(sourceIDs.begin(), sourceIDs.end(), source.id) != sourceIDs.end()) stores.push_back(source);
  probePool_.start(handedOff([guard = receiver(context), roots = roots_, hang = probeGuard_, machine = machine_,
                              stores = std::move(stores), done = std::move(done)] {
    // A store whose trash cannot be confirmed (root unknown, no answer) is
    // named too: the warning errs towards telling of a final deletion. A
    // store that is away (its root is the empty mount point it left) is not
    // deleted from at all and is not named.
    std::vector<std::string> without;
    for (const auto& source : stores) {
      const auto url = roots->root(source.id);
      enum { trash, noTrash, away } found = noTrash;
      try {
        found = hang.run("trash:" + std::to_string(source.id),
                         [machine, source, url] {
                           if (!url) return SourceAccess::status(source, machine.mounts).kind ==
                                                    SourceAccess::Status::Case::online
                                                ? noTrash
                                                : away;
                           if (!SourceAccess::liesOnRecordedFilesystem(source, *url, machine.mounts)) return away;
                           return machine.trashReaches(*url) ? trash : noTrash;
                         })
                    .value_or(noTrash);
      } catch (...) {
      }
      if (found == noTrash) without.push_back(source.name);
    }
    deliver(guard, [done, without] { done(without); });
  }));
}

void AppModel::hasRoom(const Source& target, std::int64_t bytes, QObject* context, std::function<void(bool)> done) {
  if (bytes <= 0) return done(true);
  QPointer<QObject> guard(context);
  space(target, this, [this, guard, target, bytes, done](std::optional<VolumeSpace> space) {
    if (!guard) return;
    // Unknown space does not block; a volume known to be full does.
    if (!space) return done(true);
    const std::int64_t needed = bytes + bytes / 20;
    if (space->free >= needed) return done(true);
    setErrorMessage(QStringLiteral("Nicht genug Speicherplatz auf „%1“: benötigt %2, frei %3. Es wurde nichts kopiert.")
                        .arg(toQString(target.name), toQString(fileByteCount(needed)),
                             toQString(fileByteCount(space->free))));
    done(false);
  });
}

}  // namespace orrin
