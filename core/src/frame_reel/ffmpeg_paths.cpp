/*
 * Locates the ffmpeg programs, runs them under an optional per-thread cancel flag, and supplies
 * the path, name and temporary-file helpers around them. ToolCancelScope sets the flag that
 * run_reel_tool reads on the same thread, so callers in between need not pass it along. The name
 * helpers build on each other: path_file_name feeds path_extension, both feed path_stem, and that
 * feeds sort_key_of_name. The functions that pick new file names only return a path and leave
 * creating the file to the caller.
 */
#include "frame_reel/ffmpeg_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "common/text.hpp"
#include "frame_reel/wav_reader.hpp"
#include "platform/child_process.hpp"
#include "lists/filter.hpp"
#include "common/text_compare.hpp"

namespace wd::frame_reel {

namespace {

// The error_code form does not throw for an unreadable or absent path; it just counts as no match.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> own_exe_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string find_ffmpeg_in(std::string_view program, const std::optional<fs::path>& own_dir,
                           std::string_view path_env) {
  const std::string name(program);
  if (own_dir && is_regular(*own_dir / name)) return (*own_dir / name).string();
  std::size_t pos = 0;
  // The bound includes the end of the string, so the last entry is handled without a trailing
  // colon; pos then becomes size + 1 and ends the loop. Empty entries, which shells read as the
  // current folder, are skipped.
  while (pos <= path_env.size()) {
    auto end = path_env.find(':', pos);
    if (end == std::string_view::npos) end = path_env.size();
    auto dir = path_env.substr(pos, end - pos);
    if (!dir.empty() && is_regular(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    pos = end + 1;
  }
  for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    if (is_regular(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return name;
}

std::string find_ffmpeg_dir(std::string_view program) {
  const char* path = std::getenv("PATH");
  return find_ffmpeg_in(program, own_exe_dir(), path ? path : "");
}

platform::ProcessSpec ffmpeg_command_nostdin() {
  platform::ProcessSpec spec;
  spec.argv = {find_ffmpeg_dir("ffmpeg"), "-nostdin"};
  return spec;
}

namespace {
// One pointer per thread, so jobs running side by side each see their own flag. It is not owned:
// the flag must outlive the scope that set it.
thread_local const std::atomic<bool>* t_tool_cancel = nullptr;
}  // namespace

// Remembers the outer flag, so scopes can nest. They must end in reverse order and on the thread
// that made them.
ToolCancelScope::ToolCancelScope(const std::atomic<bool>& cancel) : previous_(t_tool_cancel) {
  t_tool_cancel = &cancel;
}
ToolCancelScope::~ToolCancelScope() { t_tool_cancel = previous_; }

Result<platform::ProcessResult> run_reel_tool(const platform::ProcessSpec& spec) {
  if (!t_tool_cancel) return platform::run_process(spec);
  auto r = platform::run_child(spec, *t_tool_cancel);
  if (!r) return tl::unexpected(r.error());
  // A cancelled run becomes an error, so that a caller does not take the output of a killed tool
  // for a finished one.
  if (r->cancelled) return tl::unexpected(std::string("cancelled"));
  return std::move(r->result);
}

std::string ffmpeg_file_arg(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  // When the current folder cannot be determined, the path is used as given instead of failing.
  if (ec) abs = path;
  return "file:" + abs.lexically_normal().string();
}

bool same_media_path(std::string_view a, std::string_view b) {
  return strip_trailing_slashes(a) == strip_trailing_slashes(b);
}

// The character after the folder's name must be a slash, so "/media/ab" is not below "/media/a".
// The root needs its own case because it already ends in the slash that the general test looks
// for.
bool path_within(std::string_view path, std::string_view deleted, bool deleted_is_folder) {
  if (same_media_path(path, deleted)) return true;
  if (!deleted_is_folder) return false;
  const auto p = strip_trailing_slashes(path);
  const auto d = strip_trailing_slashes(deleted);
  if (d == "/") return p.size() > 1 && p.front() == '/';
  return p.size() > d.size() + 1 && p.substr(0, d.size()) == d && p[d.size()] == '/';
}

std::optional<std::string> path_extension(std::string_view path) {
  const std::string name = path_file_name(path);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension. A trailing dot gives an empty extension,
  // which differs from none: path_stem then still removes the dot.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string path_file_name(std::string_view path) {
  const auto p = strip_trailing_slashes(path);
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string path_stem(std::string_view path) {
  std::string name = path_file_name(path);
  // Drops the extension and its dot only, so "take.1.wav" gives "take.1".
  if (auto ext = path_extension(path)) name.resize(name.size() - ext->size() - 1);
  return name;
}

std::string sort_key_of_name(std::string_view file_name, const std::vector<std::string>& prefixes) {
  const std::string stem = path_stem(file_name);
  std::size_t best = 0;
  for (const auto& raw : prefixes) {
    const auto pre = trim(raw);
    // Skipping anything not longer than the best match makes the result independent of list order:
    // with "Cam_" and "Cam_A_", "Cam_A_Take.wav" gives "take" either way.
    if (pre.empty() || pre.size() > stem.size() || pre.size() <= best) continue;
    if (std::string_view(stem).substr(0, pre.size()) == pre) best = pre.size();
  }
  return ascii_lower(std::string_view(stem).substr(best));
}

// An empty value is found in any text, so Contains, StartsWith and EndsWith then match every
// subject and NotContains matches none.
bool cond_matches(lists::FilterOp op, std::string_view subject, std::string_view value) {
  const std::string s = lists::to_lower_full(subject);
  const std::string v = lists::to_lower_full(value);
  switch (op) {
    case lists::FilterOp::Contains: return s.find(v) != std::string::npos;
    case lists::FilterOp::NotContains: return s.find(v) == std::string::npos;
    case lists::FilterOp::StartsWith: return s.starts_with(v);
    case lists::FilterOp::EndsWith: return s.ends_with(v);
    case lists::FilterOp::IsEmpty: return lists::trim_unicode(s).empty();
    case lists::FilterOp::IsNotEmpty: return !lists::trim_unicode(s).empty();
  }
  return false;
}

// Each replaced character is a single ASCII byte, so multi-byte UTF-8 characters pass through
// intact. "a/b:c" becomes "a_b_c".
std::string safe_file_stem(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  if (trim(out).empty()) return "reel";
  return out;
}

bool wav_has_samples(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // 44 bytes is the size of a plain PCM WAV header, so a file no larger than that holds no sound.
  if (ec || size <= 44) return false;
  // ffmpeg's header carries an INFO list, so the size alone passes an empty file: the data chunk
  // of a RIFF/WAVE file must hold bytes.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  auto layout = read_wav_layout(f);
  std::fclose(f);
  if (!layout) return true;  // not RIFF/WAVE: the size is all we know
  return layout->data_found && layout->data_size > 0;
}

Result<fs::path> unique_wav_path(const fs::path& folder, std::string_view stem) {
  // Looks at the entry itself without following links, so a dangling link counts as taken. So does
  // an entry whose status cannot be read, since only a definite "not found" is free.
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
  };
  fs::path candidate = folder / (std::string(stem) + ".wav");
  for (std::uint32_t n = 1; taken(candidate); ++n) {
    // Checked before the name is built, so "_99999" is the last one tried.
    if (n > kMaxNameNumber) return tl::unexpected("every output name for " + std::string(stem) + " is taken");
    candidate = folder / (std::string(stem) + "_" + std::to_string(n) + ".wav");
  }
  return candidate;
}

Result<fs::path> reel_private_temp_dir() {
  const fs::path dir = platform::temp_dir() / ("workdeck-reel-" + std::to_string(::getuid()));
  // An existing folder is the normal case after the first use; the checks below decide whether it
  // may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected("cannot create " + dir.string() + ": " + std::generic_category().message(errno));
  struct stat st {};
  // lstat reports a link as a link, where stat would describe its target and let it pass the
  // folder test.
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected("cannot read " + dir.string());
  // Someone else's folder, or a link planted in the shared temporary folder, is never used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return tl::unexpected(dir.string() + " is not a private folder of this user");
  // Comes after the owner check, so only this user's own folder has its mode changed. An earlier
  // folder with group or other access is narrowed to 0700.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return tl::unexpected("cannot make " + dir.string() + " private");
  return dir;
}

Result<fs::path> reel_temp_path(std::string_view prefix, std::string_view suffix) {
  auto dir = reel_private_temp_dir();
  if (!dir) return tl::unexpected(dir.error());
  // Seeded once per thread, so threads share no generator state and need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ (std::uint64_t(std::random_device{}()) << 32)};
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Bounded, so a folder whose entries cannot be examined ends in an error rather than an endless
  // loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) name += kDigits[rng() % 36];
    name += suffix;
    std::error_code ec;
    if (fs::symlink_status(*dir / name, ec).type() == fs::file_type::not_found) return *dir / name;
  }
  return tl::unexpected(std::string("no free temporary name"));
}

}  // namespace wd::frame_reel
