#include "ReconciliationEngine/DeletionPolicy.hpp"
