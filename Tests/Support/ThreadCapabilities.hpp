#pragma once
// Tests of permission failures that must also hold when the suite runs as
// root: capabilities belong to a thread, so a test drops them on a thread of
// its own and the rest of the process keeps them.

#include <exception>
#include <initializer_list>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orrin::test {

/// Runs `f` on a thread of its own and waits for it; what `f` throws is rethrown.
template <class F>
void onOwnThread(F&& f) {
  std::exception_ptr error;
  std::thread([&] {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  }).join();
  if (error) std::rethrow_exception(error);
}

/// Clears the given capabilities (CAP_DAC_OVERRIDE, …) of the calling
/// thread; harmless for other users, who never hold them.
inline void dropCapabilities(std::initializer_list<int> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  for (const int cap : capabilities) data[cap / 32].effective &= ~(1u << (cap % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

/// Clears the given capabilities of the calling thread until the scope
/// ends: threads started meanwhile keep them cleared for good.
class CapabilitiesDropped {
 public:
  explicit CapabilitiesDropped(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    EXPECT_EQ(syscall(SYS_capget, &header, saved_), 0);
    dropCapabilities(capabilities);
  }
  ~CapabilitiesDropped() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    EXPECT_EQ(syscall(SYS_capset, &header, saved_), 0);
  }
  CapabilitiesDropped(const CapabilitiesDropped&) = delete;
  CapabilitiesDropped& operator=(const CapabilitiesDropped&) = delete;

 private:
  __user_cap_data_struct saved_[2]{};
};

}  // namespace orrin::test
