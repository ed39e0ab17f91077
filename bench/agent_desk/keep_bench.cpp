// A no-op run_command (`true`) in a project where nothing changed (100,000 files in 1,000
// folders), through the tool dispatcher with the turn's checkpoint open: the keep of the whole
// project before it, its mark, bash, the look at what changed after it; the keep and look alone;
// and the first keep after a start (the project's last keep read from its file).
// Both against `find PROJECT -printf '%s %T@ %i\n' > /dev/null`, which reads the same names and
// the same facts of each. The project once on disk and once on a tmpfs; each side's median of
// alternated rounds (the side that goes first swaps), with the quartiles; the goal is at most 3
// times find.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/project_keep.hpp"
#include "agent_desk/tools.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"

extern char** environ;

namespace {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100000;
constexpr int kPerFolder = 100;

using wd::bench::Rounds;

void make_project(const fs::path& root) {
  std::string body;
  for (int l = 0; l < 20; ++l) body += "line " + std::to_string(l) + " of a source file in the project\n";
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / ("src" + std::to_string(i / kPerFolder));
    if (i % kPerFolder == 0) fs::create_directories(dir);
    std::ofstream(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << "// " << i << "\n" << body;
  }
}

double keep_seconds(const fs::path& project) {
  const auto t0 = Clock::now();
  auto before = ad::keep_project(project);
  if (!before) {
    std::fprintf(stderr, "keep: %s\n", before.error().c_str());
    std::exit(1);
  }
  auto after = ad::look_at_project(project, *before);
  if (!after || after->entries.size() != before->entries.size()) {
    std::fprintf(stderr, "look: %s\n", after ? "the project changed" : after.error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The turn a command runs in: one project, one chat, its checkpoint open.
struct Turn {
  ad::AgentDeskStore store;
  std::atomic<bool> cancel{false};
  ad::ToolContext ctx;
  std::optional<ad::TurnCheckpoint> checkpoint;
  explicit Turn(const fs::path& folder) {
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.folder = folder.string();
    store.projects.push_back(p);
    ctx.store = &store;
    ctx.project_id = "proj_1";
    ctx.chat_id = "chat_1";
    ctx.cancel = &cancel;
    ctx.allow = ad::AlwaysAllowPrefs{true, true, false, false};
    auto ck = ad::begin_checkpoint(folder, "chat_1");
    if (!ck) {
      std::fprintf(stderr, "checkpoint: %s\n", ck.error().c_str());
      std::exit(1);
    }
    checkpoint = std::move(*ck);
    ctx.checkpoint = &*checkpoint;
  }
};

double command_seconds(Turn& turn) {
  const auto t0 = Clock::now();
  auto r = ad::execute_tool(turn.ctx, {"run_command", {{"command", "true"}}});
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r.ok || !turn.checkpoint->manifest.files.empty()) {
    std::fprintf(stderr, "run_command: %s\n", r.text.c_str());
    std::exit(1);
  }
  return secs;
}

double find_seconds(const fs::path& project) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string dir = project.string();
  std::string format = "%s %T@ %i\n";
  char* argv[] = {const_cast<char*>("find"), dir.data(), const_cast<char*>("-printf"), format.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
    std::perror("find");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  return secs;
}

void run(const char* where, const fs::path& project, int rounds) {
  make_project(project);
  (void)keep_seconds(project);  // the first keep copies the project; what is measured is a keep after it
  Turn turn(project);
  Rounds command, keep, first, find;
  auto first_seconds = [&] {
    ad::forget_kept_in_memory();  // as at a start of Workdeck
    return keep_seconds(project);
  };
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      command.v.push_back(command_seconds(turn));
      keep.v.push_back(keep_seconds(project));
      first.v.push_back(first_seconds());
      find.v.push_back(find_seconds(project));
    } else {
      find.v.push_back(find_seconds(project));
      first.v.push_back(first_seconds());
      keep.v.push_back(keep_seconds(project));
      command.v.push_back(command_seconds(turn));
    }
  }
  std::printf("no-op run_command in %d files %s, median of %d alternated rounds (quartiles)\n", kFiles, where, rounds);
  auto line = [](const char* what, const Rounds& r) {
    std::printf("  %-26s %7.2f ms (%.2f .. %.2f)\n", what, r.median() * 1000, r.q(1) * 1000, r.q(3) * 1000);
  };
  line("find -printf:", find);
  line("run_command `true`:", command);
  line("its keep and look alone:", keep);
  line("first keep after a start:", first);
  std::printf("  ratio of medians, run_command / find: %.2f (goal <= 3.00)\n", command.median() / find.median());
  std::printf("  ratio of medians, keep and look / find: %.2f\n", keep.median() / find.median());
  std::printf("  ratio of medians, first keep after a start / find: %.2f (goal <= 3.00)\n", first.median() / find.median());
  std::error_code ec;
  fs::remove_all(project, ec);
}

}  // namespace

int main() {
  wd::bench::RunFolder data("wd_keep_bench_data");
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  {
    wd::bench::RunFolder disk("wd_keep_bench");
    run("on disk", disk / "project", 11);
  }
  if (::access("/dev/shm", W_OK) == 0) {
    const fs::path shm = fs::path("/dev/shm") / ("wd_keep_bench_" + std::to_string(::getpid()));
    run("on tmpfs", shm, 11);
  }
  return 0;
}
