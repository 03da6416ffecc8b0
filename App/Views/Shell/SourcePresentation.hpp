#pragma once
// What the source, file and status components say, decided without Qt so
// the texts can be checked as tables.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin {

/// The colour a status text is drawn in; `plain` is the default text colour.
enum class StatusTone { plain, ok, warning, danger };

struct StatusText {
  std::string text;
  StatusTone tone = StatusTone::plain;
  std::string symbol;  ///< empty where the text stands alone

  bool operator==(const StatusText&) const = default;
};

/// The state of one stored copy: a digest mismatch outranks a missing file,
/// which outranks the availability.
StatusText locationStatus(const FileLocation& location);

/// The copy a context menu over the rows `ids` reveals: the location whose
/// id comes first, unless it lies in the photo library, which has no file
/// to show.
std::optional<FileLocation> revealTarget(const std::vector<FileLocation>& locations,
                                         const std::vector<std::int64_t>& ids);

/// What a store can do now, the one state every screen words alike.
enum class StoreState {
  online,
  shareAway,    ///< not connected: its share is not mounted
  diskAway,     ///< not connected: its disk is unplugged
  otherVolume,  ///< another volume is there instead of the recorded one
  answersNot,   ///< there, but it does not answer
};

/// The state of `source` from its last probe; no status counts as online.
StoreState storeState(const Source& source, const std::optional<SourceAccess::Status>& status);
StoreState storeState(const Source& source, const std::map<std::int64_t, SourceAccess::Status>& statuses);

/// The state in words, the same on every screen: "offline – Freigabe nicht
/// eingebunden", "offline – Datenträger nicht angeschlossen", "anderer
/// Datenträger angeschlossen" ("andere Freigabe eingebunden"), "antwortet
/// nicht"; empty while online.
std::string storeStateWords(const Source& source, StoreState state);
/// The words up to their first dash, where room is short (a tile, a picker
/// entry): "offline", "anderer Datenträger angeschlossen", "antwortet nicht".
std::string storeStateWord(const Source& source, StoreState state);
/// The words and what the user can do: " – neu zuordnen", " – Verbindung prüfen".
std::string storeStateLine(const Source& source, StoreState state);
/// Why an action on `source` cannot run now, as a sentence without its full
/// stop: "„NAS“ ist offline – Freigabe nicht eingebunden", "„NAS“ antwortet
/// nicht"; none while online.
std::optional<std::string> storeUnavailable(const Source& source, StoreState state);
/// The first of `stores` that cannot work now, and why.
std::optional<std::string> storesUnavailable(const std::vector<Source>& stores,
                                             const std::map<std::int64_t, SourceAccess::Status>& statuses);

/// The reachability line of a source, or none. An unknown status counts as
/// online; the photo library has none.
std::optional<StatusText> sourceStatusText(const Source& source, const std::optional<SourceAccess::Status>& status);


/// The second line of a source row: the kind's title, " · " and the folder.
/// The photo library has no folder of its own; where a stand-in library
/// folder is configured, that folder takes its place.
std::string sourceDetail(const Source& source, const std::optional<std::string>& photoLibraryFolder);

/// The stand-in photo library's folder (ORRIN_PHOTO_LIBRARY), if one is configured.
std::optional<std::string> photoLibraryFolder();

/// The title of the confirmation before removing `source` (none: empty name).
std::string removeSourceTitle(const std::optional<Source>& source);
extern const char* const removeSourceMessage;
extern const char* const removeSourceAction;

/// One entry of the menu from which the user adds a source.
struct AddSourceEntry {
  std::string title;
  std::string symbol;
  SourceKind kind;
  /// The folder chooser's text; none keeps the kind's own.
  std::optional<std::string> message;
};

/// In menu order. The archive target and backups are added elsewhere.
const std::vector<AddSourceEntry>& addSourceEntries();

}  // namespace orrin
