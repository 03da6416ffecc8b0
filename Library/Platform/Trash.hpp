#pragma once
// The user's trash in the freedesktop layout: files are renamed into
// "$XDG_DATA_HOME/Trash" or, on another device, into the volume's
// ".Trash-$uid", each with a ".trashinfo"; never copied across devices.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MountTable.hpp"

namespace orrin {

namespace Trash {

/// What this program writes into the info of a file it moves, besides the
/// layout's keys: the removal that took the file, as its audit row names it.
/// The keys mark the info as ours (see `sweep`), and let an inventory that
/// finds the file gone book it as that removal (see `Listing`). Other
/// programs ignore keys they do not know.
struct Removal {
  std::string action;  ///< the audit action ("duplicate.remove"); empty for a plain move
  std::string detail;  ///< the audit row's detail

  bool operator==(const Removal&) const = default;
};

/// Moves the file (or a symbolic link, never what it points to) into the
/// user's trash by renaming it. Throws with a German description when that
/// is not possible; the file then stays where it was.
void moveToTrash(const std::filesystem::path& file, const Removal& removal);

/// Stands in for `moveToTrash` where a caller is handed one (tests of the
/// removers); an empty one is the real trash.
using Mover = std::function<void(const std::filesystem::path& file, const Removal& removal)>;

// ---------------------------------------------------------------------------

/// What decides where a file goes.
struct Environment {
  std::filesystem::path homeTrash;  ///< "$XDG_DATA_HOME/Trash"
  uid_t uid = 0;                    ///< names the volume's ".Trash-$uid"
  /// The mount that holds a path; its mount point holds the volume's trash.
  std::function<std::optional<MountTable::Mount>(const std::filesystem::path&)> mountOf;
};

/// The user's own: `$XDG_DATA_HOME/Trash`, the real user id, the system's
/// mount table (read anew on each use).
Environment systemEnvironment();

/// Where a trashed file went.
struct Placed {
  std::filesystem::path file;  ///< the entry in "files/"
  std::filesystem::path info;  ///< its ".trashinfo" in "info/"

  bool operator==(const Placed&) const = default;
};

/// Where a trashed file was found, and the removal its info records (none
/// when the info is not ours).
struct Entry {
  Placed placed;
  std::optional<Removal> removal;

  bool operator==(const Entry&) const = default;
};

/// How many names ("name", "name.2", ...) are tried in one trash folder.
inline constexpr int maxNames = 1000;

/// An info is written before its file is renamed into "files/"; a process
/// stopped in between leaves an info whose file never arrived, or the
/// temporary ".tam-<UUID>.tmp" in "info/" the info was written under. A
/// move holds a lock on its info until its file is in place, so a sweep
/// takes neither for leftovers while a move, of this process or another,
/// is under way. Other programs write their info first too, and hold no
/// lock while they bring their file in: an info that is not ours (no
/// temporary name, no `Removal` keys) goes only once it was last modified
/// more than `orphanAge` seconds ago. So do ours where the file system has
/// no locks.
inline constexpr double orphanAge = 3600.0;

/// `moveToTrash` in the given environment. The file goes to the home trash
/// when it lies on the same device, else to the trash at the top of its
/// volume: "$topdir/.Trash/$uid" where "$topdir/.Trash" is a sticky folder
/// (no link), else "$topdir/.Trash-$uid" (created 0700, owned by the user).
/// Its ".trashinfo" is written whole under a temporary name and then linked
/// to its final name, which never replaces an entry: an info is complete or
/// absent. In a volume's trash it names the file relative to the volume's
/// top, as the layout allows there, so it survives a remount; in the home
/// trash by its absolute path. The rename of the file never replaces an entry either.
/// Throws `OrrinError::deletionNotSafe` naming the file and the reason;
/// nothing is left behind then.
Placed moveToTrash(const std::filesystem::path& file, const Environment& environment,
                   const Removal& removal = {});

/// Whether a file below `folder` can go to a trash: the home trash lies on
/// its device, or the top of its volume holds a trash of this user or lets
/// one be made there. Creates nothing; a folder that cannot be looked at
/// has none.
bool reaches(const std::filesystem::path& folder, const Environment& environment);

/// Removes the leftovers of stopped moves (see `orphanAge`) from the trash
/// folders a file below `folder` goes to. Creates no trash folder. A
/// removal run calls it before its first removal in each store.
void sweep(const std::filesystem::path& folder, const Environment& environment);

/// The trash folders a file below a folder goes to, as far as they exist,
/// listed once: what moves of many files below it left there is looked up
/// without listing them again. Creates no trash folder.
class Listing {
 public:
  Listing(const std::filesystem::path& folder, const Environment& environment);
  ~Listing();
  Listing(Listing&&) noexcept;
  Listing& operator=(Listing&&) noexcept;

  /// Whether no info at all was listed.
  bool empty() const;

  /// The entries that a move of `original` (an absolute path below the
  /// folder) left: their file is there and their info names that path, or
  /// names, after another mount point, its path below the volume's top (an
  /// info written while the volume was mounted elsewhere). Relative paths
  /// count from the trash's top.
  std::vector<Entry> entriesFrom(const std::filesystem::path& original) const;

 private:
  struct Folders;
  std::unique_ptr<Folders> folders_;
};

/// `Listing(original's folder).entriesFrom(original)`.
std::vector<Entry> entriesFrom(const std::filesystem::path& original, const Environment& environment);

/// "Path=" text: every byte other than A-Z a-z 0-9 - _ . ~ and "/" as %XX.
std::string percentEncoded(std::string_view path);

}  // namespace Trash

}  // namespace orrin
