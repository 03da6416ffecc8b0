#include "ReconciliationEngine/CaptureGrouper.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "Platform/TextCase.hpp"
#include "Providers/PhotoResourceKind.hpp"

namespace orrin::CaptureGrouper {

namespace {

// ---------------------------------------------------------------------------
// Code points of UTF-8 text. Invalid bytes decode as a negative code point,
// which no class below accepts, so names that are not UTF-8 keep their bytes.

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool isDecimalDigit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

bool isNumeric(UChar32 c) {
  return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

/// Continues the user-perceived character before it (combining marks,
/// joiners, spacing marks): a numeral keeps its class with such marks.
bool extendsCharacter(UChar32 c) {
  if (c < 0) return false;
  const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

/// Start of the run of decimal digits that ends at `end`; `end` when none.
std::size_t digitRunStart(std::string_view text, std::size_t end) {
  auto i = static_cast<std::int32_t>(end);
  while (i > 0) {
    std::int32_t before = i;
    UChar32 c;
    U8_PREV(bytes(text), 0, before, c);
    if (!isDecimalDigit(c)) break;
    i = before;
  }
  return static_cast<std::size_t>(i);
}

/// True when every user-perceived character of `text` is a numeral; false
/// for empty text.
bool isAllNumerals(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  bool first = true;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes(text), i, length, c);
    if (!isNumeric(c) && (first || !extendsCharacter(c))) return false;
    first = false;
  }
  return !first;
}

// ---------------------------------------------------------------------------
// Copy counters: " (n)", " COPY", " KOPIE", " COPY n", " KOPIE n", any
// number of them at the very end of an upper-cased stem.

/// True when a blank and `word` end at `end`.
bool endsWithWordAt(std::string_view text, std::size_t end, std::string_view word) {
  if (end < word.size() + 1) return false;
  const auto start = end - word.size();
  return text[start - 1] == ' ' && text.substr(start, word.size()) == word;
}

/// Length of " COPY" or " KOPIE" ending at `end`; 0 when neither.
std::size_t copyWordLength(std::string_view text, std::size_t end) {
  for (std::string_view word : {"COPY", "KOPIE"})
    if (endsWithWordAt(text, end, word)) return word.size() + 1;
  return 0;
}

/// " (n)" at the end: its length, or 0.
std::size_t parenthesisedCounterLength(std::string_view text) {
  if (!text.ends_with(')')) return 0;
  const auto close = text.size() - 1;
  const auto digits = digitRunStart(text, close);
  if (digits == close || digits < 2 || text.substr(digits - 2, 2) != " (") return 0;
  return text.size() - (digits - 2);
}

/// " COPY", " KOPIE" or either followed by " n" at the end: its length, or 0.
std::size_t copyCounterLength(std::string_view text) {
  if (const auto word = copyWordLength(text, text.size())) return word;
  const auto digits = digitRunStart(text, text.size());
  if (digits == text.size() || digits == 0 || text[digits - 1] != ' ') return 0;
  const auto word = copyWordLength(text, digits - 1);
  return word == 0 ? 0 : text.size() - (digits - 1 - word);
}

std::string_view withoutCopyCounters(std::string_view text) {
  while (true) {
    auto length = parenthesisedCounterLength(text);
    if (length == 0) length = copyCounterLength(text);
    if (length == 0) return text;
    text.remove_suffix(length);
  }
}

// ---------------------------------------------------------------------------
// Roles

constexpr std::array<std::string_view, 9> editingSoftware{
    "lightroom", "photoshop", "snapseed", "capture one", "affinity",
    "pixelmator", "luminar", "darktable", "gimp"};

std::optional<MediaRole> roleOfResource(const GroupingItem& item) {
  if (!item.resourceKind) return std::nullopt;
  const auto kind = fromText<PhotoResourceKind>(*item.resourceKind);
  if (!kind) return std::nullopt;
  if (*kind == PhotoResourceKind::pairedVideo) return MediaRole::liveVideo;
  if (isOriginal(*kind))
    return MediaTypes::isRaw(item.fileExtension) ? MediaRole::raw : MediaRole::original;
  if (isEdit(*kind)) return MediaRole::edited;
  return MediaRole::derivative;
}

bool madeByEditingSoftware(const std::optional<std::string>& software) {
  if (!software) return false;
  const auto lowered = lowerCased(*software);
  return std::any_of(editingSoftware.begin(), editingSoftware.end(),
                     [&](std::string_view name) { return lowered.find(name) != std::string::npos; });
}

// ---------------------------------------------------------------------------
// Scores

double weight(MediaRole role) {
  switch (role) {
    case MediaRole::raw: return 5000;
    case MediaRole::original: return 4000;
    case MediaRole::liveVideo: return 0;
    case MediaRole::edited: return 3000;
    case MediaRole::export_: return 2000;
    case MediaRole::derivative: return 1000;
  }
  return 0;
}

/// Width times height; a product beyond 64 bits is taken in double precision.
double pixelCount(const GroupingItem& item) {
  const std::int64_t width = item.pixelWidth.value_or(0);
  const std::int64_t height = item.pixelHeight.value_or(0);
  std::int64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels))
    return static_cast<double>(width) * static_cast<double>(height);
  return static_cast<double>(pixels);
}

