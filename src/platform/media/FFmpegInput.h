#pragma once
// Internal to the media layer: an opened demuxer, with its streams probed. Only .cpp files of
// src/platform include this header.

#include "platform/core/Expected.h"
#include "platform/media/MediaError.h"

#include <memory>
#include <string>

struct AVFormatContext;

namespace norvale::platform {

struct InputClose { void operator()(AVFormatContext* c) const; };
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

Expected<InputPtr, MediaError> openInput(const std::string& path);

}  // namespace norvale::platform
