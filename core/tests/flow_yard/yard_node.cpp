// A FlowYard hub or worker as a process of its own, for the multi-process tests and the hub bench.
//
//   yard_node hub DATA_DIR [OFFLINE_SECS]        prints "PORT <n>" and "TOKEN <t>", serves until SIGTERM
//   yard_node worker HUB_URL TOKEN NAME LABELS    registers (data folder from XDG_DATA_HOME), claims
//                                                 and runs jobs, prints its log lines, until SIGTERM
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "common/jobs.hpp"
#include "flow_yard/yard_panel.hpp"
#include "platform/platform.hpp"
#include "yard_station/hub_client.hpp"
#include "flow_yard/hub_jobs.hpp"
#include "yard_station/hub_server.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int run_hub(const std::string& dir, int offline_secs) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  wd::yard::HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = dir;
  o.offline_after = std::chrono::seconds(offline_secs);
  o.check_workflow = wd::flow_yard::hub_workflow_problem;
  auto server = wd::yard::HubServer::start(o);
  if (!server) {
    std::fprintf(stderr, "hub: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("PORT %u\nTOKEN %s\n", (*server)->port(), (*server)->token().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->stop();
  return 0;
}

int run_worker(const std::string& url, const std::string& token, const std::string& name, const std::string& labels) {
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  wd::jobs::JobRunner runner;
  auto panel = wd::flow_yard::make_yard_panel(runner, wd::platform::data_dir());
  panel.store.hub_url = url;
  panel.hub_token = token;
  panel.heartbeat_every = std::chrono::milliseconds(1000);
  panel.job_poll_every = std::chrono::seconds(1);
  wd::flow_yard::register_this_pc(panel, name, wd::yard::parse_worker_labels(labels));
  std::size_t printed = 0;
  bool told_id = false;
  while (!g_stop) {
    wd::flow_yard::yard_frame(panel);
    if (!told_id && panel.store.this_worker_id) {
      std::printf("REGISTERED %s\n", panel.store.this_worker_id->c_str());
      told_id = true;
    }
    if (printed > panel.log_lines.size()) printed = 0;
    for (; printed < panel.log_lines.size(); ++printed) std::printf("LOG %s\n", panel.log_lines[printed].c_str());
    std::fflush(stdout);
    (void)wd::flow_yard::save_if_dirty(panel);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  wd::flow_yard::stop_run(panel);
  runner.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "hub") return run_hub(argv[2], argc >= 4 ? std::stoi(argv[3]) : 46);
  if (argc >= 6 && std::string(argv[1]) == "worker") return run_worker(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: yard_node hub DIR [OFFLINE] | worker URL TOKEN NAME LABELS\n");
  return 2;
}
