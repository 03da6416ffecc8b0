#include "ReconciliationEngine/DuplicateRemover.hpp"

namespace orrin {}  // namespace orrin
