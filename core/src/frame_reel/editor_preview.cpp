/*
 * Runs ffmpeg in background jobs to give the editor timed live frames and single still pictures. A
 * live decoder's job reads raw pixels from stdout and frame times from stderr, pairs them in order
 * and queues them under a mutex shared with the decoder object. The editor polls that queue by
 * playhead time, while a still arrives whole as the job's result.
 */
#include "frame_reel/editor_preview.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/render.hpp"

namespace wd::frame_reel {

// Each frame leaves as 640 x 360 x 4 = 921600 bytes of RGBA. The reader cuts the stream by
// kLiveFrameBytes, so scale, pad and pixel format must change together with it. Timestamps restart
// at zero, so the reader adds the start time back.
std::vector<std::string> live_decoder_args(const std::string& path, std::uint64_t start_ms) {
  // Every frame passes with its own time (showinfo names it on stderr); none is added or dropped
  // to make the rate even.
  return {"-ss", render_seconds(start_ms), "-re", "-i", ffmpeg_file_arg(path), "-an", "-vf",
          "setpts=PTS-STARTPTS,scale=640:360:force_original_aspect_ratio=decrease:flags=bilinear,"
          "pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=rgba,showinfo",
          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"};
}

std::vector<std::string> still_grab_args(const std::string& path, std::uint64_t at_ms) {
  // Without padding the picture keeps its own shape inside 960 x 540.
  return {"-ss", render_seconds(at_ms), "-i", ffmpeg_file_arg(path), "-frames:v", "1", "-vf",
          "scale=960:540:force_original_aspect_ratio=decrease", "-f", "image2pipe", "-vcodec", "png", "pipe:1"};
}

// Reads the number after "pts_time:" as seconds: "1.5" gives 1500, and a negative time gives 0.
std::optional<std::uint64_t> showinfo_frame_ms(std::string_view line) {
  if (line.find("Parsed_showinfo") == std::string_view::npos || line.find(" n:") == std::string_view::npos)
    return std::nullopt;
  const auto at = line.find("pts_time:");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 9;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.' || line[i] == '-')) ++i;
  if (i == start) return std::nullopt;
  char* end = nullptr;
  const std::string number(line.substr(start, i - start));
  const double seconds = std::strtod(number.c_str(), &end);
  // Leftover characters, as in "1.2.3", reject the line, and the bound keeps the rounded
  // milliseconds within range.
  if (!end || *end != '\0' || !(seconds < 1e9)) return std::nullopt;
  return seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * 1000)) : 0;
}

// Samples one pixel in 64 (256 bytes). A sample is bright when its red, green and blue add up to
// more than 36, and the twelfth bright one settles the answer; empty input counts as black.
bool frame_is_black(std::string_view rgba) {
  int bright = 0;
  for (std::size_t at = 0; at + 3 < rgba.size() && at < kLiveFrameBytes; at += 256) {
    const int sum = static_cast<unsigned char>(rgba[at]) + static_cast<unsigned char>(rgba[at + 1]) +
                    static_cast<unsigned char>(rgba[at + 2]);
    if (sum > 36 && ++bright >= 12) return false;
  }
  return true;
}

