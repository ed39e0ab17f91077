#include "flow_yard/hub_command.hpp"

#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/store.hpp"
#include "flow_yard/records_json.hpp"
#include "platform/platform.hpp"
#include "yard_station/hub_client.hpp"
#include "flow_yard/hub_jobs.hpp"
#include "yard_station/hub_server.hpp"

namespace wd::flow_yard {

namespace {

void usage(std::FILE* to) {
  std::fputs("usage: workdeck yard hub [--listen ADDR:PORT]\n"
             "  --listen ADDR:PORT  where the hub listens (default: 127.0.0.1 and the port of the\n"
             "                      FlowYard hub address, 7788 unless set); workers on other\n"
             "                      machines need an address they can reach, such as 0.0.0.0:7788\n",
             to);
}

// The listen address when none is given: loopback at the port of the stored hub address.
std::string default_listen(const std::optional<std::filesystem::path>& dir) {
  std::string url = kDefaultHubUrl;
  if (dir) {
    if (auto text = store::read_file(*dir / kYardStoreFile)) {
      if (auto s = store_from_text(*text)) url = s->hub_url;
    }
  }
  return yard::hub_bind_addr(url, "127.0.0.1");
}

}  // namespace

int run_hub_command(int argc, char** argv) {
  std::string listen;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (arg.rfind("--listen=", 0) == 0) {
      listen = std::string(arg.substr(9));
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "workdeck yard hub: unknown argument: %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  store::prepare_data_dir();
  auto dir = platform::data_dir();
  if (!dir) {
    std::fprintf(stderr, "FlowYard hub: no data folder (HOME is not set)\n");
    return 1;
  }
  if (listen.empty()) listen = default_listen(dir);

  // The signals are taken by sigwait below; the server's threads inherit the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the session ends: saved and stopped as for Ctrl+C
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  yard::HubServerOptions options;
  options.listen = listen;
  options.data_dir = *dir;
  options.check_workflow = hub_workflow_problem;
  auto server = yard::HubServer::start(options);
  if (!server) {
    std::fprintf(stderr, "FlowYard hub: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("FlowYard hub listening on %s\n", (*server)->listen_address().c_str());
  // Where the token is kept, never the token: a service manager's journal keeps what is printed.
  std::printf("token kept in %s (readable by its owner alone)\n", (*server)->token_path().c_str());
  std::printf("workers send it as \"Authorization: Bearer <token>\"; stop with Ctrl+C\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  std::printf("FlowYard hub: stopping\n");
  std::fflush(stdout);
  (*server)->stop();
  return 0;
}

}  // namespace wd::flow_yard
