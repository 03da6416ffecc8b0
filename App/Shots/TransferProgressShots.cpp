// The progress card of a copying job, midway and before its first figures.

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/TransferProgressView.hpp"

using namespace orrin;

namespace {

/// The card of a copy that reports `reports`, shown until the picture has gone.
TransferProgressCard* copying(shots::Context& context, std::vector<ScanProgress> reports) {
  auto* card = new TransferProgressCard(context.model());
  // The staged job outlives this call: stageJob keeps it waiting for cancellation, so the card
  // still has a running job when the picture is grabbed.
  context.stageJob(QStringLiteral("Import aus Apple Fotos"), std::move(reports));
  return card;
}

// Derives the byte figures from one number, so they agree with each other: 11'500'000 bytes give
// 12'075'000 read, a twentieth more than written. The caller's snapshot supplies just the file
// counters.
ScanProgress copied(std::int64_t files, std::int64_t bytes, TransferMeter::Snapshot snapshot, std::string item = {}) {
  snapshot.totalBytes = 2'400'000'000;
  snapshot.read = bytes + bytes / 20;
  snapshot.written = bytes;
  snapshot.doneBytes = bytes;
  return {.phase = ScanProgress::Phase::copying,
          .processed = files,
          .total = 1834,
          .currentItem = std::move(item),
          .transfer = snapshot};
}

}  // namespace

ORRIN_SHOT(transfer_progress, 1000) {
  // The counters add up to the processed files: 11 copied, 2 duplicates and 1 failed make 14.
  auto* card = copying(context, {copied(0, 0, {}),
                                 copied(14, 11'500'000, {.copied = 11, .duplicates = 2, .failed = 1},
                                        "Apple Fotos/2019/Sommerurlaub an der Küste/Tag 3 – Leuchtturm/"
                                        "IMG_4711_bearbeitet.HEIC")});
  // Tests that a job exists before reading its rate, as the condition may be asked before the job
  // has started.
  context.readyWhen([&model = context.model()] { return model.job() && model.job()->readRate > 0; });
  return card;
}

ORRIN_SHOT(transfer_progress_start, 440) {
  // Without reports the job goes straight to waiting, so its mere existence is the state to
  // capture.
  auto* card = copying(context, {});
  context.readyWhen([&model = context.model()] { return model.job().has_value(); });
  return card;
}
