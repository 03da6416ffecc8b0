#include "Intelligence/LanguageModelBackend.hpp"

namespace orrin {}  // namespace orrin
