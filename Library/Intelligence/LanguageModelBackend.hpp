#pragma once
// One stateless text generation by a language model. The service depends only
// on this interface; this platform has no on-device model, so no backend is
// built in (see LocalIntelligenceService::systemBackend).

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "Intelligence/IntelligenceStatus.hpp"

namespace orrin {

/// Implementations hold no conversation: every `respond` stands alone. All
/// members may be called from several threads at once.
class LanguageModelBackend {
 public:
  virtual ~LanguageModelBackend() = default;

  /// Names the model; stored with generated descriptions.
  virtual std::string identifier() const = 0;
  /// The model's availability now; asked anew on every request.
  virtual IntelligenceStatus status() const = 0;
  /// The generated text, untrimmed. Generation failures throw
  /// `IntelligenceError::generationFailed` with a German text (see
  /// generationErrorMessage); a triggered stop token throws CancellationError.
  virtual std::string respond(const std::string& instructions, const std::string& prompt,
                              std::int64_t maximumResponseTokens, std::stop_token stop) const = 0;
};

/// The ways a generation can fail, as a model runtime reports them.
enum class GenerationError {
  exceededContextWindowSize,
  assetsUnavailable,
  guardrailViolation,
  unsupportedLanguageOrLocale,
  decodingFailure,
  rateLimited,
  concurrentRequests,
  refusal,
  other,
};

/// The German text a backend reports for a failed generation;
/// `localizedDescription` is the runtime's own text, used for `other` only.
std::string generationErrorMessage(GenerationError error, std::string_view localizedDescription);

}  // namespace orrin
