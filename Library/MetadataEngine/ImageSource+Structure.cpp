/*
 * Decides from structure alone whether a file reaches its own end, without decoding pixels. Each
 * format has one function that walks chunks, blocks, boxes or IFDs, or compares a size from the
 * header with the bytes present. Lengths come from the file and may be wrong, so the walkers test
 * them against the remaining bytes before relying on them. Only TIFF needs a class, because its
 * byte order varies and its data is reached through offsets.
 */
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "MetadataEngine/ImageSource+Formats.hpp"

namespace orrin {

namespace {

// Neither this nor le checks bounds, so callers test the range first. n may be up to 8. Bytes 00
// 00 01 00 give 256 here and 65536 in le.
std::uint64_t be(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

/// Reads TIFF structures in the file's byte order, refusing reads past the end.
class TiffReader {
 public:
  // Any first byte other than 'I' means big-endian; the magic number is not checked here.
  explicit TiffReader(std::span<const std::uint8_t> file) : file_(file), little_(file.size() > 1 && file[0] == 'I') {}

  std::optional<std::uint64_t> read(std::uint64_t at, int n) const {
    // Compares with what is left instead of adding, so a huge offset cannot wrap. In a 100-byte
    // file, read(98, 4) fails because only 2 bytes remain.
    if (at > file_.size() || static_cast<std::uint64_t>(n) > file_.size() - at) return std::nullopt;
    return little_ ? le(file_, static_cast<std::size_t>(at), n) : be(file_, static_cast<std::size_t>(at), n);
  }

  /// Every offset/count pair of strips and tiles in the IFD chain from
  /// `ifd` (and its sub-IFDs, one level) lies inside the file.
  bool dataInside(std::uint64_t ifd, int depth = 0) const {
    // An offset of 0 ends the chain. The guard stops after 64 IFDs, so a chain that points back to
    // itself still ends.
    for (int guard = 0; ifd != 0 && guard < 64; ++guard) {
      const auto entries = read(ifd, 2);
      if (!entries) return false;
      std::vector<std::uint64_t> offsets, counts, subIFDs;
      for (std::uint64_t i = 0; i < *entries; ++i) {
        // Two bytes of entry count, then 12 bytes per entry: with the IFD at 8, the third entry is
        // at 8 + 2 + 24 = 34.
        const std::uint64_t at = ifd + 2 + i * 12;
        const auto tag = read(at, 2), type = read(at + 2, 2), count = read(at + 4, 4);
        if (!tag || !type || !count) return false;
        // Tags 273 and 279 hold the offsets and byte counts of strips, 324 and 325 those of tiles,
        // and 330 the sub-IFDs.
        if (*tag == 273 || *tag == 324) offsets = values(at, *type, *count);
        if (*tag == 279 || *tag == 325) counts = values(at, *type, *count);
        // Followed only from the top level, which also bounds the recursion.
        if (*tag == 330 && depth == 0) subIFDs = values(at, *type, *count);
      }
      // Offsets and counts pair up by index. An IFD with neither passes, since it refers to no
      // image data.
      if (offsets.size() != counts.size()) return false;
      for (std::size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] > file_.size() || counts[i] > file_.size() - offsets[i]) return false;
      for (auto sub : subIFDs)
        if (!dataInside(sub, depth + 1)) return false;
      // The next IFD's offset directly follows the entries; if it is cut off, the file is
      // incomplete.
      const auto next = read(ifd + 2 + *entries * 12, 4);
      if (!next) return false;
      ifd = *next;
    }
    return true;
  }

 private:
  /// The values of a SHORT or LONG entry, inline or at its offset.
  std::vector<std::uint64_t> values(std::uint64_t entry, std::uint64_t type, std::uint64_t count) const {
    const int width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
    std::vector<std::uint64_t> out;
    // An unsupported type or an excessive count gives an empty list, which then fails the length
    // comparison unless its partner is empty too. The cap also limits memory.
    if (width == 0 || count > 1'000'000) return out;
    std::uint64_t at = entry + 8;
    // Values that fit in four bytes are stored inline: two SHORTs are, three (6 bytes) are at an
    // offset.
    if (count * static_cast<std::uint64_t>(width) > 4) {
      const auto offset = read(entry + 8, 4);
      if (!offset) return out;
      at = *offset;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto v = read(at + i * static_cast<std::uint64_t>(width), width);
      // Works for each use of the list: too large as an offset or a count, and unreadable as a
      // sub-IFD.
      if (!v) return {std::numeric_limits<std::uint64_t>::max()};  // out of the file: never inside
      out.push_back(*v);
    }
    return out;
  }

  std::span<const std::uint8_t> file_;
  bool little_;
};

}  // namespace

// Walks the chunks after the 8-byte signature until IEND. Checksums are not verified, and bytes
// after IEND are ignored.
bool pngIsComplete(std::span<const std::uint8_t> file) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const auto length = be(file, at, 4);
    if (length > file.size() - at - 12) return false;
    if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0) return true;
    // Length, type and checksum take 12 bytes besides the data: a 13-byte chunk at 8 puts the next
    // one at 33.
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

