/*
 * Turns a video file into a small RGBA still, first by piping raw frames out of ffmpeg and,
 * failing that, by reading the MP4 and decoding its H.264 samples in process. Both roads look for
 * the first frame whose mean luma reaches 0.16 and settle for the brightest one seen, then pass it
 * through rgba_from_rgb24 and fit_poster. PosterQueue runs this work as a background job and
 * shares the results map with it under a mutex. A caller polls request: one call starts the job,
 * later calls pick up the stored answer.
 */
#include "frame_reel/posters.hpp"
#include "frame_reel/av_handles.hpp"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>

#include "frame_reel/ffmpeg_paths.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace wd::frame_reel {

namespace fs = std::filesystem;

std::vector<std::string> poster_ffmpeg_args(const fs::path& media) {
  // Options before -i act on the input, so -t 4 limits how much of the file is read. Scaling with
  // "increase" covers 168 x 96 and the crop cuts the overhang, so a frame is exactly 168 * 96 * 3
  // = 48384 bytes. The raw stream has no headers, and split_poster_frames finds the frame borders
  // by that size alone.
  return {"-hide_banner", "-loglevel", "error", "-an", "-t", "4", "-i", ffmpeg_file_arg(media), "-frames:v", "90",
          "-vf", "scale=168:96:force_original_aspect_ratio=increase,crop=168:96", "-f", "rawvideo", "-pix_fmt",
          "rgb24", "pipe:1"};
}

std::vector<RgbFrame> split_poster_frames(const std::string& bytes) {
  std::vector<RgbFrame> frames;
  // The division drops a cut-off last frame: 100000 bytes give 2 frames and the remaining 3232
  // bytes are ignored.
  const std::size_t n = std::min<std::size_t>(bytes.size() / kPosterFrameBytes, 90);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * kPosterFrameBytes;
    frames.push_back({kPosterWidth, kPosterHeight, std::vector<std::uint8_t>(p, p + kPosterFrameBytes)});
  }
  return frames;
}

std::optional<PosterImage> decode_poster_frames(const fs::path& media) {
  auto spec = ffmpeg_command_nostdin();
  auto args = poster_ffmpeg_args(media);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // One byte more than 90 full frames (4354560 bytes), so a complete output stays below the limit.
  spec.max_output = 90 * kPosterFrameBytes + 1;
  if (auto r = run_reel_tool(spec)) {
    // Output shorter than one whole frame gives an empty list, hence no pick, and control falls
    // through to the MP4 road just as when the tool yields nothing.
    if (auto picked = pick_poster_frame(split_poster_frames(r->out))) return fit_poster(*picked);
  }
  return decode_mp4_poster(media);
}

// Weighs the channels as Rec. 709 does; the weights add up to 1, so black gives 0 and white gives
// 1. An image without pixels counts as black.
float mean_luma(const RgbFrame& f) {
  const std::size_t px = f.rgb.size() / 3;
  if (px == 0) return 0.0f;
  double sum = 0.0;
  for (std::size_t i = 0; i < px; ++i)
    sum += 0.2126 * f.rgb[i * 3] + 0.7152 * f.rgb[i * 3 + 1] + 0.0722 * f.rgb[i * 3 + 2];
  return static_cast<float>(sum / static_cast<double>(px) / 255.0);
}

std::optional<PosterImage> rgba_from_rgb24(std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint8_t>& rgb) {
  const std::uint64_t px = static_cast<std::uint64_t>(width) * height;
  // Two 32-bit sides can multiply to almost 2^64, so px * 4 could wrap without the first test. The
  // second divides the buffer size instead of multiplying px for the same reason. Surplus bytes in
  // rgb are ignored.
  if (px > UINT64_MAX / 4 || rgb.size() / 3 < px) return std::nullopt;
  PosterImage img{width, height, {}};
  img.rgba.resize(static_cast<std::size_t>(px) * 4);
  for (std::size_t i = 0; i < px; ++i) {
    img.rgba[i * 4] = rgb[i * 3];
    img.rgba[i * 4 + 1] = rgb[i * 3 + 1];
    img.rgba[i * 4 + 2] = rgb[i * 3 + 2];
    img.rgba[i * 4 + 3] = 255;
  }
  return img;
}

std::optional<PosterImage> pick_poster_frame(const std::vector<RgbFrame>& frames) {
  if (frames.empty()) return std::nullopt;
  std::size_t best = 0;
  // Below any real luma, so that even a fully black first frame becomes a candidate. The strict
  // comparison further down keeps the earlier of two equals.
  float best_luma = -1.0f;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float l = mean_luma(frames[i]);
    // Lumas of 0.05, 0.12, 0.20 and 0.90 pick the third frame: the search ends at the first one
    // bright enough, not at the brightest.
    if (l >= 0.16f) {
      best = i;
      break;
    }
    if (l > best_luma) {
      best_luma = l;
      best = i;
    }
  }
  return rgba_from_rgb24(frames[best].width, frames[best].height, frames[best].rgb);
}

