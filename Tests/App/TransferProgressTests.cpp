/*
 * Checks what the app shows while it copies files. Tables first test the plain text functions for
 * rates, durations, shares, counts and dates; then a live progress card is driven through the app
 * model. Its job does no copying: it hands its progress function to the test and sleeps until
 * cancelled. The test thus plays the copier, sending reports, moving the fixture's clock by hand
 * and reading the card's widgets by object name. A report has to be visible on the card before the
 * clock moves on, because the rates are measured between reports.
 */
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

#include "AppFixture.hpp"
#include "Core/Counted.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Shell/DashboardStatus.hpp"
#include "Views/Sources/ImportHistoryView.hpp"
#include "Views/Sources/ImportView.hpp"
#include "Views/Shell/TransferProgressView.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(TransferProgressTexts, Rates) {
  // Zero, negative, non-finite and absurdly large rates give a dash. A positive rate below one
  // byte is still a rate and reads as zero bytes. Units are decimal: 1,500,000.9 bytes are 1.5 MB.
  const std::vector<std::pair<double, std::string>> table{
      {0, "–"},           {-1, "–"},        {nan, "–"},        {infinity, "–"}, {1e15, "–"},
      {0.5, "Null Byte/s"}, {999, "999 Byte/s"}, {1'500'000.9, "1,5 MB/s"}, {2.25e9, "2,25 GB/s"},
  };
  for (const auto& [rate, text] : table) EXPECT_EQ(TransferProgressCard::rate(rate), text) << rate;
  // Standing still is a rate of its own, whatever was measured before.
  for (const double rate : {0.0, 2.25e9}) EXPECT_EQ(TransferProgressCard::rate(rate, true), "0 B/s") << rate;
  EXPECT_EQ(TransferProgressCard::remaining(std::nullopt), "wird ermittelt");
  // 3725 seconds are 3600 + 2 * 60 + 5, hence 1:02:05.
  EXPECT_EQ(TransferProgressCard::remaining(3725), "≈ 1:02:05");
  // The second argument says that the copy stands still, and it overrides an estimate as well as a
  // missing one.
  for (const auto seconds : {std::optional<double>(), std::optional<double>(3725)})
    EXPECT_EQ(TransferProgressCard::remaining(seconds, true), "unbekannt");
}

TEST(TransferProgressTexts, Durations) {
  // Half seconds round up and carry, so 59.5 becomes a full minute. Hours are not split into days:
  // 9,999,999 seconds are 2777 hours, 46 minutes and 39 seconds. Ten million is the first whole
  // number of seconds shown as a dash.
  const std::vector<std::pair<double, std::string>> table{
      {-1, "–"},          {nan, "–"},         {infinity, "–"},     {10'000'000, "–"},
      {0, "0:00:00"},     {0.5, "0:00:01"},   {7, "0:00:07"},      {59.5, "0:01:00"},
      {3725, "1:02:05"},  {9'999'999, "2777:46:39"},
  };
  for (const auto& [seconds, text] : table) EXPECT_EQ(TransferProgressCard::duration(seconds), text) << seconds;
}

