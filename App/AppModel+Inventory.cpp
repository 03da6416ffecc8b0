// The jobs that read sources into the inventory: scans, integrity checks,
// hashing the photo library's originals and the archive-wide analysis.

#include <limits>

#include "AppModel.hpp"
#include "Providers/PhotosProvider.hpp"
#include "QtConversions.hpp"
#include "ReconciliationEngine/AnalysisService.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Core/Counted.hpp"
#include "Views/Shell/SourcePresentation.hpp"

namespace orrin {

namespace {

constexpr std::int64_t photoScanBatchSize = 500;
constexpr int analysisParallelism = 6;
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

using std::to_string;

JobResult folderScanSentence(const ScanSummary& s) {
  auto text = counted(s.filesSeen, "Datei", "Dateien") + ", " + groupedCount(s.hashed) + " neu gehasht, " +
              groupedCount(s.markedMissing) + " nicht mehr gefunden, " + groupedCount(s.failed) + " nicht lesbar.";
  // A walk that could not enter every folder has not seen every file: the
  // scan must not read as a complete inventory.
  if (s.enumerationErrors > 0)
    text += " " + groupedCount(s.enumerationErrors) +
            (s.enumerationErrors == 1 ? " Ordner konnte" : " Ordner konnten") +
            " nicht gelesen werden: Inventar unvollständig, nichts wird als fehlend gewertet. Leserechte prüfen "
            "und erneut scannen.";
  // Only this program writes into the archive and the backups: bytes that
  // changed there are damage, named so the user can look at them.
  if (s.changed > 0) {
    text += " " + counted(s.changed, "Datei", "Dateien") + " seit der Prüfung verändert: ";
    for (std::size_t i = 0; i < s.changedPaths.size(); ++i) text += (i > 0 ? ", „" : "„") + s.changedPaths[i] + "“";
    const auto unnamed = s.changed - static_cast<std::int64_t>(s.changedPaths.size());
    text += unnamed > 0 ? " und " + to_string(unnamed) + " weitere." : ".";
  }
  return {std::move(text), s.failed > 0 || s.enumerationErrors > 0 || s.changed > 0};
}

JobResult photoScanSentence(const PhotosProvider::ScanOutcome& o) {
  auto text = counted(o.assets, "Asset", "Assets") + " mit " + counted(o.summary.filesSeen, "Ressource", "Ressourcen") +
              " erfasst, " +
              groupedCount(o.incompleteAssets) + " ohne Original. Als Nächstes „Originale prüfen“.";
  if (o.access == PhotosAccess::limited)
    text += " Nur eingeschränkter Zugriff: Ergebnis unvollständig, nichts wird als fehlend gewertet. Vollzugriff "
            "für die Fotos-Mediathek erteilen.";
  return {std::move(text), o.access == PhotosAccess::limited};
}

JobResult verifySentence(const InventoryService::VerifyResult& r) {
  auto text = counted(r.checked, "Datei", "Dateien") + " geprüft, " + counted(r.mismatches, "Abweichung", "Abweichungen");
  return {text + (r.unreadable < 1 ? "." : ", " + groupedCount(r.unreadable) + " nicht lesbar."),
          r.mismatches > 0 || r.unreadable > 0};
}

JobResult hashSentence(const PhotosProvider::HashOutcome& o) {
  auto text = counted(o.hashed, "Ressource", "Ressourcen") + " geprüft";
  if (o.downloaded > 0) text += " (" + groupedCount(o.downloaded) + " aus iCloud geladen)";
  if (o.cloudOnly > 0) text += ", " + groupedCount(o.cloudOnly) + std::string(forCount(o.cloudOnly, " liegt", " liegen")) + " nur in iCloud (Abruf aus iCloud starten)";
  if (o.failed > 0) text += ", " + groupedCount(o.failed) + " fehlgeschlagen (siehe Fehlerdetails)";
  if (o.missingResources > 0) text += ", " + groupedCount(o.missingResources) + " in Apple Fotos nicht mehr vorhanden";
  if (o.stoppedForNetwork)
    text += ". Angehalten: iCloud antwortet wiederholt nicht – später erneut „Inkl. iCloud abrufen“ starten, "
            "Geprüftes bleibt erhalten";
  return {text + ".", o.failed > 0 || o.stoppedForNetwork};
}

/// The photo library a work uses; without one nothing can be read from it.
PhotoLibrary& usable(const std::shared_ptr<PhotoLibrary>& library) {
  if (!library) throw OrrinError::photosAccessDenied();
  return *library;
}

}  // namespace

void AppModel::refuseUnreachable(const Source& source) {
  // Worded as the store's card words its state.
  const auto why = storeUnavailable(source, storeState(source, sourceStatus_));
  warn(toQString(why.value_or("„" + source.name + "“ ist nicht erreichbar")) +
       QStringLiteral("; es wurde nichts gestartet."));
}

bool AppModel::allOnline(const std::vector<Source>& sources) {
  for (const auto& source : sources) {
    if (isOnline(source)) continue;
    refuseUnreachable(source);
    return false;
  }
  return true;
}

AppModel::Work AppModel::scanWork(const Source& source) const {
  if (source.kind == SourceKind::applePhotos) {
    return [library = photoLibrary_, clock = ports_.clock, source](OrrinDatabase& db, const Progress& progress,
                                                                   std::stop_token stop) {
      PhotosProvider provider(db, usable(library), *clock);
      return photoScanSentence(provider.scan(source, photoScanBatchSize, progress, stop));
    };
  }
  return [parallelism = setting(AppSettings::hashParallelism), machine = machine_, source](
             OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
    InventoryService service(db, parallelism, machine);
    return folderScanSentence(service.scan(source, progress, stop));
  };
}

void AppModel::scan(const Source& source) {
  if (!allOnline({source})) return;
  // Settings travel with the request, not with the probe's answer.
  whenOnline({source},
             [this, source, work = scanWork(source)] {
               run(QStringLiteral("Scan ") + toQString(source.name), work, {source});
             });
}

void AppModel::verify(const Source& source) {
  if (!allOnline({source})) return;
  whenOnline({source}, [this, source, parallelism = setting(AppSettings::hashParallelism)] {
    run(QStringLiteral("Integritätsprüfung ") + toQString(source.name),
        [parallelism, machine = machine_, source](OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
          InventoryService service(db, parallelism, machine);
          return verifySentence(service.verify(source, progress, stop));
        },
        {source});
  });
}

void AppModel::hashPhotos(const Source& source, std::optional<bool> network) {
  run(QStringLiteral("Originale prüfen"),
      [library = photoLibrary_, clock = ports_.clock, source, allowNetwork = network.value_or(false)](
          OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
        PhotosProvider provider(db, usable(library), *clock);
        return hashSentence(provider.hashResources(source, allowNetwork, noLimit, PhotosProvider::networkRetryDelays,
                                                   progress, stop));
      });
}

void AppModel::analyze() {
  // It reads each content from whichever copy answers: every folder it may
  // read is watched, none has to answer for it to start.
  std::vector<Source> folders;
  std::copy_if(sources_.begin(), sources_.end(), std::back_inserter(folders),
               [](const Source& s) { return s.kind != SourceKind::applePhotos; });
  run(
      QStringLiteral("Analyse"),
      [threshold = setting(AppSettings::visualThreshold), resolve = contentResolver(), picture = ports_.picture](
          OrrinDatabase& db, const Progress& progress, std::stop_token stop) {
        // Unguarded: a read stuck on a store leaves the job silent, and the
        // watchdog ends it as not reachable before a print is stored for it.
        AnalysisService service(db, picture);
        const auto groups = service.groupCaptures();
        service.findVisualDuplicates(threshold, analysisParallelism, resolve, progress, stop);
        // The pairs the duplicates pane lists: a pair the version review
        // already settled is found again but is no longer open.
        const auto pairs = db.openVisualPairCount();
        return counted(groups, "Aufnahme", "Aufnahmen") + " gebildet, " +
               counted(pairs, "visuell ähnliches Paar", "visuell ähnliche Paare") + ".";
      },
      std::move(folders));
}

}  // namespace orrin
