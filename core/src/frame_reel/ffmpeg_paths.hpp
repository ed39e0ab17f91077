#pragma once
// Where FrameReel finds ffmpeg and ffprobe, how it hands them paths, and the small path and name
// helpers of its library: path comparison, sort keys, filter conditions, free output names and the
// private folder for temporary files.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lists/filter_tree.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

// The program to run for "ffmpeg" or "ffprobe": the first regular file among our own
// executable's folder, each PATH folder in order, /usr/bin and /usr/local/bin; else the bare name.
std::string find_ffmpeg_dir(std::string_view program);
// Same search with explicit places (tests).
std::string find_ffmpeg_in(std::string_view program, const std::optional<fs::path>& own_dir,
                           std::string_view path_env);

// An ffmpeg command ready for arguments: the located program and "-nostdin".
platform::ProcessSpec ffmpeg_command_nostdin();

// Runs a tool to its end. Inside a FrameReel job the job's cancel flag (set by ToolCancelScope)
// kills it, so closing the window never waits for a long ffmpeg run.
Result<platform::ProcessResult> run_reel_tool(const platform::ProcessSpec& spec);
class ToolCancelScope {
 public:
  explicit ToolCancelScope(const std::atomic<bool>& cancel);
  ~ToolCancelScope();
  ToolCancelScope(const ToolCancelScope&) = delete;
  ToolCancelScope& operator=(const ToolCancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// How a path is handed to ffmpeg as an input or output: absolute, behind the "file:" protocol
// prefix, so a name that starts with "-" or looks like "http:" stays a plain file.
std::string ffmpeg_file_arg(const fs::path& path);

// Paths compare exactly on Linux: trailing slashes removed, nothing else folded.
bool same_media_path(std::string_view a, std::string_view b);
// `path` equals `deleted`, or lies below it when it is a folder.
bool path_within(std::string_view path, std::string_view deleted, bool deleted_is_folder);

// The stem of a file name with the longest matching prefix removed (case-sensitive; blank
// prefixes and prefixes longer than the stem ignored; the first of equally long ones), lower-cased.
std::string sort_key_of_name(std::string_view file_name, const std::vector<std::string>& prefixes);

// One filter condition on a subject: both texts lower-cased; the empty tests look at the trimmed
// subject; the value is not trimmed.
bool cond_matches(lists::FilterOp op, std::string_view subject, std::string_view value);

// A name made safe for a file: the characters " * / : < > ? \ | become "_"; blank gives "reel".
std::string safe_file_stem(std::string_view name);

// More than a bare WAV header: a RIFF/WAVE file needs bytes in its data chunk, anything else more
// than 44 bytes.
bool wav_has_samples(const fs::path& path);

// "<folder>/<stem>.wav", else "<stem>_1.wav", "<stem>_2.wav" … the first free one; an error when
// every number up to the limit is taken (no output is ever overwritten).
Result<fs::path> unique_wav_path(const fs::path& folder, std::string_view stem);
inline constexpr std::uint32_t kMaxNameNumber = 99999;

// The extension as the library reads it: the text after the last "." of the last component;
// none for "name", ".wav", "..".
std::optional<std::string> path_extension(std::string_view path);
// The last component and the stem (the name without that extension).
std::string path_file_name(std::string_view path);
std::string path_stem(std::string_view path);

// This user's private folder for FrameReel's temporary WAVs and folders (0700, created on first
// use under the system's temporary folder).
Result<fs::path> reel_private_temp_dir();
// A fresh unpredictable name "<prefix><random><suffix>" in the private folder (not created).
Result<fs::path> reel_temp_path(std::string_view prefix, std::string_view suffix);

}  // namespace wd::frame_reel
