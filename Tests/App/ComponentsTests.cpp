/*
 * Checks the shell's reusable widgets by showing them and reading back what a user would see:
 * texts, tooltips, sizes, the symbol and tint properties, and grabbed pixels. The thumbnail tests
 * need real data, so their fixture writes single-coloured JPEGs, scans them into the database and
 * only then starts the model. Their pictures arrive asynchronously, which is why these tests wait
 * or drain before they judge a result. The remaining tests work without a model.
 */
#include <QDir>
#include <QAbstractItemView>
#include <QImage>
#include <QButtonGroup>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppFixture.hpp"
#include "QtConversions.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Views/Shell/ActionButtons.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/Symbols.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// JPEG is lossy and scaling may shift a shade, so each channel may be off by up to 39. The test
// colours stay apart all the same: red and yellow differ by 255 in green, green and yellow by 255
// in red.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// A null image has no such pixel; Qt then returns an invalid colour with black channels, which
// matches none of the test colours, so polling with this before a picture is there simply goes on
// waiting.
QColor middleOf(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

}  // namespace

// The order matters: the files must exist before the scan, and the scan must be finished before
// the model starts, since contentOf() looks up through the model what the scan recorded.
struct ThumbnailViewFixture : AppFixture {
  /// An archive of single-coloured pictures, scanned; returns the model.
  AppModel& startWith(const std::vector<std::tuple<std::string, QSize, QColor>>& pictures) {
    for (const auto& [rel, size, color] : pictures) {
      QImage image(size, QImage::Format_RGB32);
      image.fill(color);
      // The relative name may contain folders, so its parent is created for each picture.
      std::filesystem::create_directories((dir / "nas" / rel).parent_path());
      // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
      // function that returns a value.
      EXPECT_TRUE(image.save(toQString(dir / "nas" / rel), "JPEG", 95));
    }
    {
      // The inner block ends this database object before start() runs, so the scan's connection
      // does not outlive the scan.
      OrrinDatabase db(databaseURL());
      const auto id = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                   std::nullopt);
      InventoryService(db, 2).scan(*db.source(id), {});
    }
    return start();
  }

  // Goes from path to file ID to content ID. It takes the first source, which is the only one
  // startWith() adds, and dereferences each optional unchecked, so the name must be one of the
  // pictures passed there.
  std::int64_t contentOf(const std::string& rel) {
    const auto source = model->db()->sources().at(0).id;
    return *model->db()->file(*model->db()->fileID(source, rel))->contentID;
  }
};

TEST_F(ThumbnailViewFixture, ShownOnlyThenFillsItsFourByThreeBoxCropped) {
  auto& m = startWith({{"tall.jpg", {300, 600}, Qt::red}});
  ThumbnailView view(&m, contentOf("tall.jpg"), 120);
  // The width is given, the height follows from four by three: 120 * 3 / 4 = 90.
  EXPECT_EQ(view.size(), QSize(120, 90));
  // Nothing is asked for before the view appears.
  drain(m);
  EXPECT_TRUE(view.image().isNull());
  EXPECT_TRUE(std::filesystem::is_empty(thumbnails()) || !std::filesystem::exists(thumbnails()));

  view.show();
  ASSERT_TRUE(waitFor([&] { return !view.image().isNull(); }));
  // The longer side, here the height of the portrait picture, must match the requested size; the
  // 120 by 90 box plays no part in it.
  EXPECT_EQ(std::max(view.image().width(), view.image().height()), ThumbnailView::requestedSize);
  const auto picture = view.grab().toImage();
  // The portrait picture reaches both sides: filled and cut, never letterboxed.
  for (const QPoint p : {QPoint(1, 45), QPoint(118, 45), QPoint(60, 1), QPoint(60, 88)})
    EXPECT_TRUE(near(picture.pixelColor(p), Qt::red)) << p.x() << "," << p.y();
}

