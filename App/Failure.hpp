#pragma once
// The one translation of a failure into what the user reads.

#include <QString>

#include <exception>

namespace orrin {

struct Failure {
  QString text;            ///< German description
  bool cancelled = false;  ///< the work was stopped on request, not failed
};

Failure describeFailure(std::exception_ptr error);

}  // namespace orrin
