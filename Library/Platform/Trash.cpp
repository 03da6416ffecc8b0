#include "Platform/Trash.hpp"

namespace orrin {}  // namespace orrin
