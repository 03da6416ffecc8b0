#include "ReconciliationEngine/VariantCleaner.hpp"

namespace orrin {}  // namespace orrin
