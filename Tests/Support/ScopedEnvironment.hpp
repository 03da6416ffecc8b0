#pragma once
// Tests change the process environment only through this guard, so a failed
// assertion or an exception still puts the variable back.

#include <cstdlib>
#include <optional>
#include <string>

namespace orrin::test {

/// Sets one environment variable (or removes it, given nothing) for a scope
/// and restores what was there before.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() { set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  /// Changes the value again; the destructor still restores the first one.
  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orrin::test