TEST_F(ThumbnailViewFixture, KeepsThePictureUntilTheNextArrivesAndDropsAnswersForOtherContents) {
  auto& m = startWith({{"a.jpg", {400, 300}, Qt::red},
                       {"b.jpg", {400, 300}, Qt::blue},
                       {"c.jpg", {400, 300}, Qt::green},
                       {"d.jpg", {400, 300}, Qt::yellow}});
  ThumbnailView view(&m, contentOf("a.jpg"), 160);
  view.show();
  ASSERT_TRUE(waitFor([&] { return !view.image().isNull(); }));

  view.setContentID(contentOf("b.jpg"));
  // No event loop has run since the switch, so the new picture cannot have been delivered yet and
  // the old one must still be there, not the placeholder.
  EXPECT_TRUE(near(middleOf(view.image()), Qt::red));
  ASSERT_TRUE(waitFor([&] { return near(middleOf(view.image()), Qt::blue); }));

  // A second view switches before its first answer can arrive.
  ThumbnailView other(&m, contentOf("c.jpg"), 160);
  // Records the colour at every change of the image, so that a picture of the first content would
  // be noticed even if the right one replaced it at once.
  std::vector<QColor> shown;
  QObject::connect(&other, &ThumbnailView::imageChanged, [&] { shown.push_back(middleOf(other.image())); });
  other.show();
  // Follows show() without returning to the event loop, so the request for the first content is
  // already overtaken when its answer comes in.
  other.setContentID(contentOf("d.jpg"));
  ASSERT_TRUE(waitFor([&] { return !other.image().isNull(); }));
  // Lets a late answer for the first content arrive before counting. Without it the test could
  // pass merely because that answer was still on its way.
  drain(m);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(near(shown[0], Qt::yellow));

  // A content without a picture brings the placeholder back.
  view.setContentID(424242);
  EXPECT_TRUE(waitFor([&] { return view.image().isNull(); }));
}

TEST(ThumbnailView, WithoutAModelShowsThePlaceholder) {
  ThumbnailView view(nullptr, 7, 120);
  view.show();
  EXPECT_TRUE(view.image().isNull());
  EXPECT_EQ(view.property("symbol").toString(), "photo");
  const auto picture = view.grab().toImage();
  // The symbol sits in the middle of the faint fill.
  const auto fill = picture.pixelColor(10, 45).rgb();
  int drawn = 0;
  // Counts the pixels that differ from the fill in the 30 by 30 square around the centre (60, 45).
  // More than 40 of 900 is enough to tell a drawn symbol from an empty box without depending on
  // its exact shape.
  for (int y = 30; y < 60; ++y)
    for (int x = 45; x < 75; ++x) drawn += picture.pixelColor(x, y).rgb() != fill;
  EXPECT_GT(drawn, 40);
}

TEST(IntegrityBadge, ShowsEachStatusWithItsSymbolAndTint) {
  struct Row {
    std::optional<IntegrityStatus> status;
    const char* text;
    const char* symbol;
    const char* tint;
  };
  const Row rows[] = {
      {IntegrityStatus::ok, "In Ordnung", "checkmark.circle.fill", "ok"},
      {IntegrityStatus::truncated, "Unvollständig", "exclamationmark.triangle.fill", "danger"},
      {IntegrityStatus::undecodable, "Nicht dekodierbar", "exclamationmark.triangle.fill", "danger"},
      {IntegrityStatus::empty, "Leer", "exclamationmark.triangle.fill", "danger"},
      {IntegrityStatus::unknown, "Unbekannt", "questionmark.circle", "secondary"},
      {std::nullopt, "Unbekannt", "questionmark.circle", "secondary"},
  };
  // Passes through the rows one after the other, so a text, symbol or tint left over from the
  // previous status would show up here but not on a new badge.
  IntegrityBadge reused(IntegrityStatus::ok);
  for (const auto& row : rows) {
    for (auto* badge : {new IntegrityBadge(row.status), &reused}) {
      // For the new badge this repeats the status it was built with, which must change nothing.
      badge->setStatus(row.status);
      EXPECT_EQ(badge->text(), QString::fromUtf8(row.text));
      EXPECT_EQ(badge->property("symbol").toString(), row.symbol);
      EXPECT_EQ(badge->property("tint").toString(), row.tint);
      if (badge != &reused) delete badge;
    }
  }
}