TEST(TransferProgressTexts, ShareFollowsTheBytesElseTheItemsAndIsNotClamped) {
  using Snapshot = TransferMeter::Snapshot;
  struct Row {
    std::optional<Snapshot> transfer;
    std::int64_t processed, total;
    std::optional<std::string> percent;
  };
  // Bytes decide as soon as their total is above zero: 130 of 100 gives 130 %, although the items
  // stand at 1 of 10. With a byte total of zero or no transfer the items count, so 3 of 4 gives 75
  // %. Without either total there is no share, which is not the same as 0 %.
  const std::vector<Row> table{
      {std::nullopt, 0, 0, std::nullopt},
      {Snapshot{.totalBytes = 0}, 0, 0, std::nullopt},
      {Snapshot{.totalBytes = 0}, 3, 4, "75 %"},
      {Snapshot{.totalBytes = 100, .doneBytes = 130}, 1, 10, "130 %"},
      {Snapshot{.totalBytes = 3, .doneBytes = 1}, 0, 0, "33 %"},
      {std::nullopt, 5, 4, "125 %"},
      {std::nullopt, 123'456, 10, "1.234.560 %"},
  };
  for (const auto& row : table) {
    const ScanProgress progress{.processed = row.processed, .total = row.total, .transfer = row.transfer};
    const auto share = TransferProgressCard::fraction(progress);
    EXPECT_EQ(share ? std::optional(TransferProgressCard::percent(*share)) : std::nullopt, row.percent)
        << row.processed << "/" << row.total;
  }
}

TEST(Formatting, GroupedCounts) {
  const std::vector<std::pair<std::int64_t, std::string>> table{
      {0, "0"}, {999, "999"}, {1000, "1.000"}, {1'234'567, "1.234.567"}, {-1234, "-1.234"},
  };
  for (const auto& [value, text] : table) EXPECT_EQ(groupedCount(value), text);
}

TEST(Formatting, AbbreviatedDateWithShortenedTimeInTheLocalZone) {
  // The default locale belongs to the whole process, so it is saved and put back at the end. A
  // failing EXPECT_EQ does not leave the test, so the last line is still reached.
  const auto previous = QLocale();
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Seconds are cut off, not rounded: 09:30:59 stays 09:30. Long month names are shortened with a
  // full stop, while Mai and März stay whole.
  const std::vector<std::pair<QDateTime, QString>> table{
      {QDateTime(QDate(2026, 12, 17), QTime(0, 4)), "17. Dez. 2026, 00:04"},
      {QDateTime(QDate(2027, 5, 3), QTime(9, 30, 59)), "3. Mai 2027, 09:30"},
      {QDateTime(QDate(1999, 3, 31), QTime(23, 59)), "31. März 1999, 23:59"},
  };
  for (const auto& [local, text] : table) EXPECT_EQ(abbreviatedDateTime(toDate(local)), text);
  QLocale::setDefault(previous);
}

TEST(Formatting, ACountOfOneTakesTheSingular) {
  // Picks the sentence by its symbol, since warningItems may return other items too. Without a
  // match the empty string fails the comparison.
  auto damaged = [](std::int64_t n) {
    DashboardFacts facts;
    facts.hasArchive = facts.hasBackup = true;
    facts.stats.damaged = n;
    for (const auto& item : warningItems(facts))
      if (item.symbol == "exclamationmark.triangle") return item.text;
    return std::string();
  };
  auto versions = [](std::size_t n) {
    return DuplicatesFigures::versionCaption(std::vector<CleanupDecision>(n), 0);
  };
  auto duplicates = [](std::int64_t n) {
    return importCounterLine(ImportRunSummary{.duplicates = n}).toStdString();
  };
  // Only exactly 1 takes the singular; 0 and -1 take the plural. Two captions say more than the
  // count, so they are cut down first: the versions up to the first separator, the checksum
  // sentence from behind the last full stop, where + 2 skips the stop and the space.
  const std::vector<std::pair<std::string, std::string>> table{
      {counted(0, "Datei", "Dateien"), "0 Dateien"},
      {counted(1, "Datei", "Dateien"), "1 Datei"},
      {counted(2, "Datei", "Dateien"), "2 Dateien"},
      {counted(-1, "Datei", "Dateien"), "-1 Dateien"},
      {damaged(1), "1 beschädigter Inhalt (Archiv › Qualität)"},
      {damaged(2), "2 beschädigte Inhalte (Archiv › Qualität)"},
      {versions(1).substr(0, versions(1).find(" · ")), "1 Version"},
      {versions(2).substr(0, versions(2).find(" · ")), "2 Versionen"},
      {importQuestion(1), "1 Datei ins Archiv übernehmen?"},
      // Large counts are grouped as the tiles beside the sentences are.
      {counted(20000, "Datei", "Dateien"), "20.000 Dateien"},
      {importQuestion(20000), "20.000 Dateien ins Archiv übernehmen?"},
      {damaged(20601), "20.601 beschädigte Inhalte (Archiv › Qualität)"},
      {figuresCaption(1).substr(figuresCaption(1).rfind(". ") + 2), "1 Datei hat noch keine Prüfsumme."},
      {figuresCaption(3).substr(figuresCaption(3).rfind(". ") + 2), "3 Dateien haben noch keine Prüfsumme."},
  };
  for (const auto& [text, expected] : table) EXPECT_EQ(text, expected);
  // The separators on both sides are part of the search, so the singular cannot match inside the
  // plural, nor 1 inside 11.
  EXPECT_NE(duplicates(1).find(" · 1 Duplikat · "), std::string::npos) << duplicates(1);
  EXPECT_NE(duplicates(2).find(" · 2 Duplikate · "), std::string::npos) << duplicates(2);
}

/// A copying job that hands its progress function to the test and runs
/// until it is cancelled.
class Transfer {
 public:
  // The job captures this object, which must therefore outlive it. It can run only once per
  // Transfer, because a promise accepts a single value.
  AppModel::Work work() {
    return [this](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token stop) -> std::string {
      started_.set_value(progress);
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      // The predicate is never true and nobody notifies, so only the stop token ends this wait.
      // That needs condition_variable_any, as the plain condition_variable has no overload taking
      // a token.
      wake.wait(lock, stop, [] { return false; });
      // Tells the model that the job was cancelled rather than finished; AbbrechenStopsTheJob
      // checks the resulting message.
      throw CancellationError();
    };
  }
  // Blocks until the job has started and handed over its progress function. Call it once, since a
  // promise gives out its future only once.
  AppModel::Progress reports() { return started_.get_future().get(); }

 private:
  std::promise<AppModel::Progress> started_;
};

struct TransferCard : AppFixture {
  Transfer transfer;
  AppModel::Progress report;
  std::unique_ptr<TransferProgressCard> card;

  AppModel& startImport() {
    auto& m = start();
    card = std::make_unique<TransferProgressCard>(m);
    card->resize(720, card->sizeHint().height());
    // The card must be shown, because isVisible() is false for every child of a hidden window.
    card->show();
    m.run("Import", transfer.work());
    // Waits for the job to begin, so the tests can call report as soon as startImport returns.
    report = transfer.reports();
    return m;
  }

  // The default type is enough for visibility and properties; reading a text needs the concrete
  // class. A child with the right name but another class is not found.
  template <class W = QWidget>
  W* part(const char* name) const {
    auto* widget = card->findChild<W*>(QString::fromUtf8(name));
    EXPECT_TRUE(widget) << name;
    return widget;
  }
  QString tile(const char* title) const { return part<StatTile>(title)->value(); }

  void TearDown() override {
    // The card was built on a reference to the model, so it goes before the base class clears up.
    card.reset();
    AppFixture::TearDown();
  }
};

}  // namespace

