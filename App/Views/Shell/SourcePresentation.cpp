/*
 * Turns stored copies and sources, with the last probe of each source, into the words, tones and
 * symbols the interface shows. A probe status is first reduced to a StoreState by storeState, and
 * storeStateWords gives that state its text. The short word, the line with advice and the refusal
 * sentences are built from that same text, so a change of wording there reaches them all. The
 * functions keep nothing between calls; only the menu table is static.
 */
#include "Views/Shell/SourcePresentation.hpp"

#include <cstdlib>

#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "SourceRoots.hpp"

namespace orrin {

StatusText locationStatus(const FileLocation& location) {
  // The order of the tests is the ranking. Damage comes after missing, so a file that is gone is
  // not called damaged, and before availability, so a copy that does not decode never reads
  // "Verfügbar".
  if (location.hashMismatch) return {"Prüfsumme abweichend", StatusTone::danger, {}};
  if (location.missingSince) return {"Nicht mehr gefunden", StatusTone::warning, {}};
  // A file that is there but whose content does not decode is no available copy.
  if (location.integrity && CaptureGrouper::isDamaged(location.integrity))
    return {std::string(title(*location.integrity)), StatusTone::danger, {}};
  // Without a default branch the compiler can warn when an enumerator is added; the return below
  // covers a value outside the enum.
  switch (location.availability) {
    case Availability::local: return {"Verfügbar", StatusTone::plain, {}};
    case Availability::placeholder: return {"Platzhalter (nicht geladen)", StatusTone::plain, {}};
    case Availability::remote: return {"Nur im Dienst", StatusTone::plain, {}};
    case Availability::unreadable: return {"Nicht lesbar", StatusTone::plain, {}};
  }
  return {};
}

std::optional<FileLocation> revealTarget(const std::vector<FileLocation>& locations,
                                         const std::vector<std::int64_t>& ids) {
  // Only the first id counts: for {7, 3} the copy 7 is sought and 3 is ignored. An id that is no
  // longer in the list gives none, as an empty selection does.
  if (ids.empty()) return std::nullopt;
  for (const auto& location : locations)
    if (location.id == ids.front())
      return location.sourceKind == SourceKind::applePhotos ? std::nullopt : std::optional(location);
  return std::nullopt;
}

StoreState storeState(const Source& source, const std::optional<SourceAccess::Status>& status) {
  using Case = SourceAccess::Status::Case;
  // The null test has to come before `status->kind` is read. The photo library leaves here
  // whatever its status says, so it is never reported as away.
  if (source.kind == SourceKind::applePhotos || !status || status->kind == Case::online) return StoreState::online;
  if (answersNot(status)) return StoreState::answersNot;
  if (status->kind == Case::wrongVolume) return StoreState::otherVolume;
  // Every status left over means not connected; where the source lies decides between share and
  // disk.
  return SourceAccess::liesOnShare(source) ? StoreState::shareAway : StoreState::diskAway;
}

StoreState storeState(const Source& source, const std::map<std::int64_t, SourceAccess::Status>& statuses) {
  const auto it = statuses.find(source.id);
  // A source without an entry in the map is passed on as "no status" and so counts as online,
  // instead of being shown as away before it was probed.
  return storeState(source, it == statuses.end() ? std::nullopt : std::optional(it->second));
}

std::string storeStateWords(const Source& source, StoreState state) {
  // A share is mounted, a disk plugged in: each is told in its own words.
  const bool share = SourceAccess::liesOnShare(source);
  switch (state) {
    case StoreState::online: return {};
    case StoreState::shareAway:
    // The " – " is more than punctuation: storeStateWord cuts the text at it, so the part before
    // it must make sense alone.
    case StoreState::diskAway: return "offline – " + SourceAccess::notConnectedWords(source);
    case StoreState::otherVolume: return share ? "andere Freigabe eingebunden" : "anderer Datenträger angeschlossen";
    case StoreState::answersNot: return "antwortet nicht";
  }
  return {};
}

std::string storeStateWord(const Source& source, StoreState state) {
  const auto words = storeStateWords(source, state);
  // Without a dash `find` gives npos and the whole text stays: "offline – …" becomes "offline",
  // while "antwortet nicht" and the empty text come back unchanged.
  return words.substr(0, words.find(" – "));
}

std::string storeStateLine(const Source& source, StoreState state) {
  const auto words = storeStateWords(source, state);
  // Only these two states get advice appended; the offline words already carry their reason after
  // the dash.
  if (state == StoreState::otherVolume) return words + " – neu zuordnen";
  if (state == StoreState::answersNot) return words + " – Verbindung prüfen";
  return words;
}

std::optional<std::string> storeUnavailable(const Source& source, StoreState state) {
  const std::string name = "„" + source.name + "“";
  switch (state) {
    case StoreState::online: return std::nullopt;
    case StoreState::shareAway:
    // Each state is joined to the name in its own way to keep the sentence grammatical: "offline"
    // needs "ist", the other volume follows a colon together with its advice, and "antwortet
    // nicht" brings its own verb.
    case StoreState::diskAway: return name + " ist " + storeStateWords(source, state);
    case StoreState::otherVolume: return name + ": " + storeStateLine(source, state);
    case StoreState::answersNot: return name + " " + storeStateWords(source, state);
  }
  return std::nullopt;
}

std::optional<std::string> storesUnavailable(const std::vector<Source>& stores,
                                             const std::map<std::int64_t, SourceAccess::Status>& statuses) {
  // Stores are tested in the order given and the first obstacle ends the search, so later ones go
  // unmentioned. An empty list gives none.
  for (const auto& store : stores)
    if (auto why = storeUnavailable(store, storeState(store, statuses))) return why;
  return std::nullopt;
}

std::optional<StatusText> sourceStatusText(const Source& source, const std::optional<SourceAccess::Status>& status) {
  if (source.kind == SourceKind::applePhotos) return std::nullopt;
  const auto state = storeState(source, status);
  // A store that hangs is not an unplugged cable: the user is told which.
  if (state == StoreState::answersNot || state == StoreState::shareAway || state == StoreState::diskAway)
    return StatusText{storeStateLine(source, state), StatusTone::warning, "bolt.horizontal.circle"};
  if (state == StoreState::otherVolume)
    return StatusText{storeStateLine(source, state), StatusTone::danger, "exclamationmark.triangle.fill"};
  // Only online sources get this far. A removable one with a recorded volume name is confirmed as
  // connected, even if it has not been probed yet; the others show no line.
  if (isRemovable(source.kind) && source.volumeName)
    return StatusText{"verbunden · " + *source.volumeName, StatusTone::ok, "checkmark.circle"};
  return std::nullopt;
}

std::string sourceDetail(const Source& source, const std::optional<std::string>& photoLibraryFolder) {
  const std::string kind(title(source.kind));
  // A recorded root path wins for every kind; the configured library folder is used only by a
  // photo library without one.
  if (source.rootPath) return kind + " · " + *source.rootPath;
  if (source.kind == SourceKind::applePhotos && photoLibraryFolder && !photoLibraryFolder->empty())
    return kind + " · " + *photoLibraryFolder;
  return kind;
}

std::optional<std::string> photoLibraryFolder() {
  const char* folder = std::getenv("ORRIN_PHOTO_LIBRARY");
  // A variable that is set but empty counts as not configured, just like an unset one.
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

std::string removeSourceTitle(const std::optional<Source>& source) {
  return "„" + (source ? source->name : std::string()) + "“ entfernen?";
}

const char* const removeSourceMessage =
    "Inventar, Prüfsummen, Metadaten und Vorschauen werden aus der lokalen Datenbank entfernt; Daten, die auch zu "
    "anderen Speicherorten gehören, bleiben erhalten. Die Dateien auf dem Datenträger bleiben unverändert.";
const char* const removeSourceAction = "Entfernen und Datenbank bereinigen";

const std::vector<AddSourceEntry>& addSourceEntries() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Two entries share the kind externalArchive and differ in title, symbol and message, so
  // the kind alone does not identify an entry.
  static const std::vector<AddSourceEntry> entries{
      {"Apple Fotos", "photo.on.rectangle", SourceKind::applePhotos, std::nullopt},
      {"OneDrive", "cloud", SourceKind::oneDrive, std::nullopt},
      {"NAS-Ordner", "server.rack", SourceKind::externalArchive,
       "Ordner auf dem NAS wählen, aus dem Fotos übernommen werden sollen. Er wird nur gelesen."},
      {"Externe Festplatte / SSD", "externaldrive", SourceKind::externalArchive,
       "Ordner auf der externen Festplatte oder SSD wählen. Er wird nur gelesen."},
      {"Google Takeout (entpackt)", "shippingbox", SourceKind::googleTakeout, std::nullopt},
  };
  return entries;
}

}  // namespace orrin
