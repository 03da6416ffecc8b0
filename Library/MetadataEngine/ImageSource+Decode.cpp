/*
 * Test-decodes one still image per call and answers ok, truncated or undecodable; the pixels
 * themselves are thrown away. JPEG and BMP work on bytes already in memory, while the libvips,
 * libheif and LibRaw paths open the file again by its path. Apart from BMP, where only the header
 * is judged, each path reads the dimensions first and refuses images above maxDecodePixels before
 * it asks for pixel data. The libjpeg part is split in two functions, so that an error jump skips
 * only a frame without destructors and cleanup stays in the outer one.
 */
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <vips/vips.h>

#include <csetjmp>
#include <memory>

#include "MetadataEngine/ImageSource+Formats.hpp"
#include "Platform/ReadOnlyFile.hpp"

namespace orrin {

namespace {

using Decode = ImageSource::Decode;

/// libjpeg reports through callbacks: errors jump back here, warnings are
/// sorted into "the data ended early" and "the data is damaged".
struct JPEGErrors {
  // Must stay the first member: the callbacks cast cinfo->err, which points at this field, back to
  // the whole struct.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  bool endOfFile = false;
  bool corrupt = false;
};

// libjpeg requires that error_exit does not return, so control goes back to the setjmp in
// decodeJPEG.
void jpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JPEGErrors*>(cinfo->err)->jump, 1);
}

// Warnings arrive with a negative level. They only set flags and return, so decoding carries on
// and the verdict falls at the end of decodeJPEGScaled.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<JPEGErrors*>(cinfo->err);
  switch (errors->manager.msg_code) {
    case JWRN_JPEG_EOF: errors->endOfFile = true; break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: errors->corrupt = true; break;
    default: break;
  }
}

/// Decoding at 1/8 scale still entropy-decodes every block of the image,
/// so truncation and damage show while the output stays tiny.
Decode decodeJPEGScaled(std::span<const std::uint8_t> file, jpeg_decompress_struct& cinfo, JPEGErrors& errors) {
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return Decode::undecodable;
  // Widened to 64 bits before multiplying. The limit itself is allowed: 20000 x 20000 is exactly
  // 400,000,000 and passes.
  if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > maxDecodePixels)
    return Decode::undecodable;
  // An 8000 x 6000 image comes out as 1000 x 750. These settings must be in place before
  // jpeg_start_decompress, which also computes the output_width used for the row below.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  // A libjpeg error jumps out of here: no C++ object with a destructor may
  // live in this frame, so the row comes from libjpeg's own pool.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  // Reads on to the end marker, so the flags are complete only after this call.
  jpeg_finish_decompress(&cinfo);
  // Tested before corrupt because missing data usually raises damage warnings as well; a cut file
  // should report as truncated.
  if (errors.endOfFile) return Decode::truncated;
  return errors.corrupt ? Decode::undecodable : Decode::ok;
}

// For objects counted by GObject: drops one reference rather than freeing the object outright.
struct VipsUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using VipsPtr = std::unique_ptr<T, VipsUnref>;

}  // namespace

// The size argument is ignored, as the scale is fixed at 1/8. This frame owns cinfo and the jump
// target, and both must outlive the call to decodeJPEGScaled.
Decode decodeJPEG(std::span<const std::uint8_t> file, int) {
  jpeg_decompress_struct cinfo{};
  JPEGErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegErrorExit;
  errors.manager.emit_message = jpegMessage;
  jpeg_create_decompress(&cinfo);
  // Stays undecodable if libjpeg jumps back, since the assignment below happens only on a normal
  // return.
  Decode result = Decode::undecodable;
  if (setjmp(errors.jump) == 0) result = decodeJPEGScaled(file, cinfo, errors);
  // Reached after success and after a jump alike; it also frees the row taken from libjpeg's pool.
  jpeg_destroy_decompress(&cinfo);
  return result;
}

/// A libvips source on the file opened as a ReadOnlyFile; through the
/// source API no part of the name is ever read as load options.
static VipsPtr<VipsSource> openSource(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  if (!file) return nullptr;
  return VipsPtr<VipsSource>(vips_source_new_from_descriptor(file.descriptor()));  // keeps a duplicate
}

