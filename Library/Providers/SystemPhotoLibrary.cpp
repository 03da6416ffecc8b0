#include "Providers/SystemPhotoLibrary.hpp"

namespace orrin {}  // namespace orrin
