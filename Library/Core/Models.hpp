#pragma once
// The shared vocabulary of the archive: stored and shown enums, the source
// record, progress reports, the one error type, the logger and the
// file-extension tables.

#include <array>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "Core/TransferMeter.hpp"

namespace orrin {

/// Arbitrary bytes: digests, bookmarks, feature prints.
using Bytes = std::vector<std::uint8_t>;

/// A point in time as stored: seconds since 1970.
using Date = double;

/// The current time in seconds since 1970.
Date currentDate();
/// A file-system time stamp as a date.
inline Date dateOf(const timespec& t) { return static_cast<Date>(t.tv_sec) + static_cast<Date>(t.tv_nsec) / 1e9; }

/// Lowercase hexadecimal text of bytes, two digits per byte, no separator:
/// the text form of every SHA-256 digest.
std::string hexString(const Bytes& bytes);

/// Identifier the application declares; the logger's subsystem.
inline constexpr std::string_view bundleIdentifier = "de.tessaro.ambrelon";

// ---------------------------------------------------------------------------
// Enum tables. Each enum has one table of rows whose first two members are
// the value and its text (stored text, or the label for shown-only enums).
// Conversion back from a text is exact and case-sensitive.

template <class E>
struct EnumTable;  // specialised below: static constexpr rows

template <class E>
constexpr std::string_view text(E value) {
  for (const auto& row : EnumTable<E>::rows)
    if (row.value == value) return row.text;
  return {};
}

template <class E>
constexpr std::optional<E> fromText(std::string_view text) {
  for (const auto& row : EnumTable<E>::rows)
    if (row.text == text) return row.value;
  return std::nullopt;
}

/// Every case of an enum in declaration order.
template <class E>
constexpr auto allCases() {
  constexpr auto& rows = EnumTable<E>::rows;
  std::array<E, rows.size()> out{};
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].value;
  return out;
}

template <class E>
constexpr const auto& row(E value) {
  for (const auto& r : EnumTable<E>::rows)
    if (r.value == value) return r;
  return EnumTable<E>::rows[0];  // unreachable for a valid enum value
}

// ---------------------------------------------------------------------------

enum class SourceRole { source, target, backup };

template <>
struct EnumTable<SourceRole> {
  struct Row { SourceRole value; std::string_view text; };
  static constexpr std::array rows{
      Row{SourceRole::source, "source"},
      Row{SourceRole::target, "target"},
      Row{SourceRole::backup, "backup"},
  };
};

enum class SourceKind { nas, applePhotos, googleTakeout, oneDrive, backup, externalArchive };

template <>
struct EnumTable<SourceKind> {
  struct Row {
    SourceKind value;
    std::string_view text;
    std::string_view title;
    std::string_view symbol;
    SourceRole role;
    bool isFileSystem;
    bool isImportSource;
    bool isRemovable;
    bool isDeletableCloud;
  };
  static constexpr std::array rows{
      Row{SourceKind::nas, "nas", "Archiv", "externaldrive.connected.to.line.below",
          SourceRole::target, true, false, true, false},
      Row{SourceKind::applePhotos, "apple_photos", "Apple Fotos", "photo.on.rectangle",
          SourceRole::source, false, true, false, true},
      Row{SourceKind::googleTakeout, "google_takeout", "Google Takeout", "shippingbox",
          SourceRole::source, true, true, false, false},
      Row{SourceKind::oneDrive, "onedrive", "OneDrive", "cloud",
          SourceRole::source, true, true, false, true},
      Row{SourceKind::backup, "backup", "Backup", "lock.shield",
          SourceRole::backup, true, false, true, false},
      Row{SourceKind::externalArchive, "external_archive", "Ordner (NAS oder Festplatte)",
          "externaldrive", SourceRole::source, true, true, true, false},
  };
};

