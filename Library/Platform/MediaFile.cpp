#include "Platform/MediaFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <cstring>
#include <system_error>

namespace orrin::MediaFile {

namespace {

/// Options handed to avformat_open_input, which may replace them.
struct OpenOptions {
  AVDictionary* dictionary = nullptr;
  OpenOptions() = default;
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
  ~OpenOptions() { av_dict_free(&dictionary); }
};

}  // namespace

std::string errorText(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  if (av_strerror(code, buffer.data(), buffer.size()) < 0) return "Fehler " + std::to_string(code);
  return buffer.data();
}

FormatContext open(const std::filesystem::path& url, std::string* failure) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(url, ec);
  if (ec) {
    if (failure) *failure = ec.message();
    return nullptr;
  }
  OpenOptions options;
  av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);
  const std::string name = "file:" + absolute.string();
  AVFormatContext* raw = nullptr;
  const int rc = avformat_open_input(&raw, name.c_str(), nullptr, &options.dictionary);
  if (rc < 0) {
    if (failure) *failure = errorText(rc);
    return nullptr;
  }
  return FormatContext(raw);
}

bool isAttachedPicture(const AVStream& stream) { return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

const AVStream* firstVideoStream(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(*stream)) return stream;
  }
  return nullptr;
}

std::optional<std::array<std::int32_t, 9>> displayMatrix(const AVStream& stream) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
  if (const AVPacketSideData* side = av_packet_side_data_get(
          stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX)) {
    data = side->data;
    size = side->size;
  }
#else
  data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  if (!data || size < 9 * sizeof(std::int32_t)) return std::nullopt;
  std::array<std::int32_t, 9> matrix{};
  std::memcpy(matrix.data(), data, sizeof(matrix));
  return matrix;
}

}  // namespace orrin::MediaFile
