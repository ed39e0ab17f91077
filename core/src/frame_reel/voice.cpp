#include "frame_reel/voice.hpp"

#include <cstdlib>
#include <system_error>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/voice_text.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

Status prepare_voice_prompt(const fs::path& source, const fs::path& prompt) {
  std::error_code ec;
  fs::remove(prompt, ec);
  platform::ProcessSpec spec = ffmpeg_command_nostdin();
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
  if (spoken_line(text).empty()) return fail("nothing to speak");
  auto r = run_reel_tool(tts_command(f, prompt, prompt_text, text, output, std::getenv("PATH")));
  if (!r) return fail(r.error());
  if (r->exit_code == 0 && wav_has_samples(output)) return {};
  std::string tail = output_tail(r->err, r->out);
  if (!tail.empty()) return fail(tail);
  // The process helper reports a death by signal as -1 without its number.
  return fail("voice model exited " + (r->exit_code == -1 && !r->timed_out ? std::string("killed by a signal")
                                                                            : exit_status_text(r->exit_code)));
}

}  // namespace wd::frame_reel
