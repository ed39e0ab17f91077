#pragma once
// The media libraries FrameReel decodes and plays with (libav, SDL2's audio, OpenH264) are opened
// on the first call that needs them rather than at start-up, where loading and binding their
// hundreds of dependencies would delay the first frame. The libav, SDL and OpenH264 functions the
// decoders call keep their names; a call whose library cannot be loaded fails the way that
// function fails (a null pointer, a negative error code, a non-zero status).
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/on_demand_library.hpp"

namespace wd::frame_reel {

enum class MediaLibrary { AvUtil, AvCodec, AvFormat, SwResample, Sdl, OpenH264 };

// The library, opened on the first call of one of its functions.
platform::OnDemandLibrary& media_library(MediaLibrary library);

// The file the library is opened by, e.g. "libavformat.so.59".
const char* media_library_file(MediaLibrary library);

// The file of the first of these libraries that a call found missing (not loadable, or without
// the function it needed); none when none was. Never loads anything.
std::optional<std::string> missing_media_library(std::initializer_list<MediaLibrary> libraries);

}  // namespace wd::frame_reel
