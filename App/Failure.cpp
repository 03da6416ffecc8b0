/*
 * Rethrows a captured exception so that the first matching handler picks the German text; only a
 * cancellation sets the `cancelled` flag.
 */
#include "Failure.hpp"

#include <new>

#include "Core/Models.hpp"
#include "Platform/SystemErrorText.hpp"
#include "QtConversions.hpp"

namespace orrin {

Failure describeFailure(std::exception_ptr error) {
  try {
    // `error` must hold an exception, since rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return {QStringLiteral("Abgebrochen"), true};
  } catch (const OrrinError& e) {
    return {toQString(e.description())};
  } catch (const std::system_error& e) {
    // Stands before `std::exception`, its base, which would otherwise catch it first.
    return {toQString(errorText(e))};
  } catch (const std::bad_alloc&) {
    return {QStringLiteral("Nicht genug Arbeitsspeicher")};
  } catch (const std::exception& e) {
    // The core's other exceptions carry German texts of their own.
    return {QString::fromUtf8(e.what())};
  } catch (...) {
    return {QStringLiteral("Unbekannter Fehler")};
  }
}

}  // namespace orrin
