/*
 * Supplies the German title and explanation for each availability state of the language model, and
 * composes the text of an IntelligenceError from them. The constructor builds that text once and
 * stores it, and what() later only hands it out.
 */
#include "Intelligence/IntelligenceStatus.hpp"

namespace orrin {

// The switch has no default, so a compiler can warn when a new case lacks a title. The empty
// string at the end is reached only by a value outside the enum.
std::string IntelligenceStatus::title() const {
  switch (case_) {
    case Case::unavailable: return "Lokales Modell nicht verfügbar";
    case Case::available: return "Lokales Modell bereit";
    case Case::disabled: return "Lokale KI deaktiviert";
    case Case::unsupportedSystem: return "Nicht unterstütztes System";
    case Case::deviceNotEligible: return "Gerät nicht unterstützt";
    case Case::appleIntelligenceNotEnabled: return "Apple Intelligence ist ausgeschaltet";
    case Case::modelNotReady: return "Modell wird vorbereitet";
  }
  return {};
}

std::string IntelligenceStatus::explanation() const {
  switch (case_) {
    // The one case whose text comes from the creator of the status; all others are fixed.
    case Case::unavailable: return message_;
    case Case::available:
      return "Antworten entstehen vollständig auf diesem Rechner. Zahlen stammen immer aus der Ambrelon-Datenbank.";
    case Case::disabled:
      return "Die lokale KI kann in den Einstellungen eingeschaltet werden. Alle anderen Funktionen bleiben nutzbar.";
    case Case::unsupportedSystem:
      // This system has no on-device language model at all.
      return "Auf diesem System steht kein lokales Sprachmodell zur Verfügung. "
             "Ohne KI zeigt der Assistent die Datengrundlage.";
    case Case::deviceNotEligible:
      return "Apple Intelligence benötigt einen Mac mit Apple Silicon. Ohne KI zeigt der Assistent die Datengrundlage.";
    case Case::appleIntelligenceNotEnabled:
      return "Apple Intelligence in den Systemeinstellungen einschalten, um die lokale KI zu nutzen.";
    case Case::modelNotReady: return "Das Modell wird von macOS geladen. Bitte später erneut versuchen.";
  }
  return {};
}

namespace {

// Only `unavailable` uses the status and only `generationFailed` the message. A disabled model,
// for example, reads "Lokale KI deaktiviert: " followed by its explanation.
std::string describe(IntelligenceError::Case c, const IntelligenceStatus& status, const std::string& message) {
  switch (c) {
    case IntelligenceError::Case::unavailable: return status.title() + ": " + status.explanation();
    case IntelligenceError::Case::generationFailed: return message;
    case IntelligenceError::Case::emptyResponse: return "Das lokale Modell hat keine Antwort geliefert.";
  }
  return {};
}

}  // namespace

// The parameters are moved from first, so describe() reads the members instead. That works because
// members are initialised in declaration order and description_ is declared last; moving it up
// would read members before they exist.
IntelligenceError::IntelligenceError(Case c, IntelligenceStatus status, std::string message)
    : case_(c),
      status_(std::move(status)),
      message_(std::move(message)),
      description_(describe(case_, status_, message_)) {}

}  // namespace orrin
