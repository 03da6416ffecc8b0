#include "Database/OrrinDatabase.hpp"

namespace orrin {}  // namespace orrin
