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
