// Whether the packer cuts a payload into frames when --frame-size does not say:
// frames let a launcher decode on every core, but cost size, a little on most
// data and much where the data repeats itself further back than a frame reaches.
#pragma once

#include "packer/pack/payload_writer.h"

#include <functional>
#include <stdint.h>
#include <string>

// Streams below this size stay in one frame: the launcher's files, not its
// decoding, bind their start (bench/README.md has the measurements).
const uint64_t automatic_frames_threshold = uint64_t(64) << 20;
// The frame size chosen for a larger stream.
const uint64_t automatic_frame_size = uint64_t(8) << 20;
// Frames are kept when a trial at a fast level makes them at most this much larger
// than one frame (in thousandths): a margin below the 1 % that frames may cost,
// since the trial's level finds fewer matches across frame edges to lose.
const uint64_t automatic_frames_size_limit = 1005;

// The frame size for a stream of stream_size bytes, 0 for one frame: frames of
// automatic_frame_size when the stream is large enough and a trial compression of
// the stream both ways (each from a new make_source()) shows them to cost little.
// False with a reason when the trial cannot read the stream or compress it.
bool choose_frame_size(const std::function<stream_source()> &make_source, uint64_t stream_size,
                       const compression_settings &settings, uint64_t &frame_size,
                       std::string &error);
