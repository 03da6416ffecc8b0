#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "HashEngine/FileHasher.hpp"
#include "Platform/CheckedPath.hpp"
#include "Providers/PhotosProvider.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/DeviceIdentity.hpp"
#include "Storage/SourceAccess.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::DeletionExecutor {

namespace fs = std::filesystem;

namespace {

const std::string unverified = "Datei nicht mehr eindeutig geprüft";
std::string invalidPath(const std::string& relPath) { return "Ungültiger Pfad: " + relPath; }

OrrinError notSafe(std::string reason) { return OrrinError::deletionNotSafe(std::move(reason)); }

void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

const std::string changedSinceCheck = "Datei hat sich seit der Prüfung verändert";
const std::string notOnSourceDevice = "Datei liegt nicht auf dem Datenträger der Quelle";

std::optional<dev_t> deviceOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

bool placeholderNow(const Machine& machine, const fs::path& root, const fs::path& url) {
  return DirectoryScanner::isPlaceholderNow(machine.placeholders.get(), url, DirectoryScanner::isNetworkVolume(root));
}

/// Re-reads one protecting copy. Appends it to `confirmed` and `witnesses`
/// when its bytes match; otherwise returns what went wrong.
std::optional<std::string> confirmCopy(const ProtectedCopy& copy, const Source& source, const Bytes& sha,
                                       OrrinDatabase& db, const DeviceIDFunction& deviceID, std::stop_token stop,
                                       const Machine& machine, std::vector<DeletionPolicy::CopyDescriptor>& confirmed,
                                       std::vector<ConfirmingCopy>& witnesses) {
  SourceAccess::Resolved root;
  try {
    root = SourceAccess::resolve(source, false, machine.mounts);  // a refreshed bookmark is not stored here
  } catch (const std::exception& e) {
    return errorText(e);
  }
  const SourceAccess::Scope access{root.url};
  const auto url = joinChecked(root.url, copy.relPath);
  if (!url) return invalidPath(copy.relPath);
  if (placeholderNow(machine, root.url, *url)) return "Platzhalter";
  std::optional<CheckedFile> file;
  FileDigest read;
  try {
    throwIfStopped(stop);
    file = CheckedFile::open(root.url, copy.relPath);
    read = file->read(stop);
  } catch (const std::system_error& e) {
    // A copy behind a link is never read; one whose link leads to another
    // device is refused for that.
    const auto there = deviceOf(*url);
    if (e.code() == std::errc::too_many_symbolic_link_levels && there && there != deviceOf(root.url))
      return notOnSourceDevice;
    return errorText(e);
  } catch (const std::exception& e) {
    return errorText(e);
  }
  if (read.sha256 != sha) {
    try {
      db.recordVerification(copy.fileID, read.sha256, read.size, false);
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return "Inhalt verändert";
  }
  // The device is told for the root; a file on a mount inside the root may
  // lie elsewhere and proves nothing.
  if (deviceOf(root.url) != file->identity().device) return notOnSourceDevice;
  confirmed.push_back({copy.kind, deviceID ? deviceID(root.url) : std::nullopt});
  witnesses.push_back({root.url, copy.relPath, file->identity()});
  return std::nullopt;
}

/// Within a millisecond; compared in whole microseconds so that the
/// rounding of dates near 2^31 s decides nothing.
bool same(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (a && b) {
    const double difference = std::fabs(*a - *b);
    return difference < 0.01 && std::llround(difference * 1e6) < 1000;  // false for NaN too
  }
  return !a && !b;
}

std::string resourceKey(PhotoResourceKind kind, const std::string& fileName) {
  return std::string(text(kind)) + "/" + fileName;
}

/// A list literal: ["a", "b"]; quotes and backslashes in names escaped.
std::string listLiteral(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const auto& key : keys) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (const char c : key) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

std::vector<std::string> without(const std::set<std::string>& from, const std::set<std::string>& remove) {
  std::vector<std::string> out;
  std::set_difference(from.begin(), from.end(), remove.begin(), remove.end(), std::back_inserter(out));
  return out;
}

std::string checkAsset(const Source& source, const FileRecord& record, OrrinDatabase& db, PhotoLibrary& library,
                       const DeviceIDFunction& deviceID, std::stop_token stop, const Machine& machine) {
  if (library.requestAccess() != PhotosAccess::full) throw OrrinError::photosAccessLimited();
  if (!record.externalID) throw notSafe("Asset unbekannt");
  const auto components = db.assetComponents(*record.externalID, source.id);
  checkAssetUnchanged(library.asset(*record.externalID), components);
  // Deleting the asset deletes every resource: each must be kept elsewhere.
  for (const auto& component : components) {
    const auto sha = component.contentID ? db.sha256(*component.contentID) : std::nullopt;
    if (!sha) throw notSafe("Bestandteil ohne Prüfsumme: " + component.relPath);
    confirmSeparatedCopies(*component.contentID, *sha, db, deviceID, stop, machine);
  }
  return *record.externalID;
}

Preflight::FileStamp checkCloudFile(const Source& source, const FileRecord& record, const Bytes& sha,
                                    OrrinDatabase& db, const DeviceIDFunction& deviceID, std::stop_token stop,
                                    const Machine& machine) {
  if (record.availability != Availability::local) throw notSafe("Cloud-Platzhalter werden nie gelöscht");
  const auto root = SourceAccess::resolve(source, false, machine.mounts);  // a refreshed bookmark is not stored here
  const SourceAccess::Scope access{root.url};
  const auto pinned = CheckedFile::rootIdentity(source, false, root.url);
  const auto url = joinChecked(root.url, record.relPath);
  if (!url) throw notSafe(invalidPath(record.relPath));
  if (placeholderNow(machine, root.url, *url)) {
    db.markPlaceholder(record.id);
    throw notSafe("Datei ist inzwischen ein Cloud-Platzhalter");
  }
  throwIfStopped(stop);
  // A file already gone is recorded as a scan would; its request still
  // fails: only a file the executor itself moved makes a request executed.
  auto file = CheckedFile::openUnlessGone(root.url, pinned, record.relPath);
  if (!file) {
    db.markFileMissing(record.id);
    throw notSafe("Datei ist nicht mehr vorhanden – als fehlend vermerkt");
  }
  const auto read = file->read(stop);
  if (read.sha256 != sha || !file->unchanged()) throw notSafe(changedSinceCheck);
  confirmSeparatedCopies(*record.contentID, read.sha256, db, deviceID, stop, machine);
  return {record.relPath, file->identity()};
}

}  // namespace

DeviceIDFunction systemDeviceID() {
  return [](const fs::path& root) { return DeviceIdentity::identify(root); };
}

bool ConfirmingCopy::unchanged() const {
  try {
    return CheckedFile::open(root, relPath).identity() == identity;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<ConfirmingCopy> confirmSeparatedCopies(std::int64_t contentID, const Bytes& sha, OrrinDatabase& db,
                                                   const DeviceIDFunction& deviceID, std::stop_token stop,
                                                   const Machine& machine) {
  std::vector<DeletionPolicy::CopyDescriptor> confirmed;
  std::vector<ConfirmingCopy> witnesses;
  std::vector<std::string> problems;
  for (const auto& copy : db.protectedCopies(contentID)) {
    if (stop.stop_requested()) break;
    const auto source = db.source(copy.sourceID);
    if (!source) continue;
    if (const auto problem = confirmCopy(copy, *source, sha, db, deviceID, stop, machine, confirmed, witnesses))
      problems.push_back(source->name + ": " + *problem);
  }
  // A read cut short by the stop says nothing about the copies: the
  // request stays as it was instead of failing.
  if (stop.stop_requested()) throw CancellationError();
  if (DeletionPolicy::isSeparated(confirmed)) return witnesses;
  std::string reason = "Keine aktuell bestätigte Kopie in NAS und Backup auf getrennten Geräten";
  if (!problems.empty()) {
    reason += " (";
    for (std::size_t i = 0; i < problems.size(); ++i) reason += (i ? "; " : "") + problems[i];
    reason += ")";
  }
  throw notSafe(reason);
}

void checkAssetUnchanged(const std::optional<PhotoAssetInfo>& info, const std::vector<AssetComponent>& inventoried) {
  if (!info) throw notSafe("Asset existiert in Apple Fotos nicht mehr");
  std::set<std::string> current;
  for (const auto& resource : info->resources) current.insert(resourceKey(resource.kind, resource.fileName));
  std::set<std::string> known;
  for (const auto& component : inventoried)
    if (const auto parsed = PhotosProvider::parse(component.relPath))
      known.insert(resourceKey(parsed->kind, parsed->fileName));
  // Two resources under one key, or a component that does not parse, would
  // let a set comparison hide a difference.
  if (current != known || current.size() != info->resources.size() || known.size() != inventoried.size())
    throw notSafe("Ressourcen haben sich seit der Inventarisierung geändert (neu: " +
                  listLiteral(without(current, known)) + ", entfernt: " + listLiteral(without(known, current)) + ")");
  std::set<std::optional<Date>> mtimes;
  for (const auto& component : inventoried) mtimes.insert(component.mtime);
  if (mtimes.size() != 1 || !same(*mtimes.begin(), info->modificationDate))
    throw notSafe("Asset wurde seit der Inventarisierung geändert");
}

Preflight preflight(const DeletionItem& item, OrrinDatabase& db, PhotoLibrary& library,
                    const DeviceIDFunction& deviceID, std::stop_token stop, const Machine& machine) {
  // The status the caller saw when it chose the request, and the one stored
  // now: a request the user took back since the list was read is not deleted.
  if (item.status != "approved" || db.deletionStatus(item.id) != "approved") throw notSafe("nicht freigegeben");
  const auto source = db.source(item.file.sourceID);
  if (!source) throw notSafe("Quelle fehlt");
  if (!isDeletableCloud(source->kind))
    throw notSafe(std::string(title(source->kind)) + " ist keine löschbare Cloud-Quelle");
  const auto record = db.file(item.file.id);
  if (!record || record->sourceID != source->id || record->hashMismatch || record->missing || !record->contentID)
    throw notSafe(unverified);
  const auto sha = db.sha256(*record->contentID);
  if (!sha) throw notSafe(unverified);
  if (source->kind == SourceKind::applePhotos)
    return {*source, checkAsset(*source, *record, db, library, deviceID, stop, machine), std::nullopt};
  return {*source, std::nullopt, checkCloudFile(*source, *record, *sha, db, deviceID, stop, machine)};
}

}  // namespace orrin::DeletionExecutor
