/*
 * Checks the introduction sheet from outside: where a click or key press leads and how its steps
 * are laid out. A small helper shows the sheet and records what its callback reports, an area of
 * the sidebar or nothing. One test takes each way out on a fresh sheet, the other measures the
 * three steps in a single sheet.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "Views/Shell/Components.hpp"
#include "Views/Shell/IntroView.hpp"

using namespace orrin;

namespace {

struct Intro {
  // Declared before the view because the view's callback writes to it. The callback holds `this`,
  // so an `Intro` must stay where it was created.
  std::vector<std::optional<SidebarItem>> results;
  IntroView view{[this](std::optional<SidebarItem> area) { results.push_back(area); }};

  Intro() {
    view.adjustSize();
    view.show();
  }

  QWidget* row(SidebarItem area) const {
    return view.findChild<QWidget*>(QStringLiteral("step.") + QString::fromUtf8(text(area).data()));
  }

  /// Clicks what lies at `point` of the sheet, as the pointer would.
  void clickAt(QPoint point) {
    // Finds the innermost child at the point and clicks that one, so a label lying over the row
    // gets the click just as it would from a real pointer.
    auto* target = view.childAt(point);
    ASSERT_TRUE(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, point));
  }

  /// Beside the row's title, right of all its text.
  QPoint emptyPartOf(SidebarItem area) const {
    const auto* r = row(area);
    return r->mapTo(&view, QPoint(r->width() - 4, 6));
  }
};

}  // namespace

TEST(IntroView, EveryWayOutReportsItsArea) {
  struct Way {
    const char* name;
    std::function<void(Intro&)> act;
    std::optional<SidebarItem> result;
  };
  const std::vector<Way> table{
      {"row 1", [](Intro& i) { i.clickAt(i.emptyPartOf(SidebarItem::sources)); }, SidebarItem::sources},
      {"empty part of row 2", [](Intro& i) { i.clickAt(i.emptyPartOf(SidebarItem::archive)); }, SidebarItem::archive},
      {"row 3", [](Intro& i) { i.clickAt(i.emptyPartOf(SidebarItem::backup)); }, SidebarItem::backup},
      {"Mit Schritt 1 beginnen",
       [](Intro& i) { QTest::mouseClick(i.view.findChild<QPushButton*>("startWithStep1"), Qt::LeftButton); },
       SidebarItem::sources},
      {"Los geht’s", [](Intro& i) { QTest::mouseClick(i.view.findChild<QPushButton*>("letsGo"), Qt::LeftButton); },
       std::nullopt},
      {"Return on a focused row",
       [](Intro& i) {
         // Return does not take the focused row: the expected result is empty, as for the button
         // "Los geht’s", which is the default button.
         auto* focused = i.row(SidebarItem::archive);
         focused->setFocus();
         QTest::keyClick(focused, Qt::Key_Return);
       },
       std::nullopt},
  };
  for (const auto& way : table) {
    Intro intro;
    way.act(intro);
    // The whole list is compared, so a way out that reported twice would fail as well.
    EXPECT_EQ(intro.results, std::vector{way.result}) << way.name;
  }
}

TEST(IntroView, ThreeNumberedStepsWrapInsideTheFixedWidth) {
  Intro intro;
  EXPECT_EQ(intro.view.width(), 580);
  struct Step {
    SidebarItem area;
    QString title, sentence;
  };
  const std::vector<Step> steps{
      {SidebarItem::sources, "Quellen",
       "Fotoquellen hinzufügen und scannen: Apple Fotos, OneDrive, Ordner, SSDs. Quellen werden nur gelesen, nie "
       "verändert."},
      {SidebarItem::archive, "Archiv",
       "Archivordner auf dem NAS festlegen und fehlende Fotos importieren – abgelegt unter JJJJ/MM, jede Kopie wird "
       "per Prüfsumme bestätigt."},
      {SidebarItem::backup, "Backup",
       "Zweite Kopie des Archivs auf einem anderen Gerät anlegen. Erst mit Backup gelten Fotos als doppelt "
       "gesichert."},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto* row = intro.row(steps[i].area);
    ASSERT_TRUE(row) << i;
    const auto* title = row->findChild<SymbolLabel*>();
    EXPECT_EQ(title->text(), steps[i].title);
    // The sidebar's symbol, so the step is found there again.
    EXPECT_EQ(title->property("symbol").toString(), QString::fromUtf8(symbol(steps[i].area).data()));
    const auto* disc = row->findChild<QWidget*>("stepNumber");
    EXPECT_EQ(disc->property("number").toInt(), static_cast<int>(i) + 1);
    EXPECT_EQ(disc->size(), QSize(30, 30));
    // The sentence is shown whole: as high as its text needs at its width.
    const auto* sentence = row->findChild<QLabel*>("sentence");
    EXPECT_EQ(sentence->text(), steps[i].sentence);
    EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
    EXPECT_GT(sentence->height(), sentence->fontMetrics().height() * 3 / 2);  // more than one line
    EXPECT_TRUE(intro.view.rect().contains(QRect(sentence->mapTo(&intro.view, QPoint()), sentence->size())));
  }
  // Return triggers the default button. Automatic default is off for the other one, because
  // otherwise it would take that role as soon as it got the focus.
  EXPECT_TRUE(intro.view.findChild<QPushButton*>("letsGo")->isDefault());
  EXPECT_FALSE(intro.view.findChild<QPushButton*>("startWithStep1")->autoDefault());
}
