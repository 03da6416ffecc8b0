#pragma once
// The names in a folder opened as a descriptor.

#include <string>
#include <vector>

namespace orrin {

/// The entry names of the folder `folderFD` (which stays open and keeps its
/// position), without "." and ".."; none when it cannot be listed.
std::vector<std::string> entryNames(int folderFD);

}  // namespace orrin
