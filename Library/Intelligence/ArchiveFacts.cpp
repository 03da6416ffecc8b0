#include "Intelligence/ArchiveFacts.hpp"

namespace orrin {}  // namespace orrin
