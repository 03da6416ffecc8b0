/*
 * Decides, for the versions of one capture, which stay, which may go and which the user must
 * judge, and words the German reason for each. plan finds the best member, picks one keeper per
 * kind of file and passes the members one by one through two rule lists. ownVerdict settles what
 * needs no weighing; what it leaves open goes to comparedVerdict, where a removal must get past
 * several doubts. The rules return at the first match, so their order is part of the result.
 * Nothing is kept between calls.
 */
#include "ReconciliationEngine/CleanupPlanner.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

namespace orrin {

std::string CleanupMember::fileExtension() const { return lowerCased(extensionOf(fileName)); }

bool CleanupMember::isRaw() const { return MediaTypes::rawExtensions().contains(fileExtension()); }

bool CleanupMember::isVideo() const { return MediaTypes::videoExtensions().contains(fileExtension()); }

std::int64_t CleanupMember::pixels() const { return pixelWidth.value_or(0) * pixelHeight.value_or(0); }

std::optional<std::string> CleanupMember::resolution() const {
  if (!pixelWidth || !pixelHeight) return std::nullopt;
  return std::to_string(*pixelWidth) + " × " + std::to_string(*pixelHeight);
}

namespace CleanupPlanner {
namespace {

using Verdict = CleanupDecision::Verdict;

// File byte-count style in German: decimal multiples, decimal comma, no
// trailing zeros, zero spelled out. Bytes and kilobytes show no fraction,
// megabytes one digit, larger units two.
std::string byteCount(std::int64_t bytes) {
  if (bytes == 0) return "Null KB";
  const bool negative = bytes < 0;
  // Subtracting from unsigned zero gives the magnitude even for the smallest 64-bit value, whose
  // plain negation would overflow.
  const std::uint64_t magnitude =
      negative ? std::uint64_t(0) - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) return sign + std::to_string(magnitude) + " Byte";

