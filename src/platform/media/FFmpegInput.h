#pragma once
// Internal to the media layer: an opened demuxer, with its streams probed. Only .cpp files of
// src/platform include this header.

#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"
#include "platform/media/MediaError.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVRational;

namespace norvale::platform {

struct InputClose { void operator()(AVFormatContext* c) const; };
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

Expected<InputPtr, MediaError> openInput(const std::string& path);

// A stream timestamp as an exact media time over the time base's denominator, so a frame on an
// exact boundary (the third frame of 60 fps at 1/90000, say) keeps its own time. A time whose
// value would not fit falls back to nanoseconds; no timestamp or no time base gives invalid.
MediaTime streamTime(int64_t value, AVRational timeBase);

}  // namespace norvale::platform
