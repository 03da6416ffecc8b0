/*
 * Builds the base name by cutting the extension first, then upper-casing the stem.
 */
#include "Database/OrrinDatabase+Models.hpp"

#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"

namespace orrin {

std::string ScannedEntry::baseName(std::string_view relPath) {
  return upperCased(stemOf(relPath));
}

}  // namespace orrin
