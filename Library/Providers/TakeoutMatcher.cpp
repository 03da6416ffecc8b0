#include "Providers/TakeoutMatcher.hpp"
#include "Platform/PathNames.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "Platform/TextCase.hpp"

namespace orrin::TakeoutMatcher {

namespace {

using json = nlohmann::json;

/// Suffixes of edited copies, removed in this order, each at most once.
constexpr std::array<std::string_view, 4> editSuffixes{"-edited", "-bearbeitet", "-bewerkt",
                                                       "-modifié"};

/// Capture times from 0001-01-01 to 9999-12-31 UTC: any other value is
/// not a date a photo could carry, and it would not fit a four-digit year.
constexpr Date earliestDate = -62135596800.0;
constexpr Date latestDate = 253402300799.0;

constexpr std::size_t maxNameBytes = 255;

// --- Paths and names ---------------------------------------------------------


struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> ext;  ///< the text after the last "."
};

/// A leading dot does not start an extension.
NameParts splitName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool sameExtension(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  if (!a || !b) return !a && !b;
  return lowerCased(*a) == lowerCased(*b);
}

/// The byte length of a duplicate number "(" decimal digits ")" that ends
/// `stem`, or 0. Digits of any script count, as in a regular expression's \d.
std::size_t duplicateIndexLength(std::string_view stem) {
  if (!stem.ends_with(')')) return 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(stem.data());
  auto start = static_cast<std::int32_t>(stem.size()) - 1;  // the ")"
  bool digits = false;
  while (start > 0) {
    std::int32_t previous = start;
    UChar32 c;
    U8_PREV(s, 0, previous, c);
    if (c < 0 || !u_isdigit(c)) break;
    start = previous;
    digits = true;
  }
  if (!digits || start == 0 || stem[static_cast<std::size_t>(start) - 1] != '(') return 0;
  return stem.size() - static_cast<std::size_t>(start) + 1;
}

std::size_t codePointCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view dropCodePoints(std::string_view text, std::size_t count) {
  auto end = text.size();
  for (; count > 0 && end > 0; --count) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return text.substr(0, end);
}

/// Every character of the suffixes lower-cases from exactly one character,
/// so the suffix's character count is what ends the original stem.
std::string_view withoutEditSuffixes(std::string_view stem) {
  for (const auto suffix : editSuffixes) {
    if (lowerCased(stem).ends_with(suffix)) stem = dropCodePoints(stem, codePointCount(suffix));
  }
  return stem;
}

// --- Reading one sidecar -----------------------------------------------------

/// Keeps only the fields a sidecar needs, and no container deeper than the
/// "photoTakenTime" object: a hostile file cannot build a large tree.
bool keepSidecarField(int depth, json::parse_event_t event, json& parsed) {
  switch (event) {
    case json::parse_event_t::object_start:
    case json::parse_event_t::array_start:
      return depth <= 1;
    case json::parse_event_t::key: {
      const auto& key = parsed.get_ref<const std::string&>();
      return key == "title" || key == "photoTakenTime" || key == "timestamp";
    }
    default:
      return true;
  }
}

/// Takeout writes the timestamp as a text of digits; a number works too.
std::optional<Date> timestampOf(const json& value) {
  double seconds = 0;
  if (value.is_number()) {
    seconds = value.get<double>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc{} || last != end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(seconds) || seconds < earliestDate || seconds > latestDate) return std::nullopt;
  return seconds;
}

/// A title becomes a stored original name: it must be one plain file name.
bool isUsableTitle(std::string_view title) {
  return !title.empty() && title.size() <= maxNameBytes && title != "." && title != ".." &&
         title.find('/') == std::string_view::npos && title.find('\0') == std::string_view::npos;
}

std::optional<Sidecar> parseSidecar(const std::string& path, const Bytes& bytes) {
  const auto document = json::parse(bytes.begin(), bytes.end(), keepSidecarField, false);
  if (!document.is_object()) return std::nullopt;  // also a parse error ("discarded")
  const auto title = document.find("title");
  const auto taken = document.find("photoTakenTime");
  if (title == document.end() || !title->is_string() || taken == document.end() || !taken->is_object())
    return std::nullopt;
  const auto timestamp = taken->find("timestamp");
  if (timestamp == taken->end()) return std::nullopt;
  const auto takenAt = timestampOf(*timestamp);
  const auto& name = title->get_ref<const std::string&>();
  if (!takenAt || !isUsableTitle(name)) return std::nullopt;
  return Sidecar{path, name, *takenAt};
}

std::optional<Sidecar> readSidecar(const std::string& path, const ReadJSON& readJSON) {
  const auto bytes = readJSON(path);
  if (!bytes || bytes->size() > maxSidecarBytes) return std::nullopt;
  return parseSidecar(path, *bytes);
}

// --- The sidecars of one folder ----------------------------------------------

/// The sidecars of one folder, indexed by lower-cased title and by file
/// name so that each look-up is a binary search, not a pass over the folder.
class FolderSidecars {
 public:
  explicit FolderSidecars(const std::vector<Sidecar>& sidecars) {
    entries_.reserve(sidecars.size());
    for (const auto& sidecar : sidecars)
      entries_.push_back({&sidecar, lowerCased(sidecar.title), lastComponent(sidecar.path)});
    byTitle_ = sortedBy([](const Entry& e) -> std::string_view { return e.lowerTitle; });
    byFileName_ = sortedBy([](const Entry& e) { return e.fileName; });
  }

