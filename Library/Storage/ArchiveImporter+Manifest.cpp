/*
 * Describes one photo-library asset as JSON and places the document in an archive folder. The
 * asset's components come from the database, so what the import learned about them must be
 * recorded before the manifest is written. The text is complete in memory before a temporary file
 * is created, and the audit entry follows once the file has its final name.
 */
#include <nlohmann/json.hpp>

#include <system_error>

#include "HashEngine/FileHasher.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Providers/PhotosProvider.hpp"

namespace orrin {

namespace {

constexpr const char* manifestName = "manifest.json";
constexpr const char* manifestFormat = "tessaro-ambrelon-asset/1";
constexpr const char* restorationNote =
    "Original und gerenderte Bearbeitung sind als Dateien wiederherstellbar. Bearbeitungsdaten sind gesichert; ob "
    "Apple Fotos sie beim erneuten Import als bearbeitbare Bearbeitung übernimmt, ist nicht verifiziert.";

/// Pretty-printed with sorted keys (the object type keeps them sorted);
/// every "/" escaped, which JSON allows only inside strings anyway.
std::string serialized(const nlohmann::json& document) {
  // dump throws on text that is not valid UTF-8, which ends the manifest before anything is
  // written to the folder.
  const auto plain = document.dump(2);
  std::string out;
  out.reserve(plain.size() + 16);
  for (const char c : plain) {
    // "a/b" is written as "a\/b"; a JSON reader gets the same string back.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void ArchiveImporter::writeManifest(const std::string& assetID, std::int64_t sourceID,
                                    const SafeCopier::Folder& folder) {
  bool complete = true;
  auto resources = nlohmann::json::array();
  for (const auto& component : db_->assetComponents(assetID, sourceID)) {
    const auto path = PhotosProvider::parse(component.relPath);
    if (!path) continue;
    nlohmann::json entry{{"kind", std::string(text(path->kind))}, {"fileName", path->fileName},
                         {"sha256", nullptr}, {"archivePath", nullptr}};
    // A component without a known content is still listed, with both values null, so the gap can
    // be seen.
    if (!component.contentID) {
      complete = false;
    } else {
      const auto digest = db_->sha256(*component.contentID);
      const auto archived = db_->archivePath(*component.contentID);
      if (digest) entry["sha256"] = hexString(*digest);
      if (archived) entry["archivePath"] = *archived;
      // Once false, this stays false: a resource with a digest but no archive path keeps its
      // sha256, and a whole one after it cannot make the manifest complete again.
      complete = complete && digest && archived;
    }
    resources.push_back(std::move(entry));
  }
  const nlohmann::json document{{"assetID", assetID},
                                {"complete", complete},
                                {"format", manifestFormat},
                                {"resources", std::move(resources)},
                                {"restoration", restorationNote}};
  const auto bytes = serialized(document);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  const auto staged = SafeCopier::writeTemporary(folder, data, machine_.systemCalls);
  // Removes the temporary file on every way out; if it is already gone, remove does nothing.
  struct Cleanup {
    const std::filesystem::path& path;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } cleanup{staged};
  const auto placed = SafeCopier::adopt(staged, folder, manifestName, 1, FileHasher::sha256(data), std::nullopt,
                                        machine_.systemCalls);
  db_->audit("import.manifest", assetID,
             placed.destination.string() + ", vollständig: " + (complete ? "true" : "false"));
}

}  // namespace orrin
