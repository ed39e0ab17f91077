#pragma once
// Posters of video files: a small still (at most 168 x 96) from the first bright-enough frame of
// the first four seconds, made by ffmpeg or, when ffmpeg yields nothing, by decoding the start of
// an MP4 file's H.264 track with OpenH264. One poster job at a time; results kept for the run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/jobs.hpp"

namespace wd::frame_reel {

struct PosterImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // row by row, alpha 255
};

struct RgbFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

inline constexpr std::uint32_t kPosterWidth = 168;
inline constexpr std::uint32_t kPosterHeight = 96;
inline constexpr std::size_t kPosterFrameBytes = kPosterWidth * kPosterHeight * 3;

std::vector<std::string> poster_ffmpeg_args(const std::filesystem::path& media);
std::optional<PosterImage> decode_poster_frames(const std::filesystem::path& media);
// The MP4 road alone (tests and the fallback).
std::optional<PosterImage> decode_mp4_poster(const std::filesystem::path& media);
// Raw rgb24 output of 168 x 96 frames cut into whole frames (at most 90).
std::vector<RgbFrame> split_poster_frames(const std::string& bytes);

float mean_luma(const RgbFrame& frame);
// The first frame with mean luma >= 0.16, else the brightest (the earliest of equals).
std::optional<PosterImage> pick_poster_frame(const std::vector<RgbFrame>& frames);
std::optional<PosterImage> rgba_from_rgb24(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb);
// Fitted inside 168 x 96, aspect kept, by area averaging.
PosterImage fit_poster(const PosterImage& image);

// The posters of one window: results by path, one job at a time on the shared runner.
class PosterQueue {
 public:
  enum class State { Waiting, Ready, None };
  struct Answer {
    State state = State::Waiting;
    std::shared_ptr<const PosterImage> image;  // Ready only
  };
  // The poster when made; otherwise starts its job when no other runs. `wake` asks for a frame
  // when the job ends.
  Answer request(jobs::JobRunner& runner, const std::string& path);
  bool job_running() const { return running_.load() != 0; }

 private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const PosterImage>> results;  // null: no poster
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::set<std::string> pending_;
  std::shared_ptr<std::atomic<unsigned>> running_ptr_ = std::make_shared<std::atomic<unsigned>>(0);
  std::atomic<unsigned>& running_ = *running_ptr_;
};

}  // namespace wd::frame_reel
