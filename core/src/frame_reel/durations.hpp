#pragma once
// How long a media file plays, in milliseconds, answered at once on the GUI thread: what the
// file's own header tells (WAV byte rate, MP4 movie header) is read directly; the slower probes
// (libav, ffprobe, ffmpeg's banner) run as a job of the shared runner and their answer, found or
// not, is remembered for the life of the service.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wd::jobs {
class JobRunner;
}

namespace wd::frame_reel {

using DurationMs = std::optional<std::uint64_t>;

// "wav": data size x 1000 / byte rate; "mp4", "m4a", "m4v", "mov": the movie header's duration
// over its time scale; none for other extensions or an unusable header.
DurationMs header_duration_ms(const std::filesystem::path& path);
// The movie header ("moov"/"mvhd") of an MP4 file: duration and time scale.
struct MovieHeader {
  std::uint64_t duration = 0;
  std::uint32_t timescale = 0;
};
std::optional<MovieHeader> read_mp4_movie_header(const std::filesystem::path& path);
// The first stream with a known codec that states its length.
DurationMs decoder_duration_ms(const std::filesystem::path& path);
// The frames a second of a file's video, the finest rate its timestamps use (a cover picture is
// none); none for a sound or a file the
// decoder cannot read.
std::optional<double> media_frame_rate(const std::filesystem::path& path);
// ffprobe's format duration.
DurationMs ffprobe_duration_ms(const std::filesystem::path& path);
// The "Duration:" line ffmpeg prints about its input.
DurationMs ffmpeg_banner_duration_ms(const std::filesystem::path& path);

// Why a file without a length cannot be read, in the demuxer's words as ffprobe reports them
// ("moov atom not found; Invalid data found when processing input"); none when ffprobe is
// missing or reads the file. A readable file without audio or video says so.
std::optional<std::string> media_read_problem(const std::filesystem::path& path);
// The messages of ffprobe's error output, each once, without its "[demuxer @ 0x…]" and file-name
// prefixes, joined with "; ".
std::string demuxer_messages(std::string_view err, std::string_view file_arg);

// The parsing halves of the two program probes.
DurationMs parse_ffprobe_duration(std::string_view out);
DurationMs parse_banner_duration(std::string_view err);

class DurationService {
 public:
  using Probe = std::function<DurationMs(const std::filesystem::path&)>;
  using ProblemProbe = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  struct Options {
    Probe header;                   // on the calling thread; empty: header_duration_ms
    std::vector<Probe> background;  // in order; empty: header, decoder, ffprobe, ffmpeg banner
    ProblemProbe problem;           // after every probe failed; empty: media_read_problem
  };
  DurationService(jobs::JobRunner& runner, std::function<void()> wake);
  DurationService(jobs::JobRunner& runner, std::function<void()> wake, Options options);
  DurationService(const DurationService&) = delete;
  DurationService& operator=(const DurationService&) = delete;

  // None for an empty path or one that is not a regular file, and while the background probe
  // runs; a finished probe wakes the window.
  DurationMs media_duration_ms(const std::filesystem::path& path);

  bool pending(const std::filesystem::path& path) const;
  // Whether an answer (a duration or a remembered absence) is known.
  bool known(const std::filesystem::path& path) const;
  // Why a file's length could not be found, once its probe ended.
  std::optional<std::string> read_problem(const std::filesystem::path& path) const;

 private:
  struct Shared;
  jobs::JobRunner& runner_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wd::frame_reel
