#pragma once
// The parts of a "/"-separated path that names are compared by.

#include <string_view>

namespace orrin {

/// The text after the last "/" (the whole path without one).
constexpr std::string_view lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The path without its last component; "" for a path without "/".
constexpr std::string_view folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

/// The extension of the last component, without its dot; empty without
/// one. A dot in the first position (".hidden") does not start one.
constexpr std::string_view extensionOf(std::string_view path) {
  const auto name = lastComponent(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

/// The last component without its extension.
constexpr std::string_view stemOf(std::string_view path) {
  const auto name = lastComponent(path);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

/// The longest prefix of at most `maxBytes` bytes that does not end inside
/// a UTF-8 sequence.
constexpr std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return text.substr(0, cut);
}

}  // namespace orrin
