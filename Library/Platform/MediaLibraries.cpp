#include "Platform/MediaLibraries.hpp"

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>
#include <vips/vector.h>  // after vips.h, which it needs

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace orrin {

void initializeMediaLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("tessaro-ambrelon");
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    // Debian's liborc 0.4.33 frees compiled code without its lock; resizing
    // on several threads at once then corrupts the heap. libvips' plain C
    // paths are used instead.
    vips_vector_set_enabled(FALSE);
    // Decoder warnings become verdicts of their own; nothing is printed.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    av_log_set_level(AV_LOG_QUIET);
  });
}

}  // namespace orrin