double integrityPenalty(std::optional<IntegrityStatus> integrity) {
  if (isDamaged(integrity)) return 10000;
  if (!integrity || *integrity == IntegrityStatus::unknown) return 50;
  return 0;
}

// ---------------------------------------------------------------------------
// Grouping

/// Disjoint sets over input positions whose representative is always the
/// smallest position of its set.
class DisjointSet {
 public:
  explicit DisjointSet(std::size_t count) : parent_(count) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }

  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a < b) parent_[b] = a;
    else parent_[a] = b;
  }

 private:
  std::vector<std::size_t> parent_;
};

/// Joins every item with the first earlier item that formed the same
/// identity key: Live Photo id, photo-library asset, stored capture.
void joinByIdentity(const std::vector<GroupingItem>& items, DisjointSet& sets) {
  std::unordered_map<std::string, std::size_t> owners;
  owners.reserve(items.size() * 2);
  const auto claim = [&](std::string key, std::size_t position) {
    const auto [it, inserted] = owners.try_emplace(std::move(key), position);
    if (!inserted) sets.join(position, it->second);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.livePhotoID && !item.livePhotoID->empty()) claim("live:" + *item.livePhotoID, i);
    if (item.externalID) claim("asset:" + *item.externalID, i);
    if (item.captureID) claim("cap:" + std::to_string(*item.captureID), i);
  }
}

/// Whole seconds since 1970, rounded down; absent for dates whose count
/// is not finite or does not fit 64 bits (such dates form no key).
std::optional<std::int64_t> wholeSeconds(Date date) {
  const double seconds = std::floor(date);
  if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

using KeyLists = std::unordered_map<std::string, std::vector<std::size_t>>;

/// Positions of the dated items under their normalized-name-and-second key.
KeyLists nameAndSecondKeys(const std::vector<GroupingItem>& items) {
  KeyLists lists;
  lists.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (!item.takenAt) continue;
    const auto second = wholeSeconds(*item.takenAt);
    if (!second) continue;
    lists[normalizedBase(item.baseName).name + "|" + std::to_string(*second)].push_back(i);
  }
  return lists;
}

/// True when the items of the list carry two or more distinct camera models
/// (letter case ignored, an empty model counts).
bool hasCameraConflict(const std::vector<GroupingItem>& items, const std::vector<std::size_t>& list) {
  std::vector<std::string> models;
  for (const auto position : list) {
    const auto& model = items[position].cameraModel;
    if (!model) continue;
    auto lowered = lowerCased(*model);
    if (std::find(models.begin(), models.end(), lowered) == models.end())
      models.push_back(std::move(lowered));
    if (models.size() >= 2) return true;
  }
  return false;
}

