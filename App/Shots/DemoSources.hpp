#pragma once
// Sources of every kind beside the demo archive, shared by the shots that show them.

#include <vector>

#include "Core/Models.hpp"
#include "Shots/Shots.hpp"

namespace orrin::shots {

/// Registers one source of every input kind beside the demo archive, once
/// per run; the backup's disk is absent, so it shows as offline.
const std::vector<Source>& demoSources(Context& context);
/// The picture waits until every source's reachability is known.
void whenReachabilityKnown(Context& context, const std::vector<Source>& sources);

}  // namespace orrin::shots
