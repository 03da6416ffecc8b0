#pragma once
// The one JPEG encoder of the test fixtures and benchmarks: libjpeg,
// baseline RGB, rows filled by the caller.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace orrin::test {

/// Writes a `width` × `height` JPEG at `quality` (1-100) whose row `y` is
/// filled by `fillRow(y, row)` with width × 3 RGB bytes, top row first;
/// false when the file cannot be written.
inline bool writeJPEGRows(const std::filesystem::path& path, int width, int height, int quality,
                          const std::function<void(int y, unsigned char* row)>& fillRow) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    fillRow(y, row.data());
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(out) == 0;
}

}  // namespace orrin::test
