/*
 * Maps a whole file for reading and unmaps it on destruction; the descriptor is needed only during
 * construction, since a mapping outlives it.
 */
#include "Platform/MappedFile.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include "Platform/ReadOnlyFile.hpp"

namespace orrin {

MappedFile::MappedFile(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  struct stat st {};
  // An empty file leaves the object empty, because mmap rejects a length of zero.
  if (!file || fstat(file.descriptor(), &st) != 0 || st.st_size <= 0) return;
  void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file.descriptor(), 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = static_cast<std::size_t>(st.st_size);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace orrin
