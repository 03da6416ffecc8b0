// The video path of the thumbnailer, through FFmpeg: the first frame of the
// first video stream, turned upright as the stream's display matrix says and
// scaled down to fit a square.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/MediaFile.hpp"
#include "Platform/MediaLibraries.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orrin::Thumbnailer {

namespace {

// ---------------------------------------------------------------------------
// FFmpeg objects

struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;

struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

struct ScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

/// Opens `url` as a plain local file with its streams probed.
MediaFile::FormatContext openAsFile(const std::filesystem::path& url) {
  auto format = MediaFile::open(url);
  if (!format || avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
  return format;
}

// ---------------------------------------------------------------------------
// Orientation

/// A quarter turn and/or mirror as an integer matrix: source pixel (x, y)
/// is shown at (a·x + c·y, b·x + d·y), moved back into the picture.
struct Orientation {
  int a = 1, b = 0, c = 0, d = 1;

  bool swapsAxes() const { return a == 0; }
};

/// The display matrix snapped to the nearest quarter turn or mirror; a
/// matrix that is none of these (a skew, an odd angle) leaves the frame as it is.
Orientation orientation(const AVStream& stream) {
  const auto matrix = MediaFile::displayMatrix(stream);
  if (!matrix) return {};
  const std::array<double, 4> linear{double((*matrix)[0]), double((*matrix)[1]), double((*matrix)[3]),
                                     double((*matrix)[4])};
  double largest = 0;
  for (const double v : linear) largest = std::max(largest, std::abs(v));
  if (largest == 0) return {};
  const auto snap = [largest](double v) { return v / largest > 0.5 ? 1 : v / largest < -0.5 ? -1 : 0; };
  const Orientation o{snap(linear[0]), snap(linear[1]), snap(linear[2]), snap(linear[3])};
  const bool straight = o.b == 0 && o.c == 0 && o.a != 0 && o.d != 0;
  const bool turned = o.a == 0 && o.d == 0 && o.b != 0 && o.c != 0;
  return straight || turned ? o : Orientation{};
}

// ---------------------------------------------------------------------------
// Decoding

CodecContext openDecoder(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return nullptr;
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  if (avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return nullptr;
  context->pkt_timebase = stream.time_base;
  context->thread_count = 1;  // parallelism comes from thumbnailing several files at once
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

bool isUsable(const AVFrame& frame) { return frame.width > 0 && frame.height > 0 && frame.format >= 0; }

/// The first frame the decoder puts out for the stream; damaged packets
/// are passed over.
Frame firstFrame(AVFormatContext& format, const AVStream& stream, AVCodecContext& decoder) {
  const Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return nullptr;
  while (av_read_frame(&format, packet.get()) >= 0) {
    const bool ours = packet->stream_index == stream.index;
    const int sent = ours ? avcodec_send_packet(&decoder, packet.get()) : -1;
    av_packet_unref(packet.get());
    if (sent < 0) continue;
    if (avcodec_receive_frame(&decoder, frame.get()) == 0 && isUsable(*frame)) return frame;
  }
  // End of the file: the decoder may still hold delayed frames.
  avcodec_send_packet(&decoder, nullptr);
  while (avcodec_receive_frame(&decoder, frame.get()) == 0)
    if (isUsable(*frame)) return frame;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Scaling and turning

struct Size {
  int width = 0;
  int height = 0;
};

/// The upright size of the frame, fitted into maxPixelSize × maxPixelSize
/// with its proportions kept; a small frame is never enlarged.
Size fittedSize(const AVFrame& frame, Orientation turn, int maxPixelSize) {
  double width = frame.width;
  const double height = frame.height;
  const AVRational aspect = frame.sample_aspect_ratio;
  if (aspect.num > 0 && aspect.den > 0) width *= av_q2d(aspect);
  const double shownWidth = turn.swapsAxes() ? height : width;
  const double shownHeight = turn.swapsAxes() ? width : height;
  const double scale = std::min({1.0, maxPixelSize / shownWidth, maxPixelSize / shownHeight});
  const auto side = [&](double length) {
    return std::clamp(static_cast<int>(std::lround(length * scale)), 1, maxPixelSize);
  };
  return {side(shownWidth), side(shownHeight)};
}

/// The frame scaled to `size` as packed RGB in a buffer of FFmpeg's own.
Frame scaledToRGB(const AVFrame& source, Size size) {
  const Scaler scaler(sws_getContext(source.width, source.height, static_cast<AVPixelFormat>(source.format), size.width,
                                     size.height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return nullptr;
  const int colorspace = source.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : source.colorspace;
  const int fullRange = source.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colorspace), fullRange,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

  Frame target(av_frame_alloc());
  if (!target) return nullptr;
  target->width = size.width;
  target->height = size.height;
  target->format = AV_PIX_FMT_RGB24;
  if (av_frame_get_buffer(target.get(), 0) < 0) return nullptr;
  if (sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, target->data, target->linesize) !=
      size.height)
    return nullptr;
  return target;
}

/// Copies the RGB frame into a bitmap without row padding, turned upright.
Bitmap upright(const AVFrame& rgb, Orientation turn) {
  const int w = rgb.width;
  const int h = rgb.height;
  Bitmap bitmap;
  bitmap.width = turn.swapsAxes() ? h : w;
  bitmap.height = turn.swapsAxes() ? w : h;
  bitmap.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  const int shiftX = std::min(0, turn.a * (w - 1)) + std::min(0, turn.c * (h - 1));
  const int shiftY = std::min(0, turn.b * (w - 1)) + std::min(0, turn.d * (h - 1));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = rgb.data[0] + static_cast<std::ptrdiff_t>(y) * rgb.linesize[0];
    for (int x = 0; x < w; ++x) {
      const int shownX = turn.a * x + turn.c * y - shiftX;
      const int shownY = turn.b * x + turn.d * y - shiftY;
      const std::size_t at = (static_cast<std::size_t>(shownY) * bitmap.width + shownX) * 3;
      std::memcpy(&bitmap.rgb[at], row + static_cast<std::ptrdiff_t>(x) * 3, 3);
    }
  }
  return bitmap;
}

std::optional<Bitmap> thumbnailOf(const std::filesystem::path& url, int maxPixelSize) {
  const MediaFile::FormatContext format = openAsFile(url);
  if (!format) return std::nullopt;
  const AVStream* stream = MediaFile::firstVideoStream(*format);
  if (!stream) return std::nullopt;
  const CodecContext decoder = openDecoder(*stream);
  if (!decoder) return std::nullopt;
  const Frame frame = firstFrame(*format, *stream, *decoder);
  if (!frame) return std::nullopt;

  const Orientation turn = orientation(*stream);
  const Size shown = fittedSize(*frame, turn, maxPixelSize);
  const Size stored = turn.swapsAxes() ? Size{shown.height, shown.width} : shown;
  const Frame rgb = scaledToRGB(*frame, stored);
  if (!rgb) return std::nullopt;
  return upright(*rgb, turn);
}

}  // namespace

std::optional<Bitmap> videoThumbnail(const std::filesystem::path& url, int maxPixelSize) {
  if (maxPixelSize <= 0) return std::nullopt;
  try {
    initializeMediaLibraries();
    return thumbnailOf(url, maxPixelSize);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orrin::Thumbnailer
