/*
 * Pins the sidebar's areas to a hand-written table of texts, titles and symbols, then checks that
 * the groups cover the same areas. Table and enum are compared index by index, so a new area needs
 * a row at the place where it is declared.
 */
#include <gtest/gtest.h>

#include "SidebarItem.hpp"
#include "Views/Shell/Theme.hpp"

using namespace orrin;

namespace {

struct Area {
  SidebarItem item;
  std::string_view raw;
  std::string_view title;
  // Equal to `title` except for the three working steps, which carry their number in front.
  std::string numbered;
  std::string_view symbol;
};

}  // namespace

TEST(SidebarItem, NamesNumbersAndSymbolsOfEveryArea) {
  const std::vector<Area> table{
      {SidebarItem::dashboard, "dashboard", "Dashboard", "Dashboard", "gauge.with.dots.needle.33percent"},
      {SidebarItem::assistant, "assistant", "Assistent", "Assistent", "sparkles"},
      {SidebarItem::sources, "sources", "Quellen", "1 · Quellen", "tray.2"},
      {SidebarItem::archive, "archive", "Archiv", "2 · Archiv", "externaldrive.connected.to.line.below"},
      {SidebarItem::backup, "backup", "Backup", "3 · Backup", "lock.shield"},
      {SidebarItem::search, "search", "Suche", "Suche", "magnifyingglass"},
      {SidebarItem::settings, "settings", "Einstellungen", "Einstellungen", "gearshape"},
  };
  // Fatal, because the loop uses the table's index on allCases() and would read past its end if
  // the table were longer.
  ASSERT_EQ(table.size(), allCases<SidebarItem>().size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& area = table[i];
    SCOPED_TRACE(std::string(area.raw));
    EXPECT_EQ(allCases<SidebarItem>()[i], area.item);  // declaration order
    EXPECT_EQ(text(area.item), area.raw);
    // The way back: the raw text has to lead to the same area it came from.
    EXPECT_EQ(fromText<SidebarItem>(area.raw), area.item);
    EXPECT_EQ(title(area.item), area.title);
    EXPECT_EQ(numberedTitle(area.item), area.numbered);
    EXPECT_EQ(symbol(area.item), area.symbol);
    // The length is passed along because a string_view does not promise a terminating zero.
    EXPECT_TRUE(Theme::hasSymbol(QString::fromUtf8(area.symbol.data(), area.symbol.size())));
  }
}

TEST(SidebarItem, GroupsHoldEveryAreaOnceInDeclarationOrder) {
  const auto& groups = sidebarGroups();
  std::vector<std::string_view> titles;
  std::vector<SidebarItem> listed;
  for (const auto& group : groups) {
    titles.push_back(group.title);
    listed.insert(listed.end(), group.items.begin(), group.items.end());
  }
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Start", "Arbeitsschritte", "Werkzeuge"}));
  const auto all = allCases<SidebarItem>();
  // Comparing the flattened list catches a missing, a doubled and a misplaced area at once.
  EXPECT_EQ(listed, std::vector<SidebarItem>(all.begin(), all.end()));
  // The middle group holds exactly the areas that are numbered 1 to 3 in the table above.
  EXPECT_EQ(groups[1].items, (std::vector<SidebarItem>{SidebarItem::sources, SidebarItem::archive, SidebarItem::backup}));
  EXPECT_EQ(&groups, &sidebarGroups());  // built once
}
