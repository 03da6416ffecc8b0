#include "Intelligence/IntelligenceStatus.hpp"

namespace orrin {}  // namespace orrin
