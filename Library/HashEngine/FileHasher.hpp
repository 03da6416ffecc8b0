#pragma once
// Streaming SHA-256 of files: the identity of a content everywhere.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>

#include "Core/Models.hpp"
#include "Core/TransferMeter.hpp"

namespace orrin {

struct FileDigest {
  Bytes sha256;           ///< 32 bytes
  std::int64_t size = 0;  ///< bytes read and hashed

  bool operator==(const FileDigest&) const = default;
};

namespace FileHasher {

/// Small enough that a chunk copied from the page cache is still in the
/// core's own cache when the digest runs over it: the chunk and the cache
/// lines it was copied from fit together in the smallest L2 of current
/// cores (256 KiB). An 8 MiB chunk went to memory and back and hashed a
/// fifth slower than `openssl dgst`, which reads in small pieces.
inline constexpr std::size_t chunkSize = 128 * 1024;

/// Reads the file front to back in chunks of `chunkSize`, adding each
/// chunk to `meter`. Stops with CancellationError before the first read and
/// after any chunk once `stop` is requested. The file is opened through
/// `openRegularForReading`: never through a symbolic link, and a FIFO or
/// device fails at once with NotRegularFileError. Open and read errors are
/// thrown as std::system_error.
FileDigest sha256(const std::filesystem::path& url, TransferMeter* meter = nullptr,
                  std::stop_token stop = {});

/// The same for a file already open for reading, from its current offset.
FileDigest sha256(int fd, TransferMeter* meter = nullptr, std::stop_token stop = {});

/// A digest fed piece by piece.
class Streaming {
 public:
  Streaming();
  ~Streaming();
  Streaming(const Streaming&) = delete;
  Streaming& operator=(const Streaming&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  /// The 32-byte digest of everything fed; the object is spent afterwards.
  Bytes finish();

 private:
  void* context_;
};

/// The digest of bytes in memory.
Bytes sha256(std::span<const std::uint8_t> bytes);

}  // namespace FileHasher

}  // namespace orrin
