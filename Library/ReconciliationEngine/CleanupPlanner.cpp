#include "ReconciliationEngine/CleanupPlanner.hpp"
