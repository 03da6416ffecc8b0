#pragma once
// Facts about the archive that the assistant may answer from, the topics a
// question touches, and the check that every figure of a generated answer is
// backed by those facts or by the question itself. Pure string work.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

struct ArchiveFacts {
  struct Section {
    std::string title;               // German heading, e.g. "Überblick"
    std::vector<std::string> lines;  // one fact each, without list marker

    bool operator==(const Section&) const = default;
  };

  /// Declaration order is the order of the complete topic list and the
  /// order in which the database gathers the sections.
  enum class Topic { years, videos, duplicates, backup, imports, metadata, damaged, sources };

  /// Ordered by declaration order.
  using TopicSet = std::set<Topic>;

  static constexpr std::array<Topic, 8> allTopics{Topic::years,   Topic::videos,   Topic::duplicates,
                                                  Topic::backup,  Topic::imports,  Topic::metadata,
                                                  Topic::damaged, Topic::sources};

  /// "years", "videos", ... as stored and exchanged.
  static std::string_view rawValue(Topic topic);
  /// None for a text that is not one of the eight raw values.
  static std::optional<Topic> topic(std::string_view rawValue);
  /// The fixed lower-case keywords of a topic, in table order.
  static const std::vector<std::string_view>& keywords(Topic topic);

  std::vector<Section> sections;

  bool operator==(const ArchiveFacts&) const = default;

  /// Topics the question touches (Unicode lower-cased, canonically
  /// equivalent forms match); all eight when no keyword occurs. Never empty.
  static TopicSet topics(std::string_view question);

  /// "## title" blocks with "- " lines ("- (keine Einträge)" for an empty
  /// section), separated by blank lines.
  std::string text() const;

  /// The numbers of a text as ASCII digit strings (digits of any script by
  /// their value): each run of digits, dots and commas with its separators
  /// removed, plus the part before a final one- or two-digit decimal tail.
  static std::set<std::string> numbers(std::string_view text);

  /// Numbers of the answer that neither the facts nor the question contain
  /// and that are not integers up to 10, sorted ascending by text.
  static std::vector<std::string> unsupportedNumbers(std::string_view answer, std::string_view facts,
                                                     std::string_view question);
};

}  // namespace orrin
