/*
 * Runs one command line for the agent and turns the result into text. run_command checks the
 * command and its folder, writes a script, starts bash on it, and reads both streams in one loop
 * until the command ends, is stopped or runs out of time. The kept bytes then go through
 * decode_command_output and cap_command_text, in that order, since the cap cuts on UTF-8
 * boundaries. parse_exit_code reads the code back from the finished text, so the "exit=" prefix
 * must stay the same in both functions.
 */
#include "agent_desk/shell_tool.hpp"

#include "agent_desk/checkpoints.hpp"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace wd::agent_desk {

using json = nlohmann::ordered_json;
namespace tt = tooltext;

namespace {

// Matched as plain substrings of the lower-cased command, so entries must be lower case; "mkfs"
// also stops "mkfs.ext4".
constexpr std::string_view kSandboxDenylist[] = {"rm -rf /", "mkfs", "format c:", ":(){", "shutdown", "reboot", "diskpart"};
// Variables of our own environment the command gets; nothing else is inherited.
constexpr const char* kOwnVars[] = {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "TZ"};

std::string iconv_decode(std::string_view bytes, const char* from) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return tt::lossy_utf8(bytes);
  std::string out;
  // The bytes to skip after a bad sequence: one for GB18030, two for UTF-16, so that the code
  // units after it stay aligned.
  const std::size_t unit = std::strcmp(from, "GB18030") == 0 ? 1 : 2;
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  char buf[4096];
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof buf;
    std::size_t r = ::iconv(cd, &in, &left, &o, &room);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1)) {
      // The output buffer is full, the input is not bad: `in` and `left` have moved on, so the
      // next round continues with an empty buffer.
      if (errno == E2BIG) continue;
      // A malformed or cut sequence: one replacement character, then go on after it.
      out += "\xEF\xBF\xBD";
      // A UTF-16 stream of odd length ends in a single byte; without the minimum, `left` would
      // wrap below zero and the loop would run past the input.
      const std::size_t skip = std::min(unit, left);
      in += skip;
      left -= skip;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

// The order matters: valid UTF-8 is returned unchanged, byte order marks are tried next, and
// GB18030 takes whatever is left, since nothing in the bytes has told the encoding by then.
std::string decode_command_output(std::string_view b) {
  if (b.empty()) return {};
  if (utf8_valid(b)) return std::string(b);
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) return tt::lossy_utf8(b.substr(3));
  if (b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) return iconv_decode(b.substr(2), "UTF-16LE");
  if (b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) return iconv_decode(b.substr(2), "UTF-16BE");
  return iconv_decode(b, "GB18030");
}

std::string cap_command_text(std::string text, std::size_t dropped_before) {
  if (text.size() <= kShellTextCap && dropped_before == 0) return text;
  std::size_t keep = tt::utf8_floor(text, kShellTextCap);
  // Counts both the bytes cut here and those dropped while reading: 80,010 ASCII bytes with 5
  // dropped earlier keep 80,000 and report 15.
  const std::size_t cut = text.size() - keep + dropped_before;
  text.resize(keep);
  return text + "…\n[truncated " + std::to_string(cut) + " bytes]";
}

