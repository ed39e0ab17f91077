#pragma once
// The capture engine: one capture session at a time (the proxy with its stores, and the browser),
// started and stopped as jobs of the shared runner, and polled by the panel each frame. Start and
// stop take the engine's lock; every per-frame call only tries it and does nothing when it is held.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "page_lens/records.hpp"
#include "page_lens/run_recorder.hpp"

namespace wd::page_lens {

struct CapturePoll {
  std::optional<std::string> error;  // taken once; "browser_not_found" when there is no browser
  std::optional<std::uint16_t> port;
  bool running = false;        // a browser session exists
  bool starting = false;       // a start job is in progress
  bool port_reported = false;  // true only on the poll that sees the start finish
  // Taken once: the browser ended by itself (the user closed it), and the capture stopped with it.
  bool browser_ended = false;
  std::size_t refused_peers = 0;  // connections from other local users the proxy refused
  std::vector<TrafficRow> rows;
  std::vector<ConsoleLine> console;
  std::vector<StorageItem> storage;
  DomSnap snap;
  std::vector<DynamicNode> dynamic;
};

// A poll whose row lists are shared, read-only copies: a list is copied again only when the
// capture changed it since this poll was last filled, so an unchanged list costs nothing.
struct SharedCapturePoll {
  std::optional<std::string> error;
  std::optional<std::uint16_t> port;
  bool running = false;
  bool starting = false;
  bool port_reported = false;
  bool browser_ended = false;  // as CapturePoll's
  std::size_t refused_peers = 0;  // connections from other local users the proxy refused
  std::uint64_t rows_dropped = 0;  // the oldest exchanges let go past the row cap
  bool busy = false;  // the engine's lock was held: nothing was read, the lists are as before
  std::shared_ptr<const std::vector<TrafficRow>> rows;
  std::shared_ptr<const std::vector<ConsoleLine>> console;
  std::shared_ptr<const std::vector<StorageItem>> storage;
  std::shared_ptr<const DomSnap> snap;
  std::shared_ptr<const std::vector<DynamicNode>> dynamic;
  // Which capture's lists these are, and the change counts they were copied at.
  const void* stores = nullptr;
  std::uint64_t rows_gen = 0, console_gen = 0, storage_gen = 0, elements_gen = 0, dynamic_gen = 0;
  bool have_rows = false, have_console = false, have_storage = false, have_snap = false, have_dynamic = false;
};

struct EngineOptions {
  // The data folder; the system's when none.
  std::optional<std::filesystem::path> data_dir;
  std::vector<std::string> browser_args;  // added to the browser's arguments
  std::vector<std::pair<std::string, std::string>> browser_env;
  std::vector<std::filesystem::path> extra_upstream_roots;
  std::chrono::milliseconds drain{3000};
  std::chrono::milliseconds autosave_gap{1500};  // the least time between two writes of a kept run
};

class CaptureEngine {
 public:
  explicit CaptureEngine(jobs::JobRunner& runner, EngineOptions options = {});
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Starts a capture of the URL, or sends the running browser there (clearing its rows).
  void start_capture(const std::string& url);
  // Keeps the capture's run saved from now on (see RunRecorder), whichever module is shown; a
  // capture not started yet is kept from its start. Replaces the run kept before, unsaved.
  void keep_run(RunTarget target);
  // A browser that ends by itself (closed by the user) ends the capture as stop() does; the next
  // poll tells it (browser_ended).
  // Ends the capture: the proxy and the browser are shut down by a job, which then writes the
  // kept run with every exchange the proxy answered (unless `save` is false: the session went);
  // returns at once.
  void stop(bool save = true);
  // At exit: ends the capture and writes its kept run before it returns; the last write, if any.
  std::optional<RecordedSave> stop_and_save_now();
  // The kept run's writes finished since the last call, oldest first.
  std::vector<RecordedSave> take_saves();
  // Whether the capture's panel is on show: what the capture records (and its writes) wake the
  // window only then; a failed write wakes it always.
  void set_shown(bool shown);
  CapturePoll poll();
  // The same as poll, into `poll`, copying only the lists that changed since it was filled.
  void poll_shared(SharedCapturePoll& poll);

  void set_highlight_option(bool quiet);
  // Takes the HTTPS server "host:port" without checking its certificate until the capture stops.
  void trust_host(const std::string& host_port);
  void set_highlight_flag(bool pick);
  void set_highlight_selector(std::optional<std::string> selector);
  bool take_pick_ended();
  std::optional<PickedElement> take_picked_element();
  void clear_exchanges();
  void clear_storage();
  void clear_console();
  void clear_snapshot();
  void clear_dynamic();

  struct State;

 private:
  jobs::JobRunner& runner_;
  std::shared_ptr<State> state_;
};

}  // namespace wd::page_lens
