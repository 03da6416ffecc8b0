#pragma once
// A regular file's bytes mapped read-only, opened as a ReadOnlyFile; empty
// when the file cannot be opened or mapped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace orrin {

class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& url);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orrin
