#pragma once
// The installed applications as their freedesktop desktop entries describe
// them. Plain C++ without Qt: the lookup reads files and so runs off the UI
// thread, and a folder of entries is all a test needs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orrin {

/// An application that can be started on a file.
struct DesktopApplication {
  std::string id;    ///< the entry's id, e.g. "vlc.desktop"; subfolders joined with "-"
  std::string name;  ///< the German name when the entry has one
  std::string exec;  ///< the command line template, string escapes resolved
  std::string icon;
  std::filesystem::path entry;  ///< the .desktop file
  bool declaresType = false;    ///< the entry lists one of the file's types
  bool operator==(const DesktopApplication&) const = default;
};

/// The "applications" folders in order of precedence: the user's data
/// folder, then every system data folder. Empty arguments stand for unset
/// variables and take the freedesktop defaults.
std::vector<std::filesystem::path> applicationFolders(const std::string& dataHome, const std::string& home,
                                                      const std::string& dataDirs);

/// Every shown application in `folders` that takes a file and needs no
/// terminal: an id counts
/// once, from the first folder that has it (a hidden entry there hides it).
/// Those declaring one of `types` come first, each group ordered by name.
std::vector<DesktopApplication> desktopApplications(const std::vector<std::filesystem::path>& folders,
                                                    const std::vector<std::string>& types);

/// The "mimeapps.list" files in order of precedence: the user's config
/// folder, every system config folder, then `applicationFolders`. Empty
/// arguments stand for unset variables and take the freedesktop defaults.
std::vector<std::filesystem::path> mimeappsLists(const std::string& configHome, const std::string& home,
                                                 const std::string& configDirs,
                                                 const std::vector<std::filesystem::path>& applicationFolders);

/// Whether the desktop has an application for a file of one of `types`
/// (its type first, then aliases and ancestors): one of `installed` declares
/// it, or a list names an installed one as its default or added
/// association. Reads the lists: call it off the UI thread.
bool hasAssociatedApplication(const std::vector<DesktopApplication>& installed,
                              const std::vector<std::filesystem::path>& lists, const std::vector<std::string>& types);

/// The VLC player among `applications`, if it is there.
std::optional<DesktopApplication> vlcApplication(const std::vector<DesktopApplication>& applications);

/// The argument list that starts the application on `file`: its command
/// line split as the entry format quotes it, the field codes filled in.
/// None when the command line is malformed or takes no file.
std::optional<std::vector<std::string>> launchArguments(const DesktopApplication& application,
                                                        const std::filesystem::path& file);

}  // namespace orrin
