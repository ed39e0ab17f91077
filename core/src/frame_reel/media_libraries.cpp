/*
 * Defines libav, SDL2 audio and OpenH264 functions under their own names, each handing its call to
 * a library object in one shared table. A call travels from the forwarder through media_library to
 * its table entry, which supplies the real function. When that is not possible, the forwarder
 * returns the failure value given on its WD_FORWARD line, so a caller's usual error check handles
 * it: decoder_wave_peaks, for instance, sees a negative result from avformat_open_input and
 * returns no peaks. Void functions have no value to return, hence the empty WD_NOTHING.
 * missing_media_library later reads from the same table which library was at fault.
 */
#include "frame_reel/media_libraries.hpp"

#include <SDL2/SDL.h>
#include <wels/codec_api.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/on_demand_library.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

namespace wd::frame_reel {

namespace {

// The # operator turns its argument into text without expanding it first, so this macro must not
// be given a version macro directly: WD_STR2(LIBAVUTIL_VERSION_MAJOR) would yield the macro's
// name, and the soname would end in that name instead of a number.
#define WD_STR2(x) #x
// The extra step expands the argument before WD_STR2 quotes it. With LIBAVFORMAT_VERSION_MAJOR
// defined as 59, the result is "59", which the compiler joins to the literal before it to give
// "libavformat.so.59".
#define WD_STR(x) WD_STR2(x)

// The sonames follow the major versions of the headers we compiled against.
platform::OnDemandLibrary g_libraries[] = {
    platform::OnDemandLibrary{"libavutil.so." WD_STR(LIBAVUTIL_VERSION_MAJOR)},
    platform::OnDemandLibrary{"libavcodec.so." WD_STR(LIBAVCODEC_VERSION_MAJOR)},
    platform::OnDemandLibrary{"libavformat.so." WD_STR(LIBAVFORMAT_VERSION_MAJOR)},
    platform::OnDemandLibrary{"libswresample.so." WD_STR(LIBSWRESAMPLE_VERSION_MAJOR)},
    platform::OnDemandLibrary{"libSDL2-2.0.so.0"},
    platform::OnDemandLibrary{"libopenh264.so.7"},
};

}  // namespace

// The enumerator's value is the index into g_libraries, so the table and MediaLibrary must keep
// the same order: AvUtil is 0 and the first entry, OpenH264 is 5 and the last. Nothing checks the
// index, so a new enumerator needs its entry at the same position. The result is a reference to
// the one shared object, which lets a failure noted during a forwarded call be seen by
// missing_media_library.
platform::OnDemandLibrary& media_library(MediaLibrary library) { return g_libraries[static_cast<int>(library)]; }

// Takes the name from the table entry, so it is the same soname that the library object was set up
// with.
const char* media_library_file(MediaLibrary library) { return media_library(library).file(); }

// Asks the table entries in the order the caller lists them and stops at the first one marked
// missing, so the caller's order decides which name is reported when several are. The name is
// copied into a string of its own.
std::optional<std::string> missing_media_library(std::initializer_list<MediaLibrary> libraries) {
  // The mark comes from earlier calls, so this tells something useful after a decoder or the
  // playback has failed, not as a test beforehand. An empty list gives no name.
  for (MediaLibrary l : libraries)
    if (media_library(l).missing()) return std::string(media_library(l).file());
  return std::nullopt;
}

}  // namespace wd::frame_reel

// The functions the decoders and the playback call, each forwarding to the loaded library; a call
// whose library cannot be loaded (or lacks the function) fails the way the function fails.
#define WD_FORWARD(lib, ret, name, failed, params, args) \
  WD_ON_DEMAND(wd::frame_reel::media_library(wd::frame_reel::MediaLibrary::lib), ret, name, failed, params, args)

#define WD_NOTHING

// libavutil
WD_FORWARD(AvUtil, void, av_log_set_level, WD_NOTHING, (int level), (level))
WD_FORWARD(AvUtil, AVFrame*, av_frame_alloc, nullptr, (void), ())
WD_FORWARD(AvUtil, void, av_frame_free, WD_NOTHING, (AVFrame * *frame), (frame))
WD_FORWARD(AvUtil, void, av_frame_unref, WD_NOTHING, (AVFrame * frame), (frame))
WD_FORWARD(AvUtil, void, av_channel_layout_default, WD_NOTHING, (AVChannelLayout * layout, int nb_channels),
           (layout, nb_channels))
WD_FORWARD(AvUtil, void, av_channel_layout_uninit, WD_NOTHING, (AVChannelLayout * layout), (layout))