constexpr std::string_view title(SourceKind k) { return row(k).title; }
constexpr std::string_view symbol(SourceKind k) { return row(k).symbol; }
constexpr SourceRole role(SourceKind k) { return row(k).role; }
constexpr bool isFileSystem(SourceKind k) { return row(k).isFileSystem; }
constexpr bool isImportSource(SourceKind k) { return row(k).isImportSource; }
constexpr bool isRemovable(SourceKind k) { return row(k).isRemovable; }
constexpr bool isDeletableCloud(SourceKind k) { return row(k).isDeletableCloud; }

enum class Availability { local, placeholder, remote, unreadable };

template <>
struct EnumTable<Availability> {
  struct Row { Availability value; std::string_view text; };
  static constexpr std::array rows{
      Row{Availability::local, "local"},
      Row{Availability::placeholder, "placeholder"},
      Row{Availability::remote, "remote"},
      Row{Availability::unreadable, "unreadable"},
  };
};

enum class IntegrityStatus { ok, truncated, undecodable, empty, unknown };

template <>
struct EnumTable<IntegrityStatus> {
  struct Row { IntegrityStatus value; std::string_view text; std::string_view title; };
  static constexpr std::array rows{
      Row{IntegrityStatus::ok, "ok", "In Ordnung"},
      Row{IntegrityStatus::truncated, "truncated", "Unvollständig"},
      Row{IntegrityStatus::undecodable, "undecodable", "Nicht dekodierbar"},
      Row{IntegrityStatus::empty, "empty", "Leer"},
      Row{IntegrityStatus::unknown, "unknown", "Unbekannt"},
  };
};

constexpr std::string_view title(IntegrityStatus s) { return row(s).title; }

enum class MediaRole { raw, original, liveVideo, edited, export_, derivative };

template <>
struct EnumTable<MediaRole> {
  struct Row { MediaRole value; std::string_view text; std::string_view title; };
  static constexpr std::array rows{
      Row{MediaRole::raw, "raw", "RAW"},
      Row{MediaRole::original, "original", "Original"},
      Row{MediaRole::liveVideo, "live_video", "Live-Photo-Video"},
      Row{MediaRole::edited, "edited", "Bearbeitet"},
      Row{MediaRole::export_, "export", "Export"},
      Row{MediaRole::derivative, "derivative", "Kopie"},
  };
};

constexpr std::string_view title(MediaRole r) { return row(r).title; }

// ---------------------------------------------------------------------------

/// One registered source or target (a row of `source`).
struct Source {
  std::int64_t id = 0;
  SourceKind kind = SourceKind::nas;
  std::string name;
  std::optional<std::string> rootPath;
  std::optional<Bytes> bookmark;
  std::optional<Bytes> writeBookmark;
  std::optional<std::string> deviceID;
  std::optional<std::string> volumeUUID;
  std::optional<std::string> volumeName;

  bool operator==(const Source&) const = default;
  auto tie() const {
    return std::tie(id, kind, name, rootPath, bookmark, writeBookmark, deviceID, volumeUUID,
                    volumeName);
  }
};

/// Progress report of a long job.
struct ScanProgress {
  enum class Phase { enumerating, hashing, analyzing, copying, finished };

  Phase phase = Phase::enumerating;
  std::int64_t processed = 0;
  std::int64_t total = 0;
  std::string currentItem;
  std::optional<TransferMeter::Snapshot> transfer;

  /// processed / total, absent when total is 0 or less; not clamped.
  std::optional<double> fraction() const {
    if (total <= 0) return std::nullopt;
    return static_cast<double>(processed) / static_cast<double>(total);
  }

  bool operator==(const ScanProgress&) const = default;
};

template <>
struct EnumTable<ScanProgress::Phase> {
  struct Row { ScanProgress::Phase value; std::string_view text; };
  static constexpr std::array rows{
      Row{ScanProgress::Phase::enumerating, "Dateien erfassen"},
      Row{ScanProgress::Phase::hashing, "Prüfsummen berechnen"},
      Row{ScanProgress::Phase::analyzing, "Analysieren"},
      Row{ScanProgress::Phase::copying, "Kopieren und prüfen"},
      Row{ScanProgress::Phase::finished, "Abgeschlossen"},
  };
};

// ---------------------------------------------------------------------------

