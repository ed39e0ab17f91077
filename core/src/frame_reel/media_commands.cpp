/*
 * Runs ffmpeg and file-system calls to cut, denoise, mix, join, move and export media. Argument
 * builders are kept apart from the functions that run them, and results are judged by the file
 * produced as well as by the exit code where there is one. The export workers share export_spans,
 * which reports progress, asks for an output path and calls cut_audio_segment span by span;
 * export_composition hands over to concat_media, which cuts into a temporary folder and joins the
 * parts. Mixing is the stoppable path: its child process lives in a ChildSlot guarded by a mutex
 * and is polled against a stop flag.
 */
#include "frame_reel/media_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "common/no_replace.hpp"
#include "common/text.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/scan.hpp"
#include "platform/open_file.hpp"

namespace wd::frame_reel {

namespace {

// Looks at the entry itself without following links, so a dangling symlink still counts as a taken
// name. An entry that cannot be examined counts as taken too, because only not_found gives false.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool is_regular_path(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string errno_text(int e) { return std::generic_category().message(e); }

// An error here means the tool could not be run; a run that failed still comes back as a result,
// so callers must check exit_code themselves.
Result<platform::ProcessResult> run_ffmpeg(const std::vector<std::string>& args) {
  auto spec = ffmpeg_command_nostdin();
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return run_reel_tool(spec);
}

// Cuts off instead of rounding: 1239 ms gives "1.23", from 239 / 10 = 23. Used for file names,
// while ffmpeg gets the exact ms_as_seconds.
std::string two_decimals(std::uint64_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>((ms % 1000) / 10));
  return buf;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// A bare file name has no parent path, and "." keeps the later joins and directory calls working
// on the current folder.
fs::path parent_or_current(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

std::string stem_or(const fs::path& p, const char* fallback) {
  std::string s = path_stem(p.string());
  return s.empty() ? fallback : s;
}

}  // namespace

// Integer arithmetic keeps each millisecond exact and the decimal point independent of the locale.
std::string ms_as_seconds(std::uint64_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

// Both -ss and -t stand before -i, so they act on the input: seek first, then read that much. A
// span of 1500 to 4000 gives "-ss 1.500 -t 2.500". When the end is not after the start, -t is left
// out and the cut runs to the end of the source; this check also keeps the unsigned subtraction
// from wrapping.
std::vector<std::string> cut_audio_args(const MediaSpan& span, const fs::path& out) {
  std::vector<std::string> a{"-y", "-ss", ms_as_seconds(span.start_ms)};
  if (span.end_ms > span.start_ms) {
    a.push_back("-t");
    a.push_back(ms_as_seconds(span.end_ms - span.start_ms));
  }
  for (const char* s : {"-i"}) a.push_back(s);
  a.push_back(ffmpeg_file_arg(span.path));
  for (const char* s : {"-ac", "1", "-c:a", "pcm_s16le"}) a.push_back(s);
  a.push_back(ffmpeg_file_arg(out));
  return a;
}

Result<std::string> cut_audio_segment(const MediaSpan& span, const fs::path& out) {
  if (!is_regular_path(span.path)) return tl::unexpected(std::string("source missing"));
  auto r = run_ffmpeg(cut_audio_args(span, out));
  if (!r) return tl::unexpected(r.error());
  if (r->exit_code != 0) return tl::unexpected(std::string("ffmpeg failed"));
  // A range past the end, or a file without sound, leaves a bare header: that is no clip.
  if (!wav_has_samples(out)) {
    std::error_code ec;
    fs::remove(out, ec);
    return tl::unexpected(std::string("ffmpeg wrote no audio"));
  }
  return out.string();
}

// A video keeps its picture stream untouched and has its first audio stream re-encoded as AAC; the
// mapping names that stream outright, so a video without sound makes ffmpeg fail. For an audio
// file -vn drops embedded pictures, which a WAV cannot hold.
std::vector<std::string> denoise_args(const fs::path& in, bool video, const fs::path& out) {
  std::vector<std::string> a{"-y", "-i", ffmpeg_file_arg(in)};
  if (video) a.insert(a.end(), {"-map", "0:v:0", "-map", "0:a:0", "-c:v", "copy"});
  else a.push_back("-vn");
  a.insert(a.end(), {"-af", "afftdn=nr=12:nf=-25"});
  if (video) a.insert(a.end(), {"-c:a", "aac", "-b:a", "160k"});
  else a.insert(a.end(), {"-c:a", "pcm_s16le"});
  a.push_back(ffmpeg_file_arg(out));
  return a;
}

// Audio always becomes .wav, matching the PCM codec in denoise_args, while a video keeps its own
// extension and so its container. A stem that is empty or not valid UTF-8 is replaced by "reel".
Result<fs::path> denoise_output_path(const fs::path& in, bool video) {
  const fs::path folder = parent_or_current(in);
  std::string stem = path_stem(in.string());
  if (stem.empty() || !utf8_valid(stem)) stem = "reel";
  std::string ext = "wav";
  if (video) {
    auto e = path_extension(in.string());
    ext = e && utf8_valid(*e) ? *e : "mp4";
  }
  fs::path out = folder / (stem + "_denoise." + ext);
  for (int n = 1; exists_any(out); ++n) {
    if (n > 9999) return tl::unexpected("every denoise output name for " + stem + " is taken");
    out = folder / (stem + "_denoise_" + std::to_string(n) + "." + ext);
  }
  return out;
}

// The kind check runs before any name is chosen. On failure the partial output is removed and the
// error is the tail of ffmpeg's own messages, or a fixed text when it printed nothing.
Result<std::string> denoise_media_file(const fs::path& path, AppLocale lang) {
  const auto kind = reel_media_kind(path.string());
  if ((kind != ReelMediaKind::Audio && kind != ReelMediaKind::Video) || !is_regular_path(path))
    return tl::unexpected(std::string(lookup_text(lang, TextKey::select_an_audio_or_video)));
  const bool video = kind == ReelMediaKind::Video;
  auto out = denoise_output_path(path, video);
  if (!out) return tl::unexpected(out.error());
  auto r = run_ffmpeg(denoise_args(path, video, *out));
  if (!r) return tl::unexpected(r.error());
  if (r->exit_code == 0 && is_regular_path(*out)) return tr_fmt(lang, TextKey::denoised, {out->string()});
  std::error_code ec;
  fs::remove(*out, ec);
  std::string err;
  // Rewrites the output as valid UTF-8 first, so that the character counting and cutting below
  // cannot split a sequence.
  for (std::size_t pos = 0; pos < r->err.size();) utf8_append(err, utf8_next(r->err, pos));
  std::string_view t = trim(err);
  if (t.empty()) return tl::unexpected(std::string(lookup_text(lang, TextKey::ffmpeg_is_required_to_extract)));
  const std::size_t n = utf8_length(t);
  // Keeps the last 500 characters, where ffmpeg usually states the cause: with 620 characters the
  // first 120 are skipped. The count is in code points, hence the stepping with utf8_next instead
  // of a byte offset.
  std::size_t skip = n > 500 ? n - 500 : 0;
  std::size_t pos = 0;
  while (skip > 0) {
    utf8_next(t, pos);
    --skip;
  }
  return tl::unexpected(std::string(t.substr(pos)));
}

// Builds one chain per part and joins them with amix. A part 0 with start 1500, length 2000 and
// delay 250 becomes "[0:a]atrim=start=1.500:duration=2.000", the format steps, then
// "adelay=250|250[a0];". asetpts restarts the timestamps at zero after the trim, so the delay
// counts from the start of the mix. adelay takes one value per channel, which is why the layout is
// forced to stereo first. A length of 0 is raised to 1 ms.
std::string mix_filter_graph(const std::vector<MixPart>& parts, bool normalize_off) {
  std::string graph, inputs;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    const std::string label = "a" + std::to_string(i);
    const std::string delay = std::to_string(p.delay_ms);
    graph += "[" + std::to_string(i) + ":a]atrim=start=" + ms_as_seconds(p.start_ms) +
             ":duration=" + ms_as_seconds(std::max<std::uint64_t>(p.len_ms, 1)) +
             ",asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:channel_layouts=stereo,aresample=44100,adelay=" + delay +
             "|" + delay + "[" + label + "];";
    inputs += "[" + label + "]";
  }
  // The collected labels, such as "[a0][a1]", must directly precede amix, and their number must
  // equal its inputs value. normalize=0 stops amix from scaling the inputs down.
  graph += inputs + "amix=inputs=" + std::to_string(parts.size()) + ":duration=longest:dropout_transition=0" +
           (normalize_off ? ":normalize=0" : "") + "[out]";
  return graph;
}

// Inputs are added in the order of the parts, because the filter graph refers to them by index.
std::vector<std::string> mix_args(const std::vector<MixPart>& parts, const fs::path& out, bool normalize_off) {
  std::vector<std::string> a{"-y"};
  for (const auto& p : parts) {
    a.push_back("-i");
    a.push_back(ffmpeg_file_arg(p.path));
  }
  a.insert(a.end(), {"-filter_complex", mix_filter_graph(parts, normalize_off), "-map", "[out]", "-c:a", "pcm_s16le"});
  a.push_back(ffmpeg_file_arg(out));
  return a;
}

// The process starts outside the lock, so the mutex is held only for the handover. On false the
// slot is left as it was.
bool spawn_into_slot(const platform::ProcessSpec& spec, ChildSlot& slot) {
  auto child = platform::Process::start(spec);
  if (!child) return false;
  child->close_stdin();
  std::lock_guard lock(slot.mu);
  slot.child = std::move(*child);
  return true;
}

// Call it only after a successful spawn_into_slot: with an empty slot the loop ends only through
// the stop flag. Stop is tested before the exit, so it wins when both have happened. True says
// nothing about the exit code, so the caller has to judge the output file.
bool wait_child_or_stop(ChildSlot& slot, const std::atomic<bool>& stop) {
  std::string out, err;
  for (;;) {
    {
      std::unique_lock lock(slot.mu);
      if (stop.load()) {
        if (slot.child) {
          slot.child->kill();
          // Waiting after the kill reaps the child and makes sure it no longer writes to the
          // output the caller is about to remove.
          slot.child->wait();
          slot.child.reset();
        }
        return false;
      }
      if (slot.child) {
        if (slot.child->poll_exit()) {
          slot.child.reset();
          return true;
        }
        // Drain the pipes so a chatty child never stalls on a full one.
        out.clear();
        err.clear();
        slot.child->read_some(out, err, std::chrono::milliseconds(0));
      }
    }
    // The sleep lies outside the locked block, so other threads can reach the slot between polls;
    // a stop is noticed after about 40 ms at the latest.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

bool mix_audio_tracks(const std::vector<MixPart>& parts, const fs::path& out, ChildSlot& slot,
                      const std::atomic<bool>& stop) {
  if (stop.load()) return false;
  std::error_code ec;
  // An older file at this path would otherwise pass the wav_has_samples test below and be taken
  // for the new mix.
  fs::remove(out, ec);
  // The first attempt asks for an unscaled mix. An ffmpeg whose amix does not know the normalize
  // option fails on it, and the second attempt leaves it out. A child that cannot be started also
  // leads to the next attempt.
  for (bool normalize_off : {true, false}) {
    if (stop.load()) return false;
    auto spec = ffmpeg_command_nostdin();
    auto args = mix_args(parts, out, normalize_off);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    if (spawn_into_slot(spec, slot)) {
      if (!wait_child_or_stop(slot, stop)) {
        fs::remove(out, ec);
        return false;
      }
      if (wav_has_samples(out)) return true;
    }
    fs::remove(out, ec);
  }
  return false;
}

Status copy_file_exclusive(const fs::path& from, const fs::path& to) {
  const files::CopyFailure f = files::copy_file_exclusive(from, to, files::CopyFlush::fsync);
  if (!f) return {};
  return tl::unexpected((f.at_source ? from : to).string() + ": " + errno_text(f.code));
}

// Expects 0 or an errno value from rename_no_replace. EEXIST is reported with the target's path
// because the name is the obstacle; other failures name the source. Only EXDEV, EINVAL and ENOSYS
// lead to the copy, since they mean the rename itself is not possible here.
Status move_file_no_replace(const fs::path& from, const fs::path& to) {
  const int e = files::rename_no_replace(from, to);
  if (e == 0) return {};
  if (e == EEXIST) return tl::unexpected(to.string() + ": " + errno_text(e));
  if (e != EXDEV && e != EINVAL && e != ENOSYS) return tl::unexpected(from.string() + ": " + errno_text(e));
  // Another file system (or one without the no-replace rename): a complete, flushed copy first.
  if (auto c = copy_file_exclusive(from, to); !c) return c;
  if (::unlink(from.c_str()) != 0) return tl::unexpected(from.string() + ": " + errno_text(errno));
  return {};
}

// Works through the paths in order and stops at the first error; files moved before it stay in the
// folder. The returned count covers moved files only, not those skipped because they were already
// there.
Result<std::string> move_files_to_folder(const std::vector<std::string>& paths, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(folder.string() + ": " + ec.message());
  std::uint64_t count = 0;
  for (const auto& src : paths) {
    const fs::path p(src);
    if (p.has_parent_path() && same_media_path(p.parent_path().string(), folder.string())) continue;
    std::string name = path_file_name(src);
    if (name.empty()) name = "file";
    const std::string stem = path_stem(src).empty() ? "file" : path_stem(src);
    const auto ext = path_extension(src);
    fs::path target = folder / name;
    // The name is claimed by the no-replace rename itself, so a file that appears meanwhile is
    // never overwritten: on EEXIST the next number is tried.
    for (std::uint64_t n = 1;; ++n) {
      if (!exists_any(target)) {
        auto moved = move_file_no_replace(p, target);
        if (moved) break;
        // A target that is still absent means the name was not the obstacle, and a missing source
        // cannot be moved under any name, so both end the loop with the error.
        if (!exists_any(target) || !exists_any(p)) return tl::unexpected(moved.error());
      }
      // Numbers go between stem and extension and start at 1: with "a.wav" taken the next tries
      // are "a_1.wav" and "a_2.wav".
      target = folder / (stem + "_" + std::to_string(n) + (ext ? "." + *ext : std::string()));
    }
    ++count;
  }
  return folder.string() + " (" + std::to_string(count) + ")";
}

Status reveal_media_file(const fs::path& path, AppLocale lang) {
  std::error_code ec;
  if (!exists_any(path)) return tl::unexpected(std::string(lookup_text(lang, TextKey::file_no_longer_exists)));
  auto canon = fs::canonical(path, ec);
  // When the path cannot be resolved, as with a dangling link, it is passed on as given.
  return platform::reveal_in_file_manager_checked(ec ? path : canon);
}

std::string export_progress_text(AppLocale lang, std::uint64_t done, std::uint64_t total) {
  return tr_fmt(lang, TextKey::exporting_356, {std::to_string(done), std::to_string(total)});
}

// ---- Export workers ------------------------------------------------------------------------

std::string snap_stem(const MediaSpan& span, std::size_t index) {
  char num[16];
  std::snprintf(num, sizeof num, "%03zu", index);
  // For talk.wav, index 2 and 1500 to 4000 ms this gives "talk_snap002_1.50-4.00s", provided
  // safe_file_stem leaves "talk" unchanged.
  return safe_file_stem(stem_or(span.path, "clip")) + "_snap" + num + "_" + two_decimals(span.start_ms) + "-" +
         two_decimals(span.end_ms) + "s";
}

namespace {

// Asks out_for for a path only just before each cut, when the files of earlier spans are already
// on disk. The first failure ends the run with its error, and WAVs written until then remain. No
// spans give an empty text, not an error.
Result<std::string> export_spans(const std::vector<MediaSpan>& spans, AppLocale lang, const StatusSink& status,
                                 const std::function<Result<fs::path>(const MediaSpan&, std::size_t)>& out_for) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (status) status(export_progress_text(lang, i + 1, spans.size()));
    auto out = out_for(spans[i], i + 1);
    if (!out) return tl::unexpected(out.error());
    auto r = cut_audio_segment(spans[i], *out);
    if (!r) return tl::unexpected(r.error());
    written.push_back(*r);
  }
  return join_lines(written);
}

}  // namespace

Result<std::string> export_clip_audio(const std::vector<MediaSpan>& spans, const fs::path& folder, AppLocale lang,
                                      const StatusSink& status) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(folder.string() + ": " + ec.message());
  return export_spans(spans, lang, status, [&](const MediaSpan& s, std::size_t i) {
    return unique_wav_path(folder, snap_stem(s, i));
  });
}

Result<std::string> export_comp_parts(const std::vector<MediaSpan>& spans, AppLocale lang, const StatusSink& status) {
  return export_spans(spans, lang, status, [&](const MediaSpan& s, std::size_t i) {
    return unique_wav_path(parent_or_current(s.path), snap_stem(s, i));
  });
}

Result<std::string> export_clip_parts(const std::vector<MediaSpan>& spans, AppLocale lang, const StatusSink& status) {
  // The index is ignored, so several spans of one source ask for the same stem and depend on
  // unique_wav_path to tell them apart.
  return export_spans(spans, lang, status, [&](const MediaSpan& s, std::size_t) {
    return unique_wav_path(parent_or_current(s.path), safe_file_stem(stem_or(s.path, "clip")) + "_clip");
  });
}

Result<std::string> export_composition(const std::vector<MediaSpan>& spans, std::string_view name, AppLocale lang,
                                       const StatusSink& status) {
  // Must come before front(), which is undefined on an empty vector.
  if (spans.empty()) return tl::unexpected(std::string("empty composition"));
  auto out = unique_wav_path(parent_or_current(spans.front().path), safe_file_stem(name));
  if (!out) return tl::unexpected(out.error());
  return concat_media(spans, *out, lang, status);
}

// Inside single quotes the list format has no escape, so a quote closes the string, adds an
// escaped quote and opens it again: it's.wav becomes file 'it'\''s.wav'. The list is read line by
// line, so a line break cannot be carried.
Result<std::string> concat_list_line(const fs::path& part) {
  const std::string s = part.string();
  if (s.find_first_of("\r\n") != std::string::npos) return tl::unexpected("a path with a line break: " + s);
  std::string line = "file '";
  for (char c : s) {
    if (c == '\'') line += "'\\''";
    else line += c;
  }
  return line + "'";
}

namespace {

// Run without an output file, ffmpeg prints the stream details to its error output and exits with
// a failure, so the exit code is ignored here. From "Audio: pcm_s16le, 44100 Hz" it returns 44100;
// only the first audio stream counts.
std::optional<int> audio_sample_rate(const std::string& path) {
  auto r = run_ffmpeg({"-hide_banner", "-i", ffmpeg_file_arg(path)});
  if (!r) return std::nullopt;
  static const std::regex kRate(R"(Audio: [^\n]*?, (\d+) Hz)");
  std::smatch m;
  if (std::regex_search(r->err, m, kRate)) return std::stoi(m[1]);
  return std::nullopt;
}

}  // namespace

// Cuts each span to a WAV, lists the parts and joins them by stream copy. The cuts keep the
// source's sample rate and a copy cannot convert it, so differing rates are refused before any
// work starts. A source whose rate cannot be read does not take part in that comparison.
Result<std::string> concat_media(const std::vector<MediaSpan>& spans, const fs::path& out, AppLocale lang,
                                 const StatusSink& status) {
  if (spans.empty()) return tl::unexpected(std::string("empty composition"));
  if (exists_any(out)) return tl::unexpected(out.string() + " exists already");
  std::set<int> rates;
  for (const auto& s : spans)
    if (auto r = audio_sample_rate(s.path)) rates.insert(*r);
  if (rates.size() > 1) return tl::unexpected(std::string("sample rates differ"));
  auto dir = reel_temp_path("framereel-", "");
  if (!dir) return tl::unexpected(dir.error());
  std::error_code ec;
  // create_directory returns false for a directory that already exists, so one made by someone
  // else is never used, nor deleted by the cleanup below.
  if (!fs::create_directory(*dir, ec) || ec) return tl::unexpected(dir->string() + ": " + ec.message());
  fs::permissions(*dir, fs::perms::owner_all, ec);
  // Removes the folder with its parts and list on each return from here on, success included; the
  // joined file is written to out, not into the folder.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } cleanup{*dir};
  std::string list;
  // The join counts as a step of its own: three spans report 1 to 3 of 4, then 4 of 4.
  const std::size_t total = spans.size() + 1;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (status) status(export_progress_text(lang, i + 1, total));
    char name[32];
    std::snprintf(name, sizeof name, "part_%03zu.wav", i + 1);
    auto r = cut_audio_segment(spans[i], *dir / name);
    if (!r) return tl::unexpected(r.error());
    auto line = concat_list_line(*dir / name);
    if (!line) return tl::unexpected(line.error());
    list += *line + "\n";
  }
  if (status) status(export_progress_text(lang, total, total));
  {
    // The enclosing block closes the list before ffmpeg opens it, and the checked flush catches a
    // full disk.
    std::ofstream f(*dir / "concat.txt", std::ios::binary);
    f << list;
    if (!f.flush()) return tl::unexpected(std::string("cannot write the concat list"));
  }
  // "-safe 0" lets the list name absolute paths. There is no -y, so with stdin off ffmpeg refuses
  // an output that appeared after the check at the top.
  auto r = run_ffmpeg({"-f", "concat", "-safe", "0", "-i", ffmpeg_file_arg(*dir / "concat.txt"), "-c", "copy",
                       ffmpeg_file_arg(out)});
  if (!r) return tl::unexpected(r.error());
  if (r->exit_code != 0 || !wav_has_samples(out)) return tl::unexpected(std::string("ffmpeg concat failed"));
  return out.string();
}