// libavcodec
WD_FORWARD(AvCodec, const AVCodec*, avcodec_find_decoder, nullptr, (enum AVCodecID id), (id))
WD_FORWARD(AvCodec, AVCodecContext*, avcodec_alloc_context3, nullptr, (const AVCodec* codec), (codec))
WD_FORWARD(AvCodec, void, avcodec_free_context, WD_NOTHING, (AVCodecContext * *ctx), (ctx))
WD_FORWARD(AvCodec, int, avcodec_parameters_to_context, AVERROR(ENOSYS),
           (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
WD_FORWARD(AvCodec, int, avcodec_open2, AVERROR(ENOSYS),
           (AVCodecContext * ctx, const AVCodec* codec, AVDictionary** options), (ctx, codec, options))
WD_FORWARD(AvCodec, int, avcodec_send_packet, AVERROR(ENOSYS), (AVCodecContext * ctx, const AVPacket* pkt),
           (ctx, pkt))
WD_FORWARD(AvCodec, int, avcodec_receive_frame, AVERROR(ENOSYS), (AVCodecContext * ctx, AVFrame* frame),
           (ctx, frame))
WD_FORWARD(AvCodec, AVPacket*, av_packet_alloc, nullptr, (void), ())
WD_FORWARD(AvCodec, void, av_packet_free, WD_NOTHING, (AVPacket * *pkt), (pkt))
WD_FORWARD(AvCodec, void, av_packet_unref, WD_NOTHING, (AVPacket * pkt), (pkt))

// libavformat
WD_FORWARD(AvFormat, int, avformat_open_input, AVERROR(ENOSYS),
           (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
           (ps, url, fmt, options))
WD_FORWARD(AvFormat, int, avformat_find_stream_info, AVERROR(ENOSYS), (AVFormatContext * ic, AVDictionary** options),
           (ic, options))
WD_FORWARD(AvFormat, void, avformat_close_input, WD_NOTHING, (AVFormatContext * *s), (s))
WD_FORWARD(AvFormat, int, av_find_best_stream, AVERROR(ENOSYS),
           (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
           (ic, type, wanted, related, decoder, flags))
WD_FORWARD(AvFormat, int, av_read_frame, AVERROR(ENOSYS), (AVFormatContext * s, AVPacket* pkt), (s, pkt))

// libswresample
WD_FORWARD(SwResample, int, swr_alloc_set_opts2, AVERROR(ENOSYS),
           (SwrContext * *ps, AVChannelLayout* out_layout, enum AVSampleFormat out_fmt, int out_rate,
            AVChannelLayout* in_layout, enum AVSampleFormat in_fmt, int in_rate, int log_offset, void* log_ctx),
           (ps, out_layout, out_fmt, out_rate, in_layout, in_fmt, in_rate, log_offset, log_ctx))
WD_FORWARD(SwResample, int, swr_init, AVERROR(ENOSYS), (SwrContext * s), (s))
WD_FORWARD(SwResample, int, swr_convert, AVERROR(ENOSYS),
           (SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
           (s, out, out_count, in, in_count))
WD_FORWARD(SwResample, int, swr_get_out_samples, AVERROR(ENOSYS), (SwrContext * s, int in_samples), (s, in_samples))
WD_FORWARD(SwResample, void, swr_free, WD_NOTHING, (SwrContext * *s), (s))

// SDL2's audio
WD_FORWARD(Sdl, int, SDL_InitSubSystem, -1, (Uint32 flags), (flags))
WD_FORWARD(Sdl, SDL_AudioDeviceID, SDL_OpenAudioDevice, 0,
           (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
            int allowed_changes),
           (device, iscapture, desired, obtained, allowed_changes))
WD_FORWARD(Sdl, void, SDL_CloseAudioDevice, WD_NOTHING, (SDL_AudioDeviceID dev), (dev))
WD_FORWARD(Sdl, void, SDL_PauseAudioDevice, WD_NOTHING, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))
WD_FORWARD(Sdl, int, SDL_QueueAudio, -1, (SDL_AudioDeviceID dev, const void* data, Uint32 len), (dev, data, len))
WD_FORWARD(Sdl, Uint32, SDL_GetQueuedAudioSize, 0, (SDL_AudioDeviceID dev), (dev))
WD_FORWARD(Sdl, void, SDL_ClearQueuedAudio, WD_NOTHING, (SDL_AudioDeviceID dev), (dev))

// OpenH264
WD_FORWARD(OpenH264, long, WelsCreateDecoder, 1, (ISVCDecoder * *decoder), (decoder))
WD_FORWARD(OpenH264, void, WelsDestroyDecoder, WD_NOTHING, (ISVCDecoder * decoder), (decoder))
