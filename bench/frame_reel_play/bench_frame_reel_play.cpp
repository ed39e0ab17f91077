// FrameReel playback beside ffplay, in the same run and in alternated rounds: the CPU of the whole
// program (its threads and its children) while the slicer plays a 30 s sound, and while Video
// edit plays a 30 fps clip, against ffplay playing the same file in a window of the same size.
//
// Needs an X display of 1280×800 (the program's window fills it) with xdotool, ffmpeg and ffplay:
//
//   Xvfb :50 -screen 0 1280x800x24 & DISPLAY=:50 bench_frame_reel_play [rounds [program]]
//
// (another build of the program can be given, to compare it in the same way).
// Both sides play through SDL's audio; without SDL_AUDIODRIVER set, both get its "dummy" output,
// which takes the samples at the sound's pace as a device would. Each round measures one side for
// 10 s of playback, the other then the same; the side that goes first swaps every round. The
// figure is the ratio of the medians (the goal is 2 or less), with each side's quartiles.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp.hpp"
#include "bench_timing.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kMeasureSeconds = 10.0;

double ticks_per_second() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// utime + stime (and, with `children`, cutime + cstime) of a process in clock ticks; none once gone.
std::optional<double> process_ticks(int pid, bool children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string x; fields >> x;) f.push_back(x);
  if (f.size() < 15) return std::nullopt;
  // Fields after the name start at the state (field 3): utime is field 14.
  double t = std::stod(f[11]) + std::stod(f[12]);
  if (children) t += std::stod(f[13]) + std::stod(f[14]);
  return t;
}

int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  int ppid = -1;
  fields >> state >> ppid;
  return ppid;
}

// Every process below `root` (children, grandchildren ...).
std::vector<int> descendants(int root) {
  std::vector<std::pair<int, int>> all;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    all.emplace_back(pid, parent_of(pid));
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == out[i]) out.push_back(pid);
  out.erase(out.begin());
  return out;
}

