/*
 * Maps each way a generation can fail to one German sentence for the user.
 */
#include "Intelligence/LanguageModelBackend.hpp"

namespace orrin {

// The runtime's own text appears only for `other`, or for a value outside the enum; every other
// kind returns its fixed sentence and ignores it. A new kind without its own case would also end
// in the general message.
std::string generationErrorMessage(GenerationError error, std::string_view localizedDescription) {
  switch (error) {
    case GenerationError::exceededContextWindowSize:
      return "Die Datengrundlage ist für das lokale Modell zu umfangreich. Bitte die Frage eingrenzen.";
    case GenerationError::assetsUnavailable: return "Das lokale Modell ist gerade nicht verfügbar.";
    case GenerationError::guardrailViolation:
      return "Das lokale Modell hat die Anfrage aus Sicherheitsgründen abgelehnt.";
    case GenerationError::unsupportedLanguageOrLocale: return "Sprache wird vom lokalen Modell nicht unterstützt.";
    case GenerationError::decodingFailure: return "Die Antwort des lokalen Modells war ungültig.";
    // Both kinds share one text, as retrying later is the advice in either case.
    case GenerationError::rateLimited:
    case GenerationError::concurrentRequests: return "Das lokale Modell ist ausgelastet. Bitte erneut versuchen.";
    case GenerationError::refusal: return "Das lokale Modell hat die Antwort verweigert.";
    case GenerationError::other: break;
  }
  return "Fehler des lokalen Modells: " + std::string(localizedDescription);
}

}  // namespace orrin
