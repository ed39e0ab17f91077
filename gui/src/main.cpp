// workdeck: the window program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "flow_yard/hub_command.hpp"
#include "runner.hpp"
#include "shell/app.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  // `workdeck yard hub ...`: FlowYard's hub without a window.
  if (argc >= 3 && std::string_view(argv[1]) == "yard" && std::string_view(argv[2]) == "hub")
    return wd::flow_yard::run_hub_command(argc - 3, argv + 3);
  // First, while no other thread runs: the modules' process set-up (the SQL Server client names
  // its configuration file through the environment).
  std::vector<wd::shell::ModuleEntry> modules = wd::shell::registered_modules();
  wd::shell::prepare_process(modules);
  // Before any store is read: the data folder made private and left-overs of killed saves gone.
  wd::store::prepare_data_dir();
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
  wd::shell::configure_native_options(options);
  // The sealing key from the desktop keyring, once, before any store opens a secret. The keyring
  // answers over D-Bus while the window and its GL context are made (and the font atlas is made
  // on its own job); the application, which opens the stores, is built once the key is known.
  auto key_job = std::make_shared<wd::jobs::JobRunner>();
  options.window_system_started = [key_job, then = std::move(options.window_system_started)] {
    if (then) then();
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
  const int status = wd::run_native(options, create_app);
  key_job->shutdown();
  return status;
}
