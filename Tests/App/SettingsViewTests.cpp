/*
 * Checks the settings page from both ends: the pure conversions in SettingsValues are tested on
 * their own, while the fixture tests drive real widgets found by object name and compare what they
 * show with what lands in `settings->values`. Initial settings and log entries are written before
 * start(), and view() comes after it because the page is built on the model. Log rows and layouts
 * arrive through the event loop, so those tests wait for a state before they measure it.
 */
#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QScrollBar>
#include <QSpinBox>

#include "AppFixture.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Views/Shell/Components.hpp"
#include "QtConversions.hpp"
#include "Views/Settings/SettingsValues.hpp"
#include "Views/Settings/SettingsView.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// Uses EXPECT and not ASSERT because ASSERT_* needs a function that returns void. The name is
// printed so that a failed lookup can be told from the others.
template <class W>
W* child(QWidget& parent, const char* name) {
  auto* found = parent.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QString text(QWidget& parent, const char* name) { return child<QLabel>(parent, name)->text(); }

}  // namespace

TEST(SettingsValuesTest, ThresholdStepsAndText) {
  // `stored` is the raw setting, `tick` the slider position expected for it, and `shown` the value
  // that position stands for.
  struct Row {
    double stored;
    int tick;
    double shown;
    const char* text;
  };
  // Ticks lie 0.05 apart and start at 0.10, so tick 5 is 0.10 + 5 × 0.05 = 0.35. The rows 0.37 and
  // 0.38 pin rounding to the nearest tick, 0.35 and 0.40; 0.0 and 3.0 lie outside the range and
  // end at the first and the last tick.
  for (const auto& row : std::vector<Row>{{0.35, 5, 0.35, "0.35"},
                                          {0.10, 0, 0.10, "0.10"},
                                          {0.80, 14, 0.80, "0.80"},
                                          {0.37, 5, 0.35, "0.35"},
                                          {0.38, 6, 0.40, "0.40"},
                                          {0.0, 0, 0.10, "0.10"},
                                          {3.0, 14, 0.80, "0.80"}}) {
    const int tick = SettingsValues::thresholdTick(row.stored);
    EXPECT_EQ(tick, row.tick) << row.stored;
    // Compares doubles exactly, so a result that is off in the last bit fails here.
    EXPECT_EQ(SettingsValues::thresholdAt(tick), row.shown) << row.stored;
    EXPECT_EQ(SettingsValues::thresholdText(SettingsValues::thresholdAt(tick)), row.text) << row.stored;
  }
}

TEST(SettingsValuesTest, AuditTextAddsTheDetailAfterADash) {
  // Without a detail the text stands alone, with no dangling dash.
  EXPECT_EQ(SettingsValues::auditText("Archiv", std::nullopt), "Archiv");
  EXPECT_EQ(SettingsValues::auditText("Archiv", "3 Dateien"), "Archiv – 3 Dateien");
}

struct SettingsViewFixture : AppFixture {
  // A member and not a local of view(), because the page is handed a reference and is used after
  // view() has returned.
  AppUpdaterController updater;

  // Needs start() first, as it dereferences `model`. The page is shown so that it is laid out, and
  // its size is set so that scroll range and shortened texts do not hang on a default.
  std::unique_ptr<SettingsView> view() {
    auto page = std::make_unique<SettingsView>(*model, updater);
    page->resize(900, 800);
    page->show();
    return page;
  }
  // An invalid QVariant means that the key is not in the store, which tells a default on display
  // from a value that was written.
  QVariant stored(const char* key) const {
    const auto it = settings->values.find(QString::fromLatin1(key));
    return it == settings->values.end() ? QVariant() : it->second;
  }
};

