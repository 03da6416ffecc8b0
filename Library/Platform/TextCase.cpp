/*
 * Converts UTF-8 text through ICU's UTF-16 strings and back for case mapping and composition, and
 * walks it code point by code point for validation and filtering. Pure ASCII takes a shortcut past
 * those conversions, and invalid UTF-8 never reaches them, so its bytes survive. Comparison keys
 * come from composing first and lower-casing second.
 */
#include "Platform/TextCase.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace orrin {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string mapASCII(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string mapCase(std::string_view text, bool upper) {
  // fromUTF8 would put U+FFFD in place of invalid bytes, and two different file names could become
  // equal.
  if (isASCII(text) || !isValidUTF8(text)) return mapASCII(text, upper);
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT advances i by at least one byte and sets c negative for an ill-formed sequence.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  const auto hexDigit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end fails, while "%41" gives 4 * 16 + 1 =
    // 65, the letter "A".
    if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
    i += 2;
  }
  // Checked on the whole result, since one character's bytes may come from several escapes.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string upperCased(std::string_view text) { return mapCase(text, true); }

std::string composed(std::string_view text) {
  if (isASCII(text) || !isValidUTF8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const auto source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const auto normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}
std::string lowerCased(std::string_view text) { return mapCase(text, false); }
// Composing first makes "u" with a combining diaeresis equal to the single "ü"; lower-casing alone
// would keep them apart.
std::string folded(std::string_view text) { return lowerCased(composed(text)); }

std::string lettersAndDigits(std::string_view text, std::size_t limit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  std::size_t kept = 0;
  std::int32_t i = 0;
  while (i < length && kept < limit) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Combining marks are neither letters nor numbers: a decomposed "ü" keeps only its "u" and
    // counts once towards the limit.
    if (c < 0 || !(U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK))) continue;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++kept;
  }
  return out;
}

}  // namespace orrin