/// The core's one error type. `what()` is the German description.
class OrrinError : public std::exception {
 public:
  enum class Case {
    database,
    sourceUnavailable,
    destinationExists,
    verificationFailed,
    deletionNotSafe,
    writeAccessMissing,
    wrongVolume,
    deletionDisabled,
    photosAccessDenied,
    photosAccessLimited,
  };

  static OrrinError database(std::string message) { return {Case::database, std::move(message)}; }
  static OrrinError sourceUnavailable(std::string m) { return {Case::sourceUnavailable, std::move(m)}; }
  static OrrinError destinationExists(std::string m) { return {Case::destinationExists, std::move(m)}; }
  static OrrinError verificationFailed(std::string m) { return {Case::verificationFailed, std::move(m)}; }
  static OrrinError deletionNotSafe(std::string m) { return {Case::deletionNotSafe, std::move(m)}; }
  static OrrinError writeAccessMissing(std::string m) { return {Case::writeAccessMissing, std::move(m)}; }
  static OrrinError wrongVolume(std::string m) { return {Case::wrongVolume, std::move(m)}; }
  static OrrinError deletionDisabled() { return {Case::deletionDisabled, {}}; }
  static OrrinError photosAccessDenied() { return {Case::photosAccessDenied, {}}; }
  static OrrinError photosAccessLimited() { return {Case::photosAccessLimited, {}}; }

  Case kind() const { return case_; }
  /// The text the case carries (empty for the cases without one).
  const std::string& message() const { return message_; }
  /// The user-facing German description.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const OrrinError& other) const {
    return case_ == other.case_ && message_ == other.message_;
  }

 private:
  OrrinError(Case c, std::string message);

  Case case_;
  std::string message_;
  std::string description_;
};

/// Thrown when a long operation stops because its stop token was triggered.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "Abgebrochen"; }
};

// ---------------------------------------------------------------------------

/// The system's one logger (subsystem: the bundle identifier, category
/// "orrin"). Lines go to syslog; tests may divert them through a sink.
class Logger {
 public:
  enum class Level { debug, info, error };
  using Sink = std::function<void(Level, std::string_view)>;

  Logger(std::string subsystem, std::string category);

  void log(Level level, std::string_view message) const;
  void error(std::string_view message) const { log(Level::error, message); }
  void info(std::string_view message) const { log(Level::info, message); }

  /// Replaces the output (nullptr restores syslog). Returns the previous sink.
  Sink setSink(Sink sink);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
  Sink sink_;
};

namespace Log {
/// The one logger, created on first use.
Logger& orrin();
}  // namespace Log

// ---------------------------------------------------------------------------

/// Lower-case file-name extension sets (without the dot) and predicates.
/// Every predicate lower-cases its argument with full Unicode case mapping.
namespace MediaTypes {
using ExtensionSet = std::unordered_set<std::string>;

const ExtensionSet& rawExtensions();
const ExtensionSet& imageExtensions();
const ExtensionSet& videoExtensions();
const ExtensionSet& sidecarExtensions();

bool isMedia(std::string_view ext);
bool isInventoried(std::string_view ext);
bool isRaw(std::string_view ext);
bool isVideo(std::string_view ext);
}  // namespace MediaTypes

// ---------------------------------------------------------------------------
// Hashing of records that expose `tie()`: every field in declaration order.

template <class T>
concept TiedRecord = requires(const T& t) { t.tie(); };

std::size_t hashCombine(std::size_t seed, std::size_t value);

template <class T>
std::size_t hashOf(const T& value);

template <class T>
std::size_t hashOf(const std::optional<T>& value) {
  return value ? hashCombine(1, hashOf(*value)) : 0;
}

template <class T>
std::size_t hashOf(const T& value) {
  if constexpr (TiedRecord<T>) {
    std::size_t seed = 0;
    std::apply([&](const auto&... f) { ((seed = hashCombine(seed, hashOf(f))), ...); },
               value.tie());
    return seed;
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::string_view>{}(text(value));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else {
    return std::hash<T>{}(value);
  }
}

}  // namespace orrin

template <orrin::TiedRecord T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const { return orrin::hashOf(value); }
};
