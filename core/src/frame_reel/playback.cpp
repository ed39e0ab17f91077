// Decoding by libav (format found from the content), resampled to the device's format by
// libswresample; output through SDL2's audio queue.
#include "frame_reel/playback.hpp"
#include "frame_reel/av_handles.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/media_libraries.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace wd::frame_reel {

namespace {

using Clock = std::chrono::steady_clock;

// Interleaved 16-bit output of one audio stream at a fixed rate and channel count.
class Decoder {
 public:
  // Finds the container format, picks one audio stream and opens its decoder, handing each libav
  // object to its smart pointer as soon as it exists, so an early return frees what was opened.
  // The resampler is set up later by set_output, which must succeed before read is called.
  bool open(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    fmt_.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return false;
    dec_.reset(avcodec_alloc_context3(codec));
    if (!dec_ || avcodec_parameters_to_context(dec_.get(), raw->streams[stream_]->codecpar) < 0) return false;
    if (avcodec_open2(dec_.get(), codec, nullptr) < 0) return false;
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return pkt_ && frame_;
  }
  int source_rate() const { return dec_->sample_rate; }
  int source_channels() const { return dec_->ch_layout.nb_channels; }

  // Needs a successful open. The input side is taken from the opened decoder and the output side
  // from the arguments, which are what the device accepted, so the two may differ in rate and
  // channel count.
  bool set_output(int rate, int channels) {
    rate_ = rate;
    channels_ = channels;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, channels);
    SwrContext* s = nullptr;
    const int rc = swr_alloc_set_opts2(&s, &out_layout, AV_SAMPLE_FMT_S16, rate, &dec_->ch_layout, dec_->sample_fmt,
                                       dec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (rc < 0 || !s) return false;
    // Owned before swr_init runs, so a failed init still frees the context.
    swr_.reset(s);
    return swr_init(s) >= 0;
  }

  // Appends up to `want` frames of output to `out`; false once the stream is at its end.
  bool read(std::vector<std::int16_t>& out, std::size_t want) {
    // Counts output frames, not samples. Whole decoded frames are converted, so got may pass want,
    // and callers must cope with a longer buffer.
    std::size_t got = 0;
    while (got < want && !done_) {
      // The decoder is emptied before it is fed: a packet is read only after it answers EAGAIN,
      // that is, when it asks for more input.
      int r = avcodec_receive_frame(dec_.get(), frame_.get());
      if (r == 0) {
        got += convert(frame_.get(), out);
        av_frame_unref(frame_.get());
        continue;
      }
      if (r == AVERROR_EOF) {
        got += convert(nullptr, out);  // what the resampler still holds
        done_ = true;
        break;
      }
      if (r != AVERROR(EAGAIN)) {
        done_ = true;
        break;
      }
      if (draining_) {
        done_ = true;
        break;
      }
      r = av_read_frame(fmt_.get(), pkt_.get());
      // End of file and a read error are treated alike. The null packet puts the decoder into
      // draining, and the loop goes on to collect the frames it still holds until it reports
      // AVERROR_EOF.
      if (r < 0) {
        draining_ = true;
        avcodec_send_packet(dec_.get(), nullptr);
        continue;
      }
      // Packets of other streams, such as video or cover art, are dropped here. The unref after it
      // must run for both kinds, since the packet is reused for the next read.
      if (pkt_->stream_index == stream_) avcodec_send_packet(dec_.get(), pkt_.get());
      av_packet_unref(pkt_.get());
    }
    // A last short batch is still reported as true. False comes only with nothing appended, so
    // samples in the buffer are not lost by a caller that stops on false.
    return !done_ || got > 0;
  }

