#pragma once
// The one place that talks to a language model: answers to archive
// questions, import summaries, descriptions and check-status explanations.
// Every generated text is tested against the data it was made from; a figure
// that the data does not back rejects the whole text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"
#include "Intelligence/ArchiveFacts.hpp"
#include "Intelligence/IntelligenceStatus.hpp"
#include "Intelligence/LanguageModelBackend.hpp"

namespace orrin {

/// The result of a question. Without a grounded model answer `text` is
/// absent and the screen shows the rendered facts with the notice.
struct AssistantAnswer {
  std::optional<std::string> text;
  ArchiveFacts facts;
  std::optional<std::string> notice;
  bool generated = false;  ///< `text` is a model answer that passed the number check

  bool operator==(const AssistantAnswer&) const = default;
};

/// Immutable; copies may be used from any thread at once. Requests block the
/// calling thread for the generation and are cancelled through `stop`.
class LocalIntelligenceService {
 public:
  /// Version tag of the prompting logic, stored with each saved description.
  static constexpr std::int64_t logicVersion = 1;
  static constexpr std::int64_t maximumResponseTokens = 500;
  /// Cap of the data block in user-perceived characters.
  static constexpr std::size_t maximumPromptCharacters = 8000;
  /// Whether the system offers an on-device language model: never here.
  static constexpr bool isOSSupported = false;

  /// The system's own model on a supported system; none here.
  static std::shared_ptr<const LanguageModelBackend> systemBackend(bool osSupported);

  /// The backend is used only when `osSupported` holds; otherwise every
  /// request reports the unsupported system.
  explicit LocalIntelligenceService(std::shared_ptr<const LanguageModelBackend> backend = nullptr,
                                    bool osSupported = isOSSupported);

  const std::shared_ptr<const LanguageModelBackend>& backend() const { return backend_; }

  /// The backend's identifier, or "keins".
  std::string modelIdentifier() const;

  /// `disabled` when switched off, `unsupportedSystem` without a backend,
  /// else the backend's answer.
  IntelligenceStatus status(bool enabled) const;

  /// Never throws: every failure, a cancellation included, becomes a notice
  /// and the facts are always returned.
  AssistantAnswer answer(const std::string& question, const ArchiveFacts& facts, bool enabled,
                         std::stop_token stop = {}) const noexcept;

  /// The following throw IntelligenceError, CancellationError, or a backend's
  /// own error unchanged.
  std::string summarizeImport(const ImportRunSummary& run, const std::vector<ImportItemRecord>& items,
                              const std::optional<ImportPreview>& preview, std::stop_token stop = {}) const;

  struct Description {
    std::string text;
    std::string inputs;  ///< the data block the text was made from; stored with it

    bool operator==(const Description&) const = default;
  };
  Description describe(const ContentSummary& content, std::stop_token stop = {}) const;

  std::string explain(const ContentSummary& content, const std::vector<FileLocation>& locations, bool backupMissing,
                      std::stop_token stop = {}) const;

 private:
  std::string generate(const std::string& task, const std::string& data, std::stop_token stop) const;
  static void requireGrounded(const std::string& text, const std::string& data);
  static std::string metadataInputs(const ContentSummary& content);

  std::shared_ptr<const LanguageModelBackend> backend_;
};

}  // namespace orrin