TEST_F(TransferCard, BeforeTheFirstMeasurementEveryFigureWaits) {
  startImport();
  ASSERT_TRUE(waitFor([&] { return part<SymbolLabel>("title")->text() == "Import"; }));
  EXPECT_EQ(part<QLabel>("phase")->text(), "Dateien erfassen");
  struct Tile {
    const char* title;
    const char* value;
    const char* symbol;
  };
  for (const auto& t : {Tile{"Dateien", "0 / 0", "doc.on.doc"}, Tile{"Datenmenge", "Null Byte / Null Byte", "internaldrive"},
                        Tile{"Lesen", "–", "arrow.down.circle"}, Tile{"Schreiben", "–", "arrow.up.circle"},
                        Tile{"Vergangen", "0:00:00", "clock"}, Tile{"Verbleibend", "wird ermittelt", "hourglass"}}) {
    EXPECT_EQ(tile(t.title), QString::fromUtf8(t.value)) << t.title;
    EXPECT_EQ(part(t.title)->property("symbol").toString(), t.symbol);
    EXPECT_EQ(part(t.title)->property("tint").toString(), "accent");
  }
  // No totals are known yet, so there is no share to print, as in the first row of the share
  // table.
  EXPECT_FALSE(part("percent")->isVisible());
  EXPECT_EQ(part<QProgressBar>("progress")->maximum(), 0);  // indeterminate
  EXPECT_EQ(part<SymbolLabel>("copied")->text(), "0 kopiert");
  EXPECT_EQ(part<SymbolLabel>("duplicates")->text(), "0 bereits vorhanden");
  // Unlike the other two counters, the failure count stays hidden while it is zero.
  EXPECT_FALSE(part("failed")->isVisible());
  EXPECT_FALSE(part("currentItem")->isVisible());
}