  const Sidecar* find(std::string_view media) const {
    auto [stem, ext] = splitName(media);
    const auto indexLength = duplicateIndexLength(stem);
    const auto index = stem.substr(stem.size() - indexLength);
    stem.remove_suffix(indexLength);
    const auto base = withoutEditSuffixes(stem);
    std::string expected(base);
    if (ext) expected.append(".").append(*ext);
    if (!index.empty()) {
      if (const auto* hit = numbered(expected, index)) return hit;
    }
    if (const auto* hit = exactTitle(lowerCased(expected), !index.empty())) return hit;
    return truncated(lowerCased(base));
  }

 private:
  struct Entry {
    const Sidecar* sidecar;
    std::string lowerTitle;
    std::string_view fileName;
  };

  /// Entry positions sorted by `key`, equal keys in folder order.
  template <class Key>
  std::vector<std::uint32_t> sortedBy(Key key) const {
    std::vector<std::uint32_t> order(entries_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return key(entries_[a]) < key(entries_[b]);
    });
    return order;
  }

  /// The positions in `order` from the first key not below `prefix`.
  template <class Key>
  auto from(const std::vector<std::uint32_t>& order, std::string_view prefix, Key key) const {
    return std::lower_bound(order.begin(), order.end(), prefix,
                            [&](std::uint32_t i, std::string_view p) { return key(entries_[i]) < p; });
  }

  /// The Takeout form of a duplicate: "IMG.jpg(1).json" for "IMG(1).jpg".
  const Sidecar* numbered(std::string_view expected, std::string_view index) const {
    const std::string ending = std::string(index) + ".json";
    const auto fileName = [](const Entry& e) { return e.fileName; };
    std::optional<std::uint32_t> first;
    for (auto it = from(byFileName_, expected, fileName);
         it != byFileName_.end() && entries_[*it].fileName.starts_with(expected); ++it) {
      if (entries_[*it].fileName.ends_with(ending) && (!first || *it < *first)) first = *it;
    }
    return first ? entries_[*first].sidecar : nullptr;
  }

  /// Without a duplicate number, a sidecar whose file name carries none is
  /// preferred.
  const Sidecar* exactTitle(const std::string& lowerExpected, bool numberedMedia) const {
    const auto title = [](const Entry& e) -> std::string_view { return e.lowerTitle; };
    const Entry* first = nullptr;
    for (auto it = from(byTitle_, lowerExpected, title);
         it != byTitle_.end() && entries_[*it].lowerTitle == lowerExpected; ++it) {
      const Entry& entry = entries_[*it];
      if (numberedMedia || entry.fileName.find('(') == std::string_view::npos) return entry.sidecar;
      if (!first) first = &entry;
    }
    return first ? first->sidecar : nullptr;
  }

  /// A truncated name: exactly one title begins with the stem.
  const Sidecar* truncated(const std::string& lowerBase) const {
    const auto title = [](const Entry& e) -> std::string_view { return e.lowerTitle; };
    auto it = from(byTitle_, lowerBase, title);
    if (it == byTitle_.end() || !entries_[*it].lowerTitle.starts_with(lowerBase)) return nullptr;
    const auto next = std::next(it);
    if (next != byTitle_.end() && entries_[*next].lowerTitle.starts_with(lowerBase)) return nullptr;
    return entries_[*it].sidecar;
  }

  std::vector<Entry> entries_;  ///< folder order
  std::vector<std::uint32_t> byTitle_;
  std::vector<std::uint32_t> byFileName_;
};

}  // namespace

std::map<std::string, Sidecar> matchSidecars(const std::vector<std::string>& mediaPaths,
                                             const std::vector<std::string>& jsonPaths,
                                             const ReadJSON& readJSON) {
  std::map<std::string, std::vector<Sidecar>, std::less<>> byFolder;
  for (const auto& path : jsonPaths) {
    if (auto sidecar = readSidecar(path, readJSON))
      byFolder[std::string(folderOf(path))].push_back(std::move(*sidecar));
  }
  std::map<std::string_view, FolderSidecars> folders;
  for (const auto& [folder, sidecars] : byFolder) folders.emplace(folder, FolderSidecars(sidecars));

  std::map<std::string, Sidecar> matched;
  for (const auto& media : mediaPaths) {
    const auto folder = folders.find(folderOf(media));
    if (folder == folders.end()) continue;
    if (const auto* sidecar = folder->second.find(lastComponent(media))) matched.emplace(media, *sidecar);
  }
  return matched;
}

std::map<std::string, Date> match(const std::vector<std::string>& mediaPaths,
                                  const std::vector<std::string>& jsonPaths,
                                  const ReadJSON& readJSON) {
  std::map<std::string, Date> dates;
  for (const auto& [media, sidecar] : matchSidecars(mediaPaths, jsonPaths, readJSON))
    dates.emplace(media, sidecar.takenAt);
  return dates;
}

std::optional<Sidecar> find(std::string_view media, const std::vector<Sidecar>& sidecars) {
  const auto* sidecar = FolderSidecars(sidecars).find(media);
  return sidecar ? std::optional(*sidecar) : std::nullopt;
}

std::map<std::string, std::string> truncatedOriginals(const std::map<std::string, Sidecar>& matched) {
  std::map<std::string, std::string> originals;
  for (const auto& [media, sidecar] : matched) {
    const auto name = splitName(lastComponent(media));
    const auto title = splitName(sidecar.title);
    const auto m = lowerCased(name.stem);
    const auto t = lowerCased(title.stem);
    if (m.size() < t.size() && t.starts_with(m) && sameExtension(name.ext, title.ext))
      originals.emplace(media, sidecar.title);
  }
  return originals;
}

}  // namespace orrin::TakeoutMatcher
