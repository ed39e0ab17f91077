#pragma once
// Media fixtures for the library tests, made by the real tools: ffmpeg (lavfi sources), sox and
// ffprobe as the checking peers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame_reel/wav_reader.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel::testing {

inline bool have_tool(const char* name) { return platform::find_program(name).has_value(); }

// Runs a program; its standard output on exit 0, none otherwise.
inline std::optional<std::string> run_tool(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = platform::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}

// ffmpeg -y -f lavfi -i <source> <extra...> <out>
inline bool make_lavfi(const std::string& source, const std::filesystem::path& out,
                       std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  return run_tool(argv).has_value();
}

// One ffprobe field of the first stream of a kind ("a" or "v"), e.g. "sample_rate".
inline std::string probe(const std::filesystem::path& file, const std::string& stream, const std::string& field) {
  auto out = run_tool({"ffprobe", "-v", "error", "-select_streams", stream + ":0", "-show_entries",
                       "stream=" + field, "-of", "default=nw=1:nk=1", file.string()});
  if (!out) return {};
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return *out;
}

// The sample bytes of a PCM WAV file.
inline std::optional<std::string> wav_samples(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::nullopt;
  auto layout = read_wav_layout(f);
  std::optional<std::string> out;
  if (layout && layout->data_found) {
    std::string bytes(layout->data_size, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    out = std::move(bytes);
  }
  std::fclose(f);
  return out;
}

}  // namespace wd::frame_reel::testing