Result<std::string> run_command(const std::string& root, const EnvMap& env, const AgentDeskSettings& settings,
                                const json& args, const std::atomic<bool>* cancel, const ShellOptions& options) {
  const json* cmd = nullptr;
  if (args.is_object())
    for (const char* k : {"command", "cmd", "shell"})
      if (auto it = args.find(k); it != args.end()) {
        // The first key that is present wins, even with a wrong type: a numeric "command" beside a
        // good "cmd" ends in the missing-argument error.
        cmd = &*it;
        break;
      }
  if (!cmd || !cmd->is_string()) return fail("missing arg `command`");
  // The denylists below look at the expanded text, which is also what goes into the script.
  const std::string expanded = expand_env_refs(cmd->get<std::string>(), env);
  const std::string lower = tt::lower_ascii(expanded);
  for (auto d : kSandboxDenylist)
    if (lower.find(d) != std::string::npos) return fail("command blocked by sandbox denylist (`" + std::string(d) + "`)");
  for (const auto& entry : settings.command_denylist) {
    const std::string_view t = tt::trim(entry);
    // An empty entry is found in every string and would block every command.
    if (t.empty()) continue;
    if (lower.find(tt::lower_ascii(t)) != std::string::npos)
      return fail("command blocked by user denylist (`" + std::string(t) + "`)");
  }
  std::string cwd_rel = ".";
  if (args.is_object())
    if (auto it = args.find("cwd"); it != args.end() && it->is_string()) cwd_rel = it->get<std::string>();
  auto cwd = resolve_existing_path(root, cwd_rel);
  if (!cwd) return fail(cwd.error());
  {
    std::error_code ec;
    fs::path rc = fs::canonical(root, ec);
    if (ec) rc = root;
    if (!path_within(rc, *cwd)) return fail("cwd escapes project root");
  }
  const std::string body(tt::trim(expanded));

  // The script goes below the working folder's `.agentdesk/tmp`, written through no link: a
  // `.agentdesk` that is a link is refused and named.
  if (auto made = ensure_agent_folder(*cwd); !made) return fail(made.error());
  const std::string script_name = "run_" + std::to_string(::getpid()) + "_" + std::to_string(now_ms()) + ".sh";
  const fs::path script = *cwd / ".agentdesk" / "tmp" / script_name;
  {
    // Standard input is /dev/null for everything the script starts.
    std::string content = "exec </dev/null\n" + body;
    if (content.empty() || content.back() != '\n') content += '\n';
    if (auto s = write_agent_file(*cwd, "tmp/" + script_name, content, 0600); !s) return fail("write script: " + s.error());
  }
  auto remove_script = [&] {
    std::error_code rec;
    fs::remove(script, rec);
  };

  platform::ProcessSpec spec;
  spec.argv = {"bash", "--noprofile", "--norc", script.string()};
  spec.cwd = *cwd;
  spec.own_process_group = true;
  // The command and every program it starts end with Workdeck however Workdeck ends (a kill
  // included), and programs it leaves running end with it.
  spec.end_with_parent = true;
  // The environment from nothing: the turn's variables without keys, then ours.
  for (const auto& [k, v] : env)
    if (std::find(options.hidden_vars.begin(), options.hidden_vars.end(), k) == options.hidden_vars.end())
      spec.env[k] = v;
  spec.env["PYTHONUTF8"] = "1";
  spec.env["PYTHONIOENCODING"] = "utf-8";
  // Our own value replaces one the turn set, and a name that we lack is removed even if the turn
  // set it, so a turn's PATH never reaches the command.
  for (const char* name : kOwnVars) {
    if (const char* v = std::getenv(name))
      spec.env[name] = v;
    else
      spec.env.erase(name);
  }
  // The other names of our environment are listed for removal, so the command is left with the
  // entries of spec.env.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string key(entry.substr(0, entry.find('=')));
    if (!spec.env.count(key)) spec.env_remove.push_back(key);
  }
  auto started = platform::Process::start(spec);
  if (!started) {
    remove_script();
    return fail(started.error());
  }
  platform::Process& proc = *started;
  const auto start = std::chrono::steady_clock::now();
  // A limit of 0 counts as one second.
  const auto limit = std::chrono::seconds(std::max<std::uint64_t>(settings.command_timeout_secs, 1));
  std::string out, err;
  std::size_t out_dropped = 0, err_dropped = 0;
  // Bytes over the limit are counted but thrown away, and reading goes on so that a full pipe
  // cannot block the command. With 1,048,570 bytes kept, a chunk of 10 adds 6 and counts 4 as
  // dropped.
  auto keep = [](std::string& buf, std::size_t& dropped, std::string& chunk) {
    const std::size_t room = buf.size() < kShellStreamKeep ? kShellStreamKeep - buf.size() : 0;
    if (chunk.size() <= room) {
      buf += chunk;
    } else {
      buf.append(chunk, 0, room);
      dropped += chunk.size() - room;
    }
    chunk.clear();
  };
  // Asks with TERM, looks every 20 ms for an exit until the grace time is over, then sends KILL in
  // either case before it collects the process and removes the script.
  auto end_group = [&] {
    proc.terminate();
    const auto t0 = std::chrono::steady_clock::now();
    while (!proc.poll_exit() && std::chrono::steady_clock::now() - t0 < options.kill_grace)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    proc.kill();
    proc.wait();
    remove_script();
  };
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  while (true) {
    std::string o, e;
    const bool open = proc.read_some(o, e, std::chrono::milliseconds(50));
    keep(out, out_dropped, o);
    keep(err, err_dropped, e);
    if (!exited_at && proc.poll_exit()) exited_at = std::chrono::steady_clock::now();
    // A program the command left running may hold the streams open: read a moment longer.
    if (!open || (exited_at && std::chrono::steady_clock::now() - *exited_at > std::chrono::milliseconds(300))) break;
    // Once the command has exited, only leftover output is read: a Stop or time-out now would
    // throw away a finished result.
    if (exited_at) continue;
    if (cancel && cancel->load()) {
      end_group();
      return fail("command cancelled");
    }
    if (std::chrono::steady_clock::now() - start > limit) {
      end_group();
      return fail("command timed out after " + std::to_string(settings.command_timeout_secs) + "s");
    }
  }
  const int code = proc.wait();
  // Programs the command left running in its group end with it: nothing writes into the project
  // once its changes are recorded.
  proc.kill();
  remove_script();
  return "exit=" + std::to_string(code) + "\n--- stdout ---\n" + cap_command_text(decode_command_output(out), out_dropped) +
         "\n--- stderr ---\n" + cap_command_text(decode_command_output(err), err_dropped);
}

// Looks at each line in turn and takes the first whose value fits: "exit=abc" is passed over,
// "exit=-2" gives -2.
std::int32_t parse_exit_code(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("exit=", 0) == 0) {
      std::string_view v = tt::trim(line.substr(5));
      std::size_t p = 0;
      bool neg = false;
      if (p < v.size() && (v[p] == '+' || v[p] == '-')) neg = v[p++] == '-';
      // At most 11 digits, which stoll can hold, so it does not throw; the range check after it
      // then refuses values such as 3000000000.
      if (p < v.size() && std::all_of(v.begin() + p, v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          v.size() - p <= 11) {
        long long n = std::stoll(std::string(v.substr(p)));
        if (neg) n = -n;
        if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return -1;
}

}  // namespace wd::agent_desk