Result<std::string> grab_frame(const fs::path& media, std::uint64_t at_ms, const StatusSink& status) {
  if (!is_regular_path(media)) return tl::unexpected(std::string("source missing"));
  if (status) status({});
  const fs::path folder = parent_or_current(media);
  const std::string stem = safe_file_stem(stem_or(media, "frame")) + "_frame_" + std::to_string(at_ms);
  fs::path out = folder / (stem + ".png");
  for (std::uint32_t n = 1; exists_any(out); ++n) {
    if (n > kMaxNameNumber) return tl::unexpected(std::string("every frame name is taken"));
    out = folder / (stem + "_" + std::to_string(n) + ".png");
  }
  // Seeking before -i jumps close to the position instead of decoding everything up to it. -update
  // 1 lets the image writer use a plain file name instead of a numbered pattern.
  auto r = run_ffmpeg({"-ss", ms_as_seconds(at_ms), "-i", ffmpeg_file_arg(media), "-frames:v", "1", "-update", "1",
                       ffmpeg_file_arg(out)});
  // The exit code alone is not enough: a position past the last frame can end normally without
  // writing a picture.
  if (!r || r->exit_code != 0 || !is_regular_path(out)) {
    std::error_code ec;
    fs::remove(out, ec);
    return tl::unexpected(std::string("ffmpeg frame grab failed"));
  }
  return out.string();
}

}  // namespace wd::frame_reel
