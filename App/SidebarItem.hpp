#pragma once
// The areas of the main window: their names, symbols and the groups the
// sidebar lists them in. Free of Qt so the tables are checked on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"

namespace orrin {

enum class SidebarItem { dashboard, assistant, sources, archive, backup, search, settings };

template <>
struct EnumTable<SidebarItem> {
  struct Row {
    SidebarItem value;
    std::string_view text;  ///< the raw value: the case name
    std::string_view title;
    std::string_view symbol;
    std::optional<int> step;  ///< position in the work flow, for the three work steps
  };
  static constexpr std::array rows{
      Row{SidebarItem::dashboard, "dashboard", "Dashboard", "gauge.with.dots.needle.33percent", std::nullopt},
      Row{SidebarItem::assistant, "assistant", "Assistent", "sparkles", std::nullopt},
      Row{SidebarItem::sources, "sources", "Quellen", "tray.2", 1},
      Row{SidebarItem::archive, "archive", "Archiv", "externaldrive.connected.to.line.below", 2},
      Row{SidebarItem::backup, "backup", "Backup", "lock.shield", 3},
      Row{SidebarItem::search, "search", "Suche", "magnifyingglass", std::nullopt},
      Row{SidebarItem::settings, "settings", "Einstellungen", "gearshape", std::nullopt},
  };
};

constexpr std::string_view title(SidebarItem item) { return row(item).title; }
constexpr std::string_view symbol(SidebarItem item) { return row(item).symbol; }
constexpr std::optional<int> stepNumber(SidebarItem item) { return row(item).step; }

/// The title, led by "N · " for the three work steps, so the sidebar reads
/// as the order in which the archive is set up.
std::string numberedTitle(SidebarItem item);

struct SidebarGroup {
  std::string_view title;
  std::vector<SidebarItem> items;
};

/// The sidebar's sections in order; every area belongs to exactly one.
const std::vector<SidebarGroup>& sidebarGroups();

}  // namespace orrin
