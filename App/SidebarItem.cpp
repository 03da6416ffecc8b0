/*
 * Builds the sidebar's sections and the titles of its entries from the table in the header.
 */
#include "SidebarItem.hpp"

namespace orrin {

std::string numberedTitle(SidebarItem item) {
  const std::string plain(title(item));
  // The archive has step 2 and becomes "2 · Archiv"; the search has none and stays "Suche".
  if (const auto step = stepNumber(item)) return std::to_string(*step) + " · " + plain;
  return plain;
}

const std::vector<SidebarGroup>& sidebarGroups() {
  static const std::vector<SidebarGroup> groups{
      {"Start", {SidebarItem::dashboard, SidebarItem::assistant}},
      {"Arbeitsschritte", {SidebarItem::sources, SidebarItem::archive, SidebarItem::backup}},
      {"Werkzeuge", {SidebarItem::search, SidebarItem::settings}},
  };
  return groups;
}

}  // namespace orrin
