#pragma once
// Availability of the language model and the assistant's error, each with
// the fixed German texts the settings and assistant screens show.

#include <exception>
#include <string>

namespace orrin {

class IntelligenceStatus {
 public:
  enum class Case {
    unavailable,
    available,
    disabled,
    unsupportedSystem,
    deviceNotEligible,
    appleIntelligenceNotEnabled,
    modelNotReady,
  };

  /// Not usable, for the reason the message gives.
  static IntelligenceStatus unavailable(std::string message) { return {Case::unavailable, std::move(message)}; }
  static IntelligenceStatus available() { return {Case::available, {}}; }
  static IntelligenceStatus disabled() { return {Case::disabled, {}}; }
  static IntelligenceStatus unsupportedSystem() { return {Case::unsupportedSystem, {}}; }
  static IntelligenceStatus deviceNotEligible() { return {Case::deviceNotEligible, {}}; }
  static IntelligenceStatus appleIntelligenceNotEnabled() { return {Case::appleIntelligenceNotEnabled, {}}; }
  static IntelligenceStatus modelNotReady() { return {Case::modelNotReady, {}}; }

  Case kind() const { return case_; }
  /// The message of `unavailable`; empty for every other case.
  const std::string& message() const { return message_; }

  std::string title() const;
  std::string explanation() const;

  /// `unavailable` statuses are equal when their messages are.
  bool operator==(const IntelligenceStatus&) const = default;

 private:
  IntelligenceStatus(Case c, std::string message) : case_(c), message_(std::move(message)) {}

  Case case_;
  std::string message_;
};

/// Thrown by the language-model service and its backends. `what()` is the
/// German description the screens show.
class IntelligenceError : public std::exception {
 public:
  enum class Case { unavailable, generationFailed, emptyResponse };

  static IntelligenceError unavailable(IntelligenceStatus status) {
    return {Case::unavailable, std::move(status), {}};
  }
  static IntelligenceError generationFailed(std::string message) {
    return {Case::generationFailed, IntelligenceStatus::available(), std::move(message)};
  }
  static IntelligenceError emptyResponse() { return {Case::emptyResponse, IntelligenceStatus::available(), {}}; }

  Case kind() const { return case_; }
  /// The status of `unavailable`.
  const IntelligenceStatus& status() const { return status_; }
  /// The text of `generationFailed`; empty for the other cases.
  const std::string& message() const { return message_; }

  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const IntelligenceError& other) const {
    return case_ == other.case_ && status_ == other.status_ && message_ == other.message_;
  }

 private:
  IntelligenceError(Case c, IntelligenceStatus status, std::string message);

  Case case_;
  IntelligenceStatus status_;
  std::string message_;
  std::string description_;
};

}  // namespace orrin