  struct Unit { std::string_view name; std::uint64_t base; std::uint64_t digitsScale; };
  static constexpr std::array<Unit, 6> units{{{"KB", 1'000ULL, 1},
                                              {"MB", 1'000'000ULL, 10},
                                              {"GB", 1'000'000'000ULL, 100},
                                              {"TB", 1'000'000'000'000ULL, 100},
                                              {"PB", 1'000'000'000'000'000ULL, 100},
                                              {"EB", 1'000'000'000'000'000'000ULL, 100}}};
  std::size_t k = 0;
  while (k + 1 < units.size() && magnitude >= units[k + 1].base) ++k;
  auto scaledIn = [&](std::size_t unit) {
    // Counts in steps of the last digit shown, so the rest is integer arithmetic. For MB the step
    // is 100,000 bytes: 1,250,000 gives 12 with 50,000 left over, which is half a step and rounds
    // up to 13, shown as "1,3 MB".
    const std::uint64_t divisor = units[unit].base / units[unit].digitsScale;
    return magnitude / divisor + (magnitude % divisor >= divisor - divisor / 2 ? 1 : 0);
  };
  std::uint64_t scaled = scaledIn(k);
  // 999,999 bytes round to 1000 KB: that reads as 1 MB.
  if (scaled >= 1000 * units[k].digitsScale && k + 1 < units.size()) scaled = scaledIn(++k);

  const std::uint64_t scale = units[k].digitsScale;
  std::string text = sign + std::to_string(scaled / scale);
  // Adding the scale before cutting the first digit keeps leading zeros: 105 hundredths leave 5,
  // then "105", then "05", so the text reads "1,05" and not "1,5".
  std::string fraction = scale == 1 ? "" : std::to_string(scaled % scale + scale).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "," + fraction;
  return text + " " + std::string(units[k].name);
}

// A RAW photo, a video and every other file are weighed only within their
// own kind.
using Bucket = std::pair<bool, bool>;  // video, RAW

Bucket bucket(const CleanupMember& m) { return {m.isVideo(), m.isRaw()}; }

// Damaged files and the roles edited, export and live video cannot become keeper by score; a
// member without a role can. The chosen best is exempt, because bucketKeepers enters it without
// asking here.
bool isCandidate(const CleanupMember& m) {
  if (CaptureGrouper::isDamaged(m.integrity)) return false;
  return !m.role || *m.role == MediaRole::original || *m.role == MediaRole::derivative;
}

// The result points into the caller's members, so it must not outlive them or survive a change to
// that vector.
std::map<Bucket, const CleanupMember*> bucketKeepers(const std::vector<CleanupMember>& members,
                                                     const CleanupMember& best) {
  // Entered first, the best version holds its own bucket even against a higher score, since
  // try_emplace below never replaces an entry.
  std::map<Bucket, const CleanupMember*> keepers{{bucket(best), &best}};
  std::vector<const CleanupMember*> candidates;
  for (const auto& m : members)
    if (isCandidate(m)) candidates.push_back(&m);
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
    if (a->score != b->score) return a->score > b->score;
    // Equal scores fall back to the lower content ID, so the choice does not depend on input
    // order: with 7 and 3 tied, 3 becomes the keeper.
    return a->contentID < b->contentID;
  });
  for (const auto* c : candidates) keepers.try_emplace(bucket(*c), c);
  return keepers;
}

std::string missingMetadata(const CleanupMember& m, const CleanupMember& keeper) {
  std::string items;
  auto add = [&](bool member, bool kept, std::string_view name) {
    if (!member || kept) return;
    if (!items.empty()) items += ", ";
    items += name;
  };
  add(m.hasGPS, keeper.hasGPS, "Ort");
  add(m.hasDate, keeper.hasDate, "Aufnahmedatum");
  add(m.hasCamera, keeper.hasCamera, "Kamera");
  return items;
}

// An unknown duration on either side counts as no difference. Exactly one second apart still
// passes: 10.0 and 11.0 match, 10.0 and 11.5 do not.
bool durationsDiffer(const CleanupMember& m, const CleanupMember& keeper) {
  return m.duration && keeper.duration && std::fabs(*m.duration - *keeper.duration) > 1.0;
}

// Rules 1 to 7: verdicts that need no comparison with a keeper.
std::optional<CleanupDecision> ownVerdict(const CleanupMember& m, const CleanupMember& best,
                                          const CleanupMember* keeper) {
  auto own = [&](Verdict v, std::string reason) {
    return CleanupDecision{m, m.contentID, v, std::move(reason)};
  };
  // Comes before all other rules, so the chosen version stays whatever its role or integrity.
  if (m.contentID == best.contentID) return own(Verdict::keep, "Beste Version: " + describe(m));
  if (m.role == MediaRole::edited || m.role == MediaRole::export_)
    return own(Verdict::keep, "Bearbeitung – wird nie automatisch entfernt");
  if (m.role == MediaRole::liveVideo)
    return own(Verdict::keep, "Live-Photo-Bestandteil – bleibt mit dem Foto zusammen");
  if (m.isRaw()) return own(Verdict::keep, "RAW-Original – bleibt immer erhalten");
  if (!MediaTypes::isMedia(m.fileExtension())) return own(Verdict::keep, "Bearbeitungsdaten – bleiben erhalten");
  // Must precede the next rule, which dereferences the keeper. It is null when the bucket holds
  // neither the best version nor a candidate.
  if (!keeper) return own(Verdict::manual, "Keine intakte Vergleichsversion");
  if (m.contentID == keeper->contentID) {
    // With a RAW best version, the keeper among the ordinary photos is its companion, so both
    // halves of the pair stay.
    const bool rawPair = best.isRaw() && !m.isVideo();
    return own(Verdict::keep, rawPair ? "Gehört zum RAW-Original (Paar bleibt erhalten)" : "Beste Version dieser Art");
  }
  // Reached only with a keeper present and different from this member; plan relies on that when it
  // dereferences the pointer.
  return std::nullopt;
}

// Rules 8 to 14: the member weighed against its bucket's keeper.
CleanupDecision comparedVerdict(const CleanupMember& m, const CleanupMember& keeper,
                                const std::optional<std::string>& uncertainNote) {
  auto against = [&](Verdict v, std::string reason) {
    return CleanupDecision{m, keeper.contentID, v, std::move(reason)};
  };
  if (uncertainNote) return against(Verdict::manual, *uncertainNote);
  // A keeper never checked has no integrity value, which also differs from ok. This stands before
  // the damage rule, so even a damaged member is not removed in favour of an unconfirmed keeper.
  if (keeper.integrity != IntegrityStatus::ok)
    return against(Verdict::manual, "Behaltene Version ist noch nicht als intakt geprüft");
  if (CaptureGrouper::isDamaged(m.integrity))
    return against(Verdict::remove, "Beschädigt (" + std::string(title(*m.integrity)) + "); intakte Version bleibt");
  // Unknown sides count as 0 pixels, so a 4032 × 3024 member against a keeper of unknown size goes
  // to the user.
  if (m.pixels() > keeper.pixels()) return against(Verdict::manual, "Höhere Auflösung als die behaltene Version");
  if (auto missing = missingMetadata(m, keeper); !missing.empty())
    return against(Verdict::manual, "Nur diese Version enthält: " + missing);
  if (durationsDiffer(m, keeper))
    return against(Verdict::manual, "Videolänge weicht ab – möglicherweise anderer Ausschnitt");
  return against(Verdict::remove,
                 "Schwächer als " + keeper.fileName + ": " + describe(m) + " gegenüber " + describe(keeper));
}

}  // namespace

std::vector<CleanupDecision> plan(const std::vector<CleanupMember>& members, std::optional<std::int64_t> best,
                                  const std::optional<std::string>& uncertainNote) {
  std::vector<CleanupDecision> decisions;
  decisions.reserve(members.size());
  const auto bestIt = std::find_if(members.begin(), members.end(),
                                   [&](const CleanupMember& m) { return best && m.contentID == *best; });
  // Covers an absent best as well as an ID that matches no member. An empty list also ends here
  // and yields no decisions.
  if (bestIt == members.end()) {
    for (const auto& m : members)
      decisions.push_back({m, m.contentID, Verdict::manual, "Keine beste Version festgelegt"});
    return decisions;
  }
  const auto keepers = bucketKeepers(members, *bestIt);
  for (const auto& m : members) {
    const auto found = keepers.find(bucket(m));
    const CleanupMember* keeper = found == keepers.end() ? nullptr : found->second;
    if (auto decision = ownVerdict(m, *bestIt, keeper))
      decisions.push_back(std::move(*decision));
    else
      decisions.push_back(comparedVerdict(m, *keeper, uncertainNote));
  }
  return decisions;
}

std::string describe(const CleanupMember& member) {
  // The extension is always a part, even an empty one.
  std::vector<std::string> parts;
  if (member.role) parts.emplace_back(title(*member.role));
  if (auto resolution = member.resolution()) parts.push_back(*resolution);
  parts.push_back(upperCased(extensionOf(member.fileName)));
  parts.push_back(byteCount(member.size));
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

}  // namespace CleanupPlanner

}  // namespace orrin