// Answers only ok or undecodable; a cut file is not told apart from a damaged one here.
Decode decodeWithVips(const std::filesystem::path& url, int maxPixelSize) {
  VipsPtr<VipsSource> source = openSource(url);
  if (!source) return Decode::undecodable;
  // Opening reads the header; libvips computes pixels only on demand, so the size check comes
  // before the costly work.
  VipsImage* header = vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header) return Decode::undecodable;
  const auto pixels = static_cast<std::uint64_t>(vips_image_get_width(header)) *
                      static_cast<std::uint64_t>(vips_image_get_height(header));
  g_object_unref(header);
  if (pixels == 0 || pixels > maxDecodePixels) return Decode::undecodable;

  // A fresh source, because the first one has already been read from.
  VipsPtr<VipsSource> again = openSource(url);
  VipsImage* thumbnail = nullptr;
  // Without fail_on, libvips may fill in missing or damaged parts and still succeed. This level
  // covers truncation as well as errors.
  if (!again || vips_thumbnail_source(again.get(), &thumbnail, maxPixelSize, "fail_on", VIPS_FAIL_ON_ERROR,
                                      nullptr) != 0)
    return Decode::undecodable;
  VipsPtr<VipsImage> image(thumbnail);
  double average = 0;  // a pass over every pixel: the whole file is decoded
  return vips_avg(image.get(), &average, nullptr) == 0 ? Decode::ok : Decode::undecodable;
}

// The ReadOnlyFile is declared first, so it outlives the context that was opened through its
// pinned path.
Decode decodeHEIF(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  if (!file || !context ||
      heif_context_read_from_file(context.get(), file.pinnedPath().c_str(), nullptr).code != heif_error_Ok)
    return Decode::undecodable;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
    return Decode::undecodable;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                 heif_image_handle_release);
  const auto pixels = static_cast<std::uint64_t>(heif_image_handle_get_width(handle.get())) *
                      static_cast<std::uint64_t>(heif_image_handle_get_height(handle.get()));
  if (pixels == 0 || pixels > maxDecodePixels) return Decode::undecodable;
  heif_image* rawImage = nullptr;
  // Undefined colour space and chroma leave the image in the decoder's own format, which spares a
  // conversion nobody needs.
  const auto error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_undefined,
                                       heif_chroma_undefined, nullptr);
  // Released before the error is examined, so no return path can leak it; only the numeric codes
  // are read afterwards.
  if (rawImage) heif_image_release(rawImage);
  if (error.code == heif_error_Ok) return Decode::ok;
  return error.code == heif_error_Invalid_input && error.subcode == heif_suberror_End_of_data
             ? Decode::truncated
             : Decode::undecodable;
}

// Unpacks the sensor data without developing it into a picture, which is enough to show whether
// the data can be read.
Decode decodeRAW(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  std::unique_ptr<libraw_data_t, decltype(&libraw_close)> raw(libraw_init(0), libraw_close);
  if (!file || !raw || libraw_open_file(raw.get(), file.pinnedPath().c_str()) != LIBRAW_SUCCESS)
    return Decode::undecodable;
  // The full sensor frame, margins included, because that is what libraw_unpack has to hold.
  const auto pixels = static_cast<std::uint64_t>(raw->sizes.raw_width) * raw->sizes.raw_height;
  if (pixels == 0 || pixels > maxDecodePixels) return Decode::undecodable;
  const int rc = libraw_unpack(raw.get());
  if (rc == LIBRAW_SUCCESS) return Decode::ok;
  // An I/O error while unpacking is taken as data that ends early; a failure to open was already
  // answered as undecodable above.
  return rc == LIBRAW_IO_ERROR ? Decode::truncated : Decode::undecodable;
}

// No pixel is decoded. bmpIsComplete has to pass first, as it guarantees the 54 bytes that make
// the reads at 28 and 29 valid.
Decode decodeBMP(std::span<const std::uint8_t> file) {
  if (!bmpIsComplete(file)) return Decode::truncated;
  // Little-endian bit depth: bytes 18 00 (hex) give 24.
  const auto bits = file[28] | (file[29] << 8);
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return Decode::ok;
    default: return Decode::undecodable;
  }
}

}  // namespace orrin
