#pragma once
// Names of files this process is writing right now. A sweep for the
// leftovers of a killed process asks here first, so it never removes a file
// that a running thread is about to finish.

#include <mutex>
#include <string>
#include <unordered_set>

namespace orrin {

class InFlightNames {
 public:
  /// Holds one name from its construction (before the file exists) to its
  /// end (after the file is placed or gone).
  class Held {
   public:
    Held(InFlightNames& names, std::string name) : names_(names), name_(std::move(name)) {
      const std::lock_guard lock(names_.mutex_);
      names_.names_.insert(name_);
    }
    ~Held() {
      const std::lock_guard lock(names_.mutex_);
      names_.names_.erase(name_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    InFlightNames& names_;
    std::string name_;
  };

  bool contains(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    return names_.contains(name);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

}  // namespace orrin