TEST_F(TransferCard, FollowsTheReportsOfARunningCopy) {
  startImport();
  const std::string item = "Fotos/2019/Sommerurlaub an der Küste/Tag 3 – Leuchtturm/IMG_4711_bearbeitet_final.HEIC";
  ScanProgress progress{.phase = ScanProgress::Phase::copying, .total = 2000};
  progress.transfer = TransferMeter::Snapshot{.totalBytes = 100};
  // This first report is the starting point for the rates, with nothing read or written yet.
  // Waiting for its phase text makes sure it has arrived before the clock moves.
  report(progress);
  ASSERT_TRUE(waitFor([&] { return part<QLabel>("phase")->text() == "Kopieren und prüfen"; }));

  clock.advance(2s);
  progress.processed = 1234;
  progress.currentItem = item;
  progress.transfer = TransferMeter::Snapshot{.read = 3'000'000, .written = 2'000'000, .totalBytes = 100,
                                              .doneBytes = 130, .copied = 1200, .duplicates = 30, .failed = 4};
  report(progress);
  ASSERT_TRUE(waitFor([&] { return tile("Dateien") == "1.234 / 2.000"; }));

  // The share follows the bytes, not the files, and only the bar stops at full.
  EXPECT_EQ(part<QLabel>("percent")->text(), "130 %");
  const auto* bar = part<QProgressBar>("progress");
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(tile("Datenmenge"), "130 Byte / 100 Byte");
  // 3,000,000 bytes read in the 2 seconds since the first report are 1.5 MB/s; the 2,000,000
  // written are 1 MB/s.
  EXPECT_EQ(tile("Lesen"), "1,5 MB/s");
  EXPECT_EQ(tile("Schreiben"), "1 MB/s");
  EXPECT_EQ(tile("Vergangen"), "0:00:02");
  // With 130 of 100 bytes done nothing is left, and the estimate stops at zero instead of turning
  // negative.
  EXPECT_EQ(tile("Verbleibend"), "≈ 0:00:00");

  EXPECT_EQ(part<SymbolLabel>("copied")->text(), "1.200 kopiert");
  EXPECT_EQ(part("copied")->property("tint").toString(), "ok");
  EXPECT_EQ(part<SymbolLabel>("duplicates")->text(), "30 bereits vorhanden");
  EXPECT_TRUE(part("failed")->isVisible());
  EXPECT_EQ(part<SymbolLabel>("failed")->text(), "4 Fehler");
  EXPECT_EQ(part("failed")->property("tint").toString(), "danger");

  // The item in work is shortened in the middle; its tooltip keeps all of it.
  const auto* shown = part<ElidedLabel>("currentItem");
  ASSERT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->toolTip(), QString::fromStdString(item));
  EXPECT_LT(shown->text().size(), shown->toolTip().size());
  EXPECT_TRUE(shown->text().startsWith("Fotos/")) << shown->text().toStdString();
  EXPECT_TRUE(shown->text().endsWith("final.HEIC")) << shown->text().toStdString();
  EXPECT_TRUE(shown->text().contains(QChar(0x2026)));

  // Time moves on the card without a new report, and a copy whose counters
  // stand still says so: nothing moves, and how long it takes is unknown.
  clock.advance(60s);
  // 2 + 60 seconds make 0:01:02. The card refreshes on its own, so the test waits for this text
  // before it reads the tiles that change along with it.
  EXPECT_TRUE(waitFor([&] { return tile("Vergangen") == "0:01:02"; }));
  EXPECT_EQ(tile("Lesen"), "0 B/s");
  EXPECT_EQ(tile("Schreiben"), "0 B/s");
  EXPECT_EQ(tile("Verbleibend"), "unbekannt");
}

TEST_F(TransferCard, AbbrechenStopsTheJob) {
  auto& m = startImport();
  auto* cancel = part<QPushButton>("cancel");
  EXPECT_EQ(cancel->text(), "Abbrechen");
  // The click reaches the job through its stop token, which ends the sleep in Transfer::work. The
  // model drops the job once that has thrown, and only then is the message read.
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_TRUE(m.messageIsWarning());
  EXPECT_TRUE(m.message()->startsWith("Import abgebrochen.")) << m.message()->toStdString();
}
