#include "Providers/PhotosProvider.hpp"

namespace orrin {}  // namespace orrin