LiveDecoder::LiveDecoder(jobs::JobRunner& runner, std::string path, std::uint64_t block_id, std::uint64_t start_ms)
    : path_(std::move(path)), block_id_(block_id), shared_(std::make_shared<Shared>()) {
  auto spec = ffmpeg_command_nostdin();
  for (auto& a : live_decoder_args(path_, start_ms)) spec.argv.push_back(std::move(a));
  // The job holds its own reference to the shared state, so the queue stays valid even if the
  // decoder object goes first.
  job_ = runner.start("reel live preview", [shared = shared_, spec, start_ms](jobs::JobContext& ctx) {
    auto started = platform::Process::start(spec);
    if (!started) return false;
    platform::Process child = std::move(*started);
    std::string buf, err;
    std::deque<std::uint64_t> times;  // of frames whose bytes have not all come yet
    int skipped = 0;
    bool testing_black = true;
    for (;;) {
      if (shared->stop.load() || ctx.cancelled()) break;
      const bool open = child.read_some(buf, err, std::chrono::milliseconds(40));
      for (auto nl = err.find('\n'); nl != std::string::npos; nl = err.find('\n')) {
        if (const auto ms = showinfo_frame_ms(std::string_view(err).substr(0, nl))) times.push_back(*ms);
        err.erase(0, nl + 1);
      }
      if (err.size() > 65536) err.clear();  // a line that never ends is no frame's
      // A frame is taken once both its bytes and its time have come.
      while (buf.size() >= kLiveFrameBytes && !times.empty()) {
        // A run started at 5000 whose frame reads 40 ms gives 5040.
        LiveFrame frame{buf.substr(0, kLiveFrameBytes), start_ms + times.front()};
        // Time and bytes leave together, also for a skipped black frame, or later frames would get
        // the wrong times.
        times.pop_front();
        buf.erase(0, kLiveFrameBytes);
        // Up to eight near-black frames at the start of a run are not shown.
        if (testing_black && skipped <= 7 && frame_is_black(frame.rgba)) {
          ++skipped;
          continue;
        }
        testing_black = false;
        // No wake: the editor asks for its next frame at the time the next kept frame is due; a
        // wake per decoded frame drew as fast as ffmpeg decoded.
        std::lock_guard lock(shared->mu);
        shared->frames.push_back(std::move(frame));
        while (shared->frames.size() > kLiveQueuedFrames) shared->frames.pop_front();
      }
      // Tested only after parsing, so output from the last read still becomes frames.
      if (!open) break;
    }
    child.kill();
    child.wait();
    return true;
  });
}

LiveDecoder::~LiveDecoder() { stop(); }

// Gives the newest frame and drops the older ones, whatever their times.
std::optional<std::string> LiveDecoder::take_frame() {
  std::lock_guard lock(shared_->mu);
  if (shared_->frames.empty()) return std::nullopt;
  std::string out = std::move(shared_->frames.back().rgba);
  shared_->frames.clear();
  return out;
}

// Gives the latest frame already due. With 100, 140 and 180 queued, asking at 150 drops 100,
// returns 140 and keeps 180.
std::optional<LiveFrame> LiveDecoder::take_frame_due(std::uint64_t at_ms) {
  std::lock_guard lock(shared_->mu);
  std::optional<LiveFrame> out;
  while (!shared_->frames.empty() && shared_->frames.front().at_ms <= at_ms) {
    out = std::move(shared_->frames.front());
    shared_->frames.pop_front();
  }
  return out;
}

std::optional<std::uint64_t> LiveDecoder::next_due_ms() {
  std::lock_guard lock(shared_->mu);
  if (shared_->frames.empty()) return std::nullopt;
  return shared_->frames.front().at_ms;
}

// Frames already queued stay available to the take methods.
void LiveDecoder::stop() {
  shared_->stop.store(true);
  job_.cancel();
}

StillGrab::StillGrab(jobs::JobRunner& runner, std::string path, std::uint64_t key_ms)
    : path_(std::move(path)), key_ms_(key_ms) {
  auto spec = ffmpeg_command_nostdin();
  for (auto& a : still_grab_args(path_, key_ms_)) spec.argv.push_back(std::move(a));
  spec.max_output = 64u << 20;
  job_ = runner.start("reel still", [spec](jobs::JobContext& ctx) -> std::optional<std::string> {
    ToolCancelScope scope(ctx.cancel_flag());
    auto r = run_reel_tool(spec);
    // Output under 32 bytes counts as a failed grab.
    if (!r || r->out.size() < 32) return std::nullopt;
    return std::move(r->out);
  });
}

// The outer optional is empty while there is no result to take; an empty inner one means the grab
// failed.
std::optional<std::optional<std::string>> StillGrab::take() {
  auto r = job_.take();
  if (!r) return std::nullopt;
  // The type is spelled out because a plain nullopt would empty the outer optional and read as no
  // result yet.
  if (!*r) return std::optional<std::string>{};
  return std::move(**r);
}

}  // namespace wd::frame_reel
