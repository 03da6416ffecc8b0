/*
 * Collects desktop entries from folders given in order of precedence, keeps those that can open a
 * file, and later turns a chosen entry's command line into an argument list. desktopApplications
 * claims each id, then runs readGroup and parse, and tests the result with splitCommand;
 * launchArguments splits the same stored exec again when a file is known. The string escapes are
 * resolved once in parse, so splitCommand must get the stored text and not the raw value. Nothing
 * is cached between calls: each lookup reads the disk again.
 */
#include "Platform/DesktopEntries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace orrin {

namespace fs = std::filesystem;

namespace {

// What parse learns about one file. Types, tryExec and shown serve to accept or reject the entry;
// after that only the application part is kept.
struct ParsedEntry {
  DesktopApplication application;
  std::vector<std::string> types;
  std::string tryExec;
  bool shown = true;
};

// Carriage returns count as blanks, so files with CRLF line ends parse like the others. Text of
// nothing but blanks gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

/// The entry format's string escapes: \s, \n, \t, \r and \\.
std::string unescaped(std::string_view value) {
  // First of two escape levels for a command line: four backslashes inside quotes in the file
  // become two here, and splitCommand turns those two into the one that the program receives.
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is; the test also
    // keeps the ++i below inside the value.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // Kept for the list splitter and the command line, which have escapes of their own.
      default: out += '\\'; out += value[i]; break;
    }
  }
  return out;
}