 private:
  // Appends one frame, resampled, and returns the number of output frames. A null f flushes the
  // resampler's delayed samples.
  std::size_t convert(const AVFrame* f, std::vector<std::int16_t>& out) {
    const int in_samples = f ? f->nb_samples : 0;
    const int cap = swr_get_out_samples(swr_.get(), in_samples);
    if (cap <= 0) return 0;
    const std::size_t base = out.size();
    // Grown to the resampler's upper bound first, then cut to what it really wrote. With cap 1200,
    // two channels and n 1115, the vector grows by 2400 samples and keeps 2230; an error (negative
    // n) leaves it at its old length.
    out.resize(base + static_cast<std::size_t>(cap) * channels_);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
    const int n = swr_convert(swr_.get(), &dst, cap, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                              in_samples);
    out.resize(base + static_cast<std::size_t>(std::max(n, 0)) * channels_);
    return static_cast<std::size_t>(std::max(n, 0));
  }

  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::unique_ptr<AVCodecContext, CodecCloser> dec_;
  std::unique_ptr<AVPacket, PacketFree> pkt_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<SwrContext, SwrFree> swr_;
  int stream_ = -1;
  int rate_ = 44100, channels_ = 2;
  // draining_ means the input has ended and the null packet was sent; done_ means no more output
  // will come, and it is never cleared, so a Decoder plays through once.
  bool draining_ = false, done_ = false;
};

// SDL's audio subsystem starts with the first playback and stays up for the run (starting it again
// for every playback costs the stop its speed); opening and closing devices are serialised here.
std::mutex g_sdl_mu;
// Guarded by g_sdl_mu. Stays false after a failed start, so the next playback tries again.
bool g_sdl_audio_up = false;

class SdlAudio {
 public:
  bool open(int rate, int channels) {
    std::lock_guard lock(g_sdl_mu);
    if (!g_sdl_audio_up) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
      g_sdl_audio_up = true;
    }
    // Zeroed, so no callback is set; SDL_QueueAudio works only on a device opened without one.
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(std::clamp(channels, 1, 8));
    want.samples = 512;
    // The device may change the rate and the channel count but not the sample format, so the
    // samples stay 16-bit as Decoder writes them. For example, 44100 Hz may be asked for and 48000
    // Hz granted; the values granted are kept for set_output.
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                               SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (dev_ == 0) return false;
    rate_ = have.freq;
    channels_ = have.channels;
    return true;
  }
  ~SdlAudio() {
    std::lock_guard lock(g_sdl_mu);
    if (dev_ != 0) {
      SDL_ClearQueuedAudio(dev_);
      SDL_CloseAudioDevice(dev_);
    }
  }
  SDL_AudioDeviceID dev() const { return dev_; }
  int rate() const { return rate_; }
  int channels() const { return channels_; }

 private:
  SDL_AudioDeviceID dev_ = 0;
  int rate_ = 44100, channels_ = 2;
};

// Either flag ends the playback: stop belongs to the playback slot, cancel to the job and may be
// null.
bool stopping(const std::atomic<bool>& stop, const std::atomic<bool>* cancel) {
  return stop.load() || (cancel && cancel->load());
}

}  // namespace

