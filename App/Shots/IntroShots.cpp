// The sheet of the first start.

#include "Shots/Shots.hpp"
#include "Views/Shell/IntroView.hpp"

using namespace orrin;

ORRIN_SHOT(intro, 580) { return new IntroView([](std::optional<SidebarItem>) {}); }