// The CPU seconds of a process tree over kMeasureSeconds of wall time: the root's own and its
// reaped children's, and every live descendant's (new ones counted whole).
double tree_cores(int root) {
  std::vector<std::pair<int, double>> before;
  for (int p : descendants(root))
    if (auto t = process_ticks(p, false)) before.emplace_back(p, *t);
  const double root_before = process_ticks(root, true).value_or(0);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
  const double wall = wd::bench::seconds_since(t0);
  double used = process_ticks(root, true).value_or(root_before) - root_before;
  for (int p : descendants(root)) {
    const auto now = process_ticks(p, false);
    if (!now) continue;
    double was = 0;
    for (const auto& [q, t] : before)
      if (q == p) was = t;
    used += *now - was;
  }
  return used / ticks_per_second() / wall;
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          const fs::path& err_file) {
  std::fflush(nullptr);  // the child's streams would write the parent's pending output again
  const int pid = fork();
  if (pid != 0) return pid;
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  if (std::freopen(err_file.c_str(), "w", stderr) == nullptr) _exit(127);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(int pid) {
  kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool run(const std::string& command) {
  std::fflush(nullptr);
  return std::system(command.c_str()) == 0;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frames the program has drawn so far, as it prints them on SIGUSR1.
std::optional<int> frames_drawn(int pid, const fs::path& err_file) {
  const std::string marker = " frames drawn so far";
  const std::size_t before = read(err_file).size();
  kill(pid, SIGUSR1);
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) {
    const std::string err = read(err_file);
    const std::size_t at = err.rfind(marker);
    if (at != std::string::npos && at > before) {
      const std::size_t start = err.rfind(": ", at);
      return std::atoi(err.c_str() + start + 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

struct Case {
  const char* name;
  fs::path media;
  const char* tab;    // xdotool position of the Media pane's tab at 1280×800
  const char* play;   // and of the view's Play button
};

// The program with a data folder that shows FrameReel with `media` picked, its tab and Play
// clicked; its CPU while it plays, and its frames a second.
std::optional<std::pair<double, double>> ours(const fs::path& root, const fs::path& binary, const Case& c) {
  const fs::path home = root / "home";
  fs::remove_all(home);
  const fs::path data = home / ".local/share/Workdeck/data";
  const std::string m = c.media.string(), folder = c.media.parent_path().string();
  write(data / "workdeck_storage.json",
        "{\"app\": \"(active:frame_reel,sidebar_visible:true,nav_modules:[frame_reel],locale:r#en)\",\n"
        " \"window_geometry\": \"0,0,1280,800\"}\n");
  write(data / "frame_reel.json",
        "{\"folders\":[{\"id\":\"folder_1734567890000000001\",\"name\":\"Media\",\"created\":1734567890,\"path\":\"" +
            folder + "\"}],\"selected_folder\":\"folder_1734567890000000001\",\"clips\":[],\"selected_clip\":null,"
                     "\"compositions\":[],\"selected_composition\":null}\n");
  write(data / "frame_reel_ui.json", "{\"carousel_selected\":[\"" + m + "\"],\"tree_file\":\"" + m +
                                         "\",\"tree_expanded\":[],\"slicer\":{\"bound_clip\":null,\"path\":\"" + m +
                                         "\",\"start_ms\":0,\"end_ms\":0,\"playhead_ms\":0,\"thumb_order\":[],"
                                         "\"zoom\":1,\"view_start_ms\":0}}\n");
  write(data / "frame_reel_video_edit.json",
        "{\"playhead_ms\":0,\"markers\":[],\"cues\":[],\"order\":[\"\\u0001v" + m + "\",\"\\u0001a" + m +
            "\"],\"blocks\":[{\"id\":1,\"lane\":\"\\u0001v" + m + "\",\"path\":\"" + m +
            "\",\"start_ms\":0,\"source_ms\":0,\"len_ms\":30000},{\"id\":2,\"lane\":\"\\u0001a" + m +
            "\",\"path\":\"" + m + "\",\"start_ms\":0,\"source_ms\":0,\"len_ms\":30000}],\"primed\":[],"
                                  "\"next_id\":3,\"source_paths\":[\"" + m + "\"]}\n");
  const fs::path err = root / "workdeck.err";
  const int pid = spawn({binary.string()},
                        {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""},
                         {"XDG_CACHE_HOME", (root / "cache").string()}, {"WORKDECK_TRACE_FRAMES", "1"}},
                        err);
  // Shown once its first frame is drawn; the carousel and the views fill in a moment later.
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (read(err).find("first frame at") == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  run(std::string("xdotool mousemove ") + c.tab + " click 1");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  run(std::string("xdotool mousemove ") + c.play + " click 1 mousemove 900 650");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto f0 = frames_drawn(pid, err);
  const auto t0 = Clock::now();
  const double cores = tree_cores(pid);
  const auto f1 = frames_drawn(pid, err);
  const double wall = wd::bench::seconds_since(t0);
  stop(pid);
  if (!f0 || !f1) return std::nullopt;
  return std::pair{cores, (*f1 - *f0) / wall};
}

double theirs(const fs::path& root, const Case& c) {
  const int pid = spawn({"ffplay", "-loglevel", "error", "-x", "1280", "-y", "800", "-left", "0", "-top", "0",
                         c.media.string()},
                        {}, root / "ffplay.err");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cores = tree_cores(pid);
  stop(pid);
  return cores;
}

double quartile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display: run the bench under Xvfb of 1280x800 (see the top of the file)\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
  wd::bench::RunFolder run_folder("wd_bench_frame_reel_play");
  const fs::path root = run_folder.path();
  const fs::path media = root / "media";
  fs::create_directories(media);
  if (!run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=30 -f lavfi -i "
           "sine=frequency=660:duration=30 -filter_complex '[0][1]amerge=inputs=2,volume=0.5' -ar 44100 '" +
           (media / "tone30.wav").string() + "'") ||
      !run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 -f lavfi -i "
           "sine=frequency=440:duration=30 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" +
           (media / "clip30.mp4").string() + "'")) {
    std::fprintf(stderr, "ffmpeg could not make the media\n");
    return 1;
  }
  const fs::path binary = argc > 2 ? fs::path(argv[2]) : fs::path(WORKDECK_BINARY);
  const Case cases[] = {
      {"slicer, 30 s sound", media / "tone30.wav", "543 113", "841 177"},
      {"Video edit, 30 fps clip", media / "clip30.mp4", "690 113", "1155 304"},
  };
  for (const Case& c : cases) {
    std::vector<double> mine, peer, fps;
    for (int r = 0; r < rounds; ++r) {
      auto one_of_ours = [&] {
        if (auto got = ours(root, binary, c)) {
          mine.push_back(got->first);
          fps.push_back(got->second);
        }
      };
      if (r % 2 == 0) {
        one_of_ours();
        peer.push_back(theirs(root, c));
      } else {
        peer.push_back(theirs(root, c));
        one_of_ours();
      }
      std::printf("  %s, round %d: workdeck %.3f cores at %.1f frames/s, ffplay %.3f cores\n", c.name, r + 1,
                  mine.empty() ? 0.0 : mine.back(), fps.empty() ? 0.0 : fps.back(), peer.back());
      std::fflush(stdout);
    }
    const double ours_median = wd::bench::median(mine), peer_median = wd::bench::median(peer);
    std::printf("%s: workdeck %.3f cores [%.3f, %.3f] at %.1f frames/s, ffplay %.3f cores [%.3f, %.3f]: "
                "ratio of medians %.2f\n",
                c.name, ours_median, quartile(mine, 0.25), quartile(mine, 0.75), wd::bench::median(fps), peer_median,
                quartile(peer, 0.25), quartile(peer, 0.75), peer_median > 0 ? ours_median / peer_median : 0.0);
  }
  return 0;
}
