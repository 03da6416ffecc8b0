/*
 * Hashes the pending photo resources of a source one at a time and leaves each with a stored
 * digest, a cloud-only mark or a recorded failure. hashResources checks access and runs a
 * HashPass, whose readPending pages through the rows and hands each parsed one to handle. handle
 * reads without network first, turns to download when that is needed and allowed, then gives the
 * digest to record or the exception to fail. These steps share the counters in outcome, and
 * NetworkStop carries an early end from fail back to readPending.
 */
#include <algorithm>
#include <cmath>

#include "MetadataEngine/MetadataReader.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace {

constexpr std::int64_t pageSize = 100;

/// The reading ends early: the network failed for too many resources in a row.
struct NetworkStop {};

}  // namespace

/// The state of one hashing pass; lives only while the pass runs.
struct PhotosProvider::HashPass {
  // The reference members point at the arguments of hashResources, so a pass must not outlive that
  // call.
  const PhotosProvider& provider;
  const Source& source;
  bool allowNetwork;
  std::int64_t limit;
  const std::vector<Clock::Duration>& retryDelays;
  const Progress& progress;
  std::stop_token stop;

  HashOutcome outcome;
  std::int64_t total = 0;
  std::int64_t processed = 0;
  // Set back to 0 only after a digest has been recorded; cloud-only skips and other failures leave
  // it as it is.
  int networkFailuresInRow = 0;

  void report(const std::string& item) const {
    if (progress) progress(ScanProgress{ScanProgress::Phase::hashing, processed, total, item});
  }

  void run() {
    // The denominator for progress: with 250 pending and a limit of 100 it is 100, and a negative
    // limit becomes 0.
    total = std::max<std::int64_t>(0, std::min(provider.db_->pendingRemoteCount(source.id), limit));
    if (limit > 0) readPending();
    // Also reached with a limit of 0 and after a network stop, because readPending then returns
    // normally; an exception leaving it skips this step and the audit entry.
    provider.db_->applyPhotoKitMetadata(source.id);
    provider.db_->audit("photos.hash", source.name,
                        std::to_string(outcome.hashed) + " geprüft (" + std::to_string(outcome.downloaded) +
                            " aus iCloud), " + std::to_string(outcome.cloudOnly) + " nur in iCloud, " +
                            std::to_string(outcome.failed) + " Fehler, " + std::to_string(outcome.missingResources) +
                            " fehlende Ressourcen");
  }

  /// Page by page by file id; the key moves past every item, so rows that
  /// fail or are skipped cannot hold the reading in place.
  void readPending() {
    std::int64_t after = 0;
    while (processed < limit) {
      const auto page = provider.db_->pendingRemote(source.id, pageSize, after);
      if (page.empty()) return;
      after = page.back().fileID;
      for (const auto& item : page) {
        if (processed >= limit) return;
        if (stop.stop_requested()) throw CancellationError();
        // Counted before the path is parsed, so a row whose path does not parse uses up one unit
        // of the limit but raises no counter in outcome.
        ++processed;
        const auto path = PhotosProvider::parse(item.relPath);
        if (!path) continue;
        try {
          handle(item, *path);
        } catch (const NetworkStop&) {
          return;
        }
      }
    }
  }

  // The first read is made without network even when it is allowed, so downloaded counts only
  // resources that needed the transfer. Whatever the read, the download or the recording throws
  // goes to fail, which may itself throw to end the pass.
  void handle(const RemoteResource& item, const ResourcePath& path) {
    bool downloaded = false;
    try {
      FileDigest digest;
      try {
        digest = provider.library_->streamHash(item.externalID, path.kind, path.fileName, false, stop);
      } catch (const PhotosError& e) {
        if (e.kind() != PhotosError::Case::networkRequired) throw;
        if (!allowNetwork) return markCloudOnly(item);
        digest = download(item, path);
        downloaded = true;
      }
      record(item, path, digest);
    } catch (...) {
      return fail(item, path, std::current_exception());
    }
    // Comes after record, which may refuse the digest: a short download counts as failed, not as
    // hashed or downloaded.
    ++outcome.hashed;
    if (downloaded) ++outcome.downloaded;
    networkFailuresInRow = 0;
    report(path.fileName);
  }

  void markCloudOnly(const RemoteResource& item) {
    provider.db_->recordFetchFailure(item.fileID, true, std::nullopt);
    ++outcome.cloudOnly;
  }