TEST(StatTile, ALongValueShrinksToHalfThenTakesTwoLinesBeforeAWordIsCut) {
  StatTile tile(QStringLiteral("Dateien"), QStringLiteral("12"), QStringLiteral("photo.stack"), Theme::Tint::accent);
  tile.resize(220, tile.sizeHint().height());
  tile.show();
  // Found by object name, so renaming the label inside the tile breaks this test.
  auto* value = tile.findChild<QLabel*>(QStringLiteral("value"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->font().pixelSize(), 26);
  // The reference for the later checks: neither two lines nor the smaller font may change the
  // label's height.
  const int oneLine = value->height();

  // Words too long for one line break between two of them, in the height of one.
  const auto state = QStringLiteral("Datenträger antwortet leider nicht");
  tile.setValue(state);
  EXPECT_EQ(value->text(), QStringLiteral("Datenträger antwortet\nleider nicht"));
  EXPECT_EQ(value->height(), oneLine);
  EXPECT_TRUE(value->toolTip().isEmpty());

  // Only a word wider than the tile is shortened, its whole text the tooltip.
  const auto longValue = QStringLiteral("123456789012345678901234567890123456789012");
  // 42 digits without a space offer no place to break, so after shrinking from 26 to 13 pixels
  // only cutting is left.
  tile.setValue(longValue);
  // The tile still returns the full value; only the inner label holds the shortened text.
  EXPECT_EQ(tile.value(), longValue);
  EXPECT_EQ(value->font().pixelSize(), 13);
  EXPECT_EQ(value->height(), oneLine);
  EXPECT_TRUE(value->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(value->toolTip(), longValue);
  // The tile keeps its width: the figure never pushes it wider.
  EXPECT_EQ(tile.width(), 220);
}

TEST(ElidedLabel, TwoLinesKeepBothEndsOfAPathAndTheWholeTextAsTooltip) {
  // About 240 characters, far more than two lines of 200 pixels can hold, so the middle has to go
  // while the year and the file name stay.
  const QString path = QStringLiteral("2024/06/") + QString(QStringLiteral("Ordner/")).repeated(30) +
                       QStringLiteral("IMG_0001_edited.jpg");
  ElidedLabel label(path, Theme::TextStyle::caption, Theme::Tint::secondary, Qt::ElideMiddle);
  label.setMaximumLines(2);
  label.resize(200, 40);
  label.show();
  const auto lines = label.text().split(u'\n');
  ASSERT_EQ(lines.size(), 2) << label.text().toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("2024/06/"))) << label.text().toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("IMG_0001_edited.jpg"))) << label.text().toStdString();
  EXPECT_TRUE(label.text().contains(QStringLiteral("…")));
  // Each line is measured by itself, because the limit applies to the line and not to the joined
  // text.
  for (const auto& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 200);
  EXPECT_EQ(label.toolTip(), path);
  // A short text stays whole on one line, without a tooltip unless asked for.
  label.setFullText(QStringLiteral("a/b.jpg"));
  EXPECT_EQ(label.text(), "a/b.jpg");
  EXPECT_TRUE(label.toolTip().isEmpty());
  label.setFullTextToolTip(true);
  EXPECT_EQ(label.toolTip(), "a/b.jpg");
}

TEST(SourcePicker, AsWideAsTheChosenEntryWithinItsCapAndItsListAsWideAsTheLongest) {
  const QString longName = QStringLiteral("Datenträger der Familie mit einem sehr langen Namen – Kamera1");
  SourcePicker picker(200);
  picker.addItem(QStringLiteral("Kurz"));
  picker.addItem(longName);
  picker.show();
  // A combo box selects the first entry added to it, so the short name sets the width here.
  EXPECT_LT(picker.sizeHint().width(), 200);
  EXPECT_EQ(picker.toolTip(), "Kurz");
  picker.setCurrentIndex(1);
  EXPECT_EQ(picker.sizeHint().width(), 200);
  EXPECT_EQ(picker.toolTip(), longName);
  // Renames the current entry without changing the index; the tooltip must follow this too.
  picker.setItemText(1, longName + QStringLiteral(" (offline)"));
  EXPECT_EQ(picker.toolTip(), longName + QStringLiteral(" (offline)"));
  picker.showPopup();
  EXPECT_GE(picker.view()->width(), picker.view()->sizeHintForColumn(0));
  picker.hidePopup();
}

TEST(SourcePicker, ItsListOpensNoWiderThanItsWindow) {
  QWidget window;
  window.resize(300, 200);
  auto* picker = new SourcePicker(200, &window);
  const QString longName = QStringLiteral("Datenträger der Familie mit einem sehr, sehr langen Namen – Kamera-Import");
  picker->addItem(QStringLiteral("Kurz"));
  picker->addItem(longName);
  window.show();
  // Guards the test itself: if the name fitted into 300 pixels, the popup would stay within the
  // window without being limited.
  ASSERT_GT(picker->fontMetrics().horizontalAdvance(longName), 300);
  picker->showPopup();
  // The view sits inside the popup's own top-level window, and that is the width which must not
  // exceed the picker's window.
  EXPECT_LE(picker->view()->window()->width(), 300);
  EXPECT_EQ(picker->itemData(1, Qt::ToolTipRole).toString(), longName);
  picker->hidePopup();
}

