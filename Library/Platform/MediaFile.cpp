/*
 * Opens local video files for FFmpeg through a custom input whose read and seek callbacks work on
 * a ReadOnlyFile, and reads properties of the streams found. Opening builds a chain of file,
 * AVIOContext and format context, and each failure frees what has been built so far. The closer of
 * the finished context takes the same chain apart again. FFmpeg's error codes are logged in its
 * own words and returned as German text.
 */
#include "Platform/MediaFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "Core/Models.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::MediaFile {

namespace {

/// Options handed to avformat_open_input, which may replace them.
struct OpenOptions {
  // avformat_open_input leaves the options it did not use in here, so the destructor frees them on
  // success and failure alike.
  AVDictionary* dictionary = nullptr;
  OpenOptions() = default;
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
  ~OpenOptions() { av_dict_free(&dictionary); }
};

constexpr int inputBufferSize = 64 * 1024;

// Returns the bytes read, which may be fewer than asked for, or a negative FFmpeg code. The end of
// the file needs translating, because FFmpeg expects AVERROR_EOF there and not 0.
int readInput(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = static_cast<const ReadOnlyFile*>(opaque)->descriptor();
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<const ReadOnlyFile*>(opaque)->descriptor();
  // With AVSEEK_SIZE FFmpeg asks for the file's size and the position must not move.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag of FFmpeg's that lseek does not know, so it is masked out of whence.
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

/// FFmpeg's reading end of an opened file, which it takes over; nothing
/// when memory runs out.
AVIOContext* inputOf(std::unique_ptr<ReadOnlyFile> file) {
  // The buffer has to come from av_malloc, since FFmpeg may free or reallocate it.
  auto* buffer = static_cast<unsigned char*>(av_malloc(inputBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* input = avio_alloc_context(buffer, inputBufferSize, 0, file.get(), readInput, nullptr, seekInput);
  if (!input) {
    av_free(buffer);
    return nullptr;
  }
  // Ownership passes only now that the context exists; on the earlier returns the unique_ptr still
  // destroys the file.
  file.release();
  return input;
}

void freeInput(AVIOContext* input) {
  if (!input) return;
  // opaque is the ReadOnlyFile released in inputOf, and it must be deleted before the context that
  // points to it is gone.
  delete static_cast<ReadOnlyFile*>(input->opaque);
  av_freep(&input->buffer);  // FFmpeg may have replaced the buffer it was given
  avio_context_free(&input);
}

}  // namespace

void FormatContextCloser::operator()(AVFormatContext* context) const {
  // Fetched first, because avformat_close_input frees the context and with it the only pointer to
  // the input.
  AVIOContext* input = context->pb;
  avformat_close_input(&context);  // leaves an input of our own to us
  freeInput(input);
}

namespace {

std::string libraryText(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  if (av_strerror(code, buffer.data(), buffer.size()) < 0) return "error " + std::to_string(code);
  return buffer.data();
}

/// FFmpeg's own codes, then the system's, which FFmpeg passes on negated.
std::string germanText(int code) {
  switch (code) {
    case AVERROR_INVALIDDATA: return "ungültige oder beschädigte Daten";
    case AVERROR_EOF: return "die Datei endet vorzeitig";
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PATCHWELCOME: return "Format wird nicht unterstützt";
    default: break;
  }
  // Negated errno values are small, while FFmpeg's own codes are built from four-byte tags and lie
  // far below -4096. So -2 becomes the system's text for error 2, and other codes get the general
  // message.
  if (code < 0 && code > -4096) return systemErrorText(-code);
  return "Fehler der Videobibliothek (Code " + std::to_string(code) + ")";
}

}  // namespace

std::string failureText(int code, const std::filesystem::path& url) {
  Log::orrin().info("FFmpeg: " + libraryText(code) + ": " + url.string());
  return germanText(code);
}

FormatContext open(const std::filesystem::path& url, std::string* failure) {
  const auto failed = [failure](std::string reason) {
    if (failure) *failure = std::move(reason);
    return nullptr;
  };
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(url, ec);
  if (ec) return failed(systemErrorText(ec.value()));
  auto file = std::make_unique<ReadOnlyFile>(absolute);
  if (!*file) return failed(file->failure());
  AVIOContext* input = inputOf(std::move(file));
  // A null context stands for either allocation failing; freeInput accepts a null input, so one
  // branch handles both.
  AVFormatContext* raw = input ? avformat_alloc_context() : nullptr;
  if (!raw) {
    freeInput(input);
    return failed(failureText(AVERROR(ENOMEM), absolute));
  }
  // Setting pb before the open makes FFmpeg treat the input as the caller's, which is why it is
  // freed separately here and in the closer.
  raw->pb = input;
  OpenOptions options;
  av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);
  const std::string name = "file:" + absolute.string();
  const int rc = avformat_open_input(&raw, name.c_str(), nullptr, &options.dictionary);
  if (rc < 0) {  // the context is gone, the input is still ours
    freeInput(input);
    return failed(failureText(rc, absolute));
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
  // Nine 32-bit values take 36 bytes; shorter side data counts as no matrix. The bytes are copied
  // out, so the result does not depend on the stream's lifetime or on the data's alignment.
  if (!data || size < 9 * sizeof(std::int32_t)) return std::nullopt;
  std::array<std::int32_t, 9> matrix{};
  std::memcpy(matrix.data(), data, sizeof(matrix));
  return matrix;
}

}  // namespace orrin::MediaFile
