#pragma once
// Locale-independent Unicode case mapping (ICU root locale, full mapping:
// "ß" upper-cases to "SS"). Text that is not valid UTF-8 (file names are
// bytes on Linux) keeps every byte and maps only its ASCII letters.

#include <optional>
#include <string>
#include <string_view>

namespace orrin {

bool isValidUTF8(std::string_view text);
/// The text with its percent escapes ("%C3%BC") undone; nothing when an
/// escape is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
std::string upperCased(std::string_view text);
std::string lowerCased(std::string_view text);

/// Unicode canonical composition (NFC); text that is not valid UTF-8 keeps
/// its bytes.
std::string composed(std::string_view text);

/// The form names are compared in: composed, then lower-cased.
std::string folded(std::string_view text);

/// The first `limit` characters of the text that are Unicode letters or
/// numbers, in order; every other character (and every invalid byte) is
/// left out.
std::string lettersAndDigits(std::string_view text, std::size_t limit);

}  // namespace orrin
