#pragma once
// One-time, process-wide set-up of the media libraries, called by every
// entry point that uses them before any worker thread does.

namespace orrin {

/// Initialises libvips (untrusted loaders blocked, operation cache off,
/// one worker thread per call: parallelism comes from analysing several
/// files at once; no orc; warnings silenced), exiv2 (XMP parser, BMFF
/// support, muted) and FFmpeg's logging (quiet).
void initializeMediaLibraries();

}  // namespace orrin
