#include "frame_reel/editor_preview.hpp"

#include <chrono>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/render.hpp"

namespace wd::frame_reel {

std::vector<std::string> live_decoder_args(const std::string& path, std::uint64_t start_ms) {
  return {"-ss", render_seconds(start_ms), "-re", "-i", ffmpeg_file_arg(path), "-an", "-vf",
          "setpts=PTS-STARTPTS,fps=12,scale=640:360:force_original_aspect_ratio=decrease:flags=bilinear,"
          "pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=rgba",
          "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"};
}

std::vector<std::string> still_grab_args(const std::string& path, std::uint64_t at_ms) {
  return {"-ss", render_seconds(at_ms), "-i", ffmpeg_file_arg(path), "-frames:v", "1", "-vf",
          "scale=960:540:force_original_aspect_ratio=decrease", "-f", "image2pipe", "-vcodec", "png", "pipe:1"};
}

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
  job_ = runner.start("reel live preview", [shared = shared_, spec](jobs::JobContext& ctx) {
    auto started = platform::Process::start(spec);
    if (!started) return false;
    platform::Process child = std::move(*started);
    std::string buf, err;
    int skipped = 0;
    bool testing_black = true;
    for (;;) {
      if (shared->stop.load() || ctx.cancelled()) break;
      const bool open = child.read_some(buf, err, std::chrono::milliseconds(40));
      err.clear();
      while (buf.size() >= kLiveFrameBytes) {
        std::string frame = buf.substr(0, kLiveFrameBytes);
        buf.erase(0, kLiveFrameBytes);
        // Up to eight near-black frames at the start of a run are not shown.
        if (testing_black && skipped <= 7 && frame_is_black(frame)) {
          ++skipped;
          continue;
        }
        testing_black = false;
        // No wake: the editor draws while it plays (about 60 frames a second at most) and takes the
        // newest frame in each; a wake per decoded frame drew as fast as ffmpeg decoded.
        std::lock_guard lock(shared->mu);
        shared->frame = std::move(frame);
      }
      if (!open) break;
    }
    child.kill();
    child.wait();
    return true;
  });
}

LiveDecoder::~LiveDecoder() { stop(); }

std::optional<std::string> LiveDecoder::take_frame() {
  std::lock_guard lock(shared_->mu);
  auto out = std::move(shared_->frame);
  shared_->frame.reset();
  return out;
}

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
    if (!r || r->out.size() < 32) return std::nullopt;
    return std::move(r->out);
  });
}

std::optional<std::optional<std::string>> StillGrab::take() {
  auto r = job_.take();
  if (!r) return std::nullopt;
  if (!*r) return std::optional<std::string>{};
  return std::move(**r);
}

}  // namespace wd::frame_reel
