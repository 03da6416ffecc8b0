#include "ReconciliationEngine/DeletionExecutor.hpp"

namespace orrin {}  // namespace orrin
