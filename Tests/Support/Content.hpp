#pragma once
// Generated file contents and their digests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "HashEngine/FileHasher.hpp"

namespace orrin::test {

/// Distinct bytes per seed, so a mixed-up or partial file never matches.
inline std::string content(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1u;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes digestOf(const std::string& bytes) {
  return FileHasher::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orrin::test
