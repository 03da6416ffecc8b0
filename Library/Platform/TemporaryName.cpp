/*
 * Puts a random UUID between the shared prefix and suffix, and recognises such names by those two
 * ends alone.
 */
#include "Platform/TemporaryName.hpp"

#include <uuid/uuid.h>

namespace orrin {

std::string temporaryName() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of UUID text and the terminating null.
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(temporaryPrefix) + text + std::string(temporarySuffix);
}

bool isTemporaryName(std::string_view name) {
  return name.size() >= temporaryPrefix.size() + temporarySuffix.size() && name.starts_with(temporaryPrefix) &&
         name.ends_with(temporarySuffix);
}

}  // namespace orrin
