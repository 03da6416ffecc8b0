#include "Providers/FolderPhotoPlatform.hpp"

namespace orrin {}  // namespace orrin
