#pragma once
// A language model that answers with whatever the test scripts and records
// what it was sent. Requests may come from several threads at once.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Intelligence/LanguageModelBackend.hpp"

namespace orrin::test {

class ScriptedBackend : public LanguageModelBackend {
 public:
  IntelligenceStatus availability = IntelligenceStatus::available();
  std::function<std::string(std::stop_token)> reply = [](std::stop_token) { return std::string("Keine Angaben."); };
  /// Read only once the requests have ended.
  mutable std::vector<std::string> prompts;

  std::string identifier() const override { return "test.scripted-model"; }
  IntelligenceStatus status() const override { return availability; }
  std::string respond(const std::string&, const std::string& prompt, std::int64_t, std::stop_token stop) const override {
    {
      std::lock_guard lock(mutex_);
      prompts.push_back(prompt);
    }
    return reply(stop);
  }

 private:
  mutable std::mutex mutex_;
};

}  // namespace orrin::test