TEST_F(SettingsViewFixture, SteppersStopAtOneAndSixteen) {
  start();
  auto page = view();
  for (const auto* name : {"hashParallelism", "importParallelism"}) {
    auto* stepper = child<QSpinBox>(*page, name);
    ASSERT_EQ(stepper->value(), 4) << name;
    // Both steps overshoot on purpose: 4 - 10 = -6 has to end at 1, and 1 + 40 = 41 at 16, with
    // the bound itself being stored.
    stepper->stepBy(-10);
    EXPECT_EQ(stepper->value(), 1) << name;
    EXPECT_EQ(stored(name).toInt(), 1) << name;
    stepper->stepBy(40);
    EXPECT_EQ(stepper->value(), 16) << name;
    EXPECT_EQ(stored(name).toInt(), 16) << name;
  }
  // Reads through the model's typed setting as well, so the value has reached more than the raw
  // map.
  EXPECT_EQ(model->setting(AppSettings::hashParallelism), 16);
}

TEST_F(SettingsViewFixture, SliderShowsTwoDecimalsAndStoresTheStep) {
  start();
  auto page = view();
  EXPECT_EQ(text(*page, "visualThresholdLabel"), QStringLiteral("Schwelle visuelle Ähnlichkeit: 0.35"));
  // Showing the default must not write it to the store.
  EXPECT_FALSE(stored("visualThreshold").isValid());

  auto* slider = child<QSlider>(*page, "visualThreshold");
  // Moves the slider as a key press would: one step from tick 5 to tick 6, so 0.35 becomes 0.40.
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(stored("visualThreshold").toDouble(), 0.40);
  EXPECT_EQ(text(*page, "visualThresholdLabel"), QStringLiteral("Schwelle visuelle Ähnlichkeit: 0.40"));
  slider->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(stored("visualThreshold").toDouble(), 0.10);
  slider->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(stored("visualThreshold").toDouble(), 0.80);
  EXPECT_EQ(text(*page, "visualThresholdLabel"), QStringLiteral("Schwelle visuelle Ähnlichkeit: 0.80"));
}

TEST_F(SettingsViewFixture, StoredValuesOutOfRangeAreClamped) {
  // Written straight into the map, past the limits of the widgets: 40 has to come out as 16, -3 as
  // 1 and 2.5 as 0.80.
  settings->values = {{QStringLiteral("hashParallelism"), 40},
                      {QStringLiteral("importParallelism"), -3},
                      {QStringLiteral("visualThreshold"), 2.5}};
  start();
  auto page = view();
  EXPECT_EQ(child<QSpinBox>(*page, "hashParallelism")->value(), 16);
  EXPECT_EQ(child<QSpinBox>(*page, "importParallelism")->value(), 1);
  EXPECT_EQ(text(*page, "visualThresholdLabel"), QStringLiteral("Schwelle visuelle Ähnlichkeit: 0.80"));
  // The model's jobs read the same bounds.
  EXPECT_EQ(model->setting(AppSettings::hashParallelism), 16);
  EXPECT_EQ(model->setting(AppSettings::importParallelism), 1);
  EXPECT_EQ(model->setting(AppSettings::visualThreshold), 0.80);
}

TEST_F(SettingsViewFixture, AssistantCaptionFollowsTheToggle) {
  // Set explicitly so that the click below is known to switch the assistant on.
  settings->values = {{QStringLiteral("aiEnabled"), false}};
  start();
  auto page = view();
  EXPECT_TRUE(text(*page, "aiStatus").startsWith(QStringLiteral("Lokale KI deaktiviert: ")));
  child<QCheckBox>(*page, "aiEnabled")->click();
  EXPECT_TRUE(stored("aiEnabled").toBool());
  // Without a language model on this system.
  EXPECT_TRUE(text(*page, "aiStatus").startsWith(QStringLiteral("Nicht unterstütztes System: ")));
}

