#pragma once
// Loudness outlines of media files: a fixed number of peak values between 0 and 1, one per equal
// slice of the whole audio, for drawing waveforms. Three extractors feed one streaming reducer:
// ffmpeg (any format, decoded to mono at 4000 Hz through a pipe), our WAV reader (16-bit integer
// and 32-bit float WAV files) and the libav decoders. Each blocks its thread; none runs on the
// GUI thread. An absent result means the extractor could not read the file.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wd::frame_reel {

using Peaks = std::vector<float>;

// Sample rate of the ffmpeg road.
inline constexpr int kPeakRate = 4000;

// Streaming maxima with bounded memory: buckets of `per_bucket` samples; whenever 2 x target
// buckets are complete, neighbours are pooled and the bucket size doubles. NaN never wins a max.
class PeakReducer {
 public:
  explicit PeakReducer(std::size_t target);
  void add(float value) {
    if (value > bucket_max_ || bucket_max_ != bucket_max_) bucket_max_ = value;
    if (++count_ >= per_bucket_) flush_bucket();
  }
  void flush_bucket();
  // Exactly `target` values, divided by their maximum when it is above 1e-8.
  Peaks finish() &&;

  const Peaks& peaks() const { return peaks_; }
  std::size_t target() const { return target_; }
  std::size_t per_bucket() const { return per_bucket_; }
  std::size_t count() const { return count_; }

 private:
  Peaks peaks_;
  std::size_t target_;
  std::size_t per_bucket_ = 128;
  std::size_t count_ = 0;
  float bucket_max_ = 0.0f;
};

// n values: each the maximum (at least 0) of its share of `values`; a shorter input is stretched
// by repeating values.
Peaks fit_peaks_max(std::span<const float> values, std::size_t n);

// The ffmpeg (and ffprobe) programs, as absolute paths; none when not installed.
std::optional<std::filesystem::path> ffmpeg_program();
std::optional<std::filesystem::path> ffprobe_program();
// An input path as ffmpeg must get it: absolute, behind the "file:" protocol prefix, so that a
// name like "-x" or "http:..." is never read as an option or another protocol.
std::string ffmpeg_input_arg(const std::filesystem::path& path);

// The ffmpeg command line of the peaks road (without the program).
std::vector<std::string> ffmpeg_peaks_args(const std::filesystem::path& path, const std::vector<std::string>& extra);

// The ffmpeg road: the whole first audio ffmpeg selects, mono, 4000 Hz, 32-bit floats. A set
// `cancel` ends the read and the program.
std::optional<Peaks> ffmpeg_wave_peaks(const std::filesystem::path& path, const std::vector<std::string>& extra,
                                       std::size_t target, const std::atomic<bool>* cancel = nullptr);
// Our WAV reader: 16-bit integer PCM or 32-bit float, any channel count, the whole data chunk.
std::optional<Peaks> wav_file_peaks(const std::filesystem::path& path, std::size_t target = 36,
                                    const std::atomic<bool>* cancel = nullptr);
// The libav decoders: the first decodable audio stream.
std::optional<Peaks> decoder_wave_peaks(const std::filesystem::path& path, std::size_t target = 36,
                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::frame_reel
