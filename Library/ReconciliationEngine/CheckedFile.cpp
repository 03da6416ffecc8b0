#include "ReconciliationEngine/CheckedFile.hpp"

namespace orrin {}  // namespace orrin