PosterImage fit_poster(const PosterImage& src) {
  if (src.width == 0 || src.height == 0) return src;
  // The smaller ratio makes both sides fit: 640 x 480 gives min(0.2625, 0.2) = 0.2 and so 128 x
  // 96. Smaller images are enlarged the same way. The floor of 1 keeps very flat images alive:
  // 10000 x 10 would otherwise round to a height of 0.
  const double r = std::min(168.0 / src.width, 96.0 / src.height);
  const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(src.width * r)));
  const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(src.height * r)));
  if (w == src.width && h == src.height) return src;
  PosterImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // Source pixels per output pixel. With sx = 2.5, output column 0 covers 0 to 2.5 and takes
  // source columns 0 and 1 in full and column 2 by half.
  const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      // The bound by src.height, like the one by src.width below, keeps a y1 that rounding pushed
      // just past the edge from reading outside the image.
      for (auto yy = static_cast<std::uint32_t>(y0); yy < std::min<double>(std::ceil(y1), src.height); ++yy) {
        const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
        for (auto xx = static_cast<std::uint32_t>(x0); xx < std::min<double>(std::ceil(x1), src.width); ++xx) {
          const double wgt = wy * (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0));
          const std::uint8_t* p = &src.rgba[(static_cast<std::size_t>(yy) * src.width + xx) * 4];
          for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
          area += wgt;
        }
      }
      std::uint8_t* d = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // Dividing by the summed weights makes this a true mean whatever area the pixel covered.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c] / area), 0L, 255L));
      d[3] = 255;
    }
  }
  return out;
}

namespace {

struct AvcConfig {
  int nal_length_size = 4;
  std::vector<std::uint8_t> parameter_sets;  // SPS then PPS, each behind a start code
};

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// Reads the avcC record of an MP4 track: five header bytes, then a counted list of SPS and one of
// PPS, each entry behind a 16-bit big-endian length. Lengths are checked against n before the
// bytes are copied, and a truncated record gives nullopt.
std::optional<AvcConfig> parse_avcc(const std::uint8_t* p, std::size_t n) {
  // The size is tested first, so absent extradata of size 0 is refused before p is read.
  if (n < 7 || p[0] != 1) return std::nullopt;
  AvcConfig cfg;
  cfg.nal_length_size = (p[4] & 3) + 1;
  std::size_t pos = 5;
  for (int list = 0; list < 2; ++list) {
    if (pos >= n) return std::nullopt;
    // The SPS count sits in the low five bits of its byte, the PPS count fills the whole byte.
    const int count = list == 0 ? (p[pos] & 31) : p[pos];
    ++pos;
    for (int i = 0; i < count; ++i) {
      if (pos + 2 > n) return std::nullopt;
      const std::size_t len = (static_cast<std::size_t>(p[pos]) << 8) | p[pos + 1];
      pos += 2;
      if (pos + len > n) return std::nullopt;
      cfg.parameter_sets.insert(cfg.parameter_sets.end(), kStartCode, kStartCode + 4);
      cfg.parameter_sets.insert(cfg.parameter_sets.end(), p + pos, p + pos + len);
      pos += len;
    }
  }
  return cfg;
}

// Swaps the length in front of each NAL unit for a start code, the form the decoder is fed here.
// With len_size 4, the bytes 00 00 00 02 65 88 become 00 00 00 01 65 88. A zero or overlong length
// ends the walk, and the units gathered so far are returned.
std::vector<std::uint8_t> annex_b(const std::uint8_t* p, std::size_t n, int len_size) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  while (pos + static_cast<std::size_t>(len_size) <= n) {
    std::size_t len = 0;
    for (int i = 0; i < len_size; ++i) len = (len << 8) | p[pos + static_cast<std::size_t>(i)];
    pos += static_cast<std::size_t>(len_size);
    if (len == 0 || len > n - pos) break;
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), p + pos, p + pos + len);
    pos += len;
  }
  return out;
}

RgbFrame rgb_from_i420(const SBufferInfo& info, unsigned char* const planes[3]) {
  const int w = info.UsrData.sSystemBuffer.iWidth, h = info.UsrData.sSystemBuffer.iHeight;
  // Rows are stepped by stride, which may exceed the width through padding. The second stride
  // serves both chroma planes, which have half the resolution in each direction.
  const int ys = info.UsrData.sSystemBuffer.iStride[0], cs = info.UsrData.sSystemBuffer.iStride[1];
  RgbFrame f{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
             std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  // BT.601, limited range.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double Y = 1.164 * (planes[0][y * ys + x] - 16);
      const double U = planes[1][(y / 2) * cs + x / 2] - 128.0;
      const double V = planes[2][(y / 2) * cs + x / 2] - 128.0;
      auto c = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
      std::uint8_t* d = &f.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      d[0] = c(Y + 1.596 * V);
      d[1] = c(Y - 0.392 * U - 0.813 * V);
      d[2] = c(Y + 2.017 * U);
    }
  }
  return f;
}

}  // namespace

