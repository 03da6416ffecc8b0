#pragma once

namespace orrin {}  // namespace orrin
