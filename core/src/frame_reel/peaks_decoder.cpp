// The libav road of the peaks: decodes the first decodable audio stream to float frames.
#include <cmath>
#include <memory>

#include "frame_reel/peaks.hpp"
#include "frame_reel/av_handles.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace wd::frame_reel {

namespace {

// Audio streams whose codec is known, those that state a rate or channels first.
std::vector<int> candidate_streams(const AVFormatContext* fmt) {
  // Indexes go into two lists so that streams which state a rate or channels are tried first, each
  // list keeping the file's order. Streams that state neither are still tried, after the others.
  std::vector<int> first, second;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE) continue;
    if (par->sample_rate > 0 || par->ch_layout.nb_channels > 0) first.push_back(static_cast<int>(i));
    else second.push_back(static_cast<int>(i));
  }
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

std::optional<Peaks> decoder_wave_peaks(const std::filesystem::path& path, std::size_t target,
                                        const std::atomic<bool>* cancel) {
  // This level applies to libav in the whole process, not just to this call.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  // The "file:" protocol: a name that looks like another protocol stays a file name.
  const std::string url = ffmpeg_input_arg(path);
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  // From here on the handle closes the input on each return path. A failed open leaves nothing to
  // close, because libav frees the context itself.
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return std::nullopt;

  int stream = -1;
  std::unique_ptr<AVCodecContext, CodecCloser> dec;
  // Takes the first candidate whose decoder can be found, set up and opened. A candidate that
  // fails is dropped along with its context, and the next one is tried.
  for (int idx : candidate_streams(fmt.get())) {
    const AVCodecParameters* par = fmt->streams[idx]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) continue;
    std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) continue;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) continue;
    stream = idx;
    dec = std::move(ctx);
    break;
  }
  if (stream < 0) return std::nullopt;

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<SwrContext, SwrFree> swr;
  AVSampleFormat swr_in = AV_SAMPLE_FMT_NONE;
  int swr_channels = 0, swr_rate = 0;
  std::vector<float> buf;
  PeakReducer reducer(target);
  std::uint64_t frames = 0;

  // Converts one decoded frame to interleaved floats and feeds the reducer one mono level per
  // sample position. Returns false when the converter cannot be set up or fails.
  auto take_frame = [&](const AVFrame* f) -> bool {
    // A frame that states no channels is treated as mono, which also keeps the division for inv
    // away from zero.
    const int channels = std::max(f->ch_layout.nb_channels, 1);
    const auto in_fmt = static_cast<AVSampleFormat>(f->format);
    // Format, channel count or rate can change in mid-stream, so the converter is rebuilt whenever
    // a frame differs from the one it was built for.
    if (!swr || in_fmt != swr_in || channels != swr_channels || f->sample_rate != swr_rate) {
      SwrContext* s = nullptr;
      AVChannelLayout layout;
      av_channel_layout_default(&layout, channels);
      // Input and output share layout and rate, so just the sample format changes and each input
      // sample gives one output sample. This is why nb_samples is enough room for the output.
      if (swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLT, std::max(f->sample_rate, 1), &layout, in_fmt,
                              std::max(f->sample_rate, 1), 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        av_channel_layout_uninit(&layout);
        return false;
      }
      av_channel_layout_uninit(&layout);
      swr.reset(s);
      swr_in = in_fmt;
      swr_channels = channels;
      // Keeps the rate as the frame states it, not the raised one, so that further frames with a
      // rate of 0 match and do not cause a rebuild.
      swr_rate = f->sample_rate;
    }
    const std::size_t need = static_cast<std::size_t>(f->nb_samples) * channels;
    // The buffer grows but does not shrink, so frames of similar size reuse it.
    if (buf.size() < need) buf.resize(need);
    auto* out = reinterpret_cast<std::uint8_t*>(buf.data());
    const int got = swr_convert(swr.get(), &out, f->nb_samples, const_cast<const std::uint8_t**>(f->extended_data),
                                f->nb_samples);
    if (got < 0) return false;
    const float inv = 1.0f / static_cast<float>(channels);
    for (int i = 0; i < got; ++i) {
      float sum = 0.0f;
      // Interleaved stereo puts sample 3 at positions 6 and 7.
      for (int c = 0; c < channels; ++c) sum += buf[static_cast<std::size_t>(i) * channels + c];
      reducer.add(std::fabs(sum * inv));
    }
    frames += static_cast<std::uint64_t>(got);
    return true;
  };

  bool ok = true;
  // Takes out all frames the decoder has ready, since one packet may yield none or several.
  auto drain = [&]() {
    for (;;) {
      int r = avcodec_receive_frame(dec.get(), frame.get());
      // EAGAIN means the decoder wants another packet and EOF that it has been fully flushed;
      // neither is a failure.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        // Damaged data is passed over and decoding goes on with the next packet; other errors end
        // the run.
        if (r != AVERROR_INVALIDDATA) ok = false;
        return;
      }
      if (!take_frame(frame.get())) ok = false;
      av_frame_unref(frame.get());
      if (!ok) return;
    }
  };
  while (ok && !(cancel && cancel->load(std::memory_order_relaxed))) {
    if (av_read_frame(fmt.get(), pkt.get()) < 0) break;
    if (pkt->stream_index == stream) {
      int r = avcodec_send_packet(dec.get(), pkt.get());
      if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) ok = false;
      else drain();
    }
    // Packets of other streams must be released too, as av_read_frame hands over a new reference
    // each time.
    av_packet_unref(pkt.get());
  }
  if (ok) {
    // A null packet tells the decoder that the input has ended, so it gives out the frames it was
    // still holding back.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
  }
  // A clear ok flag does not discard the result: the frames taken before the failure still form an
  // outline.
  if ((cancel && cancel->load()) || frames == 0) return std::nullopt;
  return std::move(reducer).finish();
}

}  // namespace wd::frame_reel