bool gifIsComplete(std::span<const std::uint8_t> file) {
  // Skips length-prefixed blocks up to the zero-length one. A length may carry the position past
  // the end, which ends the loop and reports failure.
  auto skipSubBlocks = [&](std::size_t& at) {
    while (at < file.size()) {
      const std::size_t n = file[at];
      ++at;
      if (n == 0) return true;
      at += n;
    }
    return false;
  };
  if (file.size() < 13) return false;
  std::size_t at = 13;
  // The low three bits k mean 2^(k+1) colours of 3 bytes: k = 7 adds 768, so the blocks start at
  // 13 + 768 = 781.
  if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);  // global colour table
  while (at < file.size()) {
    const auto block = file[at++];
    if (block == 0x3B) return true;  // trailer
    if (block == 0x21) {             // extension: label, then sub-blocks
      ++at;
      if (!skipSubBlocks(at)) return false;
    } else if (block == 0x2C) {  // image: descriptor, colour table, LZW size, sub-blocks
      // Ensures the nine descriptor bytes are there before the flags in the last of them are read.
      if (at + 9 > file.size()) return false;
      const auto flags = file[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      ++at;
      if (!skipSubBlocks(at)) return false;
    } else {
      return false;
    }
  }
  return false;
}

bool tiffIsComplete(std::span<const std::uint8_t> file) {
  const TiffReader tiff(file);
  // Bytes 4 to 7 hold the offset of the first IFD.
  const auto first = tiff.read(4, 4);
  return first && tiff.dataInside(*first);
}

bool webpIsComplete(std::span<const std::uint8_t> file) {
  // The stored size leaves out the first 8 bytes: a 1000-byte file may state at most 992. Extra
  // bytes at the end are accepted.
  return file.size() >= 12 && le(file, 4, 4) + 8 <= file.size();
}

bool bmpIsComplete(std::span<const std::uint8_t> file) {
  if (file.size() < 54) return false;
  const auto dataOffset = le(file, 10, 4);
  const auto width = static_cast<std::int32_t>(le(file, 18, 4));
  const auto height = static_cast<std::int32_t>(le(file, 22, 4));
  const auto bits = le(file, 28, 2);
  const auto compression = le(file, 30, 4);
  if (dataOffset >= file.size() || width <= 0 || height == 0) return false;
  if (compression != 0 && compression != 3) return true;  // run-length data: its decoder decides
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 = 16
  // bytes.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // A negative height means rows stored top to bottom. It is widened before negation because the
  // smallest 32-bit value has no positive counterpart.
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  return dataOffset + stride * rows <= file.size();
}

bool isoBoxesAreComplete(std::span<const std::uint8_t> file) {
  std::uint64_t at = 0;
  bool any = false;
  while (at < file.size()) {
    if (file.size() - at < 8) return false;
    std::uint64_t size = be(file, static_cast<std::size_t>(at), 4);
    // A size of 1 means the real one follows as 64 bits; 0 means the box runs to the end of the
    // file.
    if (size == 1) {
      if (file.size() - at < 16) return false;
      size = be(file, static_cast<std::size_t>(at) + 8, 8);
    } else if (size == 0) {
      size = file.size() - at;
    }
    // A box is at least as long as its 8-byte header; this also guarantees that the loop advances.
    if (size < 8 || size > file.size() - at) return false;
    at += size;
    any = true;
  }
  // False for an empty file, where the loop never runs.
  return any;
}

}  // namespace orrin
