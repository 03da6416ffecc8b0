/*
 * Registers two pictures of the transfer card: one midway through a copy and one before any
 * progress is reported. Both run a job in the model that copies nothing and blocks until it is
 * cancelled. The job hands its progress function to the builder, which plays the reports itself.
 * The job outlives the builder, so the caller has to cancel it after taking the picture.
 */
#include <condition_variable>
#include <future>
#include <mutex>

#include "Shots.hpp"
#include "Views/TransferProgressView.hpp"

namespace orrin::shots {

namespace {

using namespace std::chrono_literals;

/// Starts a copying job that runs until it is cancelled and returns its progress function.
AppModel::Progress startCopy(Studio& studio) {
  // Shared with the job, which may still be inside set_value() when this function returns.
  auto reports = std::make_shared<std::promise<AppModel::Progress>>();
  auto future = reports->get_future();
  studio.model.run(QStringLiteral("Import ins Archiv"),
                   [reports](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token stop) -> std::string {
                     reports->set_value(progress);
                     std::mutex mutex;
                     std::condition_variable_any wake;
                     std::unique_lock lock(mutex);
                     // The predicate is never true, so a stop request is what ends the wait.
                     wake.wait(lock, stop, [] { return false; });
                     throw CancellationError();
                   });
  // Blocks until the job has reached set_value() on its own thread.
  return future.get();
}

QWidget* midway(Studio& studio) {
  auto* card = new TransferProgressCard(studio.model);
  const auto report = startCopy(studio);
  ScanProgress progress{.phase = ScanProgress::Phase::copying, .total = 1834};
  progress.transfer = TransferMeter::Snapshot{.totalBytes = 2'400'000'000};
  // A rate needs two reports with time between them: this one sets the starting point, then the
  // clock moves 64 s.
  report(progress);
  waitFor([&] { return studio.model.job()->progress.transfer.has_value(); });
  studio.clock.advance(64s);
  progress.processed = 873;
  progress.currentItem = "Apple Fotos/2019/Sommerurlaub an der Küste/Tag 3 – Leuchtturm/IMG_4711_bearbeitet.HEIC";
  // The counts add up to `processed`: 812 + 58 + 3 = 873.
  progress.transfer = TransferMeter::Snapshot{.read = 1'200'000'000, .written = 1'150'000'000,
                                              .totalBytes = 2'400'000'000, .doneBytes = 1'150'000'000,
                                              .copied = 812, .duplicates = 58, .failed = 3};
  report(progress);
  waitFor([&] { return studio.model.job()->readRate > 0; });
  return card;
}

QWidget* waiting(Studio& studio) {
  auto* card = new TransferProgressCard(studio.model);
  startCopy(studio);
  return card;
}

const bool registered = add({"transfer-progress", 1040, midway}) && add({"transfer-progress-start", 480, waiting});

}  // namespace

}  // namespace orrin::shots
