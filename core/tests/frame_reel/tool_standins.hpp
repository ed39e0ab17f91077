#pragma once
// Stand-ins for the downloaded speech programs, built at test time: a small C program in bin/
// linked against a library in lib/ without a run path (so it starts only when ../lib reaches the
// loader) that hands its arguments to a bash script of the same name + ".sh" beside it. The
// scripts take the real programs' command lines and do the work with espeak-ng and sox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wd::reel_test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) ::chmod(p.c_str(), 0755);
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command line; the test fails when it does not exit with 0.
inline void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The separator: writes the input's left channel as vocals and its right one as the rest.
// SEPARATOR_FAIL=<code> writes SEPARATOR_ERR to stderr and exits with the code;
// SEPARATOR_KILL=1 ends it with SIGKILL.
inline constexpr const char* kSeparatorScript = R"(#!/bin/bash
for a in "$@"; do
  case "$a" in
    --spleeter-vocals=*) v="${a#*=}" ;;
    --spleeter-accompaniment=*) acc="${a#*=}" ;;
    --input-wav=*) in="${a#*=}" ;;
    --output-vocals-wav=*) fg="${a#*=}" ;;
    --output-accompaniment-wav=*) bg="${a#*=}" ;;
    --num-threads=1) ;;
    *) echo "unknown argument $a" >&2; exit 2 ;;
  esac
done
[ -f "$v" ] && [ -f "$acc" ] || { echo "model file missing" >&2; exit 3; }
printf 'PATH=%s\n' "$PATH" > "$(dirname "$0")/env.log"
[ -n "$SEPARATOR_KILL" ] && kill -KILL $$
if [ -n "$SEPARATOR_FAIL" ]; then printf '%s' "$SEPARATOR_ERR" >&2; exit "$SEPARATOR_FAIL"; fi
sox "$in" "$fg" remix 1 && sox "$in" "$bg" remix 2
)";

// The speech program: checks every --zipvoice-* file and speaks the last argument.
inline constexpr const char* kTtsScript = R"(#!/bin/bash
out=""
for a in "$@"; do
  case "$a" in
    --zipvoice-data-dir=*) [ -d "${a#*=}" ] || { echo "no data dir ${a#*=}" >&2; exit 4; } ;;
    --zipvoice-*=*) [ -f "${a#*=}" ] || { echo "no file ${a#*=}" >&2; exit 4; } ;;
    --output-filename=*) [ -z "$out" ] && out="${a#*=}" ;;
  esac
done
espeak-ng -w "$out" -- "${@: -1}"
)";

// whisper-cli -m MODEL -f WAV (-otxt|-osrt) -of BASE -l auto -np, answered with pocketsphinx.
inline constexpr const char* kWhisperScript = R"SH(#!/bin/bash
[ "$1" = "-m" ] && [ -f "$2" ] || { echo "bad model $2" >&2; exit 2; }
[ "$3" = "-f" ] && [ -f "$4" ] || { echo "bad input $4" >&2; exit 2; }
kind="$5"; [ "$6" = "-of" ] || exit 2; base="$7"
[ "$8 $9 ${10}" = "-l auto -np" ] || { echo "bad tail" >&2; exit 2; }
text="$(pocketsphinx_continuous -infile "$4" 2>/dev/null | tr '\n' ' ')"
case "$kind" in
  -otxt) printf ' %s \n\n' "$text" > "$base.txt" ;;
  -osrt) printf '1\n00:00:00,000 --> 00:00:03,000\n%s\n\n' "$text" > "$base.srt" ;;
  *) exit 3 ;;
esac
)SH";

// Builds <dir>/bin/<name> (+ <name>.sh running `script`) linked against <dir>/lib/libwdstandin.so.
inline void build_linked_standin(const fs::path& dir, const std::string& name, const std::string& script) {
  const fs::path src = dir / "src";
  write_text(src / "lib.c", "int wd_standin_lib(void) { return 42; }\n");
  write_text(src / "main.c", R"(#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
extern int wd_standin_lib(void);
int main(int argc, char** argv) {
  if (wd_standin_lib() != 42) return 9;
  char script[4096];
  snprintf(script, sizeof script, "%s.sh", argv[0]);
  char** args = calloc((size_t)argc + 2, sizeof *args);
  args[0] = "bash";
  args[1] = script;
  for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];
  execv("/bin/bash", args);
  return 127;
}
)");
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "lib");
  const std::string lib = (dir / "lib").string();
  sh("cc -shared -fPIC -o '" + lib + "/libwdstandin.so' '" + (src / "lib.c").string() + "'");
  sh("cc -o '" + (dir / "bin" / name).string() + "' '" + (src / "main.c").string() + "' -L'" + lib +
     "' -lwdstandin -Wl,--disable-new-dtags");
  write_text(dir / "bin" / (name + ".sh"), script, true);
  fs::remove_all(src);
}

}  // namespace wd::reel_test
