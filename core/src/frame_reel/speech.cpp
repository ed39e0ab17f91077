/*
 * Turns the sound of a media file into text by running two outside programs in turn: ffmpeg writes
 * a WAV and whisper-cli reads it. Both entry points check the tool's two files first, make a job
 * folder for the WAV, and stop at the first failing step with its message. transcribe_text keeps
 * the result in the job folder and reads it back, while transcribe_srt has whisper-cli write
 * straight to the path picked by subtitle_path. A step counts as done only when its output file is
 * there as well.
 */
#include "frame_reel/speech.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/voice.hpp"
#include "frame_reel/voice_text.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

Status extract_speech_wav(const fs::path& media, const fs::path& wav) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::error_code ec;
    // Clears what an earlier attempt left, so the size test below cannot accept a stale file. A
    // failed removal is ignored.
    fs::remove(wav, ec);
    platform::ProcessSpec spec = ffmpeg_command_nostdin();
    std::vector<std::string> args = {"-y", "-i", ffmpeg_file_arg(media), "-vn"};
    if (attempt == 0) args.insert(args.end(), {"-map", "0:a:0"});
    args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", ffmpeg_file_arg(wav)});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.own_process_group = true;
    auto r = run_reel_tool(spec);
    auto size = fs::file_size(wav, ec);
    // Exit code 0 alone is not enough: the WAV must exist and hold at least 45 bytes, else the
    // next attempt runs.
    if (r && r->exit_code == 0 && !ec && size >= 45) return {};
  }
  return fail("ffmpeg could not extract audio");
}

namespace {

// `out_base` carries no extension, since whisper-cli adds the one that fits `kind`: "out" with
// -otxt becomes "out.txt".
Status run_whisper(const WhisperTool& tool, const fs::path& wav, const char* kind, const fs::path& out_base) {
  platform::ProcessSpec spec;
  spec.argv = {tool.program.string(), "-m", tool.model.string(), "-f", wav.string(), kind,
               "-of", out_base.string(), "-l", "auto", "-np"};
  spec.cwd = tool.program.parent_path();
  spec.own_process_group = true;
  auto r = run_reel_tool(spec);
  if (!r) return fail(r.error());
  if (r->exit_code == 0) return {};
  // The program's own words make the better message; the exit status is reported only when it
  // printed nothing usable.
  std::string tail = output_tail(r->err, r->out, std::string::npos);
  if (!tail.empty()) return fail(tail);
  return fail("whisper-cli exited " + exit_status_text(r->exit_code, r->signal));
}

}  // namespace

Result<std::string> transcribe_text(const WhisperTool& tool, const fs::path& media, const fs::path& job_base) {
  std::error_code ec;
  if (!fs::is_regular_file(tool.program, ec)) return fail("whisper-cli missing");
  if (!fs::is_regular_file(tool.model, ec)) return fail("whisper model missing");
  auto folder = JobFolder::make("txt", job_base);
  if (!folder) return fail(folder.error());
  const fs::path wav = folder->path() / "full.wav";
  if (auto st = extract_speech_wav(media, wav); !st) return fail(st.error());
  if (auto st = run_whisper(tool, wav, "-otxt", folder->path() / "out"); !st) return fail(st.error());
  std::ifstream in(folder->path() / "out.txt", std::ios::binary);
  if (!in) return fail("whisper-cli did not write a transcript");
  std::string joined;
  // Each line is trimmed and blank ones are dropped before joining, so " Hello", "" and " world"
  // give "Hello world".
  for (std::string line; std::getline(in, line);) {
    std::string_view t = trim(line);
    if (t.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  if (joined.empty()) return fail("no speech recognized");
  return joined;
}

fs::path subtitle_path(const fs::path& media) {
  fs::path folder = media.parent_path();
  if (folder.empty()) folder = ".";
  std::string stem = media.stem().string();
  if (stem.empty() || !utf8_valid(stem)) stem = "reel";
  // The link itself is examined, not its target, so a dangling symbolic link also counts as taken.
  auto taken = [](const fs::path& p) {
    std::error_code e;
    return fs::exists(fs::symlink_status(p, e));
  };
  fs::path candidate = folder / (stem + ".srt");
  for (int n = 1; n <= 9999 && taken(candidate); ++n)
    candidate = folder / (stem + "_" + std::to_string(n) + ".srt");
  return candidate;
}

Result<std::string> transcribe_srt(const WhisperTool& tool, const fs::path& media, AppLocale lang,
                                   const fs::path& job_base) {
  std::error_code ec;
  if (!fs::is_regular_file(media, ec)) return fail(std::string(lookup_text(lang, TextKey::select_an_audio_or_video)));
  if (!fs::is_regular_file(tool.program, ec)) return fail("whisper-cli missing");
  if (!fs::is_regular_file(tool.model, ec)) return fail("whisper model missing");
  auto folder = JobFolder::make("whisper", job_base);
  if (!folder) return fail(folder.error());
  const fs::path wav = folder->path() / "full.wav";
  if (auto st = extract_speech_wav(media, wav); !st) return fail(st.error());
  const fs::path srt = subtitle_path(media);
  // whisper-cli appends ".srt" itself. With clip.srt taken, `srt` is clip_1.srt and `base` is
  // clip_1, which leads back to the path checked below.
  fs::path base = srt;
  base.replace_extension();
  if (auto st = run_whisper(tool, wav, "-osrt", base); !st) return fail(st.error());
  if (!fs::is_regular_file(srt, ec)) return fail("whisper-cli did not write SRT");
  return tr_fmt(lang, TextKey::wrote, {srt.string()});
}

}  // namespace wd::frame_reel
