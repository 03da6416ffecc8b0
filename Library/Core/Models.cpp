/*
 * Implements small core helpers: the current time, hexadecimal text, the German error descriptions
 * and the mixing of hashes. An error's description is built once, at construction, so what()
 * merely hands out a stored string.
 */
#include "Core/Models.hpp"

#include <chrono>

namespace orrin {

Date currentDate() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string hexString(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // The high half comes first: 0x0A becomes "0a".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

namespace {

std::string describe(OrrinError::Case c, const std::string& m) {
  using C = OrrinError::Case;
  switch (c) {
    case C::database: return "Datenbankfehler: " + m;
    case C::sourceUnavailable: return "Quelle nicht erreichbar: " + m;
    case C::destinationExists: return "Ziel existiert bereits: " + m;
    case C::verificationFailed: return "Prüfsumme stimmt nicht überein: " + m;
    case C::deletionNotSafe: return "Löschen nicht sicher: " + m;
    case C::writeAccessMissing: return "Kein Schreibzugriff erteilt: " + m;
    case C::wrongVolume:
      return "Anderer Datenträger angeschlossen als erwartet: " + m +
             " – bitte Quelle neu zuordnen.";
    case C::deletionDisabled: return "Löschen ist in diesem Build deaktiviert.";
    case C::photosAccessDenied:
      return "Kein Zugriff auf die Fotos-Mediathek. In der Beschreibung der Mediathek („library.json“) den "
             "Zugriff erlauben und erneut verbinden.";
    case C::photosAccessLimited: return "Nur eingeschränkter Zugriff auf die Fotos-Mediathek.";
  }
  return m;
}

}  // namespace

// The description is built from the members because the parameter has been moved from by then;
// this relies on case_ and message_ being declared before description_.
OrrinError::OrrinError(Case c, std::string message)
    : case_(c), message_(std::move(message)), description_(describe(case_, message_)) {}

// The seed is shifted and the value is not, so the order of the fields matters. The added constant
// makes even a value of 0 change a seed of 0.
std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace orrin
