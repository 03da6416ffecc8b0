#pragma once
// Opening a video file with FFmpeg the one safe way, and what both the video
// analysis and the video thumbnails read of its streams.

extern "C" {
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orrin::MediaFile {

/// Closes the context and the file it reads.
struct FormatContextCloser {
  void operator()(AVFormatContext* context) const;
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

/// Opens `url` as a plain local file. FFmpeg reads it through a ReadOnlyFile
/// of ours, so a FIFO or device under the name fails at once instead of
/// holding FFmpeg's own open. The name FFmpeg is given ("file:" and the
/// absolute path) still guides its probing by extension; the prefix keeps
/// names such as "concat:a|b" from being read as protocols, and the
/// whitelist keeps a hostile playlist inside the file from reaching other
/// protocols. On failure `failure` (when given) receives the reason in
/// German (`failureText`).
FormatContext open(const std::filesystem::path& url, std::string* failure = nullptr);

/// What an FFmpeg error code on `url` means, in the German the user reads
/// ("ungültige oder beschädigte Daten"); FFmpeg's own English text goes to
/// the log with the file.
std::string failureText(int code, const std::filesystem::path& url);

bool isAttachedPicture(const AVStream& stream);

/// The first real video stream; cover art does not count.
const AVStream* firstVideoStream(const AVFormatContext& format);

/// The stream's 3×3 display matrix (16.16 fixed point), if it has one.
std::optional<std::array<std::int32_t, 9>> displayMatrix(const AVStream& stream);

}  // namespace orrin::MediaFile
