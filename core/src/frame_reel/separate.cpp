/*
 * Splits the sound of an audio or video file into a foreground and a background file beside it, by
 * running two external programs in turn. ffmpeg first converts the input to a WAV in a job folder;
 * the separator then reads that and writes both stems there. The stems are copied out only after
 * both have been checked, so a failed separation puts nothing next to the media. A fixed model
 * table supplies the file names searched for under the tools folder.
 */
#include "frame_reel/separate.hpp"

#include <cstdlib>
#include <system_error>

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/scan.hpp"
#include "frame_reel/voice.hpp"
#include "frame_reel/voice_text.hpp"
#include "frame_reel/voice_tools.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

// Gives for example "Spleeter int8 · 46 MB".
std::string SplitModelSpec::description() const { return std::string(label) + " \u00b7 " + std::string(size_text); }

// The order matters: split_model_spec falls back to the first entry. The table is static, so
// references to its entries stay valid.
const std::vector<SplitModelSpec>& split_model_catalogue() {
  static const std::vector<SplitModelSpec> table = {
      {"spleeter-fp16", "Spleeter fp16", "34 MB", "sherpa-onnx-spleeter-2stems-fp16.tar.bz2", "vocals.fp16.onnx",
       "accompaniment.fp16.onnx"},
      {"spleeter-int8", "Spleeter int8", "46 MB", "sherpa-onnx-spleeter-2stems-int8.tar.bz2", "vocals.int8.onnx",
       "accompaniment.int8.onnx"},
      {"spleeter-fp32", "Spleeter fp32", "71 MB", "sherpa-onnx-spleeter-2stems.tar.bz2", "vocals.onnx",
       "accompaniment.onnx"},
  };
  return table;
}

// Never fails: an id that is not in the table gives the first model, "spleeter-fp16". Use
// is_split_model_id to tell an unknown id from a real choice.
const SplitModelSpec& split_model_spec(std::string_view stored_id) {
  for (const auto& m : split_model_catalogue())
    if (m.id == stored_id) return m;
  return split_model_catalogue().front();
}

bool is_split_model_id(std::string_view id) {
  for (const auto& m : split_model_catalogue())
    if (m.id == id) return true;
  return false;
}

std::optional<fs::path> find_separator(const fs::path& tools) {
  return find_tool_program(tools, "sherpa-onnx-offline-source-separation");
}

// The program and both model files are needed, so one missing file gives no result instead of a
// partly filled one.
std::optional<SplitToolFiles> find_split_tool_files(const fs::path& tools, const SplitModelSpec& spec) {
  auto sep = find_separator(tools);
  if (!sep) return std::nullopt;
  auto vocals = find_file_named(tools / "models", spec.vocals);
  if (!vocals) return std::nullopt;
  auto acc = find_file_named(tools / "models", spec.accompaniment);
  if (!acc) return std::nullopt;
  return SplitToolFiles{*sep, *vocals, *acc};
}

// Starts ffmpeg on each call, with no cached answer. It has to run and exit with 0.
bool ffmpeg_available() {
  platform::ProcessSpec spec = ffmpeg_command_nostdin();
  spec.argv.push_back("-version");
  spec.max_output = 1 << 16;
  auto r = run_reel_tool(spec);
  return r && r->exit_code == 0;
}

// Only builds the command and does not run it. path_env may be null.
platform::ProcessSpec separator_command(const SplitToolFiles& f, const fs::path& in_wav, const fs::path& fg_wav,
                                        const fs::path& bg_wav, const char* path_env) {
  platform::ProcessSpec spec;
  spec.argv = {
      f.separator.string(),
      "--spleeter-vocals=" + f.vocals.string(),
      "--spleeter-accompaniment=" + f.accompaniment.string(),
      "--num-threads=1",
      "--input-wav=" + in_wav.string(),
      "--output-vocals-wav=" + fg_wav.string(),
      "--output-accompaniment-wav=" + bg_wav.string(),
  };
  spec.own_process_group = true;
  const fs::path dir = f.separator.parent_path();
  // A program in /t/bin gives /t/bin/../lib, which canonical turns into /t/lib if that folder
  // exists. Without it no variables are set here.
  const fs::path lib = dir / ".." / "lib";
  std::error_code ec;
  if (fs::is_directory(lib, ec)) {
    fs::path canon = fs::canonical(lib, ec);
    // If the path cannot be resolved, the form with ".." is used, which names the same folder.
    const std::string lib_text = ec ? lib.string() : canon.string();
    std::string path = dir.string() + ":" + lib_text;
    // The tool's own folders come first and win over the inherited ones: "/t/bin:/t/lib:/usr/bin".
    // Appending a null pointer to a string is undefined, hence the check.
    if (path_env) path += std::string(":") + path_env;
    spec.env["PATH"] = path;
    const char* ld = std::getenv("LD_LIBRARY_PATH");
    // An empty variable counts as unset: a trailing colon would add an empty entry, which the
    // loader reads as the current directory.
    spec.env["LD_LIBRARY_PATH"] = ld && *ld ? lib_text + ":" + ld : lib_text;
  }
  return spec;
}