/// Joins the items of every shared name-and-second key unless their cameras
/// differ; marks the items of a refused key. Returns the marks by position.
std::vector<bool> joinByNameAndSecond(const std::vector<GroupingItem>& items, DisjointSet& sets) {
  std::vector<bool> conflicts(items.size(), false);
  for (const auto& [key, list] : nameAndSecondKeys(items)) {
    if (list.size() < 2) continue;
    if (hasCameraConflict(items, list)) {
      for (const auto position : list) conflicts[position] = true;
      continue;
    }
    for (const auto position : list) sets.join(position, list.front());
  }
  return conflicts;
}

/// A group under construction with its best candidate so far.
struct GroupDraft {
  Group group;
  std::optional<double> bestScore;

  /// Of equal scores the earlier member stays best.
  void add(const GroupingItem& item, MediaRole role, double score) {
    group.members.push_back(item.contentID);
    if (role == MediaRole::liveVideo || isDamaged(item.integrity)) return;
    if (bestScore && score <= *bestScore) return;
    bestScore = score;
    group.best = item.contentID;
  }
};

}  // namespace

bool isDamaged(std::optional<IntegrityStatus> integrity) {
  return integrity == IntegrityStatus::truncated || integrity == IntegrityStatus::undecodable ||
         integrity == IntegrityStatus::empty;
}

NormalizedBase normalizedBase(std::string_view stem) {
  const auto upper = upperCased(stem);
  std::string_view text = withoutCopyCounters(upper);
  bool edited = false;
  for (const auto suffix : editSuffixes) {
    if (!text.ends_with(suffix)) continue;
    text.remove_suffix(suffix.size());
    edited = true;
  }
  constexpr std::string_view editedPrefix = "IMG_E";
  if (text.starts_with(editedPrefix) && isAllNumerals(text.substr(editedPrefix.size())))
    return {"IMG_" + std::string(text.substr(editedPrefix.size())), true};
  return {std::string(text), edited};
}

MediaRole role(const GroupingItem& item) {
  if (const auto byResource = roleOfResource(item)) return *byResource;
  if (MediaTypes::isRaw(item.fileExtension)) return MediaRole::raw;
  const bool isVideo = MediaTypes::isVideo(item.fileExtension);
  if (isVideo && item.livePhotoID) return MediaRole::liveVideo;
  if (normalizedBase(item.baseName).edited) return MediaRole::edited;
  if (madeByEditingSoftware(item.software)) return MediaRole::export_;
  if (item.hasExif || isVideo) return MediaRole::original;
  return MediaRole::derivative;
}

double score(const GroupingItem& item, MediaRole role) {
  double total = weight(role);
  const double pixels = pixelCount(item);
  if (pixels > 0) {
    total += 20 * std::log2(pixels);
    total += 10 * std::min(1.0, static_cast<double>(item.size) / pixels);
  }
  return total - integrityPenalty(item.integrity);
}

Output group(const std::vector<GroupingItem>& items) {
  DisjointSet sets(items.size());
  joinByIdentity(items, sets);
  const auto conflicts = joinByNameAndSecond(items, sets);

  Output output;
  output.roles.reserve(items.size());
  output.scores.reserve(items.size());
  output.takenAt.reserve(items.size());
  std::vector<GroupDraft> drafts;
  std::vector<std::size_t> draftOf(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // The representative is the smallest position of its set, so it is met
    // before every other member and groups follow their first member.
    const auto representative = sets.find(i);
    if (representative == i) {
      draftOf[i] = drafts.size();
      drafts.emplace_back();
    }
    auto& draft = drafts[draftOf[representative]];
    const auto itemRole = role(item);
    const auto itemScore = score(item, itemRole);
    draft.add(item, itemRole, itemScore);
    if (conflicts[i]) draft.group.note = std::string(cameraConflictNote);
    output.roles[item.contentID] = itemRole;
    output.scores[item.contentID] = itemScore;
    if (item.takenAt) output.takenAt[item.contentID] = *item.takenAt;
  }
  output.groups.reserve(drafts.size());
  for (auto& draft : drafts) output.groups.push_back(std::move(draft.group));
  return output;
}

}  // namespace orrin::CaptureGrouper
