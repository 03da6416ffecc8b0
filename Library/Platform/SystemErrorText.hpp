#pragma once
// What a system error number means, in the German the user reads: the
// C library's texts are English.

#include <exception>
#include <string>
#include <system_error>

namespace orrin {

/// A short lower-case phrase that fits after a colon ("keine Berechtigung");
/// an error without a phrase of its own is named by its symbol
/// ("Systemfehler EXDEV").
std::string systemErrorText(int error);

/// A system error's text with that phrase in place of the C library's
/// English: "Lesefehler: keine Berechtigung". Errors of other categories
/// keep their own text.
std::string systemErrorText(const std::system_error& error);

/// What any failure says in German: a file-system error names its path and
/// the phrase ("Dateisystemfehler bei „/a/b.jpg“: keine Berechtigung"), a
/// system error reads as above, every other (the core's own errors carry
/// German texts) its `what()`.
std::string errorText(const std::exception& error);

}  // namespace orrin