/// The non-empty parts of `value` between separators.
std::vector<std::string> parts(std::string_view value, char separator) {
  std::vector<std::string> items;
  std::string item;
  for (const char c : value) {
    if (c == separator) {
      if (!item.empty()) items.push_back(std::move(item));
      // After the move the string's content is unspecified, so it is cleared before the next part
      // is gathered. "a;;b;" gives "a" and "b".
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// A name with a slash is tested as a path, and any other is looked for in the PATH folders in
// turn. An unset PATH takes the default list, while a PATH that is set but empty has no parts and
// finds nothing.
bool executableFound(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  for (const auto& folder : parts(path ? std::string_view(path) : "/usr/local/bin:/usr/bin:/bin", ':'))
    if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  return false;
}

/// The keys of the "[Desktop Entry]" group; none when the file cannot be read.
std::optional<std::map<std::string, std::string>> readGroup(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  for (std::string line; std::getline(in, line);) {
    const auto text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      // Other groups in the same file, such as those for extra actions, can have their own Name
      // and Exec. Leaving the group here keeps their keys from being taken for the application's.
      inGroup = text == "[Desktop Entry]";
      continue;
    }
    // The first equals sign ends the key, so a value may contain more of them: "Exec=env A=b tool
    // %f" gives the value "env A=b tool %f".
    const auto equals = text.find('=');
    if (!inGroup || equals == std::string::npos) continue;
    // The first value of a key counts; later repeats are invalid.
    keys.try_emplace(trimmed(std::string_view(text).substr(0, equals)),
                     trimmed(std::string_view(text).substr(equals + 1)));
  }
  return keys;
}

// None means that the file could not be opened. An entry that must not be listed still comes back,
// with shown false.
std::optional<ParsedEntry> parse(const fs::path& file, std::string id) {
  const auto keys = readGroup(file);
  if (!keys) return std::nullopt;
  // A key that is absent reads as an empty string, so the tests below treat absent and empty
  // alike.
  const auto value = [&](const char* key) {
    const auto found = keys->find(key);
    return found == keys->end() ? std::string() : found->second;
  };
  ParsedEntry parsed;
  auto& application = parsed.application;
  application.id = std::move(id);
  application.entry = file;
  // From the most specific name to the general one; an empty value falls through to the next key.
  for (const char* key : {"Name[de_DE]", "Name[de]", "Name"}) {
    application.name = unescaped(value(key));
    if (!application.name.empty()) break;
  }
  application.exec = unescaped(value("Exec"));
  application.icon = unescaped(value("Icon"));
  parsed.types = parts(value("MimeType"), ';');
  parsed.tryExec = unescaped(value("TryExec"));
  // Programs for a terminal are left out: started here they would have no window.
  parsed.shown = value("Type") == "Application" && value("Hidden") != "true" && value("NoDisplay") != "true" &&
                 value("Terminal") != "true" && !application.exec.empty() && !application.name.empty();
  return parsed;
}

/// The id of an entry below an applications folder: its relative path with "/" as "-".
std::string entryID(const fs::path& folder, const fs::path& file) {
  // Worked out from the path text without asking the disk: "kde/viewer.desktop" below the folder
  // becomes "kde-viewer.desktop".
  auto id = file.lexically_relative(folder).generic_string();
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

// Changes ASCII letters only. The bytes of other UTF-8 letters stay as they are and compare
// higher, so a name starting with "Ü" sorts after one starting with "z".
std::string lowered(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Matches a whole argument. In "--file=%f" the code is part of a longer one, which withoutCodes
// reduces to "--file=", so it does not count as taking a file.
bool isFileCode(std::string_view argument) {
  return argument == "%f" || argument == "%F" || argument == "%u" || argument == "%U";
}

/// The command line split into arguments: blanks separate, double quotes
/// group, and inside quotes a backslash keeps the next character. None for
/// an unterminated quote.
std::optional<std::vector<std::string>> splitCommand(std::string_view exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') {
      // Set by the quote itself, so that "" yields an empty argument instead of none.
      inArgument = true;
      bool closed = false;
      // The loop stops on the closing quote without ending the argument, so quoted and bare text
      // join: a"b c"d becomes the single argument "ab cd".
      for (++i; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
          current += exec[++i];
        } else if (exec[i] == '"') {
          closed = true;
          break;
        } else {
          current += exec[i];
        }
      }
      if (!closed) return std::nullopt;
    } else if (c == ' ' || c == '\t') {
      // Runs of blanks add nothing, because inArgument is already false at the second one.
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

std::string fileURL(const fs::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : file.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

/// Field codes inside a longer argument: "%%" is a percent sign, the rest
/// (deprecated or misplaced) are dropped.
std::string withoutCodes(std::string_view argument) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    // A percent sign at the very end has no code letter and is kept. "50%%" gives "50%", and
    // "--x=%d" gives "--x=".
    if (argument[i] != '%' || i + 1 == argument.size()) {
      out += argument[i];
    } else if (argument[++i] == '%') {
      out += '%';
    }
  }
  return out;
}

}  // namespace

std::vector<fs::path> applicationFolders(const std::string& dataHome, const std::string& home,
                                         const std::string& dataDirs) {
  std::vector<fs::path> folders;
  // Without a data home and a home there is no user folder, and the list starts with the system
  // ones.
  if (!dataHome.empty()) folders.push_back(fs::path(dataHome) / "applications");
  else if (!home.empty()) folders.push_back(fs::path(home) / ".local/share/applications");
  auto system = parts(dataDirs, ':');
  if (system.empty()) system = {"/usr/local/share", "/usr/share"};
  for (const auto& folder : system) folders.push_back(fs::path(folder) / "applications");
  return folders;
}

std::vector<fs::path> mimeappsLists(const std::string& configHome, const std::string& home,
                                    const std::string& configDirs, const std::vector<fs::path>& applicationFolders) {
  std::vector<fs::path> lists;
  if (!configHome.empty()) lists.push_back(fs::path(configHome) / "mimeapps.list");
  else if (!home.empty()) lists.push_back(fs::path(home) / ".config/mimeapps.list");
  auto system = parts(configDirs, ':');
  if (system.empty()) system = {"/etc/xdg"};
  for (const auto& folder : system) lists.push_back(fs::path(folder) / "mimeapps.list");
  for (const auto& folder : applicationFolders) lists.push_back(folder / "mimeapps.list");
  return lists;
}

bool hasAssociatedApplication(const std::vector<DesktopApplication>& installed, const std::vector<fs::path>& lists,
                              const std::vector<std::string>& types) {
  // A declared type settles the question without opening a list.
  if (std::any_of(installed.begin(), installed.end(), [](const auto& a) { return a.declaresType; })) return true;
  std::set<std::string> ids;
  for (const auto& application : installed) ids.insert(application.id);
  const std::set<std::string> wanted(types.begin(), types.end());
  for (const auto& list : lists) {
    std::ifstream in(list);
    // The group name starts empty for each list, so keys before a list's first header are ignored.
    std::string line, group;
    while (std::getline(in, line)) {
      const auto text = trimmed(line);
      if (text.empty() || text.front() == '#') continue;
      if (text.front() == '[') {
        group = text;
        continue;
      }
      if (group != "[Default Applications]" && group != "[Added Associations]") continue;
      const auto equals = text.find('=');
      if (equals == std::string::npos || !wanted.contains(trimmed(std::string_view(text).substr(0, equals))))
        continue;
      // Ids of applications that are not installed are passed over:
      // "image/png=gone.desktop;vlc.desktop" still counts if vlc.desktop is installed.
      for (const auto& id : parts(std::string_view(text).substr(equals + 1), ';'))
        if (ids.contains(trimmed(id))) return true;
    }
  }
  return false;
}

std::vector<DesktopApplication> desktopApplications(const std::vector<fs::path>& folders,
                                                    const std::vector<std::string>& types) {
  const std::set<std::string> wanted(types.begin(), types.end());
  std::set<std::string> seen;
  std::vector<DesktopApplication> applications;
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<fs::path> files;
    // A folder that does not exist sets the error and the loop does not start. An error further on
    // ends the walk, and the files found until then are still used.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    // A fixed order, so the same id twice in one folder always resolves alike.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto id = entryID(folder, file);
      // The id is claimed before the file is parsed, so an entry that turns out hidden, unreadable
      // or unusable still masks the same id in later folders.
      if (!seen.insert(id).second) continue;
      auto parsed = parse(file, std::move(id));
      if (!parsed || !parsed->shown) continue;
      if (!parsed->tryExec.empty() && !executableFound(parsed->tryExec)) continue;
      // Split here just as a test; a malformed line or one without a file code is left out, as
      // launchArguments would refuse it.
      const auto arguments = splitCommand(parsed->application.exec);
      if (!arguments || std::none_of(arguments->begin(), arguments->end(), isFileCode)) continue;
      parsed->application.declaresType =
          std::any_of(parsed->types.begin(), parsed->types.end(), [&](const auto& t) { return wanted.contains(t); });
      applications.push_back(std::move(parsed->application));
    }
  }
  // Ids are unique by now, so the last comparison settles equal names and the order does not
  // depend on the folders.
  std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
    if (a.declaresType != b.declaresType) return a.declaresType;
    const auto left = lowered(a.name), right = lowered(b.name);
    return left != right ? left < right : a.id < b.id;
  });
  return applications;
}

