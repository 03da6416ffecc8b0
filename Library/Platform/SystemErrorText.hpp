#pragma once
// What a system error number means, in the German the user reads: the
// C library's texts are English.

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

}  // namespace orrin