namespace {

Status convert_input(const fs::path& media, const fs::path& in_wav) {
  std::error_code ec;
  // Without this, samples left from an earlier file could make a failed conversion look
  // successful.
  fs::remove(in_wav, ec);
  platform::ProcessSpec spec = ffmpeg_command_nostdin();
  // The picture is dropped, and the sound becomes 16-bit stereo at 44100 Hz.
  for (std::string a : {std::string("-y"), std::string("-i"), ffmpeg_file_arg(media), std::string("-vn"),
                        std::string("-ac"), std::string("2"), std::string("-ar"), std::string("44100"),
                        std::string("-c:a"), std::string("pcm_s16le"), ffmpeg_file_arg(in_wav)})
    spec.argv.push_back(std::move(a));
  spec.own_process_group = true;
  auto r = run_reel_tool(spec);
  // The exit code alone is not enough, since the file must also hold samples.
  if (r && !r->exit_code && wav_has_samples(in_wav)) return {};
  // Cancelling keeps its own text, so callers can tell it from a failure; other errors get the
  // general message below.
  if (!r && r.error() == "cancelled") return fail("cancelled");
  return fail("ffmpeg could not extract audio");
}

}  // namespace

// Input, ffmpeg and model files are checked before the job folder is made, so a refused request
// creates nothing.
Result<std::string> separate_stems(const fs::path& tools, const SplitModelSpec& spec, const fs::path& media,
                                   AppLocale lang, const fs::path& job_base) {
  std::error_code ec;
  const auto kind = reel_media_kind(media.string());
  if ((kind != ReelMediaKind::Audio && kind != ReelMediaKind::Video) || !fs::is_regular_file(media, ec))
    return fail(std::string(lookup_text(lang, TextKey::select_an_audio_or_video)));
  if (!ffmpeg_available()) return fail(std::string(lookup_text(lang, TextKey::ffmpeg_is_required_to_extract)));
  auto files = find_split_tool_files(tools, spec);
  if (!files) return fail(tr_fmt(lang, TextKey::the_selected_split_model_is, {spec.description()}));
  auto folder = JobFolder::make("split", job_base);
  if (!folder) return fail(folder.error());
  const fs::path in = folder->path() / "in.wav";
  const fs::path fg = folder->path() / "fg.wav";
  const fs::path bg = folder->path() / "bg.wav";
  if (auto st = convert_input(media, in); !st) return fail(st.error());
  auto r = run_reel_tool(separator_command(*files, in, fg, bg, std::getenv("PATH")));
  if (!r) return fail(r.error());
  if (r->exit_code != 0 || !wav_has_samples(fg) || !wav_has_samples(bg)) {
    // The tool's own output is preferred as the message; the exit status serves only when there is
    // none.
    std::string tail = output_tail(r->err, r->out);
    if (!tail.empty()) return fail(tail);
    return fail("separator exited " + exit_status_text(r->exit_code, r->signal));
  }
  // Both names are found before the first copy, so having no free name for one stem does not leave
  // the other behind alone.
  auto fg_out = unique_output_path(media, "fg");
  auto bg_out = unique_output_path(media, "bg");
  if (!fg_out || !bg_out) return fail("every numbered output name beside " + media.filename().string() + " is taken");
  // copy_file without options reports an error if the target exists, so a file that has appeared
  // since the name was chosen is not overwritten.
  fs::copy_file(fg, *fg_out, ec);
  if (ec) return fail(ec.message());
  fs::copy_file(bg, *bg_out, ec);
  if (ec) return fail(ec.message());
  return tr_fmt(lang, TextKey::wrote_foreground_and_background, {fg_out->string(), bg_out->string()});
}

}  // namespace wd::frame_reel
