/*
 * Turns audio into a fixed number of peak values, from ffmpeg's piped output or directly from a
 * WAV file. Both extractors reduce the sound to one non-negative level per moment and pass it to a
 * PeakReducer, which keeps a bounded list of maxima however long the audio is. Calling finish then
 * fits that list to the wanted length with fit_peaks_max and scales it. Cancellation is looked at
 * between reads, and a cancelled run gives no result even if data had already arrived.
 */
#include "frame_reel/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "frame_reel/wav_reader.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

// The maximum that ignores NaN.
inline void max_into(float& m, float v) {
  // Comparisons with NaN are false, so a NaN in v does not replace a number, while m != m is true
  // just when m itself is NaN and lets v take its place.
  if (v > m || m != m) m = v;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

// A target of 0 is raised to 1, since pooling in flush_bucket could not end with a limit of 0. The
// list is pooled on reaching twice the target, so the space reserved here is enough.
PeakReducer::PeakReducer(std::size_t target) : target_(std::max<std::size_t>(target, 1)) {
  peaks_.reserve(2 * target_);
}

// Called by add when a bucket is full and by finish for the last, partly filled one. The early
// return keeps an empty bucket from adding a false zero peak.
void PeakReducer::flush_bucket() {
  if (count_ == 0) return;
  peaks_.push_back(bucket_max_);
  bucket_max_ = 0.0f;
  count_ = 0;
  // With a target of 36, the 72nd bucket triggers pooling into 36 pairs, and later buckets cover
  // 256 samples instead of 128. Old and new entries thus stand for equal stretches of sound.
  while (peaks_.size() >= 2 * target_) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < peaks_.size(); i += 2) {
      float m = peaks_[i];
      if (i + 1 < peaks_.size()) max_into(m, peaks_[i + 1]);
      peaks_[out++] = m;
    }
    peaks_.resize(out);
    // The doubling stops at the largest size_t value instead of wrapping to a small bucket size.
    per_bucket_ = per_bucket_ > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                            : std::max<std::size_t>(per_bucket_ * 2, 1);
  }
}

// Uses up the reducer, so it is called once, on an rvalue.
Peaks PeakReducer::finish() && {
  flush_bucket();
  Peaks out = peaks_.empty() ? Peaks(target_, 0.0f) : fit_peaks_max(peaks_, target_);
  float m = 0.0f;
  for (float v : out) max_into(m, v);
  // Near-silent audio keeps its tiny values: dividing by a maximum close to zero would blow noise
  // up to full height, and dividing by zero would give NaN.
  if (m > 1e-8f)
    for (float& v : out) v /= m;
  return out;
}

// Slice i runs from len*i/n up to len*(i+1)/n. Five values into two slices gives [0,2) and [2,5),
// with no gap or overlap.
Peaks fit_peaks_max(std::span<const float> values, std::size_t n) {
  const std::size_t len = values.size();
  Peaks out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Products stay exact for every length a waveform can have.
    const std::size_t a = len * i / n;
    // Since i is below n, this holds just for an empty input, whose output stays all zeros.
    if (a >= len) continue;
    // The a + 1 makes each slice hold at least one value when the input is shorter than n: two
    // values into four slices are read as first, first, second, second.
    const std::size_t b = std::min(len, std::max(len * (i + 1) / n, a + 1));
    float m = 0.0f;
    for (std::size_t k = a; k < b; ++k) max_into(m, values[k]);
    out[i] = m;
  }
  return out;
}

std::optional<fs::path> ffmpeg_program() {
  auto p = platform::find_program("ffmpeg");
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(*p, ec);
  // When no absolute path can be formed, the path as found is still returned.
  return ec ? *p : abs;
}

std::optional<fs::path> ffprobe_program() {
  auto p = platform::find_program("ffprobe");
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(*p, ec);
  return ec ? *p : abs;
}

std::string ffmpeg_input_arg(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return "file:" + (ec ? path : abs).string();
}

std::vector<std::string> ffmpeg_peaks_args(const fs::path& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", ffmpeg_input_arg(path),
                                   "-vn",      "-sn",          "-dn"};
  // Placed after the input, these extra arguments are read by ffmpeg as output options.
  args.insert(args.end(), extra.begin(), extra.end());
  // Down-mixed before it is resampled, with a shorter resampling filter than the default: an
  // outline of maxima needs no studio-grade anti-aliasing, and the default filter makes the
  // resampling cost more than decoding an MP3.
  args.push_back("-af");
  args.push_back("aformat=channel_layouts=mono,aresample=4000:filter_size=8");
  // Without "-flush_packets 0" ffmpeg flushes the pipe after every packet of a few hundred bytes,
  // and the many small writes cost more than the decoding.
  for (const char* a : {"-ac", "1", "-ar", "4000", "-f", "f32le", "-acodec", "pcm_f32le", "-flush_packets", "0", "pipe:1"})
    args.push_back(a);
  return args;
}