bool play_audio_file(const std::filesystem::path& path, std::uint64_t start_ms, std::uint64_t dur_ms,
                     const std::atomic<bool>& stop, StartedAtSlot& started_at, const std::atomic<bool>* cancel) {
  Decoder dec;
  if (!dec.open(path)) return false;
  SdlAudio audio;
  // The device is opened with the source's own rate and channels, to resample only where it
  // insists. It has to come before set_output, which needs the format it granted.
  if (!audio.open(dec.source_rate() > 0 ? dec.source_rate() : 44100, std::max(dec.source_channels(), 1))) return false;
  if (!dec.set_output(audio.rate(), audio.channels())) return false;
  const std::size_t ch = static_cast<std::size_t>(audio.channels());
  // Milliseconds to frames at the device's rate, rounded down: 1500 ms at 48000 Hz gives 72000.
  // The product is taken in 128 bits so that it does not wrap before the division.
  const auto frames_of = [&](std::uint64_t ms) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(ms) * audio.rate()) / 1000);
  };

  // The skip: decoded and dropped at once, before anything is queued.
  std::vector<std::int16_t> buf;
  // Counted in output frames, since the decoder already delivers the device's rate.
  std::uint64_t to_skip = frames_of(start_ms);
  bool more = true;
  while (to_skip > 0 && more) {
    buf.clear();
    more = dec.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, 65536)));
    const std::uint64_t got = buf.size() / ch;
    // The read went past the start point. With 486 frames left to skip and 1152 delivered, the
    // first 486 are erased and the other 666 stay in buf, where feed finds them first.
    if (got > to_skip) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(to_skip * ch));
      to_skip = 0;
      break;
    }
    to_skip -= got;
    buf.clear();
  }

  // At least one frame, so that a tiny duration does not round down to nothing.
  std::uint64_t left = std::max<std::uint64_t>(frames_of(std::max<std::uint64_t>(dur_ms, 1)), 1);
  // Frames times channels times two bytes per sample: 48000 Hz stereo gives 576000 bytes.
  const std::uint64_t ahead_bytes = static_cast<std::uint64_t>(audio.rate()) * ch * 2 * 3;  // three seconds
  // Tops the queue up to the mark and returns without waiting for playback. What is left in buf is
  // used before more is decoded, and the last piece is cut to left so the sound does not run past
  // its duration.
  auto feed = [&] {
    while (left > 0 && SDL_GetQueuedAudioSize(audio.dev()) < ahead_bytes) {
      if (buf.empty()) {
        if (!more) return;
        more = dec.read(buf, 8192);
        if (buf.empty()) continue;
      }
      const std::uint64_t frames = std::min<std::uint64_t>(buf.size() / ch, left);
      SDL_QueueAudio(audio.dev(), buf.data(), static_cast<Uint32>(frames * ch * 2));
      left -= frames;
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(frames * ch));
    }
  };
  // SDL opens devices paused. Filling the queue first means there is sound ready when the device
  // is released, and the start time is noted right after that.
  feed();
  SDL_PauseAudioDevice(audio.dev(), 0);
  {
    std::lock_guard lock(started_at.mu);
    started_at.at = Clock::now();
  }
  for (;;) {
    if (stopping(stop, cancel)) {
      // Pausing and clearing silences the output at once instead of playing out up to three
      // seconds still queued.
      SDL_PauseAudioDevice(audio.dev(), 1);
      SDL_ClearQueuedAudio(audio.dev());
      std::lock_guard lock(started_at.mu);
      started_at.silenced = Clock::now();
      return false;
    }
    feed();
    // Finished only when the queue has run dry and nothing more can be added, either because the
    // duration is used up or because the source ended early.
    if (SDL_GetQueuedAudioSize(audio.dev()) == 0 && (left == 0 || (!more && buf.empty()))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool extract_audio_range(const std::filesystem::path& source, const std::filesystem::path& out, std::uint64_t start_ms,
                         std::uint64_t len_ms, ChildSlot& child, const std::atomic<bool>& stop) {
  auto spec = ffmpeg_command_nostdin();
  // With -ss and -t before -i, both apply to the input: ffmpeg seeks first and reads only the
  // range. -vn leaves out video, and -y overwrites out.
  spec.argv.insert(spec.argv.end(), {"-y", "-ss", ms_as_seconds(start_ms), "-t", ms_as_seconds(len_ms), "-i",
                                     ffmpeg_file_arg(source), "-vn", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le",
                                     ffmpeg_file_arg(out)});
  if (!spawn_into_slot(spec, child)) return false;
  if (!wait_child_or_stop(child, stop)) return false;
  return wav_has_samples(out);
}

// ---- The playback slot -----------------------------------------------------------------------

namespace {

// Shared by the slot and the job's closure, so it outlives its removal from the slot while the job
// still runs. The clock fields are set before it is published and not changed afterwards.
struct Playback {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  StartedAtSlot started;
  ChildSlot child;
  std::uint64_t clock_from_ms = 0, clock_to_ms = 0, return_ms = 0;
  jobs::Job<bool> job;
};

// Guards the three variables below. It is not held while a child process is waited for.
std::mutex g_mu;
std::shared_ptr<Playback> g_current;
std::optional<std::uint64_t> g_left_playhead;  // the return position of a playback that ended by itself
bool g_failed = false;  // the last playback ended by itself without ever sounding

// At the end of a playback's job: unless it was stopped, the slot empties and keeps its return
// position (and whether it never sounded).
void finish_playback(const std::shared_ptr<Playback>& p) {
  // Set even for a stopped playback, and before the slot is emptied, so playback_active turns
  // false first.
  p->ended.store(true);
  if (p->stop.load()) return;
  bool sounded = false;
  {
    std::lock_guard lock(p->started.mu);
    sounded = p->started.at.has_value();
  }
  std::lock_guard lock(g_mu);
  // The slot may have been emptied or given to a newer playback since the stop check; that one's
  // state must not be overwritten.
  if (g_current != p) return;
  g_current.reset();
  g_left_playhead = p->return_ms;
  g_failed = !sounded;
}

void end_playback(const std::shared_ptr<Playback>& p) {
  // Raised before the child is killed, so the job finds it set once its wait for ffmpeg returns
  // and does not go on to play.
  p->stop.store(true);
  std::lock_guard lock(p->child.mu);
  if (p->child.child) {
    p->child.child->kill();
    p->child.child->wait();
    p->child.child.reset();
  }
}

}  // namespace

void stop_playback() {
  std::shared_ptr<Playback> p;
  {
    std::lock_guard lock(g_mu);
    // Taken out under the lock but ended outside it, so that polling is not held up while the
    // child is reaped.
    p = std::move(g_current);
  }
  if (p) end_playback(p);
}

void play_range(jobs::JobRunner& runner, const std::string& path, std::uint64_t from_ms, std::uint64_t to_ms,
                std::uint64_t clock_from_ms, std::uint64_t clock_to_ms, std::uint64_t return_ms) {
  stop_playback();
  {
    std::lock_guard lock(g_mu);
    // Drops an unread report of the previous playback; otherwise the next poll would move the
    // playhead to the old return position.
    g_left_playhead.reset();
    g_failed = false;
  }
  if (from_ms >= to_ms || clock_from_ms >= clock_to_ms) return;
  auto p = std::make_shared<Playback>();
  p->clock_from_ms = clock_from_ms;
  p->clock_to_ms = clock_to_ms;
  p->return_ms = return_ms;
  {
    std::lock_guard lock(g_mu);
    // Published before the job starts, because a job that ends quickly must find itself in the
    // slot when finish_playback runs.
    g_current = p;
  }
  p->job = runner.start("frame reel playback", [p, path, from_ms, to_ms](jobs::JobContext& ctx) {
    const std::uint64_t len = to_ms - from_ms;
    auto temp = reel_temp_path("framereel-preview-", ".wav");
    bool extracted = false;
    if (temp) extracted = extract_audio_range(path, *temp, from_ms, len, p->child, p->stop);
    std::error_code ec;
    bool played = false;
    if (!p->stop.load() && !ctx.cancelled()) {
      // The extracted WAV begins at the range's start, so it plays from 0. Without it, the source
      // is decoded directly and skipped forward to from_ms.
      played = extracted ? play_audio_file(*temp, 0, len, p->stop, p->started, &ctx.cancel_flag())
                         : play_audio_file(path, from_ms, len, p->stop, p->started, &ctx.cancel_flag());
    }
    if (temp) std::filesystem::remove(*temp, ec);
    finish_playback(p);
    // Called after finish_playback, so the slot's new state is already there to be polled.
    ctx.wake();
    return played;
  });
}

void play_mix(jobs::JobRunner& runner, std::vector<MixPart> parts, std::uint64_t return_ms) {
  std::uint64_t length = 0;
  for (const auto& part : parts) {
    // The end saturates instead of wrapping. Parts at 0 for 3000 ms and at 2000 for 2500 ms give a
    // length of 4500 ms. No parts give 0, an empty clock range, so the other overload only stops
    // what plays.
    const std::uint64_t end = part.delay_ms > UINT64_MAX - part.len_ms ? UINT64_MAX : part.delay_ms + part.len_ms;
    length = std::max(length, end);
  }
  play_mix(runner, std::move(parts), 0, length, return_ms);
}

void play_mix(jobs::JobRunner& runner, std::vector<MixPart> parts, std::uint64_t clock_from_ms,
              std::uint64_t clock_to_ms, std::uint64_t return_ms) {
  stop_playback();
  {
    std::lock_guard lock(g_mu);
    g_left_playhead.reset();
    g_failed = false;
  }
  std::uint64_t length = 0;
  for (const auto& part : parts) {
    const std::uint64_t end = part.delay_ms > UINT64_MAX - part.len_ms ? UINT64_MAX : part.delay_ms + part.len_ms;
    length = std::max(length, end);
  }
  if (parts.empty() || length == 0 || clock_from_ms >= clock_to_ms) return;
  auto p = std::make_shared<Playback>();
  // The clock does not shift the sound, which starts at the mix's beginning. With a clock from
  // 10000 to 12000 and a 4500 ms mix, polling stops it after about two seconds.
  p->clock_from_ms = clock_from_ms;
  p->clock_to_ms = clock_to_ms;
  p->return_ms = return_ms;
  {
    std::lock_guard lock(g_mu);
    g_current = p;
  }
  p->job = runner.start("frame reel mix playback", [p, parts = std::move(parts), length](jobs::JobContext& ctx) {
    auto temp = reel_temp_path("framereel-mix-", ".wav");
    bool played = false;
    if (temp && mix_audio_tracks(parts, *temp, p->child, p->stop) && !p->stop.load() && !ctx.cancelled())
      played = play_audio_file(*temp, 0, length, p->stop, p->started, &ctx.cancel_flag());
    std::error_code ec;
    if (temp) std::filesystem::remove(*temp, ec);
    finish_playback(p);
    ctx.wake();
    return played;
  });
}

// Uses up a pending Failed report and returns false for it, just as for Idle.
bool poll_playback(std::uint64_t& playhead_ms) {
  const PlaybackPoll state = poll_playback_state(playhead_ms);
  return state == PlaybackPoll::Waiting || state == PlaybackPoll::Playing;
}

std::optional<std::string> playback_missing_library() {
  using enum MediaLibrary;
  return missing_media_library({AvFormat, AvCodec, AvUtil, SwResample, Sdl});
}

PlaybackPoll poll_playback_state(std::uint64_t& playhead_ms) {
  std::shared_ptr<Playback> p;
  bool failed = false;
  {
    std::lock_guard lock(g_mu);
    // A playback ended by itself since the last poll. The report is given once and then cleared.
    if (g_left_playhead) {
      failed = g_failed;
      // A playback that never sounded leaves the playhead where the user had it.
      if (!failed) playhead_ms = *g_left_playhead;
      g_left_playhead.reset();
      g_failed = false;
    }
    p = g_current;
  }
  if (!p) return failed ? PlaybackPoll::Failed : PlaybackPoll::Idle;
  std::optional<Clock::time_point> started;
  {
    std::lock_guard lock(p->started.mu);
    started = p->started.at;
  }
  // The job is still extracting, mixing or opening the device; the playhead is left alone.
  if (!started) return PlaybackPoll::Waiting;
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started).count());
  // Follows the wall clock since the sound started, not the device's position: a clock starting at
  // 5000 with 1200 ms elapsed gives 6200.
  const std::uint64_t at = p->clock_from_ms > UINT64_MAX - elapsed ? UINT64_MAX : p->clock_from_ms + elapsed;
  if (at >= p->clock_to_ms) {
    // The clock's end is enforced by polling. A stopped playback does not leave its return
    // position behind, so it is applied here.
    stop_playback();
    playhead_ms = p->return_ms;
    return PlaybackPoll::Idle;
  }
  playhead_ms = at;
  return PlaybackPoll::Playing;
}

bool playback_active() {
  std::lock_guard lock(g_mu);
  // The ended flag covers the short time between a job's end and the emptying of its slot.
  return g_current && !g_current->ended.load();
}

void stop_active_playback() {
  if (playback_active()) stop_playback();
}

}  // namespace wd::frame_reel