std::optional<DesktopApplication> vlcApplication(const std::vector<DesktopApplication>& applications) {
  for (const auto& application : applications)
    if (application.id == "vlc.desktop" || application.id == "org.videolan.VLC.desktop") return application;
  return std::nullopt;
}

std::optional<std::vector<std::string>> launchArguments(const DesktopApplication& application, const fs::path& file) {
  const auto split = splitCommand(application.exec);
  // The program is never taken from a field code, so the photo cannot
  // become what is run; a relative path could read as an option.
  if (!split || split->empty() || split->front().starts_with('%') || !file.is_absolute()) return std::nullopt;
  std::vector<std::string> arguments;
  bool tookFile = false;
  for (const auto& argument : *split) {
    if (isFileCode(argument)) {
      // One file, even where the application would take several.
      if (tookFile) continue;
      tookFile = true;
      arguments.push_back(argument == "%u" || argument == "%U" ? fileURL(file) : file.string());
    } else if (argument == "%i") {
      // One code becomes two arguments, or none when the entry has no icon.
      if (!application.icon.empty()) arguments.insert(arguments.end(), {"--icon", application.icon});
    } else if (argument == "%c") {
      arguments.push_back(application.name);
    } else if (argument == "%k") {
      arguments.push_back(application.entry.string());
    } else {
      auto plain = withoutCodes(argument);
      // An argument that is empty because its codes were dropped disappears; one written as "" in
      // the entry is passed on.
      if (!plain.empty() || argument.empty()) arguments.push_back(std::move(plain));
    }
  }
  if (!tookFile || arguments.empty()) return std::nullopt;
  return arguments;
}

}  // namespace orrin