TEST(EmptyHint, StaysAtLeast160HighInAShortContainer) {
  QWidget container;
  auto* layout = new QVBoxLayout(&container);
  auto* hint = new EmptyHint(QStringLiteral("Noch keine Quelle"), QStringLiteral("tray"));
  layout->addWidget(hint);
  // Only half of what the hint needs, so its minimum height has to win over the container's size.
  container.resize(300, 80);
  container.show();
  EXPECT_GE(hint->height(), 160);
  EXPECT_EQ(hint->text(), "Noch keine Quelle");
}

TEST(SectionHeader, ALongDetailWrapsInsteadOfBeingCut) {
  QWidget container;
  auto* layout = new QVBoxLayout(&container);
  const auto detail = QStringLiteral("Von jeder Aufnahme bleibt die beste Version; überzählige Versionen wandern "
                                     "in den Papierkorb, solange eine geprüfte Kopie bleibt.");
  auto* header = new SectionHeader(QStringLiteral("Versionen"), detail);
  layout->addWidget(header);
  // The stretch takes the spare height, so the label is as tall as it asks to be and not as tall
  // as the container allows.
  layout->addStretch(1);
  container.resize(220, 400);
  container.show();
  auto* label = header->findChild<QLabel*>(QStringLiteral("sectionDetail"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), detail);
  const int lineHeight = label->fontMetrics().lineSpacing();
  EXPECT_GE(label->height(), 3 * lineHeight);
  // The height needed at the actual width; anything less would cut off the last line.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

TEST(DataFlowCard, ItsThreeStepsShareTheWidthEqually) {
  DataFlowCard card;
  card.resize(760, card.sizeHint().height());
  card.show();
  std::vector<int> widths;
  for (const char* name : {"step1", "step2", "step3"}) {
    auto* step = card.findChild<QWidget*>(name);
    ASSERT_TRUE(step) << name;
    widths.push_back(step->width());
  }
  // One pixel of difference is allowed, since a width that does not divide by three leaves a
  // remainder to hand out.
  EXPECT_LE(std::abs(widths[0] - widths[1]), 1);
  EXPECT_LE(std::abs(widths[1] - widths[2]), 1);
}

TEST(Symbols, EveryKnownNameHasItsOwnSvgAndEverySvgIsKnown) {
  std::set<QString> known;
  // The length is passed explicitly, so the name need not end in a null character.
  for (auto name : Symbols::known) known.insert(QString::fromUtf8(name.data(), qsizetype(name.size())));
  for (const auto& name : known) EXPECT_TRUE(Theme::hasSymbol(name)) << name.toStdString();
  for (const auto& file : QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")})) {
    // Drops the four characters of ".svg": "tray.svg" becomes "tray".
    const auto name = file.chopped(4);
    EXPECT_TRUE(known.contains(name)) << name.toStdString();
  }
  // The symbols in the source kind table are plain text, so a misspelt one would only be noticed
  // here.
  for (const auto& row : EnumTable<SourceKind>::rows)
    EXPECT_TRUE(known.contains(QString::fromUtf8(row.symbol.data(), qsizetype(row.symbol.size()))))
        << row.symbol;
}

TEST(FocusRing, SegmentsAndTheAccentMainButtonShowTheKeyboardFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* picker = new QWidget(&window);
  segmentedPicker(picker, QStringLiteral("Art"),
                  {{QStringLiteral("Eins"), 0, QStringLiteral("tab.Eins")},
                   {QStringLiteral("Zwei"), 1, QStringLiteral("tab.Zwei")}},
                  0);
  auto* main = prominentButton(QStringLiteral("Importieren"), {}, &window);
  auto* elsewhere = new QPushButton(QStringLiteral("Anderes"), &window);
  layout->addWidget(picker);
  layout->addWidget(main);
  layout->addWidget(elsewhere);
  window.show();
  // A widget reports hasFocus() only in the active window, so the checks below depend on this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The chosen segment, the other one and the main button each look different with the focus.
  for (QWidget* widget : {static_cast<QWidget*>(picker->findChild<QToolButton*>("tab.Eins")),
                          static_cast<QWidget*>(picker->findChild<QToolButton*>("tab.Zwei")),
                          static_cast<QWidget*>(main)}) {
    // Moves the focus away first, so that the first grab shows the widget without it even when the
    // previous round left it on a neighbour.
    elsewhere->setFocus(Qt::TabFocusReason);
    const auto size = widget->size();
    const auto without = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(widget->hasFocus()) << widget->objectName().toStdString();
    EXPECT_NE(widget->grab().toImage(), without) << widget->objectName().toStdString();
    EXPECT_EQ(widget->size(), size) << "the ring takes no room of its own";
  }
}