TEST_F(SettingsViewFixture, LogRowsComeFromTheDatabaseNewestFirst) {
  std::filesystem::create_directories(databaseURL().parent_path());
  {
    // The block closes this connection before the app starts on the same database.
    OrrinDatabase db(databaseURL());
    db.audit("scan.start", "Archiv");
    db.audit("import.finish", "Urlaub", "3 Dateien kopiert");
    // 24 characters repeated 30 times make 720, far more than two lines of a page 900 px wide can
    // hold.
    db.audit("import.failed", "Lang", QString("Ein sehr langer Hinweis ").repeated(30).toStdString());
  }
  start();
  auto page = view();
  // The rows appear once the page has read the log, which happens after view() has returned.
  ASSERT_TRUE(waitFor([&] { return page->findChildren<QWidget*>(QStringLiteral("auditRow")).size() >= 2; }));
  const auto rows = page->findChildren<ElidedLabel*>(QStringLiteral("auditText"));
  ASSERT_GE(rows.size(), 2);
  QStringList texts;
  // Collects fullText() because text() may already hold the shortened form. `texts` keeps the
  // order of `rows`, so an index found in one is valid in the other.
  for (auto* row : rows) texts << row->fullText();
  const auto newer = texts.indexOf(QStringLiteral("Urlaub – 3 Dateien kopiert"));
  const auto older = texts.indexOf(QStringLiteral("Archiv"));
  ASSERT_GE(newer, 0) << toStdString(texts.join(u'|'));
  ASSERT_GE(older, 0) << toStdString(texts.join(u'|'));
  // "Urlaub" was written after "Archiv", so it has to come first.
  EXPECT_LT(newer, older);
  EXPECT_GT(page->databaseBytes(), 0);
  EXPECT_EQ(child<ElidedLabel>(*page, "databasePath")->fullText(), toQString(databaseURL()));
  // The path can be read whole even where it fits.
  EXPECT_EQ(child<ElidedLabel>(*page, "databasePath")->toolTip(), toQString(databaseURL()));

  // A long entry keeps to two lines, shortened at the end, its glyphs whole.
  const auto index = texts.indexOf(
      QRegularExpression(QStringLiteral("^Lang – .*"), QRegularExpression::DotMatchesEverythingOption));
  ASSERT_GE(index, 0) << toStdString(texts.join(u'|'));
  auto* longest = rows[index];
  // Shortening follows the layout, hence the wait instead of an immediate check.
  EXPECT_TRUE(waitFor([&] { return rows[newer]->text() == rows[newer]->fullText(); })) << "a short entry stays whole";
  // Exactly one line break means exactly two lines.
  EXPECT_TRUE(waitFor([&] { return longest->text().count(u'\n') == 1; })) << toStdString(longest->text());
  EXPECT_TRUE(longest->text().endsWith(QStringLiteral("…"))) << toStdString(longest->text());
  EXPECT_EQ(longest->toolTip(), longest->fullText());
  EXPECT_GE(longest->height(), 2 * longest->fontMetrics().lineSpacing());
}

TEST_F(SettingsViewFixture, AReloadKeepsTheScrolledLogAndRemakesItsRowsOnlyForANewEntry) {
  std::filesystem::create_directories(databaseURL().parent_path());
  {
    OrrinDatabase db(databaseURL());
    // Sixty entries are more than a page 800 px high can show, which gives the scroll bar a range
    // to work with.
    for (int i = 0; i < 60; ++i) db.audit("scan.start", "Quelle " + std::to_string(i));
  }
  auto& m = start();
  auto page = view();
  // The count is asked for as well, so that the comparison below does not start from a log that is
  // still filling.
  ASSERT_TRUE(waitFor([&] { return page->settled() && page->audit().size() == 60; }));
  // The rows are laid out at the next turn of the event loop.
  ASSERT_TRUE(waitFor([&] { return page->verticalScrollBar()->maximum() > 0; }));
  page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
  const int scrolled = page->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  // Taken before a reload that brings nothing new: if the page made its rows again, the objects
  // under it would differ afterwards.
  const auto before = objectsUnder(*page);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return page->settled(); }));
  EXPECT_EQ(objectsUnder(*page), before);
  EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);

  // Goes through the model's own database and is announced by bumpRevision(). The count of 61
  // proves that the awaited reload has seen the new entry.
  m.db()->audit("import.finish", "Urlaub", "3 Dateien kopiert");
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return page->settled() && page->audit().size() == 61; }));
  const auto rows = page->findChildren<ElidedLabel*>(QStringLiteral("auditText"));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](auto* row) {
    return row->fullText() == QStringLiteral("Urlaub – 3 Dateien kopiert");
  }));
  // The scroll offset survives even when the rows had to be made again.
  EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
}