  /// The network download with its retries; throws what ended it.
  FileDigest download(const RemoteResource& item, const ResourcePath& path) {
    // Each round returns, throws or waits. Three delays allow four attempts: attempts 0 to 2 can
    // be followed by a wait, attempt 3 finds no retry left and throws. An empty list means a
    // single attempt.
    for (std::size_t attempt = 0;; ++attempt) {
      const bool retriesLeft = attempt < retryDelays.size();
      try {
        return provider.library_->streamHash(item.externalID, path.kind, path.fileName, true, stop);
      } catch (const PhotosError& e) {
        if (e.kind() != PhotosError::Case::networkFailed || !retriesLeft) throw;
      } catch (const CancellationError&) {
        // Only a stop of our own is a cancellation; the system abandoning
        // the request is retried like a network failure.
        if (stop.stop_requested()) throw;
        // Reported as a network failure so that fail counts it towards the failures in a row.
        if (!retriesLeft) throw PhotosError::networkFailed(path.fileName, "Abruf vom System abgebrochen");
      }
      const auto delay = retryDelays[attempt];
      report("iCloud antwortet nicht – neuer Versuch für " + path.fileName + " in " +
             std::to_string(static_cast<std::int64_t>(delay.count())) + " s");
      if (!provider.clock_->sleep(delay, stop)) throw CancellationError();
    }
  }

  // Refuses only a digest over fewer bytes than expected: 4096 read of 5000 throws before anything
  // is stored. An equal or larger size passes, and without an expected size there is no check.
  void record(const RemoteResource& item, const ResourcePath& path, const FileDigest& digest) {
    if (const auto expected = provider.db_->expectedSize(item.fileID); expected && digest.size < *expected)
      throw PhotosError::incomplete(path.fileName + " (" + std::string(text(path.kind)) + ")", *expected,
                                    digest.size);
    provider.db_->recordHash(item.fileID, digest.sha256, digest.size, MetadataReader::uti(path.fileName));
  }

  /// Counts and records one failed resource, or ends the pass: by throwing
  /// the cancellation, or with NetworkStop at too many network failures in a row.
  void fail(const RemoteResource& item, const ResourcePath& path, std::exception_ptr error) {
    std::string message = "Unbekannter Fehler";
    std::optional<PhotosError::Case> kind;
    try {
      // Rethrown to sort the error by type; handlers are tried in order, so the specific types
      // must stand before std::exception.
      std::rethrow_exception(error);
    } catch (const CancellationError& e) {
      // Leaves fail and ends the pass. Without a requested stop the cancellation is an ordinary
      // failure, and kind stays empty.
      if (stop.stop_requested()) throw;
      message = e.what();
    } catch (const PhotosError& e) {
      kind = e.kind();
      message = e.what();
    } catch (const std::exception& e) {
      message = errorText(e);
    } catch (...) {
    }
    // The increment runs only for network failures. The one that reaches the maximum leaves here,
    // before the code below, so it is neither counted as failed nor given a fetch failure.
    if (kind == PhotosError::Case::networkFailed && ++networkFailuresInRow >= maxConsecutiveNetworkFailures) {
      provider.db_->audit("photos.network_stop", item.relPath, message);
      outcome.stoppedForNetwork = true;
      throw NetworkStop{};
    }
    const bool missing = kind == PhotosError::Case::resourceMissing;
    ++(missing ? outcome.missingResources : outcome.failed);
    provider.db_->recordFetchFailure(item.fileID, false, message);
    provider.db_->audit(missing ? "photos.resource_missing" : "photos.download_failed", item.relPath,
                        std::string(allowNetwork ? "mit" : "ohne") + " iCloud-Abruf: " + message);
    report(path.fileName);
  }
};

PhotosProvider::HashOutcome PhotosProvider::hashResources(const Source& source, bool allowNetwork,
                                                          std::int64_t limit,
                                                          const std::vector<Clock::Duration>& retryDelays,
                                                          const Progress& progress, std::stop_token stop) {
  if (!canRead(library_->requestAccess())) throw OrrinError::photosAccessDenied();
  HashPass pass{*this, source, allowNetwork, limit, retryDelays, progress, std::move(stop)};
  pass.run();
  return pass.outcome;
}

}  // namespace orrin
