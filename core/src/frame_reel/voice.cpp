/*
 * Runs ffmpeg and the speech program to turn a reference recording and text into WAV files,
 * judging a run by its exit code and by the samples it wrote. A job first makes a JobFolder, cuts
 * the prompt into it, calls run_tts with that same prompt for one sentence after another, and may
 * pass the resulting WAVs to join_parts. The steps share only files on disk, so the prompt must
 * exist before the first run_tts, and the JobFolder must outlive the use of the paths below it.
 */
#include "frame_reel/voice.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/voice_text.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

Status prepare_voice_prompt(const fs::path& source, const fs::path& prompt) {
  std::error_code ec;
  // Clears an earlier prompt so the sample check below judges this run's output. The error is not
  // looked at, since -y lets ffmpeg overwrite a file that is still there.
  fs::remove(prompt, ec);
  platform::ProcessSpec spec = ffmpeg_command_nostdin();
  // Options after -i apply to the output, so -t bounds what is written: a 40 second source gives
  // 12 seconds, a 5 second one stays at 5.
  for (std::string a : {std::string("-y"), std::string("-i"), ffmpeg_file_arg(source), std::string("-vn"),
                        std::string("-t"), std::string("12"), std::string("-ac"), std::string("1"),
                        std::string("-ar"), std::string("24000"), std::string("-c:a"), std::string("pcm_s16le"),
                        ffmpeg_file_arg(prompt)})
    spec.argv.push_back(std::move(a));
  spec.own_process_group = true;
  auto r = run_reel_tool(spec);
  if (!r || r->exit_code != 0 || !wav_has_samples(prompt)) return fail("ffmpeg could not prepare the voice source");
  return {};
}

// Only builds the command. The text is the one positional argument, without a "--name=" before it,
// so spoken_line has to strip leading dashes or it would be read as an option.
platform::ProcessSpec tts_command(const VoiceToolFiles& f, const fs::path& prompt, std::string_view prompt_text,
                                  std::string_view text, const fs::path& output, const char* path_env) {
  platform::ProcessSpec spec;
  spec.argv = {
      f.program.string(),
      "--zipvoice-encoder=" + f.encoder.string(),
      "--zipvoice-decoder=" + f.decoder.string(),
      "--zipvoice-data-dir=" + f.data_dir.string(),
      "--zipvoice-lexicon=" + f.lexicon.string(),
      "--zipvoice-tokens=" + f.tokens.string(),
      "--zipvoice-vocoder=" + f.vocoder.string(),
      "--reference-audio=" + prompt.string(),
      "--reference-text=" + std::string(prompt_text),
      "--num-steps=" + std::to_string(f.num_steps),
      "--output-filename=" + output.string(),
      spoken_line(text),
  };
  spec.own_process_group = true;
  const fs::path dir = f.program.parent_path();
  std::error_code ec;
  const fs::path lib = dir / ".." / "lib";
  if (fs::is_directory(lib, ec)) {
    // Resolves ".." and links, falling back to the unresolved path. For /opt/t/bin/x this gives
    // PATH=/opt/t/lib:/opt/t/bin:<path_env>. An empty path_env adds no colon, because an empty
    // entry would mean the current folder.
    fs::path canon = fs::canonical(lib, ec);
    const std::string lib_text = ec ? lib.string() : canon.string();
    std::string path = lib_text + ":" + dir.string();
    if (path_env && *path_env) path += std::string(":") + path_env;
    spec.env["PATH"] = path;
    const char* ld = std::getenv("LD_LIBRARY_PATH");
    spec.env["LD_LIBRARY_PATH"] = ld && *ld ? lib_text + ":" + ld : lib_text;
  }
  return spec;
}

