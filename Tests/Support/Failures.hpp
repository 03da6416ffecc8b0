#pragma once
// What a call throws, for tests that compare errors.

#include <exception>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orrin::test {

/// The exception `f` throws, as the type the test expects; fails the test
/// when it throws nothing or something else.
template <class E, class F>
std::optional<E> thrown(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no exception thrown";
  return std::nullopt;
}

/// The description of what `f` throws; empty when it throws nothing.
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace orrin::test
