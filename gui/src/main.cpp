// workdeck: the window program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "flow_yard/hub_command.hpp"
#include "os/data_folder.hpp"
#include "platform/folder_lock.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "shell/app.hpp"
#include "shell/folder_taken.hpp"
#include "shell/maker.hpp"
#include "shell/module_registry.hpp"

namespace {

void usage(std::FILE* to) {
  std::fputs("usage: workdeck [--frames N] [--smoke MODULE]\n"
             "       workdeck yard hub [--listen ADDR:PORT]\n"
             "  --frames N       draw N frames, then close (for tests)\n"
             "  --smoke MODULE   show MODULE (ink_slate, api_bench, ...) and run its scripted\n"
             "                   check, then close; exit status 1 when it fails (for tests)\n"
             "  yard hub     run the FlowYard hub without a window\n",
             to);
}

// The display this start shows its window on, as the window system names it.
std::string this_display() {
  if (const char* x = std::getenv("DISPLAY"); x && *x) return x;
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) return w;
  return {};
}

// The window's hold on the data folder, and the channel a second start calls it on.
constexpr const char* kLockFile = "workdeck.lock";
constexpr const char* kWakeChannel = "workdeck.wake";

// One window per data folder: two would each save over the other's edits. Takes the folder's
// lock; when another window holds it, asks that one to come to the front (or says why it
// cannot) and gives the exit status of this start, which then ends having written nothing. A
// window that is closing is waited for, and this start goes on once it has ended. What cannot be
// handed over is said in a small window too (started from a launcher, no one reads standard
// error), which writes nothing to the folder; `run_frames` bounds it as the main window's.
std::optional<int> hold_data_folder(wd::platform::FolderLock& lock, wd::platform::WakeListener& wake,
                                    std::optional<int> run_frames) {
  using Outcome = wd::platform::FolderClaim::Outcome;
  const auto dir = wd::store::make_data_dir();
  if (!dir) return std::nullopt;  // no home folder: nothing is kept, nothing to guard
  // The exit path of a window that closed writes what is pending: seconds, rarely more.
  constexpr auto kClosingWait = std::chrono::seconds(30);
  wd::platform::FolderClaim claim = wd::platform::claim_folder(*dir, kLockFile, kWakeChannel, kClosingWait);
  switch (claim.outcome) {
    case Outcome::Held:
      lock = std::move(claim.lock);
      if (auto listener = wd::platform::WakeListener::open(*dir, kWakeChannel)) {
        wake = std::move(*listener);
        wake.set_where(this_display());
      } else {
        std::fprintf(stderr, "workdeck: a second start cannot call this window: %s\n", listener.error().c_str());
      }
      return std::nullopt;
    case Outcome::InTheWay:
      // Run unguarded, a second start would run beside this one and save over its edits.
      std::fprintf(stderr, "workdeck: %s: nothing would keep a second start off the data folder; "
                   "this start ends without changing anything\n", claim.error.c_str());
      wd::shell::show_start_refused(wd::shell::folder_in_the_way_text(claim.error), run_frames);
      return 1;
    case Outcome::ReadOnly:
    case Outcome::Unguarded: {
      // Without the lock nothing keeps a second start from saving over this one's edits (and
      // both from moving each other's stores aside): this one writes nothing, and says so once.
      const std::string text = wd::shell::folder_read_only_text(claim.error);
      std::fprintf(stderr, "workdeck: %s\n", text.c_str());
      wd::store::set_read_only_folder(*dir, text);
      return std::nullopt;
    }
    case Outcome::Called: {
      const std::string here = this_display();
      if (!claim.where.empty() && claim.where != here) {
        // Brought to the front where nobody started it: this start showed nothing here.
        const std::string text = wd::shell::folder_elsewhere_text(*dir, claim.where);
        std::fprintf(stderr, "workdeck: %s\n", text.c_str());
        wd::shell::show_start_refused(text, run_frames);
        return 1;
      }
      std::fprintf(stderr, "workdeck: Workdeck already runs with the data folder %s; its window is brought to the front\n",
                   dir->c_str());
      return 0;
    }
    case Outcome::Closing:
      std::fprintf(stderr,
                   "workdeck: Workdeck with the data folder %s is closing and has not ended within %lld seconds; "
                   "this start ends without changing anything\n",
                   dir->c_str(), static_cast<long long>(kClosingWait.count()));
      wd::shell::show_folder_taken(*dir, run_frames, static_cast<long long>(kClosingWait.count()));
      return 1;
    case Outcome::Unreachable:
      break;
  }
  std::fprintf(stderr,
               "workdeck: Workdeck already runs with the data folder %s and cannot be brought to the front; "
               "this start ends without changing anything\n",
               dir->c_str());
  wd::shell::show_folder_taken(*dir, run_frames);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // `workdeck yard hub ...`: FlowYard's hub without a window.
  if (argc >= 3 && std::string_view(argv[1]) == "yard" && std::string_view(argv[2]) == "hub")
    return wd::flow_yard::run_hub_command(argc - 3, argv + 3);
  wd::NativeOptions options;
  options.title = wd::shell::window_title();
  options.inner_size = ImVec2(1280.0f, 800.0f);
  options.min_inner_size = ImVec2(900.0f, 560.0f);

  wd::shell::ActiveView smoke = wd::shell::ActiveView::Unknown;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 0 || n > 1000000) {
        std::fprintf(stderr, "workdeck: --frames wants a count from 0 to 1000000\n");
        return 2;
      }
      options.run_frames = static_cast<int>(n);
    } else if (arg == "--smoke" && i + 1 < argc) {
      smoke = wd::shell::module_from_id(argv[++i]);
      if (smoke == wd::shell::ActiveView::Unknown) {
        std::fprintf(stderr, "workdeck: --smoke wants a module id, not %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "workdeck: unknown argument: %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  // While no other thread runs: text in the locale's character set is UTF-8 (libcurl reads a
  // host name past ASCII in it; the window system's keyboard input is read in it, also in the
  // window a start refused below shows).
  wd::platform::use_utf8_ctype();
  // Before anything is read or written: the data folder is this window's alone.
  wd::platform::FolderLock folder_lock;
  wd::platform::WakeListener wake;
  if (auto status = hold_data_folder(folder_lock, wake, options.run_frames)) return *status;
  // First, while no other thread runs: the modules' process set-up (the SQL Server client names
  // its configuration file through the environment).
  std::vector<wd::shell::ModuleEntry> modules = wd::shell::registered_modules();
  wd::shell::prepare_process(modules);
  // Before any store is read: the data folder made private and left-overs of killed saves gone.
  wd::store::prepare_data_dir();
  wd::shell::configure_native_options(options);
  // The sealing key from the desktop keyring, once, before any store opens a secret. The keyring
  // answers over D-Bus while the window and its GL context are made (and the font atlas is made
  // on its own job); the application, which opens the stores, is built once the key is known.
  auto key_job = std::make_shared<wd::jobs::JobRunner>();
  // A second start's call brings this window to the front; it is answered once the window was
  // shown there (front_shown), or told that the window is closing (window_ending).
  wd::jobs::JobRunner wake_jobs;
  options.window_system_started = [key_job, &wake, &wake_jobs, then = std::move(options.window_system_started)] {
    if (then) then();
    if (wake.listening())
      wake_jobs.start_unseen("second start", [&wake](wd::jobs::JobContext& ctx) {
        while (!ctx.cancelled())
          if (wake.wait_for_call(std::chrono::milliseconds(250))) wd::bring_to_front();
      });
    key_job->start("sealing key", [](wd::jobs::JobContext&) {
      wd::seal::resolve_key(std::chrono::milliseconds(1500));
      return 0;
    });
  };
  wd::AppCreator create_app = [key_job, create = wd::shell::app_creator(std::move(modules), smoke)](
                                  const wd::CreationContext& cc) {
    key_job->wait_idle();
    return create(cc);
  };
  options.front_shown = [&wake] { wake.answer(wd::platform::WakeAnswer::Front); };
  // Once the window goes (its exit notice answered too) a second start is told it is closing,
  // until the folder is let go: it waits for this process to end, as do the starts whose calls
  // came while it closed.
  options.window_ending = [&wake] { wake.end(); };
  const int status = wd::run_native(options, create_app);
  key_job->shutdown();
  wake.end();  // also when the window never opened
  wake_jobs.shutdown();
  // Everything is written: the channel goes, the folder is let go, and the note that this window
  // was closing goes.
  wd::platform::leave_folder(folder_lock, wake);
  return status;
}