Status run_tts(const VoiceToolFiles& f, const fs::path& prompt, std::string_view prompt_text, std::string_view text,
               const fs::path& output) {
  std::error_code ec;
  auto file = [&](const fs::path& p) { return !p.empty() && fs::is_regular_file(p, ec); };
  if (!file(f.program)) return fail("tts missing");
  if (!file(f.encoder)) return fail("encoder missing");
  if (!file(f.decoder)) return fail("decoder missing");
  if (!file(f.lexicon)) return fail("lexicon missing");
  if (!file(f.tokens)) return fail("tokens missing");
  if (f.data_dir.empty() || !fs::is_directory(f.data_dir, ec)) return fail("espeak data missing");
  if (!file(f.vocoder)) return fail("vocoder missing");
  // Text such as "--" is empty once cleaned; it is refused before the program starts.
  if (spoken_line(text).empty()) return fail("nothing to speak");
  auto r = run_reel_tool(tts_command(f, prompt, prompt_text, text, output, std::getenv("PATH")));
  if (!r) return fail(r.error());
  if (r->exit_code == 0 && wav_has_samples(output)) return {};
  std::string tail = output_tail(r->err, r->out);
  if (!tail.empty()) return fail(tail);
  return fail("voice model exited " + exit_status_text(r->exit_code, r->signal));
}

Result<JobFolder> JobFolder::make(std::string_view tag, const fs::path& base) {
  std::error_code ec;
  const fs::path root = base.empty() ? fs::temp_directory_path(ec) : base;
  if (ec) return fail(ec.message());
  const fs::path mine = root / ("workdeck-" + std::to_string(::getuid()));
  // EEXIST is the normal case from the second job on, since the jobs of one user share this parent
  // folder.
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) return fail(mine.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test instead of being
  // followed. With the mask 077, mode 0700 gives 0 and passes, while 0750 gives 050 and is
  // refused.
  if (::lstat(mine.c_str(), &st) != 0) return fail(mine.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail(mine.string() + ": not a private folder of this user");
  std::string pattern = (mine / ("framereel-" + std::string(tag) + "-XXXXXX")).string();
  // mkdtemp writes the final name over the X's in this buffer, so the path is built from pattern
  // only afterwards.
  if (!::mkdtemp(pattern.data())) return fail(std::string("cannot make a job folder: ") + std::strerror(errno));
  return JobFolder(fs::path(pattern));
}

JobFolder::~JobFolder() {
  // A moved-from folder has an empty path, so just the last holder deletes the files.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Status join_parts(const std::vector<fs::path>& parts, const fs::path& merged) {
  std::error_code ec;
  if (parts.empty()) return fail("could not join the converted audio");
  if (parts.size() == 1) {
    fs::copy_file(parts[0], merged, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  fs::path list = merged;
  list.replace_extension("txt");
  {
    std::string text;
    for (const auto& p : parts) {
      std::string quoted;
      // Inside single quotes the concat list knows no escape, so a quote closes, adds \' and
      // reopens: it's becomes it'\''s. Paths are absolute because relative entries would be
      // resolved against the list's folder.
      for (char ch : fs::absolute(p).string()) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      text += "file '" + quoted + "'\n";
    }
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, since buffered text may reach the disk only then and a full disk would
    // show up here.
    if (!out) return fail(std::string(std::strerror(errno)));
  }
  platform::ProcessSpec spec = ffmpeg_command_nostdin();
  // "-safe 0" lets the reader accept absolute paths; "-c copy" joins without encoding again, which
  // relies on the parts having one format.
  for (std::string a : {std::string("-y"), std::string("-f"), std::string("concat"), std::string("-safe"),
                        std::string("0"), std::string("-i"), ffmpeg_file_arg(list), std::string("-c"),
                        std::string("copy"), ffmpeg_file_arg(merged)})
    spec.argv.push_back(std::move(a));
  spec.own_process_group = true;
  auto r = run_reel_tool(spec);
  // Removed before the result is judged, so the list also goes when ffmpeg fails.
  fs::remove(list, ec);
  if (!r || r->exit_code != 0 || !wav_has_samples(merged)) return fail("could not join the converted audio");
  return {};
}

}  // namespace wd::frame_reel
