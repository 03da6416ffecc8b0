#pragma once
// What the core's file work takes from the machine it runs on. Services and
// runs are handed one; its defaults are the real machine and need no set-up,
// so a test replaces a part for exactly the objects it builds, never for the
// whole process.

#include "Platform/Trash.hpp"

namespace orrin {

struct Machine {
  /// How a removed file reaches the trash; empty: the user's trash.
  Trash::Mover trash;
};

}  // namespace orrin
