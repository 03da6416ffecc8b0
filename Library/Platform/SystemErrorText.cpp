/*
 * Turns error numbers and exceptions into German text. errorText chooses by the exception's
 * dynamic type, and errno-style codes end in the phrase table, directly or through the overload
 * that swaps the English ending of what().
 */
#include "Platform/SystemErrorText.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orrin {

std::string systemErrorText(int error) {
  switch (error) {
    case ENOENT: return "die Datei oder der Ordner ist nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOSPC:
    case EDQUOT: return "kein freier Speicherplatz";
    case EROFS: return "der Datenträger ist schreibgeschützt";
    case ENAMETOOLONG: return "der Pfad ist zu lang";
    // Files that are only read are opened without following links, so a
    // link met there ends with this error too.
    case ELOOP: return "symbolische Verknüpfung, der nicht gefolgt wird, oder eine Verknüpfungsschleife";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    case EBUSY: return "die Datei ist in Gebrauch";
    case ESTALE: return "die Verbindung zur Netzwerkfreigabe ist veraltet – Freigabe neu verbinden";
    case ETIMEDOUT: return "der Speicherort antwortet nicht (Zeitüberschreitung)";
    default: break;
  }
  // The name is null for a number the C library does not know; the decimal number then stands in,
  // as in "Systemfehler 9999".
  const char* name = strerrorname_np(error);
  return "Systemfehler " + (name ? std::string(name) : std::to_string(error));
}

std::string systemErrorText(const std::system_error& error) {
  const auto& category = error.code().category();
  // Values of other categories are not errno numbers, so looking them up in the table would give a
  // wrong phrase.
  if (category != std::generic_category() && category != std::system_category()) return error.what();
  // what() is the caller's text, ": " and the English message.
  std::string what = error.what();
  const auto english = error.code().message();
  // With ENOSPC, "Schreibfehler: No space left on device" loses its ending and separator and
  // becomes "Schreibfehler: kein freier Speicherplatz". A what() that ends otherwise, such as an
  // overridden one, is returned whole.
  if (!what.ends_with(english)) return what;
  what.resize(what.size() - english.size());
  if (what.ends_with(": ")) what.resize(what.size() - 2);
  const auto phrase = systemErrorText(error.code().value());
  return what.empty() ? phrase : what + ": " + phrase;
}

std::string errorText(const std::exception& error) {
  // filesystem_error derives from system_error and must be tested first, or its path would not be
  // named.
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    std::string text = "Dateisystemfehler";
    if (!file->path1().empty()) text += " bei „" + file->path1().string() + "“";
    const auto& category = file->code().category();
    const bool posix = category == std::generic_category() || category == std::system_category();
    return text + ": " + (posix ? systemErrorText(file->code().value()) : file->code().message());
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return systemErrorText(*system);
  return error.what();
}

}  // namespace orrin
