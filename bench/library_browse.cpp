// The search area on a large archive: the application model on a database
// of 1,000,000 files (400,000 contents, LargeArchive.hpp) and the real
// LibraryView in a 1400 × 900 window, offscreen. Timed, each from the
// user's action to the grid painted with the new page:
//  - first_page: the screen is built until its first 600 tiles are painted;
//  - filter_change: "nicht im Archiv" is chosen in the archive menu;
// and, as further figures, the next page when its paging tile comes into
// view, a source chosen, a search text typed (including the pause of 200 ms
// the screen waits for further keystrokes) and "Beschädigt" switched on in
// an archive without damaged contents (the query then reads every content).
// ratio = 250 ms / the slower of first_page and filter_change (above 1:
// both under 250 ms).
//
//   scripts/bench library_browse [files]
//
// ORRIN_BENCH_QUICK=1 makes 100,000 files (an argument still wins).

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "AppModel.hpp"
#include "AppBenchSupport.hpp"
#include "BenchSupport.hpp"
#include "LargeArchive.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Views/Library/LibraryView.hpp"

using namespace orrin;
using bench::seconds;
using bench::MemorySettings;
using bench::waitFor;
namespace fs = std::filesystem;

namespace {



/// Milliseconds from `act` until the first page of the new filter is shown,
/// its load settled (no newer question outstanding), and painted.
double shownAfter(LibraryView& view, const std::function<void()>& act) {
  const double start = seconds();
  int shown = 0;
  const auto counting =
      QObject::connect(&view.list(), &LibraryModel::firstPageShown, &view, [&shown] { ++shown; });
  act();
  const bool arrived = waitFor([&] { return shown > 0 && view.list().settled(); }, 120'000);
  QObject::disconnect(counting);
  bench::require(arrived, "the page did not arrive");
  view.repaint();
  return (seconds() - start) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick();
  const std::int64_t files = argc > 1 ? std::max(1, std::atoi(argv[1])) : quick ? 100'000 : 1'000'000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // As the application does before its window: loading the image
  // libraries' modules when the first thumbnail is made would block every
  // thread that starts a thread meanwhile, the UI thread too.
  initializeMediaLibraries();

  return bench::runInFolder("library_browse", 1, argv, [&](const fs::path& temp) {
    const bench::Scratch scratch{temp / ("orrin-bench-library-" + std::to_string(getpid()))};
    const auto database = scratch.dir / "data" / "orrin.sqlite";
    fs::create_directories(database.parent_path());
    const double made = seconds();
    {
      OrrinDatabase db(database);
      bench::fillLargeArchive(db, files);
    }
    std::printf("files: %lld\n", static_cast<long long>(files));
    std::printf("fixture_seconds: %.1f\n", seconds() - made);

    AppPorts ports = linuxPorts();
    ports.settings = std::make_shared<MemorySettings>();
    AppModel model(AppModel::Options{
        .ports = std::move(ports), .databaseURL = database, .thumbnailDirectory = scratch.dir / "thumbs"});
    bench::require(model.db() != nullptr, "no database");
    bench::require(waitFor([&] { return model.revision() >= 1; }, 600'000), "the start-up refresh did not end");
    // The reachability checks of the start-up end before anything is timed.
    QCoreApplication::processEvents();

    std::unique_ptr<LibraryView> view;
    const double start = seconds();
    view = std::make_unique<LibraryView>(model);
    view->resize(1400, 900);
    view->show();
    bench::require(waitFor([&] { return view->list().settled() && view->list().rowCount() > 0; }, 120'000),
                   "the first page did not arrive");
    view->repaint();
    const double firstPage = (seconds() - start) * 1000;
    std::printf("first_page_rows: %d\n", view->list().rowCount());
    std::printf("first_page_ms: %.1f\n", firstPage);

    const double paging = seconds();
    view->grid()->scrollTo(view->list().index(540));
    bench::require(waitFor([&] { return view->list().rowCount() > 600 && !view->list().loadingMore(); }, 120'000),
                   "the next page did not arrive");
    view->repaint();
    std::printf("next_page_ms: %.1f\n", (seconds() - paging) * 1000);

    auto* archived = view->findChild<QComboBox*>(QStringLiteral("archived"));
    const double filterChange = shownAfter(*view, [&] {
      archived->setCurrentIndex(2);
      Q_EMIT archived->activated(2);
    });
    std::printf("filter_change_rows: %d\n", view->list().rowCount());
    std::printf("filter_change_ms: %.1f\n", filterChange);
    shownAfter(*view, [&] {
      archived->setCurrentIndex(0);
      Q_EMIT archived->activated(0);
    });

    auto* source = view->findChild<QComboBox*>(QStringLiteral("source"));
    const int cloud = source->findText(QStringLiteral("OneDrive"));
    std::printf("source_change_ms: %.1f\n", shownAfter(*view, [&] {
                  source->setCurrentIndex(cloud);
                  Q_EMIT source->activated(cloud);
                }));
    std::printf("source_change_rows: %d\n", view->list().rowCount());
    shownAfter(*view, [&] {
      source->setCurrentIndex(0);
      Q_EMIT source->activated(0);
    });

    auto* search = view->findChild<QLineEdit*>(QStringLiteral("search"));
    std::printf("search_text_ms: %.1f\n", shownAfter(*view, [&] { search->setText(QStringLiteral("IMG_4711")); }));
    std::printf("search_text_rows: %d\n", view->list().rowCount());
    shownAfter(*view, [&] { search->clear(); });

    auto* damaged = view->findChild<QCheckBox*>(QStringLiteral("damagedOnly"));
    std::printf("damaged_only_ms: %.1f\n", shownAfter(*view, [&] { damaged->setChecked(true); }));
    std::printf("damaged_only_rows: %d\n", view->list().rowCount());

    view.reset();
    std::printf("peak_rss_mib: %ld\n", bench::peakRSSMiB());
    const double slower = std::max(firstPage, filterChange);
    std::printf("under_250ms: %s\n", slower < 250 ? "yes" : "no");
    std::printf("ratio: %.2f\n", 250 / std::max(slower, 0.1));
    return 0;
  });
}
