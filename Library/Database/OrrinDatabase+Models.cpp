#include "Database/OrrinDatabase+Models.hpp"

#include "Platform/TextCase.hpp"

namespace orrin {

std::string ScannedEntry::baseName(std::string_view relPath) {
  std::string_view name = relPath;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // A dot in the first position (".hidden") does not start an extension.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  return upperCased(name);
}

}  // namespace orrin
