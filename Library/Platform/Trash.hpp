#pragma once
// The user's trash in the freedesktop layout: files are renamed into
// "$XDG_DATA_HOME/Trash" or, on another device, into the volume's
// ".Trash-$uid", each with a ".trashinfo"; never copied across devices.

#include <filesystem>
#include <functional>

namespace orrin {

namespace Trash {

/// Moves the file (or a symbolic link, never what it points to) into the
/// user's trash by renaming it. Throws with a German description when that
/// is not possible; the file then stays where it was.
void moveToTrash(const std::filesystem::path& file);

/// Replaces what `moveToTrash` does, for tests of its callers; an empty
/// function restores the real trash.
using Mover = std::function<void(const std::filesystem::path& file)>;
void setMoverForTesting(Mover mover);

}  // namespace Trash

}  // namespace orrin
