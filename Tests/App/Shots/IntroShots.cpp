/*
 * Registers the intro's picture during static initialisation, with a callback that ignores the
 * choice.
 */
#include "Shots.hpp"
#include "Views/IntroView.hpp"

namespace orrin::shots {

namespace {

const bool registered = add({"intro", 580 + 48, [](Studio&) { return new IntroView([](std::optional<SidebarItem>) {}); }});

}  // namespace

}  // namespace orrin::shots