std::optional<Peaks> ffmpeg_wave_peaks(const fs::path& path, const std::vector<std::string>& extra, std::size_t target,
                                       const std::atomic<bool>* cancel) {
  auto program = ffmpeg_program();
  if (!program) return std::nullopt;
  platform::ProcessSpec spec;
  spec.argv.push_back(program->string());
  auto args = ffmpeg_peaks_args(path, extra);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto proc = platform::Process::start(spec);
  if (!proc) return std::nullopt;
  proc->close_stdin();

  PeakReducer reducer(target);
  std::uint64_t samples = 0;
  std::string out, err;
  unsigned char carry[4];
  std::size_t carried = 0;
  bool open = true;
  while (open && !cancelled(cancel)) {
    // The loop condition is tested again after the data below is handled, so bytes that come with
    // the final read still count.
    open = proc->read_some(out, err, std::chrono::milliseconds(100));
    err.clear();  // ffmpeg's complaints are not looked at
    if (out.empty()) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    std::size_t n = out.size();
    // Reads can end in the middle of a 4-byte sample. After a read of 10 bytes, two samples are
    // used and 2 bytes wait in carry; the next read's first 2 bytes complete them.
    if (carried > 0) {
      while (carried < 4 && n > 0) {
        carry[carried++] = *p++;
        --n;
      }
      // The read was too short to finish the sample, so the bytes gathered so far wait for more.
      if (carried < 4) {
        out.clear();
        continue;
      }
      float v;
      std::memcpy(&v, carry, 4);
      ++samples;
      if (std::isfinite(v)) reducer.add(std::fabs(v));
      carried = 0;
    }
    const std::size_t whole = n / 4;
    for (std::size_t i = 0; i < whole; ++i) {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      if (std::isfinite(v)) reducer.add(std::fabs(v));
    }
    // Non-finite samples are counted too, so a count of zero means that no complete sample
    // arrived.
    samples += whole;
    for (std::size_t i = 4 * whole; i < n; ++i) carry[carried++] = p[i];
    out.clear();
  }
  // Reached after a normal end as well as after a cancel, so the program is ended and waited for
  // either way.
  proc->kill();
  proc->wait();
  if (cancelled(cancel) || samples == 0) return std::nullopt;
  return std::move(reducer).finish();
}

std::optional<Peaks> wav_file_peaks(const fs::path& path, std::size_t target, const std::atomic<bool>* cancel) {
  if (!has_extension(path.string(), "wav")) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  // There is no seek afterwards, so the samples are read from where read_wav_layout leaves the
  // file.
  auto layout = read_wav_layout(f.get());
  if (!layout || !layout->fmt_seen || layout->channels == 0 || layout->data_size == 0) return std::nullopt;
  const bool pcm16 = layout->format_tag == 1 && layout->bits_per_sample == 16;
  const bool float32 = layout->format_tag == 3 && layout->bits_per_sample == 32;
  if (!pcm16 && !float32) return std::nullopt;
  const std::size_t channels = layout->channels;
  const std::size_t frame = channels * (pcm16 ? 2 : 4);

  PeakReducer reducer(target);
  std::uint64_t frames = 0;
  std::uint64_t left = layout->data_size;
  // Fewer than one frame's bytes are ever carried over and at most 8192 are read behind them, so
  // the buffer cannot overflow.
  std::vector<unsigned char> buf(8192 + frame);
  std::size_t have = 0;  // bytes of a partial frame carried at the front of buf
  const float inv = 1.0f / static_cast<float>(channels);
  while (left > 0 && !cancelled(cancel)) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 8192));
    const std::size_t got = std::fread(buf.data() + have, 1, want, f.get());
    if (got == 0) {
      // A read error discards the outline, while a file that ends before its stated data size
      // keeps the frames read so far.
      if (std::ferror(f.get())) return std::nullopt;
      break;
    }
    left -= got;
    const std::size_t total = have + got;
    const std::size_t whole = total / frame;
    const unsigned char* p = buf.data();
    for (std::size_t i = 0; i < whole; ++i, p += frame) {
      float sum = 0.0f;
      if (pcm16) {
        for (std::size_t c = 0; c < channels; ++c) {
          // Joins two little-endian bytes and reads them as signed: 00 80 becomes -32768, which
          // scales to -1.0.
          const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * c] | (p[2 * c + 1] << 8)));
          sum += static_cast<float>(s) / 32768.0f;
        }
      } else {
        for (std::size_t c = 0; c < channels; ++c) {
          float s;
          std::memcpy(&s, p + 4 * c, 4);
          if (std::isfinite(s)) sum += s;
        }
      }
      // Channels are averaged before the sign is dropped, as in a mono mix, so 0.5 on the left and
      // -0.5 on the right give 0.
      reducer.add(std::fabs(sum * inv));
    }
    frames += whole;
    have = total - whole * frame;
    // Three 16-bit channels make 6-byte frames: 8192 bytes hold 1365 of them, and the 2 bytes left
    // move to the front for the next read.
    std::memmove(buf.data(), buf.data() + whole * frame, have);
  }
  if (cancelled(cancel) || frames == 0) return std::nullopt;
  return std::move(reducer).finish();
}

}  // namespace wd::frame_reel
