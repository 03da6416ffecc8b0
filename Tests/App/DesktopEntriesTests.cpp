/*
 * Checks how installed applications are found from desktop entry files, which of them can open a
 * file, and how their Exec line becomes an argument list. Folder lists are worked out from
 * environment values, entries in those folders are filtered and sorted for a set of file types,
 * and a chosen entry is combined with a file path. The tests write their own entries into
 * temporary folders, and the one that asks the real desktop class first redirects the XDG
 * variables there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "Platform/DesktopEntries.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

// Surrounds the keys with a comment line and a second group. A parser that read on past the first
// group would take the name X from the action.
void entry(const fs::path& file, const std::string& keys) {
  writeFile(file, "# made by the test\n[Desktop Entry]\nType=Application\n" + keys + "\n[Desktop Action new]\nName=X\n");
}

// Marks applications that do not declare the type, so one list comparison covers names, order and
// that flag.
std::vector<std::string> names(const std::vector<DesktopApplication>& applications) {
  std::vector<std::string> out;
  for (const auto& application : applications)
    out.push_back(application.name + (application.declaresType ? "" : " (weitere)"));
  return out;
}

/// Sets environment variables until the scope ends, then puts back what was there.
class Variables {
 public:
  explicit Variables(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string at once, because setenv may invalidate the pointer from getenv.
      // nullopt records that the variable was not set, which differs from being empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~Variables() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the same variables a second time, at the end of its own scope.
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(DesktopEntries, FoldersFollowTheVariablesOrTheirDefaults) {
  // Empty values fall back to the defaults, with the user's folder ahead of the system ones.
  EXPECT_EQ(applicationFolders("", "/home/u", ""),
            (std::vector<fs::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                   "/usr/share/applications"}));
  // The empty part between the two colons is skipped, and the trailing slash of /b/ does not
  // double up.
  EXPECT_EQ(applicationFolders("/daten", "/home/u", "/a::/b/"),
            (std::vector<fs::path>{"/daten/applications", "/a/applications", "/b/applications"}));
  // The order is the user's configuration, the system configuration, then the application folders.
  EXPECT_EQ(mimeappsLists("", "/home/u", "", {"/daten/applications"}),
            (std::vector<fs::path>{"/home/u/.config/mimeapps.list", "/etc/xdg/mimeapps.list",
                                   "/daten/applications/mimeapps.list"}));
  EXPECT_EQ(mimeappsLists("/konf", "/home/u", "/x:/y", {}),
            (std::vector<fs::path>{"/konf/mimeapps.list", "/x/mimeapps.list", "/y/mimeapps.list"}));
}

TEST(DesktopEntries, OpeningNeedsAnApplicationTheDesktopAssociatesWithTheType) {
  TempDir dir;
  // The desktop's own folders are replaced; its type database stays.
  fs::create_directories(dir / "data");
  // Links the real type database into the redirected data folder, so file names still resolve to
  // types while the applications come from the test alone.
  fs::create_directory_symlink("/usr/share/mime", dir / "data/mime");
  entry(dir / "data/applications/viewer.desktop", "Name=Bilder\nExec=viewer %f\nMimeType=image/jpeg;");
  writeFile(dir / "config/mimeapps.list",
            "[Added Associations]\nimage/gif=fehlt.desktop;\n[Default Applications]\nimage/png=viewer.desktop;\n");
  // Stays in scope until the test ends, so the lookups below see these values. The system folder
  // is never created and so adds no applications.
  const Variables variables({{"XDG_DATA_HOME", (dir / "data").string()},
                             {"XDG_DATA_DIRS", (dir / "system").string()},
                             {"XDG_CONFIG_HOME", (dir / "config").string()},
                             {"XDG_CONFIG_DIRS", (dir / "system").string()}});
  FreedesktopDesktop desktop;
  const struct {
    const char* file;
    bool opens;
  } rows[] = {
      {"a.jpg", true},   // declared by the entry
      {"a.png", true},   // the entry is the default for it
      {"a.gif", false},  // associated with an application that is not installed
      {"a.mkv", false},  // nothing for it at all
  };
  for (const auto& row : rows) {
    // The content is a single letter, so the type has to come from the file extension.
    writeFile(dir / row.file, "x");
    EXPECT_EQ(desktop.canOpen(dir / row.file), row.opens) << row.file;
  }
}

TEST(DesktopEntries, ListsShownFileTakingApplicationsOncePerIdDeclaringOnesFirst) {
  TempDir dir;
  // Passed first to the search, so an entry here hides one with the same ID in the system folder:
  // Bildbetrachter replaces Eye of GNOME.
  const auto user = dir / "user/applications";
  const auto system = dir / "system/applications";
  entry(system / "vlc.desktop",
        "Name=VLC media player\nName[de]=VLC Media Player\nExec=/usr/bin/vlc --started-from-file %U\n"
        "MimeType=video/x-ms-wmv;image/jpeg;");
  entry(system / "org.gnome.eog.desktop", "Name=Eye of GNOME\nExec=eog %U\nMimeType=image/jpeg;");
  entry(user / "org.gnome.eog.desktop", "Name=Bildbetrachter\nExec=eog %U\nMimeType=image/jpeg;");
  entry(system / "kde/okular.desktop", "Name=Okular\nExec=okular %f\nMimeType=application/pdf;image/jpeg;");
  // Does not declare image/jpeg but accepts files through %U, so it is listed after the declaring
  // ones.
  entry(system / "file-roller.desktop", "Name=Archiv-Manager\nExec=file-roller %U\nMimeType=application/zip;");
  entry(system / "gedit.desktop", "Name=Texteditor\nExec=gedit %F\nMimeType=text/plain;");
  // Hidden=true in the user's folder also removes the system entry with this ID.
  entry(user / "gedit.desktop", "Name=Texteditor\nHidden=true");
  // From here on entries drop out for one cause each: a terminal program, no file field in Exec,
  // NoDisplay, a TryExec program that does not exist, and an unclosed quote.
  entry(system / "vim.desktop", "Name=Vim\nExec=vim %F\nTerminal=true\nMimeType=image/jpeg;");
  entry(system / "settings.desktop", "Name=Einstellungen\nExec=gnome-control-center");
  entry(system / "helper.desktop", "Name=Helfer\nExec=helper %f\nNoDisplay=true\nMimeType=image/jpeg;");
  entry(system / "gone.desktop", "Name=Fort\nExec=gone %f\nTryExec=/nicht/da/gone\nMimeType=image/jpeg;");
  entry(system / "broken.desktop", "Name=Kaputt\nExec=\"kaputt %f\nMimeType=image/jpeg;");
  // Written without the helper, which would set Type=Application.
  writeFile(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Verweis\nURL=https://example.org\n");
  writeFile(system / "notes.txt", "keine Anwendung");

  // The third folder does not exist and must simply add nothing.
  const auto found = desktopApplications({user, system, dir / "fehlt"}, {"image/jpeg", "application/octet-stream"});
  EXPECT_EQ(names(found), (std::vector<std::string>{"Bildbetrachter", "Okular", "VLC Media Player",
                                                    "Archiv-Manager (weitere)"}));
  // A subfolder becomes part of the ID, with a hyphen in place of the slash: kde/okular.desktop
  // gives kde-okular.desktop.
  EXPECT_EQ(found[1].id, "kde-okular.desktop");
  EXPECT_EQ(found[2].exec, "/usr/bin/vlc --started-from-file %U");
  EXPECT_EQ(found[2].entry, system / "vlc.desktop");
  EXPECT_EQ(vlcApplication(found)->id, "vlc.desktop");
  EXPECT_FALSE(vlcApplication({found[0], found[1]}));
  EXPECT_EQ(vlcApplication({{.id = "org.videolan.VLC.desktop"}})->id, "org.videolan.VLC.desktop");
}

TEST(DesktopEntries, LaunchArgumentsFillTheFieldCodesWithoutAShell) {
  struct Case {
    std::string exec;
    fs::path file;
    // nullopt means that the entry cannot be launched with this file.
    std::optional<std::vector<std::string>> arguments;
  };
  // %U passes a file URL with space and ü percent-encoded, while %f passes the plain path as one
  // argument, so shell characters in a name have no effect. %c gives the name, %i the two
  // arguments --icon and app-icon, %k the entry's path, %% a percent sign, and %d nothing, which
  // leaves --x= behind. The last five are refused: no file field, an unclosed quote, an empty
  // line, a field code as the program, and a file name that would read as an option.
  const std::vector<Case> cases{
      {"vlc --started-from-file %U", "/a b/ü.mp4", {{"vlc", "--started-from-file", "file:///a%20b/%C3%BC.mp4"}}},
      {"\"/opt/Meine App/app\" %f", "/x/$(rm -rf ~);.jpg", {{"/opt/Meine App/app", "/x/$(rm -rf ~);.jpg"}}},
      {"\"say \\\"hi\\\"\" %F %F", "/x.jpg", {{"say \"hi\"", "/x.jpg"}}},
      {"app %c %i %k %%d --x=%d %f", "/x.jpg",
       {{"app", "Anwendung", "--icon", "app-icon", "/apps/app.desktop", "%d", "--x=", "/x.jpg"}}},
      {"app", "/x.jpg", std::nullopt},
      {"\"app %f", "/x.jpg", std::nullopt},
      {"", "/x.jpg", std::nullopt},
      {"%f", "/x.jpg", std::nullopt},
      {"app %f", "-rf.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    const DesktopApplication application{
        .id = "app.desktop", .name = "Anwendung", .exec = c.exec, .icon = "app-icon", .entry = "/apps/app.desktop"};
    EXPECT_EQ(launchArguments(application, c.file), c.arguments) << c.exec;
  }
}
