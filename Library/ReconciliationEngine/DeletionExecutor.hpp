#pragma once
// The only code that deletes in a cloud source: the preflight of one approved
// deletion request, the confirmation that a content is kept now in the archive
// and in a backup on separate devices (also the gate of the version cleaner),
// the executor of approved requests, and the process-wide deletion switch.
// The policy lives in DeletionPolicy.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "ReconciliationEngine/CheckedFile.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"
#include "Storage/Machine.hpp"

namespace orrin {

namespace DeletionExecutor {

/// The identity of the device behind a source root as mounted now
/// ("local:…", "remote:…"); nothing when unknown. Callers pass
/// `DeviceIdentity::identify` outside tests.
using DeviceIDFunction = std::function<std::optional<std::string>(const std::filesystem::path& root)>;

/// A copy whose bytes matched when a content was confirmed: where it lies
/// and what the file was when it was read.
struct ConfirmingCopy {
  std::filesystem::path root;
  std::string relPath;
  CheckedFile::Identity identity;

  /// The name still leads to that file, unchanged (nothing is read).
  bool unchanged() const;
  bool operator==(const ConfirmingCopy&) const = default;
};

/// Returns when the content with this id and this 32-byte digest is
/// confirmed now, by re-reading its copies, in the archive and in a backup on
/// separate devices; throws `OrrinError::deletionNotSafe` (or the
/// cancellation) otherwise. The copies that matched are returned, so that a
/// caller relying on the confirmation later can see whether they still hold.
/// A copy that `machine` takes for a placeholder confirms nothing.
std::vector<ConfirmingCopy> confirmSeparatedCopies(std::int64_t contentID, const Bytes& sha, OrrinDatabase& db,
                                                   const DeviceIDFunction& deviceID, std::stop_token stop = {},
                                                   const Machine& machine = {});

/// `DeviceIdentity::identify`: what callers pass outside tests.
DeviceIDFunction systemDeviceID();

/// Returns when the asset still has exactly the inventoried resources and
/// one modification time that matches theirs (within a millisecond); throws
/// `OrrinError::deletionNotSafe` otherwise, also when `info` is absent.
void checkAssetUnchanged(const std::optional<PhotoAssetInfo>& info, const std::vector<AssetComponent>& inventoried);

/// What a passed preflight established, so that exactly that is deleted.
struct Preflight {
  /// The file as it was when its digest matched: the executor moves it only
  /// while its path still leads to this very file, unchanged.
  struct FileStamp {
    std::string relPath;
    CheckedFile::Identity identity;

    bool operator==(const FileStamp&) const = default;
  };

  Source source;
  std::optional<std::string> assetID;  ///< photo library: the checked asset
  std::optional<FileStamp> file;       ///< OneDrive: the checked file

  bool operator==(const Preflight&) const = default;
};

/// Checks one request right before its deletion: approved as passed in, a
/// deletable cloud source, a verified file, and for a OneDrive file its
/// bytes re-read now (a file already gone is recorded missing, as a scan
/// would, and refused), for a photo-library asset its resources unchanged;
/// then every content that would go is confirmed by `confirmSeparatedCopies`.
/// Returns what it established; throws `OrrinError::deletionNotSafe` with
/// the reason, the errors of the database, of resolving the source and of
/// reading the file, or CancellationError once `stop` is requested.
/// Placeholders are those of `machine`.
Preflight preflight(const DeletionItem& item, OrrinDatabase& db, PhotoLibrary& library,
                    const DeviceIDFunction& deviceID, std::stop_token stop = {}, const Machine& machine = {});

/// Counts of requests, not of files or assets.
struct Result {
  std::int64_t executed = 0;  ///< deleted and recorded "executed"
  std::int64_t failed = 0;    ///< recorded "failed" with their reason
  std::int64_t declined = 0;  ///< the user declined the prompt; still "approved"

  bool operator==(const Result&) const = default;
};

/// The most requests one system prompt of the photo library covers.
inline constexpr std::size_t batchSize = 50;

/// Carries out approved requests in the order given, one at a time: each
/// passes the preflight, a OneDrive file then goes to the trash at once,
/// photo-library assets are deleted in batches of at most `batchSize`
/// requests (one system prompt each), each asset checked unchanged again
/// right before. A failing request is recorded "failed" and the run goes on.
/// Throws `OrrinError::deletionDisabled` without touching anything when
/// `enabled` is false, and CancellationError once `stop` is requested:
/// requests not yet recorded, a waiting batch included, stay approved.
/// Files go to `machine`'s trash; placeholders are its.
Result execute(const std::vector<DeletionItem>& items, OrrinDatabase& db, PhotoLibrary& library,
               const DeviceIDFunction& deviceID, bool enabled, std::stop_token stop = {},
               const Machine& machine = {});

/// The deletion switch: one value for the whole process, off at start, never
/// written to disk. The deletion screen mirrors the "deletionEnabled" setting
/// into it; the deletion job passes it to `execute`. Safe to use from any
/// thread.
void setUserEnabled(bool enabled);
bool isEnabled();

}  // namespace DeletionExecutor

}  // namespace orrin
