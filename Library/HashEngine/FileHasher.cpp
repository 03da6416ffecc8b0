#include "HashEngine/FileHasher.hpp"

#include "Platform/ReadOnlyFile.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace orrin::FileHasher {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Context newContext() {
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 nicht verfügbar");
  return context;
}

Bytes finish(EVP_MD_CTX* context) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  digest.resize(length);
  return digest;
}

/// Reads up to `size` bytes, retrying short reads so that every chunk but
/// the last is exactly `size` bytes long.
std::size_t readFully(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Lesefehler");
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

FileDigest sha256(const std::filesystem::path& url, TransferMeter* meter, std::stop_token stop) {
  // A failing close never replaces the result.
  const FileDescriptor file = openRegularForReading(url);
  posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return sha256(file.get(), meter, stop);
}

FileDigest sha256(int fd, TransferMeter* meter, std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();

  auto context = newContext();
  // One chunk buffer per thread, kept and never cleared: a fresh block per
  // file would cost more than hashing a small file itself.
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunkSize]);
  std::int64_t total = 0;
  for (;;) {
    const auto n = readFully(fd, buffer.get(), chunkSize);
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), n);
    total += static_cast<std::int64_t>(n);
    if (meter) meter->addRead(static_cast<std::int64_t>(n));
    if (stop.stop_requested()) throw CancellationError();
  }
  return FileDigest{finish(context.get()), total};
}

Streaming::Streaming() : context_(newContext().release()) {}

Streaming::~Streaming() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Streaming::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

Bytes Streaming::finish() { return orrin::FileHasher::finish(static_cast<EVP_MD_CTX*>(context_)); }

Bytes sha256(std::span<const std::uint8_t> bytes) {
  auto context = newContext();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

}  // namespace orrin::FileHasher
