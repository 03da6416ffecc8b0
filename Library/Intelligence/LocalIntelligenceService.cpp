#include "Intelligence/LocalIntelligenceService.hpp"

namespace orrin {}  // namespace orrin