std::optional<PosterImage> decode_mp4_poster(const fs::path& media) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, media.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  // Owns the context from here on, so the early returns below close the file.
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  // The demuxer's name is a comma-separated list of formats, hence a search and not a comparison.
  if (std::string_view(raw->iformat->name).find("mp4") == std::string_view::npos) return std::nullopt;
  if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
  int stream = -1;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters* par = raw->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264 &&
        par->codec_tag == MKTAG('a', 'v', 'c', '1')) {
      stream = static_cast<int>(i);
      break;
    }
  }
  if (stream < 0) return std::nullopt;
  const AVCodecParameters* par = raw->streams[stream]->codecpar;
  auto cfg = parse_avcc(par->extradata, static_cast<std::size_t>(par->extradata_size));
  if (!cfg) return std::nullopt;

  ISVCDecoder* dec = nullptr;
  if (WelsCreateDecoder(&dec) != 0 || !dec) return std::nullopt;
  struct Destroy {
    ISVCDecoder* d;
    ~Destroy() {
      d->Uninitialize();
      WelsDestroyDecoder(d);
    }
  } destroy{dec};
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (dec->Initialize(&param) != 0) return std::nullopt;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  // With avc1 the parameter sets live in the track header and not in the samples, so the decoder
  // must get them before the first sample.
  if (!cfg->parameter_sets.empty())
    dec->DecodeFrameNoDelay(cfg->parameter_sets.data(), static_cast<int>(cfg->parameter_sets.size()), planes, &info);

  std::vector<RgbFrame> kept;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  int samples = 0;
  while (samples < 90 && kept.size() < 90 && av_read_frame(raw, pkt.get()) >= 0) {
    if (pkt->stream_index != stream) {
      av_packet_unref(pkt.get());
      continue;
    }
    ++samples;
    if (cfg->nal_length_size > 4) {
      av_packet_unref(pkt.get());
      continue;
    }
    auto bytes = annex_b(pkt->data, static_cast<std::size_t>(pkt->size), cfg->nal_length_size);
    // annex_b has copied the bytes, so the packet can be released before decoding.
    av_packet_unref(pkt.get());
    if (bytes.empty()) continue;
    planes[0] = planes[1] = planes[2] = nullptr;
    info = SBufferInfo{};
    if (dec->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info) != 0) continue;
    // A decoder may take a sample without giving a picture yet; such a sample still counts towards
    // the 90.
    if (info.iBufferStatus != 1 || !planes[0]) continue;
    RgbFrame frame = rgb_from_i420(info, planes);
    // Same threshold as in pick_poster_frame, tested at once so that decoding stops early. What
    // lands in kept is therefore darker, and the pick after the loop is the brightest of it.
    if (mean_luma(frame) >= 0.16f) {
      auto img = rgba_from_rgb24(frame.width, frame.height, frame.rgb);
      if (!img) return std::nullopt;
      return fit_poster(*img);
    }
    kept.push_back(std::move(frame));
  }
  auto picked = pick_poster_frame(kept);
  if (!picked) return std::nullopt;
  return fit_poster(*picked);
}

PosterQueue::Answer PosterQueue::request(jobs::JobRunner& runner, const std::string& path) {
  {
    std::lock_guard lock(shared_->mu);
    // A stored null means the file was tried and gave no poster: the answer is None and no new job
    // starts.
    if (auto it = shared_->results.find(path); it != shared_->results.end())
      return it->second ? Answer{State::Ready, it->second} : Answer{State::None, nullptr};
  }
  // The default answer is Waiting. A path turned away because another job runs is not remembered,
  // so the caller has to ask again.
  if (pending_.contains(path) || running_.load() != 0 || runner.closing()) return {};
  pending_.insert(path);
  // Raised before the start, since the job may finish and lower it before start returns.
  running_.fetch_add(1);
  try {
    // The job holds shared pointers and a copy of the path, not this, so it can outlive the queue.
    runner.start("frame reel poster", [shared = shared_, running = running_ptr_, path](jobs::JobContext& ctx) {
      ToolCancelScope scope(ctx.cancel_flag());
      auto img = decode_poster_frames(path);
      {
        std::lock_guard lock(shared->mu);
        shared->results[path] = img ? std::make_shared<const PosterImage>(std::move(*img)) : nullptr;
      }
      // The result is stored before the counter drops, and the wake comes last, so the frame it
      // brings finds the poster and a free slot for the next path.
      running->fetch_sub(1);
      ctx.wake();
    });
  } catch (const std::exception&) {
    // No thread: the counter is given back and the file asked again on a later frame.
    running_.fetch_sub(1);
    // Left in pending_, the path would be answered with Waiting for good.
    pending_.erase(path);
  }
  return {};
}

}  // namespace wd::frame_reel
