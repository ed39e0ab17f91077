#pragma once
// FrameReel's file operations behind its media buttons and export jobs: cutting a range into a
// mono WAV, denoising a file beside itself, mixing ranges into one WAV (stoppable), moving files
// into a folder without ever overwriting, revealing a file, and the export workers built on them.
// Everything here blocks its (job) thread and touches no panel state.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frame_reel/list_items.hpp"
#include "i18n/texts.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

struct MixPart {
  std::string path;
  std::uint64_t start_ms = 0;  // where the range starts in the source
  std::uint64_t len_ms = 0;
  std::uint64_t delay_ms = 0;  // where it starts in the mix
};

// A running child a stop can end: filled by spawn_into_slot, emptied by wait_child_or_stop.
struct ChildSlot {
  std::mutex mu;
  std::optional<platform::Process> child;
};

// Seconds with exactly three decimals ("1.500").
std::string ms_as_seconds(std::uint64_t ms);

// The argument lists after "-nostdin" (exact, in order).
std::vector<std::string> cut_audio_args(const MediaSpan& span, const fs::path& out);
std::vector<std::string> denoise_args(const fs::path& in, bool video, const fs::path& out);
std::string mix_filter_graph(const std::vector<MixPart>& parts, bool normalize_off);
std::vector<std::string> mix_args(const std::vector<MixPart>& parts, const fs::path& out, bool normalize_off);

// Writes the span as mono 16-bit PCM WAV; the out path on success. Fails "source missing",
// "ffmpeg failed", "ffmpeg wrote no audio" or with the system's error when ffmpeg cannot start.
Result<std::string> cut_audio_segment(const MediaSpan& span, const fs::path& out);

// The first free "<stem>_denoise.<ext>", then "<stem>_denoise_<n>.<ext>" up to 9999; an error when
// every name is taken.
Result<fs::path> denoise_output_path(const fs::path& in, bool video);
// A denoised copy beside the file; success "Denoised <path>".
Result<std::string> denoise_media_file(const fs::path& path, AppLocale lang);

bool spawn_into_slot(const platform::ProcessSpec& spec, ChildSlot& slot);
// True when the child ended by itself; false when the stop flag killed it.
bool wait_child_or_stop(ChildSlot& slot, const std::atomic<bool>& stop);
// The mix as stereo 44.1 kHz 16-bit WAV; true when the out path then holds samples.
bool mix_audio_tracks(const std::vector<MixPart>& parts, const fs::path& out, ChildSlot& slot,
                      const std::atomic<bool>& stop);

// Moves files into a folder: files already in it are skipped; a taken name becomes
// "<stem>_<n>[.<ext>]". A rename that cannot cross file systems copies (never over an existing
// file) and deletes the source after the complete copy. Success "<folder> (<count>)".
Result<std::string> move_files_to_folder(const std::vector<std::string>& paths, const fs::path& folder);
// The same file operation as a single step (tests and the fallback): a new name that must not exist.
Status move_file_no_replace(const fs::path& from, const fs::path& to);
Status copy_file_exclusive(const fs::path& from, const fs::path& to);

// Shows the file in the file manager and waits for the answer; the reason when nothing showed it.
// Blocks: call it from a job.
Status reveal_media_file(const fs::path& path, AppLocale lang);

std::string export_progress_text(AppLocale lang, std::uint64_t done, std::uint64_t total);

// ---- Export workers ------------------------------------------------------------------------

// Replaces a job's progress text.
using StatusSink = std::function<void(std::string)>;

// "<stem>_snap<NNN>_<a.aa>-<b.bb>s" for the index-th (1-based) span.
std::string snap_stem(const MediaSpan& span, std::size_t index);
// Every span as a WAV into the folder; the written paths, one per line.
Result<std::string> export_clip_audio(const std::vector<MediaSpan>& spans, const fs::path& folder, AppLocale lang,
                                      const StatusSink& status);
// The same beside each span's source.
Result<std::string> export_comp_parts(const std::vector<MediaSpan>& spans, AppLocale lang, const StatusSink& status);
// "<stem>_clip.wav" beside each source.
Result<std::string> export_clip_parts(const std::vector<MediaSpan>& spans, AppLocale lang, const StatusSink& status);
// The composition joined into "<safe name>.wav" beside its first source.
Result<std::string> export_composition(const std::vector<MediaSpan>& spans, std::string_view name, AppLocale lang,
                                       const StatusSink& status);
// The spans cut and joined into the output (which must not exist yet).
Result<std::string> concat_media(const std::vector<MediaSpan>& spans, const fs::path& out, AppLocale lang,
                                 const StatusSink& status);
// One concat-list line: "file '<path>'" with quotes escaped; a line break in the path is refused.
Result<std::string> concat_list_line(const fs::path& part);
// The frame at `at_ms` as a PNG beside the media ("<stem>_frame_<ms>.png", numbered when taken).
Result<std::string> grab_frame(const fs::path& media, std::uint64_t at_ms, const StatusSink& status);
// The denoise of the Scripts view.
inline Result<std::string> export_clip_file(const fs::path& media, AppLocale lang) {
  return denoise_media_file(media, lang);
}
// "Move to folder…" of the Scripts view.
inline Result<std::string> copy_clip_files(const std::vector<std::string>& files, const fs::path& folder) {
  return move_files_to_folder(files, folder);
}

}  // namespace wd::frame_reel
